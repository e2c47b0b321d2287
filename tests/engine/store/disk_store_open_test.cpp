// Opening store files: creation, locking, and refusal of files that are not
// ours.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/store/disk_kernel_store.h"
#include "engine/store/disk_store_scheme.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::TempDir;

// The part that the store's open errors have in common; tests append the reason. It uses the
// store's own scheme constant, so a changed name is followed here.
std::string open_prefix(const std::string& path) {
  return "Failed to open " + std::string(kDiskStoreScheme) + " at " + path +
         ": ";
}

// Runs one statement on a file through a connection of its own.
void run_sql(const std::string& file, const std::string& sql) {
  // sqlite3_open creates a missing file, and the tests rely on that to make databases the store
  // did not write.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  // The message belongs to SQLite and is copied before it is freed. The connection is closed
  // before the result is asserted, so a failing statement does not leave it open.
  const std::string text = message != nullptr ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << text;
}

// Opens read-only, so looking at a file neither creates nor changes it. A file that does not open,
// SQL that does not compile and a query without rows give nullopt, while a NULL column gives an
// empty string.
std::optional<std::string> sql_text(const std::string& file,
                                    const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
      SQLITE_OK) {
    // SQLite usually hands out a connection even when opening fails, and it must still be closed.
    sqlite3_close(db);
    return std::nullopt;
  }
  sqlite3_stmt* stmt = nullptr;
  std::optional<std::string> result;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    // The pointer is valid until the statement is finalized, so the text is copied into the result
    // first.
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    result = text != nullptr ? reinterpret_cast<const char*>(text) : "";
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return result;
}

TEST(DiskStoreOpen, CreatesTheFileWithEveryTableAndStampsIt) {
  TempDir dir;
  const std::string path = dir.file("kernel.qeldb");
  {
    auto store = DiskKernelStore::open(path);
    ASSERT_TRUE(store) << store.error().message();
  }
  EXPECT_EQ(sql_text(path, "SELECT count(*) FROM sqlite_schema WHERE type = 'table'"),
            "13");
  EXPECT_EQ(sql_text(path, "PRAGMA application_id"), "1363496019");
  // The inner query sorts the names so that group_concat joins them in a fixed order. The 13 names
  // match the count checked above.
  EXPECT_EQ(sql_text(path,
                     "SELECT group_concat(name, ',') FROM (SELECT name FROM "
                     "sqlite_schema WHERE type = 'table' ORDER BY name)"),
            "agents,audit,delegations,interference,namespace_index,packets,"
            "policies,ports,scitt,sessions,state_vectors,wal,windows");
  // Opening again is idempotent.
  auto again = DiskKernelStore::open(path);
  EXPECT_TRUE(again) << again.error().message();
}

TEST(DiskStoreOpen, NewFileModeIs0666UnderUmaskZero) {
  TempDir dir;
  const std::string path = dir.file("mode.qeldb");
  // The umask belongs to the whole process. It is cleared so that the mode seen later is the one
  // requested for the file, and put back right after the open, before an assertion can leave the
  // test.
  const mode_t old_mask = ::umask(0);
  {
    auto store = DiskKernelStore::open(path);
    ::umask(old_mask);
    ASSERT_TRUE(store) << store.error().message();
  }
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666u);
}

TEST(DiskStoreOpen, SecondOpenInTheSameProcessFailsAtOnce) {
  TempDir dir;
  const std::string path = dir.file("locked.qeldb");
  auto first = DiskKernelStore::open(path);
  ASSERT_TRUE(first) << first.error().message();
  // This attempt opens and closes the same file within the same process. Under POSIX record locks,
  // closing one descriptor drops the locks the process holds on that file, which is why a third
  // attempt follows.
  auto second = DiskKernelStore::open(path);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), open_prefix(path) + "database is locked");
  // The failed attempt must not have released the first store's lock.
  auto third = DiskKernelStore::open(path);
  ASSERT_FALSE(third);
  EXPECT_THAT(third.error().message(), HasSubstr("database is locked"));
}

TEST(DiskStoreOpen, TheLockEndsWithTheStore) {
  TempDir dir;
  const std::string path = dir.file("released.qeldb");
  {
    auto first = DiskKernelStore::open(path);
    ASSERT_TRUE(first);
  }
  auto second = DiskKernelStore::open(path);
  EXPECT_TRUE(second) << second.error().message();
}

