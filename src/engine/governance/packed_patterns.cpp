#include "engine/governance/packed_patterns.h"

#include <cassert>

#include "core/sync/make_room.h"
#include "engine/governance/wildcard_match.h"

namespace qel {

// Follows the rules of wildcard_match: "*" matches everything, the empty
// pattern only the empty text, a trailing '*' (winning over a leading one)
// a text that begins with the pattern's first byte, a leading '*' a text
// that ends with the pattern's last byte, any other pattern only itself.
void PackedPatterns::add(std::string_view pattern) noexcept {
  assert(gates_.size() < gates_.capacity() && ends_.size() < ends_.capacity() &&
         text_.capacity() - text_.size() >= pattern.size());
  Gated g = kAny;
  if (pattern == "*") {
    g = kAny;
  } else if (pattern.empty()) {
    g = kEmpty;
  } else if (pattern.back() == '*' || pattern.front() != '*') {
    g = gated(kFirst, pattern.front());
  } else {
    g = gated(kLast, pattern.back());
  }
  gates_.push_back(g);
  text_.append(pattern);
  ends_.push_back(text_.size());
}

void make_room_for(PackedPatterns& patterns, std::size_t count, std::size_t bytes) {
  make_room_for(patterns.gates_, count);
  make_room_for(patterns.text_, bytes);
  make_room_for(patterns.ends_, count);
}

bool PackedPatterns::matches(std::size_t position, std::string_view text) const {
  return Passing(text)(gates_[position]) && wildcard_match((*this)[position], text);
}

// Gates are tested a block at a time, without a branch per gate, and a
// block is looked at gate by gate only when one of its gates passes.
std::size_t PackedPatterns::find(std::size_t from, std::string_view text) const {
  constexpr std::size_t kBlock = 16;
  const Passing passing(text);
  const std::size_t size = gates_.size();
  const Gated* gates = gates_.data();
  std::size_t i = from;
  while (i < size) {
    if (i % kBlock == 0 && size - i >= kBlock) {
      const Gated first = passing.first;
      const Gated last = passing.last;
      unsigned any = 0;
      for (std::size_t j = 0; j < kBlock; ++j) {
        const Gated g = gates[i + j];
        any |= static_cast<unsigned>(g == kAny) | static_cast<unsigned>(g == first) |
               static_cast<unsigned>(g == last);
      }
      if (any == 0) {
        i += kBlock;
        continue;
      }
    }
    if (passing(gates[i]) && wildcard_match((*this)[i], text)) return i;
    ++i;
  }
  return size;
}

bool PackedPatterns::any_match(std::size_t first, std::size_t count, std::string_view text) const {
  const Passing passing(text);
  for (std::size_t i = first; i < first + count; ++i)
    if (passing(gates_[i]) && wildcard_match((*this)[i], text)) return true;
  return false;
}

}  // namespace qel
