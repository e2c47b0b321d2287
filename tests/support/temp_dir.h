#pragma once
// A fresh folder under the temporary directory ($TMPDIR, else /tmp), named
// `prefix` and six characters that mkdtemp picks so that the name is this
// folder's alone (another process's or user's leftover is never taken for
// it); removed with its contents when the value goes out of scope. Tests put
// every file they make for the system to read here.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace qel::testing {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "qel-") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "cannot make " + pattern);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace qel::testing
