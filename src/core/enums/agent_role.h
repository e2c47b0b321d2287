#pragma once
// The role of an agent: one of six fixed roles, or a custom role that
// carries its own name.
//
//   JSON      "writer" for a fixed role; {"custom":"ops"} for a custom one
//             (agent_role_codec.h)
//   display   "writer"; "custom:ops" (to_string). The kernel keys its
//             per-role policies by this text, so a custom role named
//             "reader" ("custom:reader") never meets the fixed Reader.
//   debug     Writer; Custom("ops")
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/enums/enum_table.h"

namespace qel {

class AgentRole {
 public:
  enum class Kind : uint8_t {
    Reader,
    Writer,
    Admin,
    ToolAgent,
    Auditor,
    Compactor,
    Custom,
  };
  // So that roles read as AgentRole::Writer and switch on kind() reads
  // `case AgentRole::Writer:`.
  static constexpr Kind Reader = Kind::Reader;
  static constexpr Kind Writer = Kind::Writer;
  static constexpr Kind Admin = Kind::Admin;
  static constexpr Kind ToolAgent = Kind::ToolAgent;
  static constexpr Kind Auditor = Kind::Auditor;
  static constexpr Kind Compactor = Kind::Compactor;
  static constexpr Kind Custom = Kind::Custom;

  AgentRole() = default;  // Reader
  // A fixed role (Kind::Custom gives a custom role with an empty name).
  AgentRole(Kind kind) : kind_(kind) {}  // NOLINT: implicit on purpose
  static AgentRole custom(std::string name) {
    AgentRole role(Kind::Custom);
    role.name_ = std::move(name);
    return role;
  }

  Kind kind() const { return kind_; }
  bool is_custom() const { return kind_ == Kind::Custom; }
  // The custom role's name; empty for the fixed roles.
  const std::string& name() const { return name_; }

  friend bool operator==(const AgentRole&, const AgentRole&) = default;

 private:
  Kind kind_ = Kind::Reader;
  std::string name_;
};

// The variant names; "custom" is the key of the custom role's JSON object.
template <>
struct EnumTraits<AgentRole::Kind> {
  static constexpr std::string_view type_name = "AgentRole";
  static constexpr std::array<EnumVariant<AgentRole::Kind>, 7> variants{{
      {AgentRole::Kind::Reader, "reader", "Reader"},
      {AgentRole::Kind::Writer, "writer", "Writer"},
      {AgentRole::Kind::Admin, "admin", "Admin"},
      {AgentRole::Kind::ToolAgent, "tool_agent", "ToolAgent"},
      {AgentRole::Kind::Auditor, "auditor", "Auditor"},
      {AgentRole::Kind::Compactor, "compactor", "Compactor"},
      {AgentRole::Kind::Custom, "custom", "Custom"},
  }};
};

// Display text: the JSON text of a fixed role, "custom:" + name otherwise.
std::string to_string(const AgentRole& role);

}  // namespace qel
