#pragma once
// The kernel store kept in one SQLite file: 13 tables of compact JSON values
// under byte-ordered blob keys. The file stays exclusively locked from open
// until the store is destroyed, so a second open of the same file, in this
// process or another, fails at once. Every call is one transaction.
#include <memory>
#include <string_view>

#include "core/store/kernel_store.h"
#include "engine/store/sqlite_database.h"

namespace qel {

class DiskKernelStore final : public KernelStore {
 public:
  // Opens the store file at `path`, creating it (mode 0666 before the umask)
  // and its tables when missing. Fails with "Failed to open qeldb at
  // <path>: <reason>" when the path is empty, the file cannot be created or
  // opened, is locked by another open store, is not a SQLite database, or is
  // a database of another program.
  static StoreResult<DiskKernelStore> open(std::string_view path);

 private:
  explicit DiskKernelStore(std::shared_ptr<SqliteDatabase> db)
      : db_(std::move(db)) {}

  std::shared_ptr<SqliteDatabase> db_;
};

}  // namespace qel
