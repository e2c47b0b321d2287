#include "api/config/env_interpolation.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "api/config/config_limits.h"
#include "api/config/yaml_parser.h"

namespace qel {
namespace {

constexpr std::string_view kOpen = "${";

// The working copy and the bookkeeping of its replace-all passes.
class WorkingCopy {
 public:
  explicit WorkingCopy(std::string_view text) : text_(text) {}

  // Replaces every "${name}" by `value`. Returns the error when a bound is
  // exceeded; the copy is then no longer meaningful.
  std::optional<ConfigError> replace_all(const std::string& name, const std::string& value) {
    // A pass over an unchanged copy that held no occurrence finds none again.
    if (auto it = clean_at_.find(name); it != clean_at_.end() && it->second == version_)
      return std::nullopt;
    work_ += text_.size();
    // The work grows with the text and with the values brought in, as the
    // size does: refused as too large, not as a YAML problem.
    if (work_ > config_limits::kMaxInterpolationWork)
      return ConfigError::too_large("interpolation work limit exceeded");

    const std::string ref = std::string(kOpen) + name + "}";
    std::size_t pos = text_.find(ref);
    if (pos == std::string::npos) {
      clean_at_[name] = version_;
      return std::nullopt;
    }
    std::string out;
    std::size_t from = 0;
    for (; pos != std::string::npos; pos = text_.find(ref, from)) {
      out.append(text_, from, pos - from);
      out += value;
      from = pos + ref.size();
      if (out.size() > config_limits::kMaxTextBytes) return too_large();
    }
    out.append(text_, from, std::string::npos);
    if (out.size() > config_limits::kMaxTextBytes) return too_large();
    text_ = std::move(out);
    ++version_;
    return std::nullopt;
  }

  std::string take() && { return std::move(text_); }

 private:
  static ConfigError too_large() {
    return ConfigError::too_large("configuration larger than " +
                                  std::to_string(config_limits::kMaxTextBytes) +
                                  " bytes after interpolation");
  }

  std::string text_;
  std::uint64_t version_ = 0;  // bumped by every pass that changes the copy
  std::uint64_t work_ = 0;     // bytes scanned by all passes
  std::unordered_map<std::string, std::uint64_t> clean_at_;
};

// A name a shell could export, or the empty one: the only names an entry
// shows.
bool is_plain_name(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// A reference that failed: its name, where its "${" stands in the input,
// and whether its variable is set but not valid UTF-8 (else it is unset).
struct Failed {
  std::string name;
  std::size_t at;
  bool not_utf8;
};

// `mark` is the position of the "${" of `failed`.
std::string entry(const Failed& failed, const YamlMark& mark) {
  const std::string& name = failed.name;
  if (is_plain_name(name)) {
    if (failed.not_utf8)
      return "  ${" + name + "} is set but not valid UTF-8.\n  Fix: export " + name +
             "=<your-value> as UTF-8 text";
    return "  ${" + name + "} is not set.\n  Fix: export " + name + "=<your-value>";
  }
  // Nothing of the name: it may be the rest of a line, or of the document.
  const bool line_break = name.find_first_of("\r\n") != std::string::npos;
  return "  ${...} at line " + std::to_string(mark.line) + " column " +
         std::to_string(mark.column) +
         (failed.not_utf8 ? " is set but not valid UTF-8" : " is not set") +
         ": its name holds " +
         (line_break ? "a line break" : "a character other than ASCII letters, digits and \"_\"") +
         ", so it is no variable name.\n  Fix: close the reference with \"}\" right after a name "
         "of ASCII letters, digits and \"_\" (there is no default syntax)";
}

// `failed` is in order of first reference, so in order of position.
std::string failed_list(std::string_view text, const std::vector<Failed>& failed) {
  std::string list;
  std::size_t at = 0;
  YamlMark mark;
  for (const Failed& one : failed) {
    mark = mark_at(text, one.at, at, mark);
    at = one.at;
    if (!list.empty()) list += "\n\n";
    list += entry(one, mark);
  }
  return list;
}

}  // namespace

EnvironmentValue process_env_value(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos ||
      name.find('=') != std::string_view::npos)
    return {};
  return environment_text(std::string(name).c_str());
}

ConfigResult<std::string> interpolate_env_vars(std::string_view text) {
  return interpolate_env_vars(text, process_env_value);
}

ConfigResult<std::string> interpolate_env_vars(std::string_view text, const EnvLookup& lookup) {
  WorkingCopy copy(text);
  std::vector<Failed> failed;
  std::unordered_set<std::string> failed_seen;
  std::unordered_map<std::string, EnvironmentValue> values;
  std::optional<ConfigError> bound_error;

  std::size_t pos = 0;
  while (true) {
    const std::size_t open = text.find(kOpen, pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('}', open + kOpen.size());
    if (close == std::string_view::npos) break;
    std::string name(text.substr(open + kOpen.size(), close - open - kOpen.size()));
    pos = close + 1;

    auto it = values.find(name);
    if (it == values.end())
      it = values.emplace(name, name.empty() ? EnvironmentValue() : lookup(name)).first;
    const EnvironmentValue& value = it->second;
    if (!value.text()) {
      if (failed_seen.insert(name).second)
        failed.push_back({std::move(name), open, value.is_not_utf8()});
      continue;
    }
    // Once a bound is exceeded the scan only goes on to find failing names.
    if (!bound_error) bound_error = copy.replace_all(name, *value.text());
  }

  if (!failed.empty()) return ConfigError::missing_env_vars(failed_list(text, failed));
  if (bound_error) return std::move(*bound_error);
  return std::move(copy).take();
}

}  // namespace qel
