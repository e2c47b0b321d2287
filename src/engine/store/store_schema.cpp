/*
 * Turns an empty SQLite file into a store, or checks that an existing store has the expected
 * layout. prepare_store_schema first decides from the application id and the object count whether
 * the file may be changed, then passes the table list and the index list to create_or_verify. That
 * helper compares the CREATE text SQLite keeps for each object with the constants of
 * store_schema.h, character for character. A changed table constant therefore refuses existing
 * files unless kStoreUpgrades lists the earlier text.
 */
#include "engine/store/store_schema.h"

#include <string>

#include "engine/store/disk_store_scheme.h"

namespace qel {
namespace {

StoreResult<int64_t> read_count(SqliteDatabase& db, std::string_view sql) {
  auto q = db.query(sql);
  if (!q) return std::move(q).error();
  auto row = q.value().next();
  if (!row) return std::move(row).error();
  return row.value() ? q.value().column_int64(0) : 0;
}

// The stored CREATE text of a schema object, or nullopt when it is missing.
StoreResult<std::optional<std::string>> stored_sql(SqliteDatabase& db,
                                                   std::string_view type,
                                                   std::string_view name) {
  // sqlite_schema holds text, and text never equals a blob: cast the bound
  // names.
  auto q = db.query(
      "SELECT sql FROM sqlite_schema "
      "WHERE type = CAST(? AS TEXT) AND name = CAST(? AS TEXT)");
  if (!q) return std::move(q).error();
  q.value().bind_blob(1, type);
  q.value().bind_blob(2, name);
  auto row = q.value().next();
  if (!row) return std::move(row).error();
  if (!row.value()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(q.value().column_blob(0)));
}

// Brings a table stored in a known earlier shape up to date; false when
// `found_sql` is no such shape or the upgrade fails.
bool upgrades_to_current(SqliteDatabase& db, const StoreSchemaObject& object,
                         std::string_view found_sql) {
  for (const StoreSchemaUpgrade& upgrade : kStoreUpgrades) {
    // Name and text must both match, so a table of an unlisted shape falls through to false and is
    // left untouched.
    if (upgrade.name != object.name || upgrade.earlier_sql != found_sql) continue;
    if (!db.exec(upgrade.upgrade_sql)) return false;
    // ALTER TABLE makes SQLite rewrite the stored text, so it is read again. The earlier packets
    // text gains ", d BLOB" after its last column and must then equal create_sql exactly.
    auto upgraded = stored_sql(db, "table", object.name);
    return upgraded && upgraded.value() && *upgraded.value() == object.create_sql;
  }
  return false;
}

template <size_t N>
StoreResult<void> create_or_verify(SqliteDatabase& db, std::string_view type,
                                   const std::array<StoreSchemaObject, N>& objects) {
  for (const auto& object : objects) {
    auto sql = stored_sql(db, type, object.name);
    if (!sql) return std::move(sql).error();
    // A missing object is created even in a file that was stamped before, so a table added to the
    // list appears in older stores when they are next prepared.
    if (!sql.value()) {
      auto created = db.exec(object.create_sql);
      if (!created) return created;
    } else if (*sql.value() != object.create_sql &&
               !upgrades_to_current(db, object, *sql.value())) {
      return StoreError(std::string(type) + " " + std::string(object.name) +
                        " has an unexpected shape");
    }
  }
  return {};
}

}  // namespace

StoreResult<void> prepare_store_schema(SqliteDatabase& db) {
  auto app_id = read_count(db, "PRAGMA application_id");
  if (!app_id) return std::move(app_id).error();
  auto objects = read_count(db, "SELECT count(*) FROM sqlite_schema");
  if (!objects) return std::move(objects).error();

  if (app_id.value() != kStoreApplicationId) {
    // Only a file with id 0 and no objects counts as empty. Id 0 with a single table is refused,
    // and so is a foreign id without tables.
    if (app_id.value() != 0 || objects.value() != 0)
      return StoreError("file is not a " + std::string(kDiskStoreScheme) +
                        " store");
    auto stamped = db.exec("PRAGMA application_id = " +
                           std::to_string(kStoreApplicationId));
    if (!stamped) return stamped;
  }
  // Tables come before indexes, because CREATE INDEX fails while the audit table does not exist.
  auto tables = create_or_verify(db, "table", kStoreTables);
  if (!tables) return tables;
  return create_or_verify(db, "index", kStoreIndexes);
}

}  // namespace qel
