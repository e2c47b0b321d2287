#pragma once
// Environment variables read as text: a variable counts only when it is set
// and its value is valid UTF-8.
#include <optional>
#include <string>

namespace qel {

// The value of `name`, or none when it is unset or not valid UTF-8.
std::optional<std::string> environment_text(const char* name);

}  // namespace qel
