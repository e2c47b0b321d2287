#pragma once
// Texts that many stored packets repeat (namespaces, session ids, pipelines,
// subjects, principals, writer pids), each held once with a count of its
// holders. A text goes when its last holder releases it, so the pool holds
// only what the live packets name. Texts are found through a hash keyed at
// random per pool, so chosen texts cannot make lookups linear.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/hashing/seeded_text_hash.h"
#include "core/kernel/position_index.h"

namespace qel {

class TextPool {
 public:
  using Id = uint32_t;
  static constexpr Id kNone = 0;  // no text: an absent optional

  // The id of `text`, counting one more holder.
  Id acquire(std::string_view text);
  // The id of `text` when it is held, counting one more holder; kNone for
  // an absent text.
  Id acquire_optional(const std::optional<std::string>& text) {
    return text ? acquire(std::string_view(*text)) : kNone;
  }
  // Counts one holder fewer; the text goes with its last holder. kNone is
  // ignored.
  void release(Id id);

  // The text of a held id (not kNone).
  const std::string& text(Id id) const { return items_[id - 1].text; }
  std::optional<std::string> optional_text(Id id) const {
    if (id == kNone) return std::nullopt;
    return text(id);
  }
  // How many distinct texts are held.
  std::size_t size() const { return index_.size(); }

 private:
  friend class KernelTestAccess;  // tests read the whole state
  struct Item {
    std::string text;
    uint32_t holders = 0;  // 0: a free slot
  };

  std::vector<Item> items_;  // id - 1
  std::vector<Id> free_;
  PositionIndex index_;
  SeededTextHash hash_;
};

}  // namespace qel
