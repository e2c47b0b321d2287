#pragma once
// Environment variables read as text. A variable that is set but whose value
// is not valid UTF-8 is told apart from an unset one, so that no caller takes
// it for unset and goes on with a default in its place.
#include <optional>
#include <string>
#include <utility>

namespace qel {

// What the environment holds for one variable: nothing, a value that is not
// valid UTF-8 (which is never shown), or its text.
class EnvironmentValue {
 public:
  // Unset, or set to `text`.
  EnvironmentValue(std::optional<std::string> text = std::nullopt)  // NOLINT: implicit
      : text_(std::move(text)) {}
  static EnvironmentValue not_utf8() {
    EnvironmentValue value;
    value.not_utf8_ = true;
    return value;
  }

  // The value, when it is set and valid UTF-8.
  const std::optional<std::string>& text() const { return text_; }
  // Set, but not valid UTF-8: text() is then none.
  bool is_not_utf8() const { return not_utf8_; }

 private:
  std::optional<std::string> text_;
  bool not_utf8_ = false;
};

// The value of `name` as the process environment holds it.
EnvironmentValue environment_text(const char* name);

}  // namespace qel
