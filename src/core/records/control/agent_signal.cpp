/*
 * Converts agent signals to and from JSON in which a text tag selects the variant. Reading takes
 * two passes, because the tag may follow the fields: the first finds the tag and copies everything
 * else into a Collected buffer, the second parses that buffer with the field table of the chosen
 * variant. The tag's position in kSignalTags is also the variant index, and it links the tag
 * lookup, the builder table and the writer. Writing needs one pass, since the variant is already
 * known.
 */
#include "core/records/control/agent_signal.h"

#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "core/json/json_describe.h"
#include "core/json/json_enum.h"
#include "core/records/control/record_members.h"

namespace qel {
namespace {

// Order must match the alternatives of AgentSignal::Value: "token_budget_warning" is entry 5 and
// TokenBudgetWarning is alternative 5. The compiler rejects surplus entries but notices neither a
// swapped pair nor a missing last one.
constexpr std::array<std::string_view, std::variant_size_v<AgentSignal::Value>>
    kSignalTags{
        "terminate",       "kill",           "suspend",
        "resume",          "interrupt",      "token_budget_warning",
        "token_budget_exhausted",            "memory_pressure",
        "security_alert",  "peer_down",      "policy_updated",
        "approval_granted", "approval_denied", "custom",
        "context_pressure",
    };

const std::string& expected_signal_tags() {
  static const std::string text = expected_variants(kSignalTags);
  return text;
}

// "invalid length {n}, expected {k} element(s) in sequence"
std::string surplus_elements_message(std::size_t found, std::size_t fields) {
  // The count leaves out the tag, so ["kill",1] gives "invalid length 1, expected 0 elements in
  // sequence".
  return "invalid length " + std::to_string(found) + ", expected " +
         std::to_string(fields) + (fields == 1 ? " element" : " elements") +
         " in sequence";
}

// The tag at the reader's position: a JSON string naming a variant.
bool read_tag(JsonReader& r, std::size_t& index) {
  if (r.peek() != JsonReader::Kind::String)
    return r.fail_invalid_type("variant identifier");
  std::string_view text;
  if (!r.read_string_view(text)) return false;
  for (std::size_t i = 0; i < kSignalTags.size(); ++i) {
    if (kSignalTags[i] == text) {
      index = i;
      return true;
    }
  }
  return r.fail_unknown_variant(text, expected_signal_tags());
}

// What was collected around the tag: the other object entries, or the array
// elements after the tag, re-written as compact JSON so that the variant's
// field table can read them with its usual rules.
struct Collected {
  // For {"remaining":5,"type":"token_budget_warning"} this holds {"remaining":5}.
  std::string json;
  bool array_form = false;
  std::size_t elements = 0;  // array form only
};

// Builds the variant at `Index` from what was collected. Errors from the
// replay are reported at the reader's position, the end of the signal.
template <std::size_t Index>
bool build_variant(JsonReader& r, const Collected& c, AgentSignal& out) {
  using V = std::variant_alternative_t<Index, AgentSignal::Value>;
  if constexpr (!SchemaRecord<V>) {
    // Only the array form is checked for extras here, so {"type":"kill","x":1} still reads as
    // Kill.
    if (c.array_form && c.elements > 0)
      return r.fail(surplus_elements_message(c.elements, 0));
    out.value.template emplace<Index>();
    return true;
  } else {
    constexpr std::size_t fields = field_count_v<V>;
    // Surplus elements are refused before the replay, so the message carries the full count. Too
    // few elements are left to the codec.
    if (c.array_form && c.elements > fields)
      return r.fail(surplus_elements_message(c.elements, fields));
    JsonReader replay(c.json);
    V value{};
    if (!JsonCodec<V>::read(replay, value)) return r.fail(replay.error().message);
    // The output changes only after the whole variant has parsed, so a failed read leaves the
    // caller's signal as it was.
    out.value.template emplace<Index>(std::move(value));
    return true;
  }
}

template <std::size_t... I>
bool build_signal(JsonReader& r, std::size_t index, const Collected& c,
                  AgentSignal& out, std::index_sequence<I...>) {
  using Builder = bool (*)(JsonReader&, const Collected&, AgentSignal&);
  // One builder per alternative turns the runtime index into a compile-time one. The index must
  // come from read_tag, which keeps it within the table.
  static constexpr Builder builders[] = {&build_variant<I>...};
  return builders[index](r, c, out);
}

bool read_object_form(JsonReader& r, std::size_t& tag, bool& has_tag,
                      Collected& c) {
  JsonWriter w(c.json);
  w.begin_object();
  std::string_view key;
  bool more = false;
  while (r.next_key(key, more) && more) {
    if (key == "type") {
      // Only a repeated tag is refused here; other repeated keys are not checked in this loop.
      if (has_tag) return r.fail(duplicate_field_message("type"));
      if (!read_tag(r, tag)) return false;
      has_tag = true;
      continue;
    }
    w.key(key);  // the view is only valid until the next read
    JsonValue value;
    if (!r.read_value(value)) return false;
    w.value(value);
  }
  // The loop ends both at the closing brace and on a reader error, and this test tells the two
  // apart.
  if (r.failed()) return false;
  w.end_object();
  return true;
}

bool read_array_form(JsonReader& r, std::size_t& tag, bool& has_tag,
                     Collected& c) {
  c.array_form = true;
  bool more = false;
  if (!r.next_element(more)) return false;
  if (!more) return true;  // [] has no tag
  if (!read_tag(r, tag)) return false;
  has_tag = true;
  JsonWriter w(c.json);
  w.begin_array();
  while (r.next_element(more) && more) {
    JsonValue value;
    if (!r.read_value(value)) return false;
    w.value(value);
    // ["context_pressure","high",900,1000] ends with a count of 3 and the text ["high",900,1000].
    ++c.elements;
  }
  if (r.failed()) return false;
  w.end_array();
  return true;
}

}  // namespace

std::string_view AgentSignal::type_text() const { return kSignalTags[value.index()]; }

void JsonCodec<AgentSignal>::write(JsonWriter& w, const AgentSignal& signal) {
  w.begin_object();
  w.key("type");
  w.string(signal.type_text());
  std::visit(
      [&w](const auto& variant) {
        using V = std::remove_cvref_t<decltype(variant)>;
        // Variants without a field table write nothing beyond the tag, so Kill becomes
        // {"type":"kill"}.
        if constexpr (SchemaRecord<V>) write_record_members(w, variant);
      },
      signal.value);
  w.end_object();
}

bool JsonCodec<AgentSignal>::read(JsonReader& r, AgentSignal& signal) {
  std::size_t tag = 0;
  bool has_tag = false;
  Collected collected;
  switch (r.peek()) {
    case JsonReader::Kind::Object:
      if (!r.begin_object("internally tagged enum AgentSignal") ||
          !read_object_form(r, tag, has_tag, collected))
        return false;
      break;
    case JsonReader::Kind::Array:
      if (!r.begin_array("internally tagged enum AgentSignal") ||
          !read_array_form(r, tag, has_tag, collected))
        return false;
      break;
    default:
      return r.fail_invalid_type("internally tagged enum AgentSignal");
  }
  // Both {} and [] arrive here without a tag. Stopping now keeps the initial index 0 from being
  // taken for Terminate.
  if (!has_tag) return r.fail(missing_field_message("type"));
  return build_signal(r, tag, collected, signal,
                      std::make_index_sequence<kSignalTags.size()>{});
}

}  // namespace qel
