#pragma once
// Who a folder belongs to, and the description of one folder.
#include <cstdint>
#include <string>
#include <variant>

namespace qel {

struct FolderOwner {
  enum class Kind : std::uint8_t { Agent, Tool, System };
  Kind kind = Kind::System;
  std::string id;  // the agent pid or the tool name; empty for System

  bool operator==(const FolderOwner&) const = default;
};

struct FolderInfo {
  FolderOwner owner;
  std::string namespace_;
  std::string description;
  std::int64_t created_at = 0;     // milliseconds since the Unix epoch
  std::uint64_t entry_count = 0;  // live count, filled in by listings
};

}  // namespace qel
