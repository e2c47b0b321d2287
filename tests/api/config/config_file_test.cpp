// Loading from a file: read failures, content checks and a good file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "api/config/config_loader.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

class ConfigFile : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = folder_.file(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  testing::TempDir folder_;
};


// Only a path that names no file is NotFound; a file that is there but
// cannot be read, bytes that are not UTF-8 and a name that cannot be a path
// are Unreadable.
TEST_F(ConfigFile, ReadFailuresNameTheirCause) {
  const std::string directory = folder_.path().string();
  const std::string bad_utf8 = write("bad.yaml", "a: \xc3\x28\n");
  const std::string with_nul = std::string("k\0.yaml", 7);
  const struct {
    std::string path;
    ConfigErrorKind kind;
    std::string details;
  } rows[] = {
      {"/no/k.yaml", ConfigErrorKind::NotFound, "No such file or directory (os error 2)"},
      {directory, ConfigErrorKind::Unreadable, "Is a directory (os error 21)"},
      {bad_utf8 + "/k.yaml", ConfigErrorKind::Unreadable, "Not a directory (os error 20)"},
      {bad_utf8, ConfigErrorKind::Unreadable,
       "stream did not contain valid UTF-8 (configurations are read as UTF-8)"},
      {with_nul, ConfigErrorKind::Unreadable, "file name contained an unexpected NUL byte"},
  };
  for (const auto& row : rows) {
    auto result = load_config_file(row.path);
    ASSERT_FALSE(result) << row.path;
    EXPECT_EQ(result.error().kind(), row.kind) << row.path;
    EXPECT_EQ(result.error().path(), row.path);
    EXPECT_EQ(result.error().detail(), row.details);
  }
}

TEST_F(ConfigFile, EndlessSourceIsCutAtTheSizeBound) {
  auto result = load_config_file("/dev/zero");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ConfigErrorKind::TooLarge);
  EXPECT_EQ(result.error().detail(), "configuration larger than 4194304 bytes");
}

TEST_F(ConfigFile, GoodFileIsInterpolatedAndRead) {
  ASSERT_EQ(setenv("QEL_CFG_FILE_KEY", "key-1", 1), 0);
  const std::string path =
      write("korvane.yaml", "korvane:\n  provider: openai\n  api_key: ${QEL_CFG_FILE_KEY}\n");
  auto result = load_config_file(path);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result.value().korvane.api_key, "key-1");
  unsetenv("QEL_CFG_FILE_KEY");
}

TEST_F(ConfigFile, NulInTheFileIsRefusedWhereItStands) {
  using namespace std::string_literals;
  const std::string path = write("nul.yaml", "korvane:\n  provider: p\n\0  storage: prolly\n"s);
  auto result = load_config_file(path);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ConfigErrorKind::Parse);
  EXPECT_EQ(result.error().detail(), "unexpected NUL character at line 3 column 1");
}

TEST_F(ConfigFile, StepsFailInOrderNotFoundThenVariablesThenYaml) {
  const std::string path = write("both.yaml", "a: [${QEL_CFG_UNSET_VAR}\n");
  auto result = load_config_file(path);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ConfigErrorKind::MissingEnvVars);
}

}  // namespace
}  // namespace qel
