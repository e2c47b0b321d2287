#pragma once
// Room for `count` more items in a container, made before a change that
// inserts them: once this returns, the insertions allocate no storage of
// the container's own (a map's node is still allocated unless it is
// inserted from a node handle). One name for every container a change
// makes room in; each overload grows its container the way it grows on its
// own, so making room before every insertion costs no more than letting it
// grow. Throws std::bad_alloc with the container unchanged.
#include <cstddef>
#include <utility>

namespace qel {

template <class T>
class ChunkedArray;
class PositionIndex;
class CidList;

// A vector (or any container with capacity and reserve): growth doubles.
template <class Vector>
  requires requires(Vector& items, std::size_t n) {
    items.capacity();
    items.reserve(n);
  }
void make_room_for(Vector& items, std::size_t count = 1) {
  const std::size_t needed = items.size() + count;
  if (needed <= items.capacity()) return;
  const std::size_t doubled = items.capacity() * 2;
  items.reserve(needed > doubled ? needed : doubled);
}

// An unordered map or set: an insertion does not rehash while the elements
// stay within the maximum load factor times the bucket count, and
// reserve(n) makes room for n elements under it. The check keeps strictly
// below that bound.
template <class Unordered>
  requires requires(Unordered& table) { table.bucket_count(); }
void make_room_for(Unordered& table, std::size_t count = 1) {
  const std::size_t needed = table.size() + count;
  if (static_cast<double>(needed) <
      static_cast<double>(table.bucket_count()) * static_cast<double>(table.max_load_factor()))
    return;
  table.reserve(needed * 2);
}

// A chunked array: whole chunks are added, none of the items moves.
template <class T>
void make_room_for(ChunkedArray<T>& items, std::size_t count = 1) {
  while (items.capacity_ - items.size_ < count) items.add_chunk();
}

// A position index (position_index.h): room for `count` more positions
// within its load bound.
inline void make_room_for(PositionIndex& index, std::size_t count = 1);

// A list of identifiers (cid_list.h): room for `count` more identifiers in
// its items and, when it is indexed, in its index.
inline void make_room_for(CidList& list, std::size_t count = 1);

// An entry for `map` (a standard map or hash map), made in a map of its own
// with the same hashing and taken out of it as a node: the node carries the
// entry's allocation, so inserting it later into `map` (with room made)
// allocates nothing.
template <class Map, class... Args>
typename Map::node_type entry_made_apart(const Map& map, Args&&... args) {
  Map apart(1, map.hash_function(), map.key_eq());
  return apart.extract(apart.try_emplace(std::forward<Args>(args)...).first);
}

// An entry made apart for `map` that file_made_apart then files without
// allocating: room is made in `map` when the key is new there.
template <class Map, class Key, class... Args>
typename Map::node_type entry_to_file(Map& map, Key&& key, Args&&... args) {
  const bool fresh = !map.contains(key);
  typename Map::node_type entry =
      entry_made_apart(map, std::forward<Key>(key), std::forward<Args>(args)...);
  if (fresh) make_room_for(map);
  return entry;
}

// Files an entry made apart into `map`, over the entry its key has there if
// any; with room made in `map` (make_room_for), this allocates nothing.
template <class Map>
void file_made_apart(Map& map, typename Map::node_type&& entry) noexcept {
  if (const auto held = map.find(entry.key()); held != map.end())
    held->second = std::move(entry.mapped());
  else
    map.insert(std::move(entry));
}

}  // namespace qel
