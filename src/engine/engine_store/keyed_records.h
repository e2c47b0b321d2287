/*
 * Passive value types for a keyed store: a record goes in whole through a put call, and get and
 * list calls return records by value, so changing a returned one leaves the stored one alone. No
 * type checks its contents or links to another record. Each has a defaulted equality, so a member
 * added to one joins its comparison without further code. All are aggregates, so the order of
 * members is also the order of positional initialisation, and moving one can silently change what
 * such code sets.
 */
#pragma once
// The records the engine store keeps in maps, each under its `key` (field
// 1). Fields without a role of their own are named by their position; the
// store copies them and gives them no meaning.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json_value.h"
#include "engine/engine_store/plain_value.h"

namespace qel {

struct VectorRecord {
  std::string key;
  std::vector<std::uint64_t> field2;
  // An absent value and a present 0 are unequal, so code that copies the record must not turn one
  // into the other.
  std::optional<std::uint64_t> field3;
  // Compared as a double: 0.0 equals -0.0, but a NaN makes the record unequal even to its own
  // copy.
  double field4 = 0.0;
  // The braces zero the bytes. std::array has no constructor of its own, so without them a
  // default-made record would hold indeterminate bytes that the comparison below would read.
  PlainValue<8> field5{};
  PlainValue<16> field6{};
  PlainValue<8> field7{};

  bool operator==(const VectorRecord&) const = default;
};

struct DualTextRecord {
  std::string key;
  std::string field2;
  PlainValue<16> field3{};
  PlainValue<8> field4{};
  PlainValue<16> field5{};

  bool operator==(const DualTextRecord&) const = default;
};

struct VectorDocument {
  std::string key;
  std::vector<std::uint64_t> field2;
  std::optional<JsonValue> field3;
  double field4 = 0.0;
  PlainValue<8> field5{};

  bool operator==(const VectorDocument&) const = default;
};

struct ExpiringRecord {
  std::string key;
  std::string field2;  // selects in list_expiring_records
  std::string field3;
  std::string field4;
  // Absence is a state of its own, distinct from the time 0.
  std::optional<std::int64_t> expires_at;
  PlainValue<8> field6{};

  bool operator==(const ExpiringRecord&) const = default;
};

struct TextRecord {
  std::string key;
  std::string field2;
  std::string field3;
  std::string field4;  // selects in list_text_records
  std::string field5;
  std::optional<std::string> field6;
  std::optional<std::string> field7;
  std::optional<std::uint64_t> field8;
  PlainValue<8> field9{};
  PlainValue<16> field10{};

  bool operator==(const TextRecord&) const = default;
};

struct NumericRecord {
  std::string key;
  PlainValue<16> field2{};
  PlainValue<4> field3{};

  bool operator==(const NumericRecord&) const = default;
};

// search_records looks at the key and field 2.
struct SearchableRecord {
  std::string key;
  std::string field2;
  std::optional<JsonValue> field3;
  std::optional<JsonValue> field4;
  double field5 = 0.0;
  PlainValue<8> field6{};

  bool operator==(const SearchableRecord&) const = default;
};

struct StatusRecord {
  std::string key;
  std::string field2;
  std::string field3;
  std::string field4;
  std::string status;
  JsonValue field6;
  std::optional<JsonValue> field7;
  std::optional<std::uint64_t> field8;
  PlainValue<16> field9{};
  PlainValue<4> field10{};

  bool operator==(const StatusRecord&) const = default;
};

struct JsonRecord {
  std::string key;
  std::string field2;
  JsonValue field3;
  PlainValue<16> field4{};

  bool operator==(const JsonRecord&) const = default;
};

struct GroupedRecord {
  std::string key;
  // Several keys may share one group, so a group leads to a list and not to a single record.
  std::string group;
  JsonValue field3;
  std::int64_t time = 0;
  std::uint8_t field5 = 0;

  bool operator==(const GroupedRecord&) const = default;
};

// Its life ends at start + lifetime.
struct TtlRecord {
  std::string key;
  std::string field2;
  std::int64_t start = 0;
  // The end is derived, not stored: start 100 with lifetime 50 ends at 150. Code that forms the
  // sum must keep it within std::int64_t, since signed overflow is undefined.
  std::int64_t lifetime = 0;
  PlainValue<8> field5{};

  bool operator==(const TtlRecord&) const = default;
};

struct ToolRecord {
  std::string key;
  std::string field2;
  JsonValue field3;
  JsonValue field4;
  std::optional<std::string> field5;
  PlainValue<8> field6{};

  bool operator==(const ToolRecord&) const = default;
};

struct PolicyRecord {
  std::string key;
  std::string field2;
  std::string field3;
  JsonValue field4;
  PlainValue<16> field5{};

  bool operator==(const PolicyRecord&) const = default;
};

}  // namespace qel
