// Whole display texts of loading failures, as a caller sees them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "api/config/config_loader.h"

namespace qel {
namespace {

const std::string P = "Failed to parse config: ";
const std::string H =
    "\n  Check YAML syntax \xE2\x80\x94 common issues: wrong indentation, missing quotes around "
    "special chars like ':' or '#'";

struct DisplayRow {
  const char* name;
  std::string yaml;
  std::string expected;
};

class DisplayTable : public testing::TestWithParam<DisplayRow> {};

TEST_P(DisplayTable, ShowsExactText) {
  const auto& row = GetParam();
  unsetenv("A1");
  unsetenv("B1");
  auto result = load_config_str(row.yaml);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DisplayTable,
    testing::Values(
        DisplayRow{"null_global_section", "korvane: ~",
                   P + "korvane: invalid type: null, expected struct GlobalConfig at line 1 column 10" + H},
        DisplayRow{"duplicate_section", "korvane: {}\nkorvane: {}",
                   P + "duplicate field `korvane` at line 2 column 1" + H},
        DisplayRow{"missing_fallback_provider", "korvane:\n  fallbacks:\n    - {}",
                   P + "korvane.fallbacks[0]: missing field `provider` at line 3 column 7" + H},
        DisplayRow{"port_beyond_width", "server:\n  port: 65536",
                   P + "server.port: invalid value: an integer, expected uint16 at line 2 column 9" + H},
        DisplayRow{"missing_variables", "x: ${A1}\ny: ${B1}\n# ${A1}",
                   "Missing environment variables referenced in config:\n"
                   "  ${A1} is not set.\n  Fix: export A1=<your-value>\n\n"
                   "  ${B1} is not set.\n  Fix: export B1=<your-value>\n\n"
                   "  Tip: copy .env.example to .env and fill in the values"},
        DisplayRow{"syntax_error", "a: [1\nb: 2",
                   P + "did not find expected ',' or ']' while parsing a flow sequence at line 2 column 2" + H}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigErrorDisplay, NotFoundNamesPathAndDetails) {
  auto result = load_config_file("/no/k.yaml");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ConfigErrorKind::NotFound);
  EXPECT_EQ(result.error().display(),
            "Config file not found: /no/k.yaml\n  Fix: create korvane.yaml or set KORVANE_CONFIG "
            "env var\n  Details: No such file or directory (os error 2)");
}

// A file that is there is not "not found", and no advice to create one.
TEST(ConfigErrorDisplay, UnreadableNamesPathAndDetails) {
  auto result = load_config_file("/");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ConfigErrorKind::Unreadable);
  EXPECT_EQ(result.error().display(),
            "Config file cannot be read: /\n  Details: Is a directory (os error 21)");
}

// A path that is an address shows without its user-info and secret query
// values; a plain path shows whole, at-signs and all.
TEST(ConfigErrorDisplay, NotFoundMasksAnAddressPath) {
  struct Case {
    const char* path;
    const char* shown;
  };
  for (const Case& c : {
           Case{"https://deploy:S3cret@config.example/k.yaml", "https://****@config.example/k.yaml"},
           Case{"https://config.example/k.yaml?token=S3cret", "https://config.example/k.yaml?token=****"},
           Case{"/no/deploy:S3cret@config/k.yaml", "/no/deploy:S3cret@config/k.yaml"},
           Case{"sqlite:data@2024.yaml", "sqlite:data@2024.yaml"},
       }) {
    auto result = load_config_file(c.path);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().path(), c.path);
    EXPECT_EQ(result.error().display(),
              std::string("Config file not found: ") + c.shown +
                  "\n  Fix: create korvane.yaml or set KORVANE_CONFIG env var\n  Details: No such "
                  "file or directory (os error 2)")
        << c.path;
  }
}

}  // namespace
}  // namespace qel
