#pragma once
// Finding one byte string inside another, fast on ordinary text and linear
// on any input.
#include <cstddef>
#include <string_view>

namespace qel {

// The position of the first occurrence of `needle` in `text`, or
// std::string_view::npos. The empty needle is found at 0.
//
// Sixteen positions are tested at a time for the needle's first and last
// bytes, and only where both match is the rest compared. Should those
// comparisons fail too often (text and needle of few distinct bytes), the
// rest of the text goes to memmem, whose time stays linear.
std::size_t find_bytes(std::string_view text, std::string_view needle) noexcept;

}  // namespace qel
