#pragma once
// A forward iterator over the positions of a container that keeps its items
// in a compact form: dereferencing asks the container for the item at the
// current position, built by value.
#include <cstddef>
#include <iterator>

namespace qel {

template <class Container, class Value, Value (Container::*ItemAt)(std::size_t) const>
class PositionIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Value;
  using difference_type = std::ptrdiff_t;
  using reference = Value;
  using pointer = void;

  PositionIterator() = default;
  PositionIterator(const Container* container, std::size_t at)
      : container_(container), at_(at) {}

  Value operator*() const { return (container_->*ItemAt)(at_); }
  PositionIterator& operator++() {
    ++at_;
    return *this;
  }
  PositionIterator operator++(int) {
    PositionIterator before = *this;
    ++at_;
    return before;
  }
  friend bool operator==(const PositionIterator& a, const PositionIterator& b) {
    return a.at_ == b.at_;
  }

 private:
  const Container* container_ = nullptr;
  std::size_t at_ = 0;
};

}  // namespace qel
