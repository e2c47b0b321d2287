#pragma once
// A thin RAII layer over one SQLite connection: cached prepared statements,
// blob and integer binding, row stepping and transactions. Every failure
// becomes a StoreError carrying SQLite's own text of it.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/store/store_result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qel {

// One use of a cached prepared statement. Binding failures are remembered
// and reported by the first next(); the statement is reset and its bindings
// cleared when the query is destroyed, so the next user finds it clean.
class SqliteQuery {
 public:
  SqliteQuery(sqlite3* db, sqlite3_stmt* stmt) noexcept
      : db_(db), stmt_(stmt) {}
  ~SqliteQuery();
  SqliteQuery(SqliteQuery&& other) noexcept;
  SqliteQuery& operator=(SqliteQuery&&) = delete;
  SqliteQuery(const SqliteQuery&) = delete;
  SqliteQuery& operator=(const SqliteQuery&) = delete;

  // Parameters are numbered from 1. Bytes are always bound as a blob with an
  // explicit length (never as text, never through a null pointer: an empty
  // key is a zero-length blob), so keys compare byte for byte, NULs included.
  // The bytes must stay alive until the query is destroyed.
  void bind_blob(int index, std::string_view bytes);
  void bind_int64(int index, int64_t value);

  // Steps once: true when a row is available, false when the statement is
  // done.
  StoreResult<bool> next();

  // Steps a statement that returns no rows to its end.
  StoreResult<void> run();

  // Columns of the current row, numbered from 0. A blob view stays valid
  // until the next step.
  std::string_view column_blob(int column) const;
  int64_t column_int64(int column) const;

  // SQLite's extended result code of the last failed step (0 before any).
  int last_error_code() const noexcept { return last_error_code_; }

 private:
  void remember_bind_failure(int rc);

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  int bind_rc_ = 0;
  int last_error_code_ = 0;
};

class SqliteDatabase {
 public:
  // Opens an existing file for reading and writing, without URI handling
  // (callers pass a path that starts with "/" or "./"). The error text is
  // SQLite's.
  static StoreResult<std::unique_ptr<SqliteDatabase>> open(
      const std::string& file);

  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  // A cached prepared statement for `sql` (one statement, no trailing text).
  StoreResult<SqliteQuery> query(std::string_view sql);

  // Runs `sql` (one statement) to its end, ignoring any rows.
  StoreResult<void> exec(std::string_view sql);

  // Runs `sql` and returns the first column of its first row as text, or ""
  // when it gives no row.
  StoreResult<std::string> query_text(std::string_view sql);

  bool in_transaction() const noexcept;
  bool read_only() const noexcept;
  // Whether the last failed call failed on a lock that another connection
  // holds ("database is locked").
  bool busy() const noexcept;

  // Serializes every use of the connection and of its cached statements.
  std::mutex& mutex() noexcept { return mutex_; }

 private:
  explicit SqliteDatabase(sqlite3* db) noexcept : db_(db) {}

  // Looked up by the SQL text without building a std::string per call.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };

  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>>
      statements_;
  std::mutex mutex_;
};

// One transaction on a database. A transaction that is not committed is
// rolled back when it is destroyed, so nothing of a failed call remains.
class SqliteTransaction {
 public:
  enum class Kind { Read, Write };

  static StoreResult<SqliteTransaction> begin(SqliteDatabase& db, Kind kind);

  // Takes charge of a transaction the caller has begun with its own BEGIN.
  static SqliteTransaction adopt(SqliteDatabase& db) noexcept {
    return SqliteTransaction(&db);
  }

  ~SqliteTransaction();
  SqliteTransaction(SqliteTransaction&& other) noexcept;
  SqliteTransaction& operator=(SqliteTransaction&&) = delete;
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;

  StoreResult<void> commit();

 private:
  explicit SqliteTransaction(SqliteDatabase* db) noexcept : db_(db) {}

  SqliteDatabase* db_;  // null once committed or moved from
};

}  // namespace qel
