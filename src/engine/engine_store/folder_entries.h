#pragma once
// The entries of one folder: JSON values, each kept as its compact JSON
// text, under text keys.
//
// Two indexes hold the same keys. An open-addressing hash table under a
// per-folder random key (no caller can choose keys that collide) holds the
// keys and values in its slots and answers exact reads, writes and removals
// with one probe of its control bytes and one slot, however large the folder
// grows. A B-tree of the keys in byte order, whose nodes keep many keys side
// by side, finds the start of a prefix's run in a few node visits and walks
// the run over contiguous keys, so the keys with one prefix come out sorted
// without a sort and without visiting the others.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/btree_set.h>
#include <absl/container/flat_hash_map.h>
#include <absl/functional/function_ref.h>

#include "core/hashing/seeded_text_hash.h"

namespace qel {

class FolderEntries {
 public:
  using Values = absl::flat_hash_map<std::string, std::string, SeededTextHash, std::equal_to<>>;

  FolderEntries() = default;
  // A copy holds the same entries in a table it did not reserve itself, so
  // its first insert grows it apart first.
  FolderEntries(const FolderEntries& other);
  FolderEntries& operator=(const FolderEntries& other);
  // What was moved from is left empty, with no room reserved.
  FolderEntries(FolderEntries&& other) noexcept;
  FolderEntries& operator=(FolderEntries&& other) noexcept;
  ~FolderEntries() = default;

  // Stores the value's compact text under `key`, replacing what was there.
  // Replacing a value allocates nothing. A new key is copied for both
  // indexes and the hash table's room made first; then only the ordered
  // index can still allocate (a B-tree cannot make room ahead for the nodes
  // an insert splits), and its insert leaves the keys as they were when it
  // fails, so a put that throws std::bad_alloc changes nothing the entries
  // show; the hash table's insert after it cannot fail.
  void put(std::string_view key, std::string&& text);
  // The compact text of the value under `key`, or nullptr; valid until the
  // next change.
  const std::string* find(std::string_view key) const;
  // Removes `key`; false when it was not there.
  bool erase(std::string_view key);
  // The keys that start with `prefix`, ascending.
  std::vector<std::string> keys_with_prefix(std::string_view prefix) const;
  // How many keys start with `prefix`.
  std::size_t count_with_prefix(std::string_view prefix) const;
  // Hands `visit` the keys that start with `prefix`, ascending, as views of
  // the stored keys.
  void visit_keys_with_prefix(std::string_view prefix,
                              absl::FunctionRef<void(std::string_view)> visit) const;
  std::size_t size() const { return values_.size(); }

  // How many elements the hash table holds at `capacity` slots before it
  // would grow: Abseil's load limit, 7/8 of the slots. Reserving that many
  // gives a table of exactly `capacity` slots, so the table is as full as
  // Abseil's own growth would leave it; only the table's size, never its
  // safety, rests on this (folder_entries_test.cpp fails if the rule
  // changes).
  static constexpr std::size_t held_at(std::size_t capacity) { return capacity - capacity / 8; }

 private:
  // Grows the hash table, apart from the one in use, when the room reserved
  // for inserts has run out; see the definition.
  void make_room_for_one();

  Values values_;
  // Inserts the table takes without a rehash: what was reserved for it less
  // the inserts made since (a removal gives none back).
  std::size_t room_ = 0;
  absl::btree_set<std::string, std::less<>> ordered_keys_;
};

}  // namespace qel
