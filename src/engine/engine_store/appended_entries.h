/*
 * Plain value types for the append-only lists, with memberwise equality and no key that a later
 * entry could replace.
 */
#pragma once
// The entries the engine store keeps in lists that only grow by appending.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json/json_value.h"
#include "engine/engine_store/plain_value.h"

namespace qel {

// Kept and never read back.
struct WriteOnlyEntry {
  std::string field1;
  PlainValue<16> field2{};
  PlainValue<16> field3{};

  bool operator==(const WriteOnlyEntry&) const = default;
};

// Entries are listed and averaged by subject, so one subject may have many.
struct ScoreEntry {
  std::string field1;
  std::string subject;
  std::optional<std::string> field3;
  double score = 0.0;
  std::int64_t time = 0;

  bool operator==(const ScoreEntry&) const = default;
};

// A lookup by party matches either side, and an entry naming the same party twice is still listed
// once.
struct PartyEntry {
  std::string field1;
  std::string field2;
  std::string field3;
  std::string first_party;
  std::string second_party;
  std::string field6;
  std::optional<std::string> field7;
  std::int64_t time = 0;
  std::uint8_t field9 = 0;

  bool operator==(const PartyEntry&) const = default;
};

// Listed by time alone, with no field to filter on.
struct TimedEntry {
  std::string field1;
  JsonValue field2;
  JsonValue field3;
  std::string field4;
  std::int64_t time = 0;

  bool operator==(const TimedEntry&) const = default;
};

}  // namespace qel
