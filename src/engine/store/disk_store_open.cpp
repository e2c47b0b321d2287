// Opening a disk store file: create, open, lock, lay out or verify.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "engine/store/disk_kernel_store.h"
#include "engine/store/disk_store_scheme.h"
#include "engine/store/store_schema.h"

namespace qel {
namespace {

StoreError open_error(std::string_view path, std::string_view reason) {
  std::string text = "Failed to open ";
  text += kDiskStoreScheme;
  text += " at ";
  text += path;
  text += ": ";
  text += reason;
  return StoreError(std::move(text));
}

// Creates the file when it does not exist yet, so that it gets mode 0666
// before the umask (SQLite would create it 0644). An existing file is left
// untouched: opening and closing a descriptor of it here would drop every
// POSIX lock this process holds on it, including those of a store that is
// open on it right now.
StoreResult<void> create_if_missing(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                        0666);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  if (errno == EEXIST) return {};
  return StoreError(std::strerror(errno));
}

StoreResult<std::shared_ptr<SqliteDatabase>> open_database(
    std::string_view path) {
  if (path.empty()) return StoreError("the path is empty");
  if (path.find('\0') != std::string_view::npos)
    return StoreError("the path contains a NUL byte");

  // A relative path is made explicit, so that names like ":memory:" or
  // "file:x" always mean a file in the working directory.
  std::string file(path.front() == '/' ? "" : "./");
  file += path;

  auto created = create_if_missing(file);
  if (!created) return std::move(created).error();
  auto opened = SqliteDatabase::open(file);
  if (!opened) return std::move(opened).error();
  std::shared_ptr<SqliteDatabase> db = std::move(opened).value();
  if (db->read_only())
    return StoreError("attempt to write a readonly database");

  // Exclusive locking mode keeps the lock of the first write transaction
  // until the connection closes; BEGIN EXCLUSIVE takes it right here, and
  // with a busy timeout of 0 a file that is locked elsewhere fails at once.
  for (std::string_view setting :
       {"PRAGMA locking_mode = EXCLUSIVE", "PRAGMA synchronous = FULL"}) {
    auto set = db->exec(setting);
    if (!set) return std::move(set).error();
  }
  {
    auto begun = db->exec("BEGIN EXCLUSIVE");
    if (!begun) return std::move(begun).error();
    SqliteTransaction guard = SqliteTransaction::adopt(*db);
    auto schema = prepare_store_schema(*db);
    if (!schema) return std::move(schema).error();
    auto committed = guard.commit();
    if (!committed) return std::move(committed).error();
  }
  // A rollback journal beside the file, never a write-ahead log.
  auto mode = db->query_text("PRAGMA journal_mode = DELETE");
  if (!mode) return std::move(mode).error();
  if (mode.value() != "delete")
    return StoreError("cannot use a rollback journal (journal mode " +
                      mode.value() + ")");
  return db;
}

}  // namespace

StoreResult<DiskKernelStore> DiskKernelStore::open(std::string_view path) {
  auto db = open_database(path);
  if (!db) return open_error(path, db.error().message());
  return DiskKernelStore(std::move(db).value());
}

}  // namespace qel
