#pragma once
// The engine store's log: entries appended in order and a query over them.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json/json_value.h"

namespace qel {

struct LogEntry {
  std::string field1;                 // filtered by LogQuery::field1
  std::optional<std::string> field2;  // filtered by LogQuery::field2
  std::string field3;
  std::optional<std::string> field4;
  std::optional<std::string> field5;
  std::optional<JsonValue> field6;
  std::string field7;  // filtered by LogQuery::field7
  std::int64_t time = 0;

  bool operator==(const LogEntry&) const = default;
};

// Every condition that is present must hold; `from` and `to` are inclusive.
// `limit` keeps the first (oldest) matches.
struct LogQuery {
  std::optional<std::int64_t> from{};
  std::optional<std::int64_t> to{};
  std::optional<std::string> field2{};  // never matches an entry without field 2
  std::optional<std::string> field1{};
  std::optional<std::string> field7{};
  std::optional<std::uint64_t> limit{};
};

}  // namespace qel
