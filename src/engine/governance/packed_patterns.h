#pragma once
// Patterns kept side by side in one buffer and known by their position,
// each with a two-byte gate: the byte a text must begin with (a pattern
// matched from the front: an exact one, or one ending in '*') or end with
// (one beginning with '*'). A scan over many patterns reads the gates in
// order and looks at a pattern's text only when its gate lets the text
// through, so its cost per pattern stays small and the same however many
// there are. The gate only ever rejects what wildcard_match would reject.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

class PackedPatterns {
 public:
  // Appends `pattern`; its position is the size before the call.
  void add(std::string_view pattern);
  std::string_view operator[](std::size_t position) const {
    const std::size_t begin = position == 0 ? 0 : ends_[position - 1];
    return std::string_view(text_).substr(begin, ends_[position] - begin);
  }
  // Whether the pattern at `position` matches `text` (wildcard_match).
  bool matches(std::size_t position, std::string_view text) const;
  // The first position from `from` on whose pattern matches `text`; size()
  // when none does.
  std::size_t find(std::size_t from, std::string_view text) const;
  // Whether one of the `count` patterns from `first` on matches `text`.
  bool any_match(std::size_t first, std::size_t count, std::string_view text) const;
  std::size_t size() const { return ends_.size(); }
  void clear();

 private:
  enum class Gate : std::uint8_t { Any, Empty, First, Last };
  struct Gated {
    Gate gate = Gate::Any;
    char byte = 0;  // what the text's first (First) or last (Last) byte must be
  };
  // What a text shows the gates: its first and last bytes.
  struct Ends {
    explicit Ends(std::string_view text)
        : empty(text.empty()), first(empty ? 0 : text.front()), last(empty ? 0 : text.back()) {}
    bool empty;
    char first;
    char last;
  };

  static bool passes(Gated gated, const Ends& ends) {
    switch (gated.gate) {
      case Gate::Any: return true;
      case Gate::Empty: return ends.empty;
      case Gate::First: return !ends.empty && ends.first == gated.byte;
      case Gate::Last: return !ends.empty && ends.last == gated.byte;
    }
    return true;
  }

  std::vector<Gated> gates_;
  std::string text_;
  std::vector<std::size_t> ends_;  // where each pattern ends in text_
};

}  // namespace qel
