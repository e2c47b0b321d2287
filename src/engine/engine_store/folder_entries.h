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
  // Stores the value's compact text under `key`, replacing what was there.
  void put(std::string_view key, std::string text);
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

 private:
  using Values = absl::flat_hash_map<std::string, std::string, SeededTextHash, std::equal_to<>>;

  // Grows the hash table ahead of an insert that could grow it; see the
  // definition.
  void make_room_for_one();

  Values values_;
  absl::btree_set<std::string, std::less<>> ordered_keys_;
};

}  // namespace qel
