#pragma once
// A signal addressed to an agent and kept in its control block until read.
//
// JSON: an object tagged by its "type" key, written first and accepted
// anywhere when read, followed by the variant's fields:
//   {"type":"token_budget_warning","remaining":5}
// The array form gives the tag first and then the fields by position:
//   ["context_pressure","high",900,1000]
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "core/schema/json_codec.h"
#include "core/schema/record_schema.h"

namespace qel {

struct AgentSignal {
  struct Terminate { bool operator==(const Terminate&) const = default; };
  struct Kill { bool operator==(const Kill&) const = default; };
  struct Suspend { bool operator==(const Suspend&) const = default; };
  struct Resume { bool operator==(const Resume&) const = default; };
  struct Interrupt { bool operator==(const Interrupt&) const = default; };
  struct TokenBudgetWarning {
    uint64_t remaining = 0;
    bool operator==(const TokenBudgetWarning&) const = default;
  };
  struct TokenBudgetExhausted {
    bool operator==(const TokenBudgetExhausted&) const = default;
  };
  struct MemoryPressure {
    uint8_t used_pct = 0;
    bool operator==(const MemoryPressure&) const = default;
  };
  struct SecurityAlert {
    double threat_score = 0.0;
    bool operator==(const SecurityAlert&) const = default;
  };
  struct PeerDown {
    std::string cell_id;
    bool operator==(const PeerDown&) const = default;
  };
  struct PolicyUpdated {
    std::string policy_id;
    bool operator==(const PolicyUpdated&) const = default;
  };
  struct ApprovalGranted {
    std::string approval_id;
    bool operator==(const ApprovalGranted&) const = default;
  };
  struct ApprovalDenied {
    std::string approval_id;
    bool operator==(const ApprovalDenied&) const = default;
  };
  struct Custom {
    std::string name;
    std::vector<uint8_t> payload;  // raw bytes, written as integers 0..255
    bool operator==(const Custom&) const = default;
  };
  struct ContextPressure {
    std::string level;
    uint64_t current_tokens = 0;
    uint64_t max_tokens = 0;
    bool operator==(const ContextPressure&) const = default;
  };

  // Alternatives in declaration order; the index selects the "type" tag.
  using Value = std::variant<Terminate, Kill, Suspend, Resume, Interrupt,
                             TokenBudgetWarning, TokenBudgetExhausted,
                             MemoryPressure, SecurityAlert, PeerDown,
                             PolicyUpdated, ApprovalGranted, ApprovalDenied,
                             Custom, ContextPressure>;
  Value value;

  // The "type" text: "terminate", "token_budget_warning", ...
  std::string_view type_text() const;

  bool operator==(const AgentSignal&) const = default;
};

// Field tables of the variants that carry fields.
#define QEL_SIGNAL_SCHEMA_1(Variant, f1)                                     \
  template <>                                                                \
  struct RecordSchema<AgentSignal::Variant> {                                \
    static constexpr std::string_view name = #Variant;                       \
    static constexpr std::string_view expecting =                            \
        "struct variant AgentSignal::" #Variant;                             \
    static const auto& fields() {                                            \
      static const auto f =                                                  \
          std::make_tuple(field(#f1, &AgentSignal::Variant::f1));            \
      return f;                                                              \
    }                                                                        \
  };
QEL_SIGNAL_SCHEMA_1(TokenBudgetWarning, remaining)
QEL_SIGNAL_SCHEMA_1(MemoryPressure, used_pct)
QEL_SIGNAL_SCHEMA_1(SecurityAlert, threat_score)
QEL_SIGNAL_SCHEMA_1(PeerDown, cell_id)
QEL_SIGNAL_SCHEMA_1(PolicyUpdated, policy_id)
QEL_SIGNAL_SCHEMA_1(ApprovalGranted, approval_id)
QEL_SIGNAL_SCHEMA_1(ApprovalDenied, approval_id)
#undef QEL_SIGNAL_SCHEMA_1

template <>
struct RecordSchema<AgentSignal::Custom> {
  static constexpr std::string_view name = "Custom";
  static constexpr std::string_view expecting = "struct variant AgentSignal::Custom";
  static const auto& fields() {
    static const auto f =
        std::make_tuple(field("name", &AgentSignal::Custom::name),
                        field("payload", &AgentSignal::Custom::payload));
    return f;
  }
};

template <>
struct RecordSchema<AgentSignal::ContextPressure> {
  static constexpr std::string_view name = "ContextPressure";
  static constexpr std::string_view expecting =
      "struct variant AgentSignal::ContextPressure";
  static const auto& fields() {
    static const auto f = std::make_tuple(
        field("level", &AgentSignal::ContextPressure::level),
        field("current_tokens", &AgentSignal::ContextPressure::current_tokens),
        field("max_tokens", &AgentSignal::ContextPressure::max_tokens));
    return f;
  }
};

template <>
struct JsonCodec<AgentSignal> {
  static void write(JsonWriter& w, const AgentSignal& signal);
  // The object (or array) is collected first, since the tag may come last;
  // errors in the variant's fields are therefore reported after it.
  static bool read(JsonReader& r, AgentSignal& signal);
};

}  // namespace qel
