/*
 * Converts a signal handler's action to and from its externally tagged JSON. Both directions rely
 * on kActionNames standing in the order of the variant's alternatives: writing looks the name up
 * by index, reading searches for the index by name. The two alternatives with fields take the
 * object form, and the rest are written as bare strings.
 */
#include "core/records/control/signal_handler.h"

#include <array>
#include <cstddef>
#include <string>

#include "core/json/json_describe.h"
#include "core/json/json_enum.h"

namespace qel {
namespace {

constexpr std::array<std::string_view,
                     std::variant_size_v<SignalHandlerAction::Value>>
    kActionNames{"ignore", "default", "execute_vakya", "transition_phase",
                 "forward_to_children"};

// Positions in both kActionNames and the variant; they must move with any reordering there.
constexpr std::size_t kExecuteVakya = 2;
constexpr std::size_t kTransitionPhase = 3;

// The text is built once, when the first unknown name is met, and reused for later errors.
const std::string& expected_action_names() {
  static const std::string text = expected_variants(kActionNames);
  return text;
}

// Sets the action to the unit variant at `index` (one without fields).
void set_unit(SignalHandlerAction& action, std::size_t index) {
  // The default branch takes every index but 0 and 1, so callers must have ruled out the two
  // alternatives with fields.
  switch (index) {
    case 0: action.value = SignalHandlerAction::Ignore{}; break;
    case 1: action.value = SignalHandlerAction::Default{}; break;
    default: action.value = SignalHandlerAction::ForwardToChildren{}; break;
  }
}

}  // namespace

void JsonCodec<SignalHandlerAction>::write(JsonWriter& w,
                                           const SignalHandlerAction& action) {
  const std::string_view name = kActionNames[action.value.index()];
  if (const auto* run = std::get_if<SignalHandlerAction::ExecuteVakya>(&action.value)) {
    w.begin_object();
    w.key(name);
    JsonCodec<SignalHandlerAction::ExecuteVakya>::write(w, *run);
    w.end_object();
  } else if (const auto* move =
                 std::get_if<SignalHandlerAction::TransitionPhase>(&action.value)) {
    w.begin_object();
    w.key(name);
    JsonCodec<SignalHandlerAction::TransitionPhase>::write(w, *move);
    w.end_object();
  } else {
    w.string(name);
  }
}

// On most failures the action keeps its old value, since fields are read into a local first; only
// a failing end_variant comes after the assignment.
bool JsonCodec<SignalHandlerAction>::read(JsonReader& r,
                                          SignalHandlerAction& action) {
  std::string_view name;
  bool object_form = false;
  if (!r.begin_variant(name, object_form)) return false;
  std::size_t index = 0;
  while (index < kActionNames.size() && kActionNames[index] != name) ++index;
  // The search ran off the end, so the name matches no action.
  if (index == kActionNames.size())
    return r.fail_unknown_variant(name, expected_action_names());

  const bool has_fields = index == kExecuteVakya || index == kTransitionPhase;
  if (!object_form) {
    // A bare "execute_vakya" is refused, because its fields can only come in the object form.
    if (has_fields)
      return r.fail(invalid_type_message("unit variant", "struct variant"));
    set_unit(action, index);
    return true;
  }
  if (index == kExecuteVakya) {
    SignalHandlerAction::ExecuteVakya run;
    if (!JsonCodec<SignalHandlerAction::ExecuteVakya>::read(r, run)) return false;
    action.value = std::move(run);
  } else if (index == kTransitionPhase) {
    SignalHandlerAction::TransitionPhase move;
    if (!JsonCodec<SignalHandlerAction::TransitionPhase>::read(r, move)) return false;
    action.value = move;
  } else {
    // The object form of an action without fields, as in {"ignore":null}.
    if (!r.read_unit()) return false;
    set_unit(action, index);
  }
  // Reached only in the object form; bare strings have returned above.
  return r.end_variant(true);
}

}  // namespace qel
