#include "engine/results/result_display.h"

#include <algorithm>
#include <stdexcept>

#include "core/text/unicode_text.h"

namespace qel {
namespace {

// The first 117 bytes (backed off to a character start) and "…" when the
// text is longer than 120 bytes.
std::string preview(std::string_view text) {
  if (text.size() <= kDisplayTextBytes) return std::string(text);
  std::string out(cut_to_bytes(text, kDisplayTextBytes - 3));
  out += "\u2026";
  return out;
}

// "  │ line" for every line: split at line feeds, a carriage return before
// a line feed dropped, no empty line after a final line feed.
void append_text_lines(std::string& out, std::string_view text) {
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out += "  \u2502 ";
    out += line;
    out += '\n';
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
}

// Upper case in the root locale; should ICU fail for a cause other than
// memory, the ASCII letters alone, so that such a failure never fails a
// display (running out of memory fails it, as any allocation here does).
std::string upper_case(std::string_view text) {
  try {
    return to_upper(text);
  } catch (const std::runtime_error&) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    return out;
  }
}

}  // namespace

std::string_view trust_badge(uint32_t trust) {
  if (trust >= 90 && trust <= 100) return "\U0001F6E1\uFE0F";
  if (trust >= 70 && trust <= 89) return "\U0001F535";
  if (trust >= 50 && trust <= 69) return "\U0001F7E1";
  return "\U0001F534";
}

std::string render_result_display(const PipelineResult& r) {
  std::string out = "\n";
  out += r.ok ? "  \u2705 Agent complete \u2014 Trust: " : "  \u274C Agent failed \u2014 Trust: ";
  out += std::to_string(r.trust) + "/100 (" + r.trust_grade + ") ";
  out += trust_badge(r.trust);
  out += "\n\n";

  append_text_lines(out, preview(r.text));
  out += '\n';

  out += "  " + std::to_string(r.actors) + " agent \u00B7 " + std::to_string(r.duration_ms) +
         "ms";
  const uint64_t memories = r.created + r.recalled;
  if (memories != 0) out += " \u00B7 " + std::to_string(memories) + " memories";
  if (r.steps >= 2) out += " \u00B7 " + std::to_string(r.steps) + " steps";
  out += '\n';

  if (!r.compliance.empty()) {
    out += ' ';
    for (const std::string& framework : r.compliance) {
      out += ' ';
      out += upper_case(framework);
      out += " \u2713 ";
    }
    out.pop_back();
    out += '\n';
  }

  const uint64_t verified = r.events.count(ValueOrigin::Kernel);
  out += "  \U0001F512 " + std::to_string(verified) + "/" + std::to_string(r.events.size()) +
         " events verified \u00B7 zero-fake: ";
  out += verified == r.events.size() ? "\u2705" : "\u26A0\uFE0F";
  out += '\n';

  if (!r.warnings.empty()) {
    out += '\n';
    for (const std::string& w : r.warnings) out += "  \u26A0 " + w + "\n";
  }
  if (!r.errors.empty()) {
    out += '\n';
    for (const std::string& e : r.errors) out += "  \u2717 " + e + "\n";
  }
  out += "\n  \u21B3 .dashboard() .explain() .security_view() .share() for more\n";
  return out;
}

}  // namespace qel
