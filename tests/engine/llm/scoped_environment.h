/*
 * Changes go through remember(), which keeps a variable's earlier value in saved_ for the
 * destructor to write back. The environment is shared by the whole process, so nested scopes must
 * end in reverse order.
 */
#pragma once
// Sets and clears environment variables for one test and restores them after.
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qel::testing {

class ScopedEnvironment {
 public:
  // Clears every variable in `names` for the test.
  explicit ScopedEnvironment(const std::vector<std::string>& names) {
    for (const std::string& name : names) unset(name);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    // Just the first change saves: after setting A to 1 and then to 2, A returns to its value
    // before both.
    if (saved_.count(name) != 0) return;
    const char* value = std::getenv(name.c_str());
    saved_[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  }
  // A nullopt marks a variable that was unset, not empty.
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace qel::testing
