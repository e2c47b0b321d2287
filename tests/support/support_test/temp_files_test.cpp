// The test helpers leave nothing in the temporary directory, and take no
// file there that another process or user left under a name of theirs.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/llm/scoped_environment.h"
#include "support/fake_provider_process.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

// The names in `folder`, sorted.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each test runs with TMPDIR set to a folder of its own, made in the
// temporary directory the program was given, and reads what is left there.
class TempFilesTest : public ::testing::Test {
 protected:
  TempFilesTest() { environment_.set("TMPDIR", tmpdir_.path().string()); }

  // What another user's run left under the names a certificate folder of
  // this process could have had: plain files, which no folder can be made
  // over nor written into.
  void leave_other_users_files() {
    for (int serial = 1; serial <= 20; ++serial) {
      const std::string pid = std::to_string(::getpid());
      std::ofstream(tmpdir_.file("qel-cert-" + pid + "-" + std::to_string(serial))) << "not yours";
    }
  }

  testing::TempDir tmpdir_;
  testing::ScopedEnvironment environment_{std::vector<std::string>{}};
};

TEST_F(TempFilesTest, TempDirsAreFreshFoldersRemovedWithTheirContents) {
  {
    const testing::TempDir first("qel-x-");
    const testing::TempDir second("qel-x-");
    EXPECT_NE(first.path(), second.path());
    for (const testing::TempDir* folder : {&first, &second}) {
      EXPECT_EQ(folder->path().parent_path(), tmpdir_.path());
      EXPECT_EQ(folder->path().filename().string().rfind("qel-x-", 0), 0U);
      EXPECT_TRUE(fs::is_directory(folder->path()));
      EXPECT_TRUE(fs::is_empty(folder->path()));
      fs::create_directory(folder->path() / "inner");
      std::ofstream(folder->path() / "inner" / "file") << "x";
    }
  }
  EXPECT_EQ(entries(tmpdir_.path()), std::vector<std::string>{});
}

// A certificate, and an HTTPS fake provider serving it, leave no folder
// once both are gone, nor does a certificate that cannot be made.
TEST_F(TempFilesTest, ACertificateFolderGoesWithTheCertificate) {
  leave_other_users_files();
  const std::vector<std::string> left = entries(tmpdir_.path());
  {
    const testing::TestCertificate cert = testing::make_self_signed_certificate("IP:127.0.0.1");
    EXPECT_EQ(fs::path(cert.cert_path).parent_path().parent_path(), tmpdir_.path());
    EXPECT_EQ(fs::path(cert.key_path).parent_path(), fs::path(cert.cert_path).parent_path());
    EXPECT_TRUE(fs::is_regular_file(cert.key_path));
    EXPECT_EQ(cert.cert_pem.rfind("-----BEGIN CERTIFICATE-----", 0), 0U);
    EXPECT_EQ(entries(tmpdir_.path()).size(), left.size() + 1);
    testing::FakeProvider server(cert);
    EXPECT_EQ(server.base_url().rfind("https://127.0.0.1:", 0), 0U);
    EXPECT_TRUE(server.requests().empty());
  }
  EXPECT_EQ(entries(tmpdir_.path()), left);
  EXPECT_THROW(testing::make_self_signed_certificate("not a name openssl takes"),
               std::runtime_error);
  EXPECT_EQ(entries(tmpdir_.path()), left);
}

}  // namespace
}  // namespace qel
