#include "engine/governance/packed_patterns.h"

#include "engine/governance/wildcard_match.h"

namespace qel {

// Follows the rules of wildcard_match: "*" matches everything, the empty
// pattern only the empty text, a trailing '*' (winning over a leading one)
// a text that begins with the pattern's first byte, a leading '*' a text
// that ends with the pattern's last byte, any other pattern only itself.
void PackedPatterns::add(std::string_view pattern) {
  Gated gated;
  if (pattern == "*") {
    gated.gate = Gate::Any;
  } else if (pattern.empty()) {
    gated.gate = Gate::Empty;
  } else if (pattern.back() == '*' || pattern.front() != '*') {
    gated = Gated{Gate::First, pattern.front()};
  } else {
    gated = Gated{Gate::Last, pattern.back()};
  }
  gates_.push_back(gated);
  text_.append(pattern);
  ends_.push_back(text_.size());
}

bool PackedPatterns::matches(std::size_t position, std::string_view text) const {
  return passes(gates_[position], Ends(text)) && wildcard_match((*this)[position], text);
}

std::size_t PackedPatterns::find(std::size_t from, std::string_view text) const {
  const Ends ends(text);
  for (std::size_t i = from; i < gates_.size(); ++i)
    if (passes(gates_[i], ends) && wildcard_match((*this)[i], text)) return i;
  return gates_.size();
}

bool PackedPatterns::any_match(std::size_t first, std::size_t count, std::string_view text) const {
  const Ends ends(text);
  for (std::size_t i = first; i < first + count; ++i)
    if (passes(gates_[i], ends) && wildcard_match((*this)[i], text)) return true;
  return false;
}

void PackedPatterns::clear() {
  gates_.clear();
  text_.clear();
  ends_.clear();
}

}  // namespace qel
