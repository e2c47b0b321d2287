#pragma once
// The layout of a disk store file: its 13 tables, the indexes of the audit
// table and the application id that marks a file as one of ours.
#include <array>
#include <cstdint>
#include <string_view>

#include "core/store/store_result.h"
#include "engine/store/sqlite_database.h"

namespace qel {

// Stamped into the SQLite header of every file the store creates ("QELS").
inline constexpr int32_t kStoreApplicationId = 0x51454C53;

struct StoreSchemaObject {
  std::string_view name;
  std::string_view create_sql;  // also the exact text a verified file holds
};

// Every table maps a blob key to a blob value; WITHOUT ROWID keeps the rows
// in key order, and blob keys compare with memcmp, so every walk runs in
// byte order of the key. The audit table also carries the entry's timestamp
// and agent pid (copies of what the key and value hold) so that time ranges
// and per-agent listings are index lookups. The packets table also carries
// the SHA-256 digest of each value (packet_rows.h).
inline constexpr std::array<StoreSchemaObject, 13> kStoreTables{{
    {"packets", "CREATE TABLE packets (k BLOB PRIMARY KEY, v BLOB NOT NULL, d BLOB) WITHOUT ROWID"},
    {"namespace_index", "CREATE TABLE namespace_index (k BLOB PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID"},
    {"agents", "CREATE TABLE agents (k BLOB PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID"},
    {"sessions", "CREATE TABLE sessions (k BLOB PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID"},
    {"audit", "CREATE TABLE audit (k BLOB PRIMARY KEY, v BLOB NOT NULL, ts INTEGER NOT NULL, pid BLOB NOT NULL) WITHOUT ROWID"},
    {"windows", "CREATE TABLE windows (k BLOB PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID"},
    {"state_vectors", "CREATE TABLE state_vectors (k BLOB PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID"},
    {"interference", "CREATE TABLE interference (k BLOB PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID"},
    {"scitt", "CREATE TABLE scitt (k BLOB PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID"},
    {"ports", "CREATE TABLE ports (k BLOB PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID"},
    {"policies", "CREATE TABLE policies (k BLOB PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID"},
    {"delegations", "CREATE TABLE delegations (k BLOB PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID"},
    {"wal", "CREATE TABLE wal (k BLOB PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID"},
}};

// Earlier shapes of a table that opening brings up to date, in place.
struct StoreSchemaUpgrade {
  std::string_view name;
  std::string_view earlier_sql;
  std::string_view upgrade_sql;
};

inline constexpr std::array<StoreSchemaUpgrade, 1> kStoreUpgrades{{
    {"packets", "CREATE TABLE packets (k BLOB PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID",
     "ALTER TABLE packets ADD COLUMN d BLOB"},
}};

inline constexpr std::array<StoreSchemaObject, 2> kStoreIndexes{{
    {"audit_by_time", "CREATE INDEX audit_by_time ON audit (ts, k)"},
    {"audit_by_agent", "CREATE INDEX audit_by_agent ON audit (pid, ts, k)"},
}};

// Inside the caller's exclusive transaction: lays out an empty file (and
// stamps it), or checks that a file of ours holds every table and index in
// exactly its shape, creating the ones that are missing and bringing tables
// of an earlier shape up to date. A non-empty file
// with another application id, or with an object of another shape, is
// refused with a text that says so.
StoreResult<void> prepare_store_schema(SqliteDatabase& db);

}  // namespace qel
