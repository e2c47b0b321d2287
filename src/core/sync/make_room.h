#pragma once
// Room for `count` more items in a container, made before a change that
// inserts them: once this returns, the insertions allocate no storage of
// the container's own (a map's node is still allocated unless it is
// inserted from a node handle). One name for every container a change
// makes room in; each overload grows its container the way it grows on its
// own, so making room before every insertion costs no more than letting it
// grow. Throws std::bad_alloc with the container unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <unordered_map>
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

namespace make_room_detail {

// Ends the process: file() found that the key of the entry it was to file
// had gained another since entry_to_file.
[[noreturn, gnu::cold, gnu::noinline]] inline void entry_filed_over_another() noexcept {
  std::fputs(
      "qel: EntryToFile::file(): the key gained an entry after entry_to_file; the entry made "
      "apart cannot be filed\n",
      stderr);
  std::abort();
}

}  // namespace make_room_detail

// An entry of `map` (a standard map or hash map) for one key, ready before
// the change that files it: the entry the key has in the map, or, when it
// has none, one made apart in a node of its own (the node carries the
// entry's allocations) with room made for it in the map. Filing it then
// allocates nothing, and its value stays the same object once filed, so a
// change may fill or read it before and after. Every change that adds an
// entry to a map makes it so: entry_to_file while it prepares, file() in
// its commit, with no other entry given the key in between.
template <class Map>
class [[nodiscard]] EntryToFile {
 public:
  using Key = typename Map::key_type;
  using Value = typename Map::mapped_type;

  EntryToFile(EntryToFile&&) noexcept = default;
  EntryToFile& operator=(EntryToFile&&) noexcept = default;

  // Whether the key had no entry, so that one was made apart.
  bool made() const { return static_cast<bool>(made_); }
  const Key& key() const { return *key_; }
  // The value the map holds for the key, or the one made apart.
  Value& value() const { return *value_; }
  // Files the entry made apart, if one was, and returns the key's value in
  // the map. Allocates nothing. Should the key have gained another entry in
  // between, the map would keep that one and destroy the entry made apart,
  // whose value this would hand back: the process ends instead.
  Value& file() noexcept {
    if (made_ && !map_->insert(std::move(made_)).inserted)
      make_room_detail::entry_filed_over_another();
    return *value_;
  }

 private:
  template <class M, class K, class... Args>
  friend EntryToFile<M> entry_to_file(M& map, K&& key, Args&&... args);
  EntryToFile() = default;
  Map* map_ = nullptr;
  const Key* key_ = nullptr;
  Value* value_ = nullptr;
  typename Map::node_type made_;
};

namespace make_room_detail {

// The map an entry is made apart in: the same as Map for an ordered map,
// whose first insertion compares nothing; for a hash map, the same but for
// a hash that hashes nothing and a bound on its load that one entry never
// reaches, so that it keeps its one bucket and the entry alone is
// allocated. Its nodes are those of Map, so an entry made there can be
// filed in Map.
template <class Map>
struct Apart {
  using Type = Map;
  static Type make(const Map& map) { return Type(map.key_comp(), map.get_allocator()); }
};

template <class K, class V, class Hash, class Equal, class Allocator>
struct Apart<std::unordered_map<K, V, Hash, Equal, Allocator>> {
  using Map = std::unordered_map<K, V, Hash, Equal, Allocator>;
  // Nothrow or not, as the node of Map keeps a hash code or not.
  template <bool kNothrow>
  struct NoHash {
    std::size_t operator()(const K&) const noexcept(kNothrow) { return 0; }
  };
  template <bool kNothrow>
  using With = std::unordered_map<K, V, NoHash<kNothrow>, Equal, Allocator>;
  using Type = std::conditional_t<
      std::is_same_v<typename With<true>::node_type, typename Map::node_type>, With<true>,
      With<false>>;
  static Type make(const Map& map) {
    Type apart(0, {}, map.key_eq(), map.get_allocator());
    apart.max_load_factor(static_cast<float>(std::uint64_t{1} << 32));
    return apart;
  }
};

}  // namespace make_room_detail

// The entry `key` has in `map`, or, when it has none, one made apart from
// `key` and `args` (as try_emplace makes it) with room made for it in
// `map`; `args` are left as they are when the key has an entry. Throws
// std::bad_alloc with `map` unchanged.
template <class Map, class Key, class... Args>
EntryToFile<Map> entry_to_file(Map& map, Key&& key, Args&&... args) {
  using Apart = make_room_detail::Apart<Map>;
  static_assert(std::is_same_v<typename Apart::Type::node_type, typename Map::node_type>);
  EntryToFile<Map> entry;
  entry.map_ = &map;
  if (const auto held = map.find(key); held != map.end()) {
    entry.key_ = &held->first;
    entry.value_ = &held->second;
    return entry;
  }
  typename Apart::Type apart = Apart::make(map);
  entry.made_ =
      apart.extract(apart.try_emplace(std::forward<Key>(key), std::forward<Args>(args)...).first);
  if constexpr (requires { map.bucket_count(); }) make_room_for(map);  // an ordered map needs none
  entry.key_ = &entry.made_.key();
  entry.value_ = &entry.made_.mapped();
  return entry;
}

}  // namespace qel
