#include "api/config/config_loader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "api/config/config_limits.h"
#include "api/config/config_reader.h"
#include "api/config/env_interpolation.h"
#include "api/config/yaml_parser.h"
#include "core/text/unicode_text.h"

namespace qel {
namespace {

std::string too_large_message() {
  return "configuration larger than " + std::to_string(config_limits::kMaxTextBytes) + " bytes";
}

std::string os_error_text(int error) {
  char buffer[256];
  // The GNU variant returns the text, which may or may not live in `buffer`.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(error) + ")";
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The file's bytes, at most one byte beyond the size bound (so that an
// endless source such as /dev/zero is cut short); or the errno of the failure.
struct FileBytes {
  std::string bytes;
  int error = 0;
};

FileBytes read_bounded(const std::string& path) {
  FileBytes result;
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    result.error = errno;
    return result;
  }
  const std::size_t cap = config_limits::kMaxTextBytes + 1;
  char chunk[64 * 1024];
  while (result.bytes.size() < cap) {
    const std::size_t want = std::min(sizeof chunk, cap - result.bytes.size());
    const ssize_t got = ::read(fd.get(), chunk, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      result.error = errno;
      return result;
    }
    if (got == 0) break;
    result.bytes.append(chunk, static_cast<std::size_t>(got));
  }
  return result;
}

ConfigResult<KorvaneConfig> parse_interpolated(std::string_view text) {
  auto interpolated = interpolate_env_vars(text);
  if (!interpolated) return interpolated.error();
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
    return ConfigError::not_found(path_text, "file name contained an unexpected NUL byte");
  FileBytes file = read_bounded(path_text);
  if (file.error != 0) return ConfigError::not_found(path_text, os_error_text(file.error));
  if (file.bytes.size() > config_limits::kMaxTextBytes) return ConfigError::parse(too_large_message());
  if (!is_well_formed_utf8(file.bytes))
    return ConfigError::not_found(path_text, "stream did not contain valid UTF-8");
  return parse_interpolated(file.bytes);
}

ConfigResult<KorvaneConfig> load_config_str(std::string_view yaml) {
  if (yaml.size() > config_limits::kMaxTextBytes) return ConfigError::parse(too_large_message());
  if (!is_well_formed_utf8(yaml)) return ConfigError::parse("stream did not contain valid UTF-8");
  return parse_interpolated(yaml);
}

}  // namespace qel
