#pragma once
// An agent-to-agent channel: opened for one task, it keeps the messages
// sent on it and the task's state. The kernel reads only a message's id;
// the rest is stored as the sender supplies it.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/json_value.h"
#include "core/records/services/a2a_task_state.h"
#include "core/schema/json_codec.h"
#include "core/schema/record_schema.h"

namespace qel {

struct A2aMessagePart {
  std::string kind;  // "text", "data", "file", ...
  JsonValue content;

  bool operator==(const A2aMessagePart&) const = default;
};

struct A2aMessage {
  std::string message_id;
  std::string role;
  std::vector<A2aMessagePart> parts;
  std::string sender;
  std::string recipient;
  std::optional<std::string> reply_to;  // id of the message answered
  uint64_t sent_at_ns = 0;              // the sender's clock, ns since the epoch

  bool operator==(const A2aMessage&) const = default;
};

struct A2aChannel {
  std::string channel_id;
  std::string initiator_pid;
  std::string peer;  // named by the opener, read by nothing
  std::string task_id;
  std::vector<A2aMessage> messages;  // in the order sent
  int64_t created_at = 0;            // ms since the epoch
  bool open = true;
  A2aTaskState task_state = A2aTaskState::Submitted;

  bool operator==(const A2aChannel&) const = default;
};

template <>
struct RecordSchema<A2aMessagePart> {
  static constexpr std::string_view name = "A2aMessagePart";
  static const auto& fields() {
    using R = A2aMessagePart;
    static const auto f =
        std::make_tuple(field("kind", &R::kind), field("content", &R::content));
    return f;
  }
};

template <>
struct RecordSchema<A2aMessage> {
  static constexpr std::string_view name = "A2aMessage";
  static const auto& fields() {
    using R = A2aMessage;
    static const auto f = std::make_tuple(
        field("message_id", &R::message_id), field("role", &R::role),
        field("parts", &R::parts).or_default(), field("sender", &R::sender),
        field("recipient", &R::recipient), field("reply_to", &R::reply_to),
        field("sent_at_ns", &R::sent_at_ns));
    return f;
  }
};

template <>
struct RecordSchema<A2aChannel> {
  static constexpr std::string_view name = "A2aChannel";
  static const auto& fields() {
    using R = A2aChannel;
    static const auto f = std::make_tuple(
        field("channel_id", &R::channel_id),
        field("initiator_pid", &R::initiator_pid), field("peer", &R::peer),
        field("task_id", &R::task_id),
        field("messages", &R::messages).or_default(),
        field("created_at", &R::created_at), field("open", &R::open),
        field("task_state", &R::task_state));
    return f;
  }
};

}  // namespace qel
