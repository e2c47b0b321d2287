#pragma once
// Record-level reads and writes of one table, each call one transaction:
// the shapes most store operations share.
#include <optional>
#include <string_view>
#include <vector>

#include "engine/store/store_table.h"
#include "engine/store/store_transaction.h"
#include "engine/store/store_value_codec.h"

namespace qel {

// Encodes the record first (nothing begins when it cannot be stored), then
// writes it under `key`, replacing what the key held.
template <class T>
StoreResult<void> put_record(SqliteDatabase& db, StoreTable table,
                             std::string_view key, const T& record) {
  auto value = encode_stored(record);
  if (!value) return std::move(value).error();
  return write_transaction(db, [&] {
    return write_value(db, table, key, value.value());
  });
}

// Reads the value under `key` in an open transaction.
template <class T>
StoreResult<std::optional<T>> read_record(SqliteDatabase& db, StoreTable table,
                                          std::string_view key) {
  auto stored = read_value(db, table, key);
  if (!stored) return std::move(stored).error();
  if (!stored.value()) return std::optional<T>();
  auto record = decode_stored<T>(*stored.value());
  if (!record) return std::move(record).error();
  return std::optional<T>(std::move(record).value());
}

template <class T>
StoreResult<std::optional<T>> get_record(SqliteDatabase& db, StoreTable table,
                                         std::string_view key) {
  return read_transaction(db, [&] { return read_record<T>(db, table, key); });
}

// Every record of the table, in key order, that `keep` accepts. Every value
// is decoded before it is judged: one that does not read fails the call.
template <class T, class Keep>
StoreResult<std::vector<T>> list_records(SqliteDatabase& db, StoreTable table,
                                         Keep&& keep) {
  return read_transaction(db, [&]() -> StoreResult<std::vector<T>> {
    std::vector<T> records;
    auto walked = walk_values(
        db, table, "", std::nullopt,
        [&](std::string_view, std::string_view value) -> StoreResult<bool> {
          auto record = decode_stored<T>(value);
          if (!record) return std::move(record).error();
          if (keep(record.value())) records.push_back(std::move(record).value());
          return true;
        });
    if (!walked) return std::move(walked).error();
    return records;
  });
}

template <class T>
StoreResult<std::vector<T>> list_all_records(SqliteDatabase& db,
                                             StoreTable table) {
  return list_records<T>(db, table, [](const T&) { return true; });
}

}  // namespace qel
