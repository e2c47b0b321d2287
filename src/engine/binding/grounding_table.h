#pragma once
// A code table for claim grounding: categories of named entries, each with a
// code, a description and the code system. A Korvane object holds an
// optional one (GroundingSlot), empty until a table is loaded.
#include <optional>
#include <string>

namespace qel {

struct GroundingEntry {
  std::string code;
  std::string desc;
  std::string system;
};

class GroundingTable {};

using GroundingSlot = std::optional<GroundingTable>;

}  // namespace qel
