#pragma once
// An ordered list of distinct texts (an agent's sessions, the namespaces it
// may read or write) that finds and removes one text without walking the
// others: each text lies in a list node of its own, which never moves, and a
// hash table keyed by views of the texts finds its node. Appending and
// removing keep the order of the rest.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/hashing/seeded_text_hash.h"
#include "core/schema/json_codec.h"
#include "core/sync/make_room.h"

namespace qel {

// The hasher of every list's index: one random key drawn once for the
// process, where a key of each list's own cost a system call for every agent
// registered (an agent holds three lists).
inline const SeededTextHash& text_list_hash() {
  static const SeededTextHash hash;
  return hash;
}

class TextList {
  using Nodes = std::list<std::string>;
  using Index = std::unordered_map<std::string_view, Nodes::iterator, SeededTextHash,
                                   std::equal_to<>>;

 public:
  using value_type = std::string;
  using const_iterator = Nodes::const_iterator;
  using iterator = const_iterator;

  TextList() = default;
  TextList(std::initializer_list<std::string> texts) {
    for (const std::string& text : texts) push_back(text);
  }
  TextList(const TextList& other) {
    for (const std::string& text : other) push_back(text);
  }
  // Moving hands the nodes over: the index's views and iterators stay valid.
  TextList(TextList&&) noexcept = default;
  TextList& operator=(const TextList& other) {
    if (this != &other) *this = TextList(other);
    return *this;
  }
  TextList& operator=(TextList&&) noexcept = default;
  TextList& operator=(std::initializer_list<std::string> texts) {
    return *this = TextList(texts);
  }

  const_iterator begin() const { return nodes_.begin(); }
  const_iterator end() const { return nodes_.end(); }
  std::size_t size() const { return nodes_.size(); }
  bool empty() const { return nodes_.empty(); }
  bool contains(std::string_view text) const { return index_.find(text) != index_.end(); }
  // The texts in list order.
  std::vector<std::string> items() const { return {nodes_.begin(), nodes_.end()}; }

  // A text ready to be appended: in a node of its own, with its index entry
  // made apart and room made for it in the index; nothing when the list
  // holds the text already. Preparing changes nothing.
  class [[nodiscard]] PreparedPush {
   public:
    PreparedPush(PreparedPush&&) noexcept = default;
    PreparedPush& operator=(PreparedPush&&) noexcept = default;

   private:
    friend class TextList;
    PreparedPush() = default;
    Nodes node_;
    std::optional<EntryToFile<Index>> entry_;
  };
  PreparedPush prepare_push(std::string text) {
    PreparedPush prepared;
    if (contains(text)) return prepared;
    prepared.node_.push_back(std::move(text));
    prepared.entry_.emplace(
        entry_to_file(index_, std::string_view(prepared.node_.front()), prepared.node_.begin()));
    return prepared;
  }
  // Appends the prepared text, with no other push of it in between.
  // Allocates nothing.
  void commit(PreparedPush&& prepared) noexcept {
    if (!prepared.entry_) return;
    nodes_.splice(nodes_.end(), prepared.node_);
    prepared.entry_->file();
  }
  // Appends `text` unless the list holds it; true when appended.
  bool push_back(std::string text) {
    PreparedPush prepared = prepare_push(std::move(text));
    const bool appended = prepared.entry_.has_value();
    commit(std::move(prepared));
    return appended;
  }
  // Removes `text`; true when the list held it. Allocates nothing.
  bool erase(std::string_view text) noexcept {
    const auto found = index_.find(text);
    if (found == index_.end()) return false;
    const Nodes::iterator node = found->second;
    index_.erase(found);
    nodes_.erase(node);
    return true;
  }

  friend bool operator==(const TextList& a, const TextList& b) { return a.nodes_ == b.nodes_; }
  friend bool operator==(const TextList& a, const std::vector<std::string>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  Nodes nodes_;
  Index index_{0, text_list_hash()};  // each text's node, keyed by a view of its text
};

// Written as a sequence of texts; read from one, a repeated text kept once,
// where it first stands.
template <>
struct JsonCodec<TextList> {
  static void write(JsonWriter& w, const TextList& v) {
    w.begin_array();
    for (const std::string& text : v) JsonCodec<std::string>::write(w, text);
    w.end_array();
  }
  static bool read(JsonReader& r, TextList& v) {
    std::vector<std::string> texts;
    if (!JsonCodec<std::vector<std::string>>::read(r, texts)) return false;
    TextList out;
    for (std::string& text : texts) out.push_back(std::move(text));
    v = std::move(out);
    return true;
  }
};

}  // namespace qel
