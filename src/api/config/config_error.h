#pragma once
// The error of loading a configuration document, and the result type of the
// loading functions.
#include <string>
#include <utility>
#include <variant>

namespace qel {

enum class ConfigErrorKind {
  NotFound,        // no file at the path
  Unreadable,      // the file is there but could not be read, or is not UTF-8
  Parse,           // the YAML reader or a record refused the document
  MissingEnvVars,  // the document references unset environment variables
  TooLarge,        // the text, as given or interpolated, is over the size bound
  Incomplete,      // the korvane section names LLM settings without one they need
};

class ConfigError {
 public:
  // `path` exactly as the caller gave it; `io_text` describes the failure.
  static ConfigError not_found(std::string path, std::string io_text);
  static ConfigError unreadable(std::string path, std::string io_text);
  // The reader's description of the first problem.
  static ConfigError parse(std::string message);
  // The list text of the unset variables, entries separated by blank lines.
  static ConfigError missing_env_vars(std::string list_text);
  // What outgrew the size bound ("configuration larger than N bytes...").
  static ConfigError too_large(std::string message);
  // Which setting needs which, then a "\n  Fix: " line ("korvane.endpoint
  // needs korvane.api_key\n  Fix: ..."); it quotes no value of the document.
  static ConfigError incomplete(std::string message);

  ConfigErrorKind kind() const { return kind_; }
  // NotFound, Unreadable: the path; empty for the other kinds.
  const std::string& path() const { return path_; }
  // NotFound, Unreadable: the I/O text; Parse, TooLarge, Incomplete: the
  // message; MissingEnvVars: the list.
  const std::string& detail() const { return detail_; }

  // The whole user-facing message; callers add no prefix. The path shows
  // as an address (mask_address) and the rest has the user-info of its URLs
  // masked (mask_url_user_info).
  std::string display() const;

 private:
  ConfigError(ConfigErrorKind kind, std::string path, std::string detail)
      : kind_(kind), path_(std::move(path)), detail_(std::move(detail)) {}

  ConfigErrorKind kind_;
  std::string path_;
  std::string detail_;
};

// A loaded value or the error that stopped the load.
template <class T>
class ConfigResult {
 public:
  ConfigResult(T value) : state_(std::move(value)) {}
  ConfigResult(ConfigError error) : state_(std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const ConfigError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, ConfigError> state_;
};

}  // namespace qel
