#pragma once
// The reply bodies of the three provider protocols. Every field of a root
// record is optional: one body may hold an answer, an error, both or
// neither. Read with from_json (core/schema/json_codec.h): unknown keys are
// skipped, a repeated known key fails, null is absent for optional fields,
// counts are plain integers 0..4294967295, and a record may also come as an
// array of its fields in order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/schema/record_schema.h"

namespace qel {

// The provider's error object, nested under "error" by all three protocols;
// its other keys (type, code, status) are skipped.
struct ErrBody {
  std::optional<std::string> message;
};

struct OaiMsg {
  std::optional<std::string> content;
};

struct OaiChoice {
  OaiMsg message;
  std::optional<std::string> finish_reason;
};

struct OaiUsage {
  std::optional<std::uint32_t> prompt_tokens;
  std::optional<std::uint32_t> completion_tokens;
};

struct OaiResp {
  std::optional<std::vector<OaiChoice>> choices;
  std::optional<std::string> model;
  std::optional<OaiUsage> usage;
  std::optional<ErrBody> error;
};

// A content block of any kind; blocks without text read as such.
struct AntContent {
  std::optional<std::string> text;
};

struct AntUsage {
  std::optional<std::uint32_t> input_tokens;
  std::optional<std::uint32_t> output_tokens;
};

struct AntResp {
  std::optional<std::vector<AntContent>> content;
  std::optional<std::string> model;
  std::optional<AntUsage> usage;
  std::optional<std::string> stop_reason;
  std::optional<ErrBody> error;
};

// One part of a candidate's content. Parts of other kinds (inline data, a
// function call) carry no text.
struct GemReplyPart {
  std::optional<std::string> text;
};

// The content of a candidate. A reply cut short (finish reason
// "MAX_TOKENS") may come without parts.
struct GemReplyContent {
  std::optional<std::string> role;
  std::optional<std::vector<GemReplyPart>> parts;
};

struct GemCand {
  std::optional<GemReplyContent> content;
  std::optional<std::string> finish_reason;
};

struct GemUsage {
  std::optional<std::uint32_t> prompt_token_count;
  std::optional<std::uint32_t> candidates_token_count;
};

struct GemResp {
  std::optional<std::vector<GemCand>> candidates;
  std::optional<GemUsage> usage_metadata;
  std::optional<ErrBody> error;
};

template <>
struct RecordSchema<ErrBody> {
  static constexpr std::string_view name = "ErrBody";
  static const auto& fields() {
    static const auto f = std::make_tuple(field("message", &ErrBody::message));
    return f;
  }
};

template <>
struct RecordSchema<OaiMsg> {
  static constexpr std::string_view name = "OaiMsg";
  static const auto& fields() {
    static const auto f = std::make_tuple(field("content", &OaiMsg::content));
    return f;
  }
};

template <>
struct RecordSchema<OaiChoice> {
  static constexpr std::string_view name = "OaiChoice";
  static const auto& fields() {
    static const auto f = std::make_tuple(field("message", &OaiChoice::message),
                                          field("finish_reason", &OaiChoice::finish_reason));
    return f;
  }
};

template <>
struct RecordSchema<OaiUsage> {
  static constexpr std::string_view name = "OaiUsage";
  static const auto& fields() {
    static const auto f =
        std::make_tuple(field("prompt_tokens", &OaiUsage::prompt_tokens),
                        field("completion_tokens", &OaiUsage::completion_tokens));
    return f;
  }
};

template <>
struct RecordSchema<OaiResp> {
  static constexpr std::string_view name = "OaiResp";
  static const auto& fields() {
    static const auto f = std::make_tuple(
        field("choices", &OaiResp::choices), field("model", &OaiResp::model),
        field("usage", &OaiResp::usage), field("error", &OaiResp::error));
    return f;
  }
};

template <>
struct RecordSchema<AntContent> {
  static constexpr std::string_view name = "AntContent";
  static const auto& fields() {
    static const auto f = std::make_tuple(field("text", &AntContent::text));
    return f;
  }
};

template <>
struct RecordSchema<AntUsage> {
  static constexpr std::string_view name = "AntUsage";
  static const auto& fields() {
    static const auto f = std::make_tuple(field("input_tokens", &AntUsage::input_tokens),
                                          field("output_tokens", &AntUsage::output_tokens));
    return f;
  }
};

template <>
struct RecordSchema<AntResp> {
  static constexpr std::string_view name = "AntResp";
  static const auto& fields() {
    static const auto f = std::make_tuple(
        field("content", &AntResp::content), field("model", &AntResp::model),
        field("usage", &AntResp::usage), field("stop_reason", &AntResp::stop_reason),
        field("error", &AntResp::error));
    return f;
  }
};

// Named like the request records that they mirror, so that a reading
// failure names the same record.
template <>
struct RecordSchema<GemReplyPart> {
  static constexpr std::string_view name = "GemPart";
  static const auto& fields() {
    static const auto f = std::make_tuple(field("text", &GemReplyPart::text));
    return f;
  }
};

// "role" is written back only when present, as in a request.
template <>
struct RecordSchema<GemReplyContent> {
  static constexpr std::string_view name = "GemContent";
  static const auto& fields() {
    static const auto f =
        std::make_tuple(field("role", &GemReplyContent::role).written_when_present(),
                        field("parts", &GemReplyContent::parts));
    return f;
  }
};

template <>
struct RecordSchema<GemCand> {
  static constexpr std::string_view name = "GemCand";
  static const auto& fields() {
    static const auto f = std::make_tuple(field("content", &GemCand::content),
                                          field("finishReason", &GemCand::finish_reason));
    return f;
  }
};

template <>
struct RecordSchema<GemUsage> {
  static constexpr std::string_view name = "GemUsage";
  static const auto& fields() {
    static const auto f =
        std::make_tuple(field("promptTokenCount", &GemUsage::prompt_token_count),
                        field("candidatesTokenCount", &GemUsage::candidates_token_count));
    return f;
  }
};

template <>
struct RecordSchema<GemResp> {
  static constexpr std::string_view name = "GemResp";
  static const auto& fields() {
    static const auto f = std::make_tuple(field("candidates", &GemResp::candidates),
                                          field("usageMetadata", &GemResp::usage_metadata),
                                          field("error", &GemResp::error));
    return f;
  }
};

}  // namespace qel