TEST(DiskStoreOpen, RefusesPathsItCannotUse) {
  TempDir dir;
  // Several levels are missing, so this also shows that parent directories are not created.
  const std::string missing_dir = dir.file("no/such/dir/kernel.qeldb");
  const std::string directory = dir.path().string();
  struct Case {
    std::string path;
    std::string reason;  // empty: any reason
  };
  // The explicit length of 3 keeps the NUL byte, where a plain literal would end after "a". For a
  // directory just the prefix is compared, since its reason is left open.
  const Case cases[] = {
      {"", "the path is empty"},
      {std::string("a\0b", 3), "the path contains a NUL byte"},
      {missing_dir, "No such file or directory"},
      {directory, ""},
  };
  for (const auto& c : cases) {
    auto store = DiskKernelStore::open(c.path);
    ASSERT_FALSE(store) << c.path;
    if (c.reason.empty())
      EXPECT_THAT(store.error().message(), StartsWith(open_prefix(c.path)));
    else
      EXPECT_EQ(store.error().message(), open_prefix(c.path) + c.reason);
  }
}

TEST(DiskStoreOpen, RefusesFilesThatAreNotItsOwn) {
  TempDir dir;
  const std::string foreign = dir.file("notes.txt");
  // The file must have contents, because SQLite treats a zero-length file as an empty database.
  std::ofstream(foreign) << "These are not the tables you are looking for.\n"
                         << std::string(4096, 'x');
  const std::string other_program = dir.file("other.db");
  run_sql(other_program, "CREATE TABLE contacts (name TEXT, phone TEXT)");
  const std::string other_shape = dir.file("shape.qeldb");
  // With the same application_id that a created store carries, this file gets past the test of
  // identity, so the refusal has to come from the text columns of its ports table.
  run_sql(other_shape, "PRAGMA application_id = 1363496019");
  run_sql(other_shape, "CREATE TABLE ports (k TEXT PRIMARY KEY, v TEXT)");

  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {foreign, "file is not a database"},
      {other_program, "file is not a qeldb store"},
      {other_shape, "table ports has an unexpected shape"},
  };
  for (const auto& c : cases) {
    auto store = DiskKernelStore::open(c.path);
    ASSERT_FALSE(store) << c.path;
    EXPECT_EQ(store.error().message(), open_prefix(c.path) + c.reason);
  }
  // Nothing was written into the refused files.
  EXPECT_EQ(sql_text(other_program, "SELECT count(*) FROM sqlite_schema"), "1");
  // The id is still 0 and the table count still 1, so the store checks a file before it stamps it
  // or adds tables.
  EXPECT_EQ(sql_text(other_program, "PRAGMA application_id"), "0");
}

TEST(DiskStoreOpen, ClaimsAnEmptySqliteFileAndAddsMissingTables) {
  TempDir dir;
  const std::string empty_db = dir.file("empty.db");
  // Leaves a database without tables and without a store's stamp, which may be claimed, unlike one
  // that holds a stranger's table.
  run_sql(empty_db, "PRAGMA user_version = 0");
  const std::string partial = dir.file("partial.qeldb");
  {
    auto store = DiskKernelStore::open(partial);
    ASSERT_TRUE(store);
  }
  // The stamp and the other twelve tables stay, so the open has to restore just the missing one.
  run_sql(partial, "DROP TABLE wal");
  for (const auto& path : {empty_db, partial}) {
    {
      auto store = DiskKernelStore::open(path);
      ASSERT_TRUE(store) << store.error().message();
    }
    EXPECT_EQ(sql_text(path, "SELECT count(*) FROM sqlite_schema WHERE type = 'table'"),
              "13");
  }
}

TEST(DiskStoreOpen, RelativeNamesAreFilesInTheWorkingDirectory) {
  TempDir dir;
  // The working directory is shared by the process and must be restored before the temporary
  // directory goes. The loop uses EXPECT and not ASSERT, so a failure still reaches the restoring
  // line.
  const auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // SQLite can take the first name as a database in memory and the second as a URI. Here both must
  // become files with exactly these names.
  for (const std::string name : {":memory:", "file:store.qeldb?mode=memory"}) {
    auto store = DiskKernelStore::open(name);
    EXPECT_TRUE(store) << name << ": " << store.error().message();
    EXPECT_TRUE(std::filesystem::exists(dir.path() / name)) << name;
  }
  std::filesystem::current_path(old_cwd);
}

TEST(DiskStoreOpen, ReadOnlyFileIsRefused) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores file permissions";
  TempDir dir;
  const std::string path = dir.file("readonly.qeldb");
  {
    auto store = DiskKernelStore::open(path);
    ASSERT_TRUE(store);
  }
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  auto store = DiskKernelStore::open(path);
  // The refusal comes at open and not at the first put, so a caller does not get a store that
  // cannot write.
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().message(),
            open_prefix(path) + "attempt to write a readonly database");
}

}  // namespace
}  // namespace qel
