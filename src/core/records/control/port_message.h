/*
 * Holds a message, its payload as a variant of nested structs, and for each struct a table pairing
 * JSON keys with members. Writing runs from to_json to the codec of the outer type, which walks
 * the table of the message or of the alternative held. A new alternative needs a struct, a place
 * in Value, a field table here and a tag at the same position in the codec's list.
 */
#pragma once
// A message sent through a port: an envelope around a tagged payload. Only
// ever written (as the result of a receive), never parsed, so both types have
// a JSON writer and no reader.
//
//   {"message_id":"m1","sender_pid":"pid:000001","port_id":"port:000001",
//    "timestamp":7,"payload":{"type":"event","event_type":"e","data":{}}}
#include <cstdint>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "core/json/json_value.h"
#include "core/json/json_writer.h"
#include "core/schema/json_codec.h"
#include "core/schema/record_schema.h"

namespace qel {

// Holds one alternative at a time. Comparison looks at the alternative before its members, so a
// Request and a Response sharing a request_id are still unequal.
struct PortPayload {
  struct PacketShare {
    std::vector<std::string> cids;
    // The trailing underscore avoids the C++ keyword; the field table writes the key as
    // "namespace".
    std::string namespace_;
    bool operator==(const PacketShare&) const = default;
  };
  struct ToolGrant {
    std::string tool_id;
    std::vector<std::string> allowed_actions;
    bool operator==(const ToolGrant&) const = default;
  };
  struct Event {
    std::string event_type;
    JsonValue data;
    bool operator==(const Event&) const = default;
  };
  struct Request {
    std::string request_id;
    std::string action;
    JsonValue body;
    bool operator==(const Request&) const = default;
  };
  struct Response {
    std::string request_id;
    // False until set, so a default-made Response reports no success.
    bool success = false;
    JsonValue body;
    bool operator==(const Response&) const = default;
  };
  struct PipelineHandoff {
    std::string pipeline_id;
    uint32_t step = 0;
    std::vector<std::string> context_cids;
    std::string next_action;
    bool operator==(const PipelineHandoff&) const = default;
  };

  // Alternatives in declaration order; the index selects the "type" tag.
  using Value = std::variant<PacketShare, ToolGrant, Event, Request, Response,
                             PipelineHandoff>;
  // A default-made payload holds an empty PacketShare, the first alternative, and is written with
  // the tag "packet_share".
  Value value;

  bool operator==(const PortPayload&) const = default;
};

struct PortMessage {
  std::string message_id;
  std::string sender_pid;
  std::string port_id;
  uint64_t timestamp = 0;  // as the sender states it, ms since the epoch
  PortPayload payload;

  bool operator==(const PortMessage&) const = default;
};

// Table order is output order: after the tag comes "cids", then "namespace".
template <>
struct RecordSchema<PortPayload::PacketShare> {
  // write_record_members takes only the fields, so this name does not appear in the written
  // payload; the tag comes from kPayloadTags.
  static constexpr std::string_view name = "PacketShare";
  static const auto& fields() {
    // Built on the first call, with the thread-safe initialization of a local static, and shared
    // by later calls; the returned reference stays valid after the call.
    static const auto f =
        std::make_tuple(field("cids", &PortPayload::PacketShare::cids),
                        field("namespace", &PortPayload::PacketShare::namespace_));
    return f;
  }
};

template <>
struct RecordSchema<PortPayload::ToolGrant> {
  static constexpr std::string_view name = "ToolGrant";
  static const auto& fields() {
    static const auto f = std::make_tuple(
        field("tool_id", &PortPayload::ToolGrant::tool_id),
        field("allowed_actions", &PortPayload::ToolGrant::allowed_actions));
    return f;
  }
};

// The free-form value is nested under "data", so a "type" key inside it cannot clash with the
// payload's tag.
template <>
struct RecordSchema<PortPayload::Event> {
  static constexpr std::string_view name = "Event";
  static const auto& fields() {
    static const auto f =
        std::make_tuple(field("event_type", &PortPayload::Event::event_type),
                        field("data", &PortPayload::Event::data));
    return f;
  }
};

template <>
struct RecordSchema<PortPayload::Request> {
  static constexpr std::string_view name = "Request";
  static const auto& fields() {
    static const auto f =
        std::make_tuple(field("request_id", &PortPayload::Request::request_id),
                        field("action", &PortPayload::Request::action),
                        field("body", &PortPayload::Request::body));
    return f;
  }
};

template <>
struct RecordSchema<PortPayload::Response> {
  static constexpr std::string_view name = "Response";
  static const auto& fields() {
    static const auto f =
        std::make_tuple(field("request_id", &PortPayload::Response::request_id),
                        field("success", &PortPayload::Response::success),
                        field("body", &PortPayload::Response::body));
    return f;
  }
};

// A member added to the struct but not to this table would still count in operator== yet be
// missing from the JSON.
template <>
struct RecordSchema<PortPayload::PipelineHandoff> {
  static constexpr std::string_view name = "PipelineHandoff";
  static const auto& fields() {
    static const auto f = std::make_tuple(
        field("pipeline_id", &PortPayload::PipelineHandoff::pipeline_id),
        field("step", &PortPayload::PipelineHandoff::step),
        field("context_cids", &PortPayload::PipelineHandoff::context_cids),
        field("next_action", &PortPayload::PipelineHandoff::next_action));
    return f;
  }
};

// The envelope's keys go out in this order, with "payload" last. That entry is written by
// JsonCodec<PortPayload>, which opens an object of its own, so the tag sits inside "payload" and
// not beside "message_id".
template <>
struct RecordSchema<PortMessage> {
  static constexpr std::string_view name = "PortMessage";
  static const auto& fields() {
    static const auto f =
        std::make_tuple(field("message_id", &PortMessage::message_id),
                        field("sender_pid", &PortMessage::sender_pid),
                        field("port_id", &PortMessage::port_id),
                        field("timestamp", &PortMessage::timestamp),
                        field("payload", &PortMessage::payload));
    return f;
  }
};

// Write-only codecs: the tag "type" first, then the variant's fields; the
// envelope by its table.
template <>
struct JsonCodec<PortPayload> {
  // Writes a whole object, braces included, so the writer must stand where a value is expected,
  // such as just after a key.
  static void write(JsonWriter& w, const PortPayload& payload);
};

// This specialization has to be declared before any code uses the codec for PortMessage; otherwise
// the general template would be instantiated for it.
template <>
struct JsonCodec<PortMessage> {
  static void write(JsonWriter& w, const PortMessage& message);
};

// The compact JSON text of a message or a payload.
std::string to_json(const PortPayload& payload);
std::string to_json(const PortMessage& message);

}  // namespace qel
