// A store open that fails leaves the folder as it found it: a file the open
// created goes, and nothing of SQLite's is left beside it; a file that was
// there stays as it was, byte for byte. The faults come from a VFS registered as
// SQLite's default for the test, which passes every call on to the unix VFS
// but fails the ones its fault names.
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/store/disk_kernel_store.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;

enum class Fault {
  None,           // only the hook below, if any
  DiskFull,       // every write fails as on a full file system
  OpensReadOnly,  // the store file opens for reading only
  CannotOpen,     // the store file cannot be opened
};

// The state of the faulty VFS; one test at a time uses it.
struct FaultyVfs {
  sqlite3_vfs vfs{};
  sqlite3_vfs* unix_vfs = nullptr;
  Fault fault = Fault::None;
  // Runs once, when the store file is first opened (before the unix VFS
  // opens it), playing another opener that acts on the file meanwhile.
  std::function<void()> on_open;
  sqlite3_io_methods full_methods{};
};

FaultyVfs faulty;

int fail_write(sqlite3_file*, const void*, int, sqlite3_int64) {
  return SQLITE_FULL;
}

int faulty_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file,
                int flags, int* out_flags) {
  const bool main_db = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  if (main_db && faulty.on_open) {
    auto hook = std::move(faulty.on_open);
    faulty.on_open = nullptr;
    hook();
  }
  if (main_db && faulty.fault == Fault::CannotOpen) return SQLITE_CANTOPEN;
  if (main_db && faulty.fault == Fault::OpensReadOnly)
    flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) |
            SQLITE_OPEN_READONLY;
  const int rc =
      faulty.unix_vfs->xOpen(faulty.unix_vfs, name, file, flags, out_flags);
  if (rc == SQLITE_OK && faulty.fault == Fault::DiskFull &&
      file->pMethods != nullptr) {
    // The unix VFS's own methods but for writing.
    faulty.full_methods = *file->pMethods;
    faulty.full_methods.xWrite = fail_write;
    file->pMethods = &faulty.full_methods;
  }
  return rc;
}

class FailedOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    faulty.unix_vfs = sqlite3_vfs_find("unix");
    ASSERT_NE(faulty.unix_vfs, nullptr);
    faulty.vfs = *faulty.unix_vfs;
    faulty.vfs.zName = "qel-faulty";
    faulty.vfs.pNext = nullptr;
    faulty.vfs.xOpen = faulty_open;
    ASSERT_EQ(sqlite3_vfs_register(&faulty.vfs, 1), SQLITE_OK);
  }
  void TearDown() override {
    sqlite3_vfs_unregister(&faulty.vfs);
    faulty.fault = Fault::None;
    faulty.on_open = nullptr;
  }
};

std::set<std::string> names_in(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.insert(entry.path().filename().string());
  return names;
}

std::optional<std::string> bytes_of(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

TEST_F(FailedOpen, TheFilesItMadeGoAndAFileThatWasThereStays) {
  const std::string notes =
      "These are not the tables you are looking for.\n" + std::string(4096, 'x');
  struct Case {
    const char* what;
    Fault fault;
    std::optional<std::string> before;  // the file's bytes; none: no file
    const char* reason;
  };
  const Case cases[] = {
      {"a new file on a full disk", Fault::DiskFull, std::nullopt,
       "database or disk is full"},
      {"a new file that opens read-only", Fault::OpensReadOnly, std::nullopt,
       "attempt to write a readonly database"},
      {"a new file that cannot be opened", Fault::CannotOpen, std::nullopt,
       "unable to open database file"},
      {"an empty file on a full disk", Fault::DiskFull, std::string(),
       "database or disk is full"},
      {"an empty file that opens read-only", Fault::OpensReadOnly,
       std::string(), "attempt to write a readonly database"},
      {"an empty file that cannot be opened", Fault::CannotOpen, std::string(),
       "unable to open database file"},
      {"a file that is not a database, on a full disk", Fault::DiskFull, notes,
       "file is not a database"},
      {"a file that is not a database, read-only", Fault::OpensReadOnly, notes,
       "attempt to write a readonly database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("kernel.qeldb");
    if (c.before) write_file(path, *c.before);
    const auto names = names_in(dir);
    faulty.fault = c.fault;
    auto store = DiskKernelStore::open(path);
    faulty.fault = Fault::None;
    ASSERT_FALSE(store);
    EXPECT_THAT(store.error().message(), HasSubstr(c.reason));
    EXPECT_EQ(names_in(dir), names);
    EXPECT_EQ(bytes_of(path), c.before);
  }
}

// Another store that opens the file this open created, before this open
// takes its lock, keeps it: this open fails, and the file stays that store's.
TEST_F(FailedOpen, AFileAnotherStoreTookMeanwhileStays) {
  TempDir dir;
  const std::string path = dir.file("kernel.qeldb");
  std::optional<StoreResult<DiskKernelStore>> other;
  faulty.on_open = [&] { other.emplace(DiskKernelStore::open(path)); };
  auto store = DiskKernelStore::open(path);
  ASSERT_FALSE(store);
  EXPECT_THAT(store.error().message(), HasSubstr("database is locked"));
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(*other) << other->error().message();
  EXPECT_TRUE(std::filesystem::exists(path));
  other.reset();
  auto again = DiskKernelStore::open(path);
  EXPECT_TRUE(again) << again.error().message();
}

// A file put in the place of the one this open created (written beside it,
// then renamed over it) is someone else's.
TEST_F(FailedOpen, AFilePutInItsPlaceMeanwhileStays) {
  TempDir dir;
  const std::string path = dir.file("kernel.qeldb");
  const std::string theirs = "someone else's notes\n" + std::string(4096, 'y');
  faulty.on_open = [&] {
    write_file(dir.file("notes.new"), theirs);
    std::filesystem::rename(dir.file("notes.new"), path);
  };
  auto store = DiskKernelStore::open(path);
  ASSERT_FALSE(store);
  EXPECT_THAT(store.error().message(), HasSubstr("file is not a database"));
  EXPECT_EQ(bytes_of(path), theirs);
}

}  // namespace
}  // namespace qel
