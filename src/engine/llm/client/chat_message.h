#pragma once
// One message of a chat conversation, written {"role":..,"content":..}.
#include <string>
#include <string_view>
#include <tuple>

#include "core/schema/record_schema.h"

namespace qel {

struct ChatMessage {
  std::string role;  // "system", "user", "assistant", ...
  std::string content;

  bool operator==(const ChatMessage&) const = default;
};

template <>
struct RecordSchema<ChatMessage> {
  static constexpr std::string_view name = "ChatMessage";
  static const auto& fields() {
    static const auto f = std::make_tuple(field("role", &ChatMessage::role),
                                          field("content", &ChatMessage::content));
    return f;
  }
};

}  // namespace qel
