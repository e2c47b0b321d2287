/*
 * Defines a handler as a signal type and an action, where the action is a variant of small
 * structs. The handler and the two alternatives with fields are described by field tables, while
 * the action has a hand-written codec because its JSON is a string or a one-key object depending
 * on the alternative. That codec hands the inner object to the codec of the alternative held.
 */
#pragma once
// A reaction an agent registers for a kind of signal. The kernel stores
// handlers and never runs them.
//
// The action is externally tagged: "ignore", "default" and
// "forward_to_children" as strings (or {"ignore":null}),
// {"execute_vakya":{"vakya_step":"..."}} and
// {"transition_phase":{"target_phase":"suspended"}}.
#include <string>
#include <tuple>
#include <variant>

#include "core/enums/agent_enums.h"
#include "core/schema/json_codec.h"
#include "core/schema/record_schema.h"

namespace qel {

// Empty structs stand for the actions without data; each is its own type, so the variant can tell
// them apart and two equal alternatives always compare equal.
struct SignalHandlerAction {
  struct Ignore { bool operator==(const Ignore&) const = default; };
  struct Default { bool operator==(const Default&) const = default; };
  struct ExecuteVakya {
    std::string vakya_step;
    bool operator==(const ExecuteVakya&) const = default;
  };
  struct TransitionPhase {
    // The starting value before a read fills it in.
    AgentPhase target_phase = AgentPhase::Registered;
    bool operator==(const TransitionPhase&) const = default;
  };
  struct ForwardToChildren {
    bool operator==(const ForwardToChildren&) const = default;
  };

  // Alternatives in declaration order.
  using Value = std::variant<Ignore, Default, ExecuteVakya, TransitionPhase,
                             ForwardToChildren>;
  // A default-made action is Ignore, the first alternative. The codec's name list and index
  // constants depend on this order.
  Value value;

  bool operator==(const SignalHandlerAction&) const = default;
};

// Describes only the inner object, {"vakya_step":"..."}; the surrounding "execute_vakya" key is
// handled by the action's codec.
template <>
struct RecordSchema<SignalHandlerAction::ExecuteVakya> {
  static constexpr std::string_view name = "ExecuteVakya";
  static constexpr std::string_view expecting =
      "struct variant SignalHandlerAction::ExecuteVakya";
  static const auto& fields() {
    static const auto f = std::make_tuple(
        field("vakya_step", &SignalHandlerAction::ExecuteVakya::vakya_step));
    return f;
  }
};

template <>
struct RecordSchema<SignalHandlerAction::TransitionPhase> {
  static constexpr std::string_view name = "TransitionPhase";
  static constexpr std::string_view expecting =
      "struct variant SignalHandlerAction::TransitionPhase";
  static const auto& fields() {
    static const auto f = std::make_tuple(field(
        "target_phase", &SignalHandlerAction::TransitionPhase::target_phase));
    return f;
  }
};

// Replaces table-driven coding for the action, which has no field table of its own.
template <>
struct JsonCodec<SignalHandlerAction> {
  static void write(JsonWriter& w, const SignalHandlerAction& action);
  static bool read(JsonReader& r, SignalHandlerAction& action);
};

struct SignalHandler {
  // No check against known signals happens in this record, so an unfamiliar text is kept as it is.
  std::string signal_type;  // any text; by convention an AgentSignal tag
  SignalHandlerAction action;

  bool operator==(const SignalHandler&) const = default;
};

// The "action" entry goes through JsonCodec<SignalHandlerAction>, so its value may be a string or
// an object.
template <>
struct RecordSchema<SignalHandler> {
  static constexpr std::string_view name = "SignalHandler";
  static const auto& fields() {
    static const auto f =
        std::make_tuple(field("signal_type", &SignalHandler::signal_type),
                        field("action", &SignalHandler::action));
    return f;
  }
};

}  // namespace qel
