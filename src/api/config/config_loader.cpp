#include "api/config/config_loader.h"

#include <cerrno>
#include <string>

#include "api/config/config_limits.h"
#include "api/config/config_reader.h"
#include "api/config/env_interpolation.h"
#include "api/config/yaml_parser.h"
#include "core/file/bounded_file.h"
#include "core/text/unicode_text.h"

namespace qel {
namespace {

std::string too_large_message() {
  return "configuration larger than " + std::to_string(config_limits::kMaxTextBytes) + " bytes";
}

ConfigResult<KorvaneConfig> parse_interpolated(std::string_view text) {
  auto interpolated = interpolate_env_vars(text);
  if (!interpolated) return interpolated.error();
  // The text with its values in place is what is read, and refused: a value
  // holding a NUL, U+0085, U+2028 or U+2029 fails the load as the same
  // character written in the text does, where a user would otherwise find it
  // read as a line break or folded to a space.
  auto document = parse_yaml_document(interpolated.value());
  if (!document) return document.error();
  auto config = read_korvane_config(document.value().root.get());
  if (config && document.value().later_problem) return *document.value().later_problem;
  return config;
}

}  // namespace

ConfigResult<KorvaneConfig> load_config_file(std::string_view path) {
  const std::string path_text(path);
  if (path.find('\0') != std::string_view::npos)
    return ConfigError::unreadable(path_text, "file name contained an unexpected NUL byte");
  FileBytes file = read_file_bounded(path_text, config_limits::kMaxTextBytes);
  // Only a file that is not there is "not found"; a directory, a file the
  // process may not read and the like are there, and the OS text says why.
  if (file.error == ENOENT) return ConfigError::not_found(path_text, os_error_text(file.error));
  if (file.error != 0) return ConfigError::unreadable(path_text, os_error_text(file.error));
  if (file.bytes.size() > config_limits::kMaxTextBytes)
    return ConfigError::too_large(too_large_message());
  if (!is_well_formed_utf8(file.bytes))
    return ConfigError::unreadable(
        path_text, "stream did not contain valid UTF-8 (configurations are read as UTF-8)");
  return parse_interpolated(file.bytes);
}

ConfigResult<KorvaneConfig> load_config_str(std::string_view yaml) {
  if (yaml.size() > config_limits::kMaxTextBytes)
    return ConfigError::too_large(too_large_message());
  if (!is_well_formed_utf8(yaml)) return ConfigError::parse("stream did not contain valid UTF-8");
  return parse_interpolated(yaml);
}

}  // namespace qel
