#pragma once
// The JSON request bodies of the three provider protocols. Written compact,
// keys in table order, absent optional fields left out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/schema/record_schema.h"
#include "engine/llm/client/chat_message.h"

namespace qel {

// OpenAI-compatible chat completion request: every message, "system" ones
// included.
struct OaiReq {
  std::string model;
  std::vector<ChatMessage> messages;
  std::uint32_t max_tokens = 0;
  float temperature = 0;
};

// Anthropic Messages request: the system text travels apart from the
// messages, and there is no temperature.
struct AntReq {
  std::string model;
  std::vector<ChatMessage> messages;
  std::uint32_t max_tokens = 0;
  std::optional<std::string> system;
};

// One Gemini part of a request (replies: GemReplyPart).
struct GemPart {
  std::string text;
};

// One Gemini content of a request, with one part (replies:
// GemReplyContent).
struct GemContent {
  std::optional<std::string> role;
  std::vector<GemPart> parts;
};

struct GemGenConfig {
  std::uint32_t max_output_tokens = 0;
  float temperature = 0;
};

// Gemini generateContent request.
struct GemReq {
  std::vector<GemContent> contents;
  std::optional<GemContent> system_instruction;
  GemGenConfig generation_config;
};

template <>
struct RecordSchema<OaiReq> {
  static constexpr std::string_view name = "OaiReq";
  static const auto& fields() {
    static const auto f = std::make_tuple(field("model", &OaiReq::model),
                                          field("messages", &OaiReq::messages),
                                          field("max_tokens", &OaiReq::max_tokens),
                                          field("temperature", &OaiReq::temperature));
    return f;
  }
};

template <>
struct RecordSchema<AntReq> {
  static constexpr std::string_view name = "AntReq";
  static const auto& fields() {
    static const auto f = std::make_tuple(field("model", &AntReq::model),
                                          field("messages", &AntReq::messages),
                                          field("max_tokens", &AntReq::max_tokens),
                                          field("system", &AntReq::system).written_when_present());
    return f;
  }
};

template <>
struct RecordSchema<GemPart> {
  static constexpr std::string_view name = "GemPart";
  static const auto& fields() {
    static const auto f = std::make_tuple(field("text", &GemPart::text));
    return f;
  }
};

// "role" is left out of requests while absent.
template <>
struct RecordSchema<GemContent> {
  static constexpr std::string_view name = "GemContent";
  static const auto& fields() {
    static const auto f = std::make_tuple(field("role", &GemContent::role).written_when_present(),
                                          field("parts", &GemContent::parts));
    return f;
  }
};

template <>
struct RecordSchema<GemGenConfig> {
  static constexpr std::string_view name = "GemGenConfig";
  static const auto& fields() {
    static const auto f =
        std::make_tuple(field("maxOutputTokens", &GemGenConfig::max_output_tokens),
                        field("temperature", &GemGenConfig::temperature));
    return f;
  }
};

template <>
struct RecordSchema<GemReq> {
  static constexpr std::string_view name = "GemReq";
  static const auto& fields() {
    static const auto f = std::make_tuple(
        field("contents", &GemReq::contents),
        field("system_instruction", &GemReq::system_instruction).written_when_present(),
        field("generationConfig", &GemReq::generation_config));
    return f;
  }
};

}  // namespace qel
