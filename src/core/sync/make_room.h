#pragma once
// Room for one more item in a standard container, made before a change
// that inserts it: once this returns, the insertion allocates no storage of
// the container's own (a map's node is still allocated unless it is
// inserted from a node handle). Growth doubles, as the containers grow on
// their own, so making room before every insertion costs no more than
// letting them grow.
#include <cstddef>

namespace qel {

// A vector (or any container with capacity and reserve) with room for
// `count` more items.
template <class Vector>
void make_room_for(Vector& items, std::size_t count = 1) {
  const std::size_t needed = items.size() + count;
  if (needed <= items.capacity()) return;
  const std::size_t doubled = items.capacity() * 2;
  items.reserve(needed > doubled ? needed : doubled);
}

// An unordered map or set that takes one more element without rehashing:
// an insertion does not rehash while the elements stay within the maximum
// load factor times the bucket count, and reserve(n) makes room for n
// elements under it. The check keeps strictly below that bound.
template <class Unordered>
void make_room_for_element(Unordered& table) {
  const std::size_t needed = table.size() + 1;
  if (static_cast<double>(needed) <
      static_cast<double>(table.bucket_count()) * static_cast<double>(table.max_load_factor()))
    return;
  table.reserve(needed * 2);
}

}  // namespace qel
