#include "engine/results/result_lines.h"

#include <utility>

namespace qel {

ResultLines::ResultLines(std::shared_ptr<const AuditLog> entries, Make make, std::size_t made)
    : entries_(std::move(entries)), make_(make), made_(made) {}

const std::vector<std::string>& ResultLines::lines() const {
  Made& all = *all_;
  all.once.call_once([&] {
    // Made apart and put in place whole: a making that fails part way
    // leaves nothing for the next one to append to.
    std::vector<std::string> lines;
    lines.reserve(size());
    if (made_ > 0) make_(*entries_, lines);
    lines.insert(lines.end(), added_.begin(), added_.end());
    all.lines = std::move(lines);
  });
  return all.lines;
}

void ResultLines::push_back(std::string line) {
  // Lines made before this one lack it (and may be shared with a copy), so
  // they give way to a record of lines not yet made. The record is
  // allocated before the line is added: a failure of either allocation
  // leaves the lines as they were.
  auto unmade = std::make_shared<Made>();
  added_.push_back(std::move(line));
  all_ = std::move(unmade);
}

}  // namespace qel
