/*
 * Reads, writes and removes single rows by key, and supplies the SQL that the walk_values template
 * runs. Each operation picks its table's ready-made statement through sql_of, binds the bytes as
 * blobs and steps the query; none of them begins or commits a transaction. A StoreTable value
 * doubles as an index into kStoreTables, so both lists must keep the same order.
 */
#include "engine/store/store_table.h"

#include <array>

#include "engine/store/store_schema.h"

namespace qel {
namespace {

// The statements of one table, built once from its name.
struct TableSql {
  std::string read;
  std::string write;
  std::string remove;
  std::string walk_to_end;
  std::string walk_range;
};

const TableSql& sql_of(StoreTable table) {
  // Built on the first call, and once only even if threads race to it. The strings then stay in
  // place, which lets walk_sql return a view of them.
  static const auto all = [] {
    std::array<TableSql, kStoreTables.size()> sql;
    for (size_t i = 0; i < sql.size(); ++i) {
      // SQL cannot bind a table name as a parameter, so the names are joined into the text.
      const std::string name(kStoreTables[i].name);
      sql[i].read = "SELECT v FROM " + name + " WHERE k = ?";
      // REPLACE drops the old row whole, and columns not named here get their default. A packets
      // row would lose its d, and an audit row would fail on ts and pid, which are NOT NULL.
      sql[i].write = "REPLACE INTO " + name + " (k, v) VALUES (?, ?)";
      sql[i].remove = "DELETE FROM " + name + " WHERE k = ?";
      sql[i].walk_to_end =
          "SELECT k, v FROM " + name + " WHERE k >= ? ORDER BY k";
      // The upper bound is excluded: from "a" to "b" yields "a" and "ab" but not "b".
      sql[i].walk_range =
          "SELECT k, v FROM " + name + " WHERE k >= ? AND k < ? ORDER BY k";
    }
    return sql;
  }();
  return all[static_cast<size_t>(table)];
}

}  // namespace

std::string_view walk_sql(StoreTable table, bool bounded) {
  return bounded ? sql_of(table).walk_range : sql_of(table).walk_to_end;
}

StoreResult<std::optional<std::string>> read_value(SqliteDatabase& db,
                                                   StoreTable table,
                                                   std::string_view key) {
  auto q = db.query(sql_of(table).read);
  if (!q) return std::move(q).error();
  q.value().bind_blob(1, key);
  auto row = q.value().next();
  if (!row) return std::move(row).error();
  // No row gives nullopt, which keeps a missing key apart from a stored empty value.
  if (!row.value()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(q.value().column_blob(0)));
}

StoreResult<void> write_value(SqliteDatabase& db, StoreTable table,
                              std::string_view key, std::string_view value) {
  auto q = db.query(sql_of(table).write);
  if (!q) return std::move(q).error();
  q.value().bind_blob(1, key);
  q.value().bind_blob(2, value);
  return q.value().run();
}

StoreResult<void> remove_value(SqliteDatabase& db, StoreTable table,
                               std::string_view key) {
  auto q = db.query(sql_of(table).remove);
  if (!q) return std::move(q).error();
  q.value().bind_blob(1, key);
  return q.value().run();
}

}  // namespace qel
