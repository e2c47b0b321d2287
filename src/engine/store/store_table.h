#pragma once
// Key-value access to one table of a store file, inside the caller's
// transaction. Keys and values are bytes; keys and range bounds are bound as
// blobs, so rows come back in byte order of the key.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/store_result.h"
#include "engine/store/sqlite_database.h"

namespace qel {

// In the order of the schema's table list (store_schema.h).
enum class StoreTable : uint8_t {
  Packets,
  NamespaceIndex,
  Agents,
  Sessions,
  Audit,
  Windows,
  StateVectors,
  Interference,
  Scitt,
  Ports,
  Policies,
  Delegations,
  Wal,
};

// The value under `key`, or nullopt.
StoreResult<std::optional<std::string>> read_value(SqliteDatabase& db,
                                                   StoreTable table,
                                                   std::string_view key);

// Stores `value` under `key`, replacing what the key held. Not for the audit
// and packets tables, whose rows carry more columns (packet_rows.h writes
// the packets).
StoreResult<void> write_value(SqliteDatabase& db, StoreTable table,
                              std::string_view key, std::string_view value);

// Removes the key's row; a missing key is no error.
StoreResult<void> remove_value(SqliteDatabase& db, StoreTable table,
                               std::string_view key);

// Calls visit(key, value) for every row whose key lies in [from, to) (to
// absent: up to the last row), in byte order of the key. visit returns a
// StoreResult<bool>: an error ends the walk with that error, false ends it
// early. The views are valid during the call only.
template <class Visit>
StoreResult<void> walk_values(SqliteDatabase& db, StoreTable table,
                              std::string_view from,
                              std::optional<std::string_view> to,
                              Visit&& visit);

// ---- implementation --------------------------------------------------------

// The SQL of the range walk of a table (with or without an upper bound).
std::string_view walk_sql(StoreTable table, bool bounded);

template <class Visit>
StoreResult<void> walk_values(SqliteDatabase& db, StoreTable table,
                              std::string_view from,
                              std::optional<std::string_view> to,
                              Visit&& visit) {
  auto q = db.query(walk_sql(table, to.has_value()));
  if (!q) return std::move(q).error();
  SqliteQuery& query = q.value();
  query.bind_blob(1, from);
  if (to) query.bind_blob(2, *to);
  for (;;) {
    auto row = query.next();
    if (!row) return std::move(row).error();
    if (!row.value()) return {};
    StoreResult<bool> more = visit(query.column_blob(0), query.column_blob(1));
    if (!more) return std::move(more).error();
    if (!more.value()) return {};
  }
}

}  // namespace qel
