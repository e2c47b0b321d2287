#pragma once
// The enumerations of the memory-side records. Each one is a table of
// variants in declaration order with its snake_case text (JSON and CBOR) and
// its PascalCase variant name (debug text); every codec reads the table.
#include <array>
#include <cstdint>
#include <string_view>

#include "core/enums/enum_table.h"

namespace qel {

// Storage tier of a packet, a session or a range window.
enum class MemoryTier : uint8_t { Hot, Warm, Cold, Archive };

// Kind of memory a packet, a session or a range window belongs to.
enum class MemoryScope : uint8_t { Working, Episodic, Semantic, Procedural };

// Kind of content a packet carries.
enum class PacketType : uint8_t {
  Input,
  LlmRaw,
  Extraction,
  Decision,
  ToolCall,
  ToolResult,
  Action,
  Feedback,
  Contradiction,
  StateChange,
};

// How the content of a packet is known.
enum class EpistemicStatus : uint8_t { Observed, Inferred, Verified, Retracted };

// Kind of origin of a packet's content. The first variant is written "self".
enum class SourceKind : uint8_t { SelfSource, User, Tool, Web, Untrusted };

// Why a range window ended.
enum class BoundaryReason : uint8_t {
  TokenLimit,
  PacketLimit,
  SessionBoundary,
  SealForced,
  Manual,
};

template <>
struct EnumTraits<MemoryTier> {
  static constexpr std::string_view type_name = "MemoryTier";
  static constexpr std::array<EnumVariant<MemoryTier>, 4> variants{{
      {MemoryTier::Hot, "hot", "Hot"},
      {MemoryTier::Warm, "warm", "Warm"},
      {MemoryTier::Cold, "cold", "Cold"},
      {MemoryTier::Archive, "archive", "Archive"},
  }};
};

template <>
struct EnumTraits<MemoryScope> {
  static constexpr std::string_view type_name = "MemoryScope";
  static constexpr std::array<EnumVariant<MemoryScope>, 4> variants{{
      {MemoryScope::Working, "working", "Working"},
      {MemoryScope::Episodic, "episodic", "Episodic"},
      {MemoryScope::Semantic, "semantic", "Semantic"},
      {MemoryScope::Procedural, "procedural", "Procedural"},
  }};
};

template <>
struct EnumTraits<PacketType> {
  static constexpr std::string_view type_name = "PacketType";
  static constexpr std::array<EnumVariant<PacketType>, 10> variants{{
      {PacketType::Input, "input", "Input"},
      {PacketType::LlmRaw, "llm_raw", "LlmRaw"},
      {PacketType::Extraction, "extraction", "Extraction"},
      {PacketType::Decision, "decision", "Decision"},
      {PacketType::ToolCall, "tool_call", "ToolCall"},
      {PacketType::ToolResult, "tool_result", "ToolResult"},
      {PacketType::Action, "action", "Action"},
      {PacketType::Feedback, "feedback", "Feedback"},
      {PacketType::Contradiction, "contradiction", "Contradiction"},
      {PacketType::StateChange, "state_change", "StateChange"},
  }};
};

template <>
struct EnumTraits<EpistemicStatus> {
  static constexpr std::string_view type_name = "EpistemicStatus";
  static constexpr std::array<EnumVariant<EpistemicStatus>, 4> variants{{
      {EpistemicStatus::Observed, "observed", "Observed"},
      {EpistemicStatus::Inferred, "inferred", "Inferred"},
      {EpistemicStatus::Verified, "verified", "Verified"},
      {EpistemicStatus::Retracted, "retracted", "Retracted"},
  }};
};

template <>
struct EnumTraits<SourceKind> {
  static constexpr std::string_view type_name = "SourceKind";
  static constexpr std::array<EnumVariant<SourceKind>, 5> variants{{
      {SourceKind::SelfSource, "self", "SelfSource"},
      {SourceKind::User, "user", "User"},
      {SourceKind::Tool, "tool", "Tool"},
      {SourceKind::Web, "web", "Web"},
      {SourceKind::Untrusted, "untrusted", "Untrusted"},
  }};
};

template <>
struct EnumTraits<BoundaryReason> {
  static constexpr std::string_view type_name = "BoundaryReason";
  static constexpr std::array<EnumVariant<BoundaryReason>, 5> variants{{
      {BoundaryReason::TokenLimit, "token_limit", "TokenLimit"},
      {BoundaryReason::PacketLimit, "packet_limit", "PacketLimit"},
      {BoundaryReason::SessionBoundary, "session_boundary", "SessionBoundary"},
      {BoundaryReason::SealForced, "seal_forced", "SealForced"},
      {BoundaryReason::Manual, "manual", "Manual"},
  }};
};

}  // namespace qel
