#include "api/config/env_interpolation.h"

#include <cstdint>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "api/config/config_limits.h"
#include "core/text/unicode_text.h"

namespace qel {
namespace {

constexpr std::string_view kOpen = "${";

// The working copy and the bookkeeping of its replace-all passes.
class WorkingCopy {
 public:
  explicit WorkingCopy(std::string_view text) : text_(text) {}

  // Replaces every "${name}" by `value`. Returns the Parse message when a
  // bound is exceeded; the copy is then no longer meaningful.
  std::optional<std::string> replace_all(const std::string& name, const std::string& value) {
    // A pass over an unchanged copy that held no occurrence finds none again.
    if (auto it = clean_at_.find(name); it != clean_at_.end() && it->second == version_)
      return std::nullopt;
    work_ += text_.size();
    if (work_ > config_limits::kMaxInterpolationWork) return "interpolation work limit exceeded";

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
  static std::string too_large() {
    return "configuration larger than " + std::to_string(config_limits::kMaxTextBytes) +
           " bytes after interpolation";
  }

  std::string text_;
  std::uint64_t version_ = 0;  // bumped by every pass that changes the copy
  std::uint64_t work_ = 0;     // bytes scanned by all passes
  std::unordered_map<std::string, std::uint64_t> clean_at_;
};

std::string missing_list(const std::vector<std::string>& names) {
  std::string list;
  for (const auto& name : names) {
    if (!list.empty()) list += "\n\n";
    list += "  ${" + name + "} is not set.\n  Fix: export " + name + "=<your-value>";
  }
  return list;
}

}  // namespace

std::optional<std::string> process_env_value(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos ||
      name.find('=') != std::string_view::npos)
    return std::nullopt;
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!is_well_formed_utf8(text)) return std::nullopt;
  return text;
}

ConfigResult<std::string> interpolate_env_vars(std::string_view text) {
  return interpolate_env_vars(text, process_env_value);
}

ConfigResult<std::string> interpolate_env_vars(std::string_view text, const EnvLookup& lookup) {
  WorkingCopy copy(text);
  std::vector<std::string> missing;
  std::unordered_set<std::string> missing_seen;
  std::unordered_map<std::string, std::optional<std::string>> values;
  std::optional<std::string> bound_error;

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
      it = values.emplace(name, name.empty() ? std::nullopt : lookup(name)).first;
    if (!it->second) {
      if (missing_seen.insert(name).second) missing.push_back(std::move(name));
      continue;
    }
    // Once a bound is exceeded the scan only goes on to find unset names.
    if (!bound_error) bound_error = copy.replace_all(name, *it->second);
  }

  if (!missing.empty()) return ConfigError::missing_env_vars(missing_list(missing));
  if (bound_error) return ConfigError::parse(std::move(*bound_error));
  return std::move(copy).take();
}

}  // namespace qel
