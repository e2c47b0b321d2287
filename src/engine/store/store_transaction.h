#pragma once
// Runs one store call as one transaction under the connection's lock.
#include <mutex>
#include <utility>

#include "core/store/store_result.h"
#include "engine/store/sqlite_database.h"

namespace qel {

// `body` returns a StoreResult; it is committed when it succeeds and rolled
// back, with everything it wrote, when it fails.
template <class Body>
auto in_transaction(SqliteDatabase& db, SqliteTransaction::Kind kind,
                    Body&& body) -> decltype(body()) {
  std::lock_guard lock(db.mutex());
  auto tx = SqliteTransaction::begin(db, kind);
  if (!tx) return std::move(tx).error();
  auto result = body();
  if (!result) return result;
  auto committed = tx.value().commit();
  if (!committed) return std::move(committed).error();
  return result;
}

template <class Body>
auto write_transaction(SqliteDatabase& db, Body&& body) {
  return in_transaction(db, SqliteTransaction::Kind::Write,
                        std::forward<Body>(body));
}

template <class Body>
auto read_transaction(SqliteDatabase& db, Body&& body) {
  return in_transaction(db, SqliteTransaction::Kind::Read,
                        std::forward<Body>(body));
}

}  // namespace qel
