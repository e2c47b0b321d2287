// Opening a disk store file: create, open, lock, lay out or verify.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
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

// Which file a name stands for: a file put in the place of another has
// another identity, even under the same name (unless it was made after the
// other was deleted, and got its inode number).
struct FileIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(const std::string& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

// Creates the file when it does not exist yet, so that it gets mode 0666
// before the umask (SQLite would create it 0644), and gives the identity of
// the file it created; nothing when the file was there. An existing file is
// left untouched: opening and closing a descriptor of it here would drop
// every POSIX lock this process holds on it, including those of a store that
// is open on it right now.
StoreResult<std::optional<FileIdentity>> create_if_missing(
    const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                        0666);
  if (fd >= 0) {
    struct stat info {};
    const bool known = ::fstat(fd, &info) == 0;
    ::close(fd);
    // Unknown (it cannot be, for a descriptor just opened) it is never
    // taken for this open's.
    if (!known) return std::optional<FileIdentity>();
    return std::optional<FileIdentity>(FileIdentity{info.st_dev, info.st_ino});
  }
  if (errno == EEXIST) return std::optional<FileIdentity>();
  return StoreError(std::strerror(errno));
}

// The store file a failed open created, removed once its connection has
// closed, when the name still stands for that file. SQLite deletes its
// rollback journal as the connection closes, and makes no write-ahead log
// for a file this open created, which is never in that mode: nothing else
// of the open is left.
class CreatedFile {
 public:
  explicit CreatedFile(std::string file) : file_(std::move(file)) {}

  const std::string& file() const { return file_; }
  void created(FileIdentity identity) { created_ = identity; }

  void remove() const {
    if (created_ && identity_of(file_) == created_) ::unlink(file_.c_str());
  }

 private:
  std::string file_;
  std::optional<FileIdentity> created_;
};

// Opens, locks and lays out or verifies the file; `db` holds the connection
// as soon as there is one, also when a later step fails.
StoreResult<void> open_database(CreatedFile& made,
                                std::shared_ptr<SqliteDatabase>& db) {
  auto created = create_if_missing(made.file());
  if (!created) return std::move(created).error();
  if (created.value()) made.created(*created.value());
  auto opened = SqliteDatabase::open(made.file());
  if (!opened) return std::move(opened).error();
  db = std::move(opened).value();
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
  return {};
}

}  // namespace

StoreResult<DiskKernelStore> DiskKernelStore::open(std::string_view path) {
  if (path.empty()) return open_error(path, "the path is empty");
  if (path.find('\0') != std::string_view::npos)
    return open_error(path, "the path contains a NUL byte");

  // A relative path is made explicit, so that names like ":memory:" or
  // "file:x" always mean a file in the working directory.
  std::string file(path.front() == '/' ? "" : "./");
  file += path;

  CreatedFile made(std::move(file));
  std::shared_ptr<SqliteDatabase> db;
  StoreResult<void> opened;
  try {
    opened = open_database(made, db);
  } catch (...) {
    // Out of memory midway: the file this open made goes as on a failure.
    db.reset();
    made.remove();
    throw;
  }
  if (!opened) {
    // A lock held elsewhere is another store's, which may have laid out its
    // tables in the file this open created: the file is that store's now.
    const bool taken_elsewhere = db != nullptr && db->busy();
    db.reset();
    // The connection has closed: what the open made goes, and a file that
    // was there stays as it was.
    if (!taken_elsewhere) made.remove();
    return open_error(path, opened.error().message());
  }
  return DiskKernelStore(std::move(db));
}

}  // namespace qel
