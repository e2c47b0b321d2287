/*
 * Keeps one prepared statement per SQL text and lends it out as a SqliteQuery, whose destructor
 * makes it ready for the next use. A caller binds, steps and reads columns while holding that
 * query. The exec and query_text helpers wrap this cycle, and transactions are built on exec, so
 * BEGIN, COMMIT and ROLLBACK go through the same cache.
 */
#include "engine/store/sqlite_database.h"

#include <sqlite3.h>

#include <limits>

namespace qel {
namespace {

// A valid pointer for zero-length blobs: SQLite binds NULL, not an empty
// blob, when it is given a null pointer.
constexpr char kNoBytes[1] = {0};

StoreError engine_error(sqlite3* db) { return StoreError(sqlite3_errmsg(db)); }

}  // namespace

// ---- SqliteQuery -----------------------------------------------------------

SqliteQuery::~SqliteQuery() {
  // A moved-from query no longer owns the statement. For the others, the reset ends the execution,
  // and clearing is a separate step because a reset keeps the bindings, which point into the
  // caller's memory.
  if (stmt_ == nullptr) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

SqliteQuery::SqliteQuery(SqliteQuery&& other) noexcept
    : db_(other.db_),
      stmt_(other.stmt_),
      bind_rc_(other.bind_rc_),
      last_error_code_(other.last_error_code_) {
  other.stmt_ = nullptr;
}

void SqliteQuery::remember_bind_failure(int rc) {
  // The first failure is kept, so a later successful bind cannot hide it.
  if (rc != SQLITE_OK && bind_rc_ == SQLITE_OK) bind_rc_ = rc;
}

void SqliteQuery::bind_blob(int index, std::string_view bytes) {
  // SQLite takes the length as an int here, so a larger size must be refused before the cast below
  // changes it.
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    remember_bind_failure(SQLITE_TOOBIG);
    return;
  }
  const char* data = bytes.empty() ? kNoBytes : bytes.data();
  // SQLITE_STATIC makes SQLite keep the pointer without copying the bytes.
  remember_bind_failure(sqlite3_bind_blob(
      stmt_, index, data, static_cast<int>(bytes.size()), SQLITE_STATIC));
}

void SqliteQuery::bind_int64(int index, int64_t value) {
  remember_bind_failure(sqlite3_bind_int64(stmt_, index, value));
}

StoreResult<bool> SqliteQuery::next() {
  // The statement is not stepped after a failed bind, since it would run with that parameter
  // unset. The text comes from the code itself because the size check in bind_blob fails without
  // calling SQLite.
  if (bind_rc_ != SQLITE_OK) {
    last_error_code_ = bind_rc_;
    return StoreError(sqlite3_errstr(bind_rc_));
  }
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  last_error_code_ = rc;
  return engine_error(db_);
}

StoreResult<void> SqliteQuery::run() {
  for (;;) {
    auto row = next();
    if (!row) return std::move(row).error();
    if (!row.value()) return {};
  }
}

std::string_view SqliteQuery::column_blob(int column) const {
  const void* data = sqlite3_column_blob(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  // SQL NULL and a zero-length blob both come back as an empty view, so callers cannot tell them
  // apart.
  if (data == nullptr || size <= 0) return {};
  return {static_cast<const char*>(data), static_cast<size_t>(size)};
}

int64_t SqliteQuery::column_int64(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

// ---- SqliteDatabase --------------------------------------------------------

StoreResult<std::unique_ptr<SqliteDatabase>> SqliteDatabase::open(
    const std::string& file) {
  sqlite3* db = nullptr;
  // No SQLITE_OPEN_CREATE: the caller has created the file itself, with the
  // permission bits it wants. No SQLITE_OPEN_URI, and the caller's "/" or
  // "./" prefix keeps a build-wide URI default from reading the name either.
  const int rc = sqlite3_open_v2(
      file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  // A failed open can still leave a handle that has to be closed, and its message must be read
  // before that. Closing a null handle does nothing.
  if (rc != SQLITE_OK) {
    StoreError error(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    return error;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 0);
  // The file is data, not code: no schema-defined functions with side
  // effects, and no writes that could corrupt the file through SQL.
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  return std::unique_ptr<SqliteDatabase>(new SqliteDatabase(db));
}

SqliteDatabase::~SqliteDatabase() {
  // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
  // ones.
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

StoreResult<SqliteQuery> SqliteDatabase::query(std::string_view sql) {
  auto found = statements_.find(sql);
  if (found == statements_.end()) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql.data(),
                                      static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
    if (rc != SQLITE_OK) return engine_error(db_);
    // Text holding only spaces or comments prepares without an error but yields no statement.
    if (stmt == nullptr) return StoreError("empty SQL statement");
    found = statements_.emplace(std::string(sql), stmt).first;
  }
  // A statement that is midway through its rows cannot be shared. Running the same SQL again
  // inside a loop over its results fails here instead of disturbing the outer loop.
  if (sqlite3_stmt_busy(found->second) != 0)
    return StoreError("SQL statement is already in use");
  return SqliteQuery(db_, found->second);
}

StoreResult<void> SqliteDatabase::exec(std::string_view sql) {
  auto q = query(sql);
  if (!q) return std::move(q).error();
  return q.value().run();
}

StoreResult<std::string> SqliteDatabase::query_text(std::string_view sql) {
  auto q = query(sql);
  if (!q) return std::move(q).error();
  auto row = q.value().next();
  if (!row) return std::move(row).error();
  if (!row.value()) return std::string();
  // Copied into a string because the view ends when the query is reset on return.
  return std::string(q.value().column_blob(0));
}


bool SqliteDatabase::in_transaction() const noexcept {
  return sqlite3_get_autocommit(db_) == 0;
}

bool SqliteDatabase::read_only() const noexcept {
  // SQLite may open a write-protected file read-only even when asked for read and write, so a
  // successful open does not prove that writing works.
  return sqlite3_db_readonly(db_, "main") == 1;
}

bool SqliteDatabase::busy() const noexcept {
  // The low byte holds the primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5,
  // SQLITE_BUSY.
  return (sqlite3_extended_errcode(db_) & 0xff) == SQLITE_BUSY;
}

// ---- SqliteTransaction -----------------------------------------------------

StoreResult<SqliteTransaction> SqliteTransaction::begin(SqliteDatabase& db,
                                                        Kind kind) {
  // IMMEDIATE takes the write lock at once, so a conflict shows up here and not at the first
  // write. Plain BEGIN takes no lock until the database is first accessed.
  auto begun = db.exec(kind == Kind::Write ? "BEGIN IMMEDIATE" : "BEGIN");
  if (!begun) return std::move(begun).error();
  return SqliteTransaction(&db);
}

SqliteTransaction::~SqliteTransaction() {
  // SQLite rolls back by itself after some errors, such as a full disk, and a second ROLLBACK
  // would then fail, hence the check.
  if (db_ != nullptr && db_->in_transaction()) (void)db_->exec("ROLLBACK");
}

SqliteTransaction::SqliteTransaction(SqliteTransaction&& other) noexcept
    : db_(other.db_) {
  other.db_ = nullptr;
}

StoreResult<void> SqliteTransaction::commit() {
  auto committed = db_->exec("COMMIT");
  if (!committed) return committed;  // the destructor rolls back what is left
  // Cleared only after success, which disarms the destructor. The object must not be committed
  // again.
  db_ = nullptr;
  return {};
}

}  // namespace qel
