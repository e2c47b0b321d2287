/*
 * Writes port payloads and messages as JSON text. Each to_json puts a writer over a local string
 * and calls the codec, which opens the object and lets write_record_members fill it from the
 * record's table; a message reaches the payload codec through its own payload field.
 */
#include "core/records/control/port_message.h"

#include <array>
#include <string_view>
#include <type_traits>

#include "core/records/control/record_members.h"

namespace qel {
namespace {

// Entry i is the tag of alternative i of PortPayload::Value: a Request has index 3 and gets
// "request". Reorder the two together.
constexpr std::array<std::string_view, std::variant_size_v<PortPayload::Value>>
    kPayloadTags{"packet_share", "tool_grant", "event",
                 "request",      "response",   "pipeline_handoff"};

}  // namespace

void JsonCodec<PortPayload>::write(JsonWriter& w, const PortPayload& payload) {
  w.begin_object();
  w.key("type");
  w.string(kPayloadTags[payload.value.index()]);
  // The variant's fields land in the same object as the tag, so none of their keys may be "type".
  std::visit([&w](const auto& variant) { write_record_members(w, variant); },
             payload.value);
  w.end_object();
}

void JsonCodec<PortMessage>::write(JsonWriter& w, const PortMessage& message) {
  w.begin_object();
  write_record_members(w, message);
  w.end_object();
}

std::string to_json(const PortPayload& payload) {
  std::string out;
  JsonWriter w(out);
  JsonCodec<PortPayload>::write(w, payload);
  return out;
}

std::string to_json(const PortMessage& message) {
  std::string out;
  JsonWriter w(out);
  JsonCodec<PortMessage>::write(w, message);
  return out;
}

}  // namespace qel
