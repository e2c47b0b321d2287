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
  // Appends `pattern` into room made for it by make_room_for; its position
  // is the size before the call.
  void add(std::string_view pattern) noexcept;
  // Room for `count` more patterns of `bytes` bytes in all: adding them
  // then allocates nothing.
  friend void make_room_for(PackedPatterns& patterns, std::size_t count, std::size_t bytes);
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

 private:
  enum Gate : std::uint16_t { kAny = 0, kEmpty = 1 << 8, kFirst = 2 << 8, kLast = 3 << 8 };
  // A gate and its byte in one number: kFirst or kLast plus the byte the
  // text's first or last byte must be.
  using Gated = std::uint16_t;
  // The gated numbers a text passes: kAny, and kEmpty for the empty text or
  // kFirst and kLast with its first and last bytes.
  struct Passing {
    explicit Passing(std::string_view text)
        : first(text.empty() ? Gated{kEmpty} : gated(kFirst, text.front())),
          last(text.empty() ? Gated{kEmpty} : gated(kLast, text.back())) {}
    bool operator()(Gated g) const { return g == kAny || g == first || g == last; }
    Gated first;
    Gated last;
  };

  static Gated gated(Gate gate, char byte) {
    return static_cast<Gated>(gate | static_cast<unsigned char>(byte));
  }

  std::vector<Gated> gates_;
  std::string text_;
  std::vector<std::size_t> ends_;  // where each pattern ends in text_
};

}  // namespace qel
