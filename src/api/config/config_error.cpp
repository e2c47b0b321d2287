/*
 * Builds load errors and renders them for users. The factories store path and detail untouched,
 * and masking happens only in display, so path() and detail() still return raw text that may hold
 * credentials. Code that shows an error to users goes through display, which picks the wording and
 * advice by kind.
 */
#include "api/config/config_error.h"

#include "core/text/address_masking.h"

namespace qel {

ConfigError ConfigError::not_found(std::string path, std::string io_text) {
  return ConfigError(ConfigErrorKind::NotFound, std::move(path), std::move(io_text));
}

ConfigError ConfigError::unreadable(std::string path, std::string io_text) {
  return ConfigError(ConfigErrorKind::Unreadable, std::move(path), std::move(io_text));
}

// No path is recorded for this kind, so path() stays empty; the same holds for the three factories
// below.
ConfigError ConfigError::parse(std::string message) {
  return ConfigError(ConfigErrorKind::Parse, {}, std::move(message));
}

ConfigError ConfigError::missing_env_vars(std::string list_text) {
  return ConfigError(ConfigErrorKind::MissingEnvVars, {}, std::move(list_text));
}

ConfigError ConfigError::too_large(std::string message) {
  return ConfigError(ConfigErrorKind::TooLarge, {}, std::move(message));
}

ConfigError ConfigError::incomplete(std::string message) {
  return ConfigError(ConfigErrorKind::Incomplete, {}, std::move(message));
}

std::string ConfigError::display() const {
  switch (kind_) {
    case ConfigErrorKind::NotFound:
      // The path is one address and the I/O text is free text, hence the two different masks.
      return "Config file not found: " + mask_address(path_) +
             "\n  Fix: create korvane.yaml or set KORVANE_CONFIG env var\n  Details: " +
             mask_url_user_info(detail_);
    case ConfigErrorKind::Unreadable:
      // The file is there: creating one would not help.
      return "Config file cannot be read: " + mask_address(path_) + "\n  Details: " +
             mask_url_user_info(detail_);
    case ConfigErrorKind::Parse:
      return "Failed to parse config: " + mask_url_user_info(detail_) +
             "\n  Check YAML syntax \xE2\x80\x94 common issues: wrong indentation, missing quotes "
             "around special chars like ':' or '#'";
    case ConfigErrorKind::TooLarge:
      // Refused before any YAML is read: the syntax hint would mislead.
      return "Failed to load config: " + detail_ +
             "\n  Fix: shorten the text, or the values its ${...} references bring in; its "
             "size is the cause, not its YAML syntax";
    case ConfigErrorKind::Incomplete:
      // The message brings its own Fix line and quotes no document value, so it goes out as given.
      return "Failed to load config: " + detail_;
    case ConfigErrorKind::MissingEnvVars:
      return "Missing environment variables referenced in config:\n" + mask_url_user_info(detail_) +
             "\n\n  Tip: copy .env.example to .env and fill in the values";
  }
  // Reached only if kind_ holds no listed enumerator; having no default label lets compilers warn
  // when a new kind is left unhandled.
  return detail_;
}

}  // namespace qel
