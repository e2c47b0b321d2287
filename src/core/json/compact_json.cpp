#include "core/json/compact_json.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/json/json_escape.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"
#include "core/json/json_writer.h"

namespace qel {
namespace {

class CompactCopy {
 public:
  CompactCopy(std::string_view text, std::string& out) : reader_(text), out_(out) {}

  bool run() { return value() && reader_.finish(); }

 private:
  // One value; recursion is bounded by the reader's nesting limit.
  bool value() {
    switch (reader_.peek()) {
      case JsonReader::Kind::Null: {
        bool found = false;
        if (!reader_.consume_null(found)) return false;
        out_.append("null");
        return true;
      }
      case JsonReader::Kind::Bool: {
        bool flag = false;
        if (!reader_.read_bool(flag)) return false;
        out_.append(flag ? "true" : "false");
        return true;
      }
      case JsonReader::Kind::Number: {
        // A number is a scalar: reading it allocates nothing, and the
        // reader decides integer or float exactly as for a whole value.
        JsonValue number;
        if (!reader_.read_value(number)) return false;
        JsonWriter(out_).value(number);
        return true;
      }
      case JsonReader::Kind::String: {
        std::string_view text;
        if (!reader_.read_string_view(text)) return false;
        append_json_string(out_, text);
        return true;
      }
      case JsonReader::Kind::Array:
        return array();
      case JsonReader::Kind::Object:
        return object();
      case JsonReader::Kind::End:
      case JsonReader::Kind::Invalid:
        break;
    }
    return false;
  }

  bool array() {
    if (!reader_.begin_array("a sequence")) return false;
    out_.push_back('[');
    bool more = false;
    bool first = true;
    while (reader_.next_element(more)) {
      if (!more) {
        out_.push_back(']');
        return true;
      }
      if (!first) out_.push_back(',');
      first = false;
      if (!value()) return false;
    }
    return false;
  }

  // Members are written as they come, each starting at an offset kept in
  // member_starts_ (a comma separates them); the first key that is not
  // above the one before it marks the object for reordering at its close.
  bool object() {
    if (!reader_.begin_object("a map")) return false;
    const std::size_t open = out_.size();
    out_.push_back('{');
    const std::size_t first_member = member_starts_.size();
    std::string previous_key;
    bool ordered = true;
    std::string_view key;
    bool more = false;
    while (reader_.next_key(key, more)) {
      if (!more) {
        if (!ordered) reorder_members(open, first_member);
        member_starts_.resize(first_member);
        out_.push_back('}');
        return true;
      }
      if (member_starts_.size() > first_member) {
        out_.push_back(',');
        if (ordered && !(std::string_view(previous_key) < key)) ordered = false;
      }
      member_starts_.push_back(out_.size());
      if (ordered) previous_key.assign(key);
      append_json_string(out_, key);
      out_.push_back(':');
      if (!value()) return false;
    }
    return false;
  }

  struct Member {
    std::string key;  // unescaped
    std::size_t start = 0;
    std::size_t end = 0;
  };

  // Rewrites the members of the object opened at `open` (their starts from
  // member_starts_[first_member] on) in ascending key order, keeping the
  // last member of each repeated key.
  void reorder_members(std::size_t open, std::size_t first_member) {
    std::vector<Member> members;
    members.reserve(member_starts_.size() - first_member);
    for (std::size_t i = first_member; i < member_starts_.size(); ++i) {
      Member member;
      member.start = member_starts_[i];
      member.end = i + 1 < member_starts_.size() ? member_starts_[i + 1] - 1 : out_.size();
      // The key as written here is a well-formed JSON string.
      JsonReader key_reader(std::string_view(out_).substr(member.start, member.end - member.start));
      std::string_view key;
      key_reader.read_string_view(key);
      member.key.assign(key);
      members.push_back(std::move(member));
    }
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return a.key < b.key; });
    std::string ordered;
    ordered.reserve(out_.size() - open - 1);
    for (std::size_t i = 0; i < members.size(); ++i) {
      // Of a run of equal keys, in the order read, the last one is kept.
      if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
      if (!ordered.empty()) ordered.push_back(',');
      ordered.append(out_, members[i].start, members[i].end - members[i].start);
    }
    out_.replace(open + 1, std::string::npos, ordered);
  }

  JsonReader reader_;
  std::string& out_;
  std::vector<std::size_t> member_starts_;  // of the members of every open object
};

}  // namespace

bool append_compact_json(std::string& out, std::string_view text) {
  const std::size_t size = out.size();
  if (CompactCopy(text, out).run()) return true;
  out.resize(size);
  return false;
}

}  // namespace qel
