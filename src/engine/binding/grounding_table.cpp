#include "engine/binding/grounding_table.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

#include "core/debug/debug_escape.h"
#include "core/file/bounded_file.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"
#include "core/text/unicode_text.h"

namespace qel {
namespace {

using TableResult = FacadeResult<GroundingTable>;
using Kind = JsonReader::Kind;

// Bytes of the builder's text block.
struct Span {
  std::size_t at = 0;
  std::size_t size = 0;
};

// Keeps, of each run of neighbours that `same` calls equal, the last one.
template <class Item, class Same>
void keep_last_of_each_run(std::vector<Item>& items, std::size_t first, Same same) {
  auto out = items.begin() + static_cast<std::ptrdiff_t>(first);
  for (auto it = out; it != items.end(); ++it) {
    const auto next = std::next(it);
    if (next != items.end() && same(*it, *next)) continue;
    if (out != it) *out = std::move(*it);
    ++out;
  }
  items.erase(out, items.end());
}

}  // namespace

// Reads the document once: every text it keeps (names, codes,
// descriptions, lower-cased names) goes into one block of bytes, each entry
// into a small record of where its texts are. A category's entries are put
// in order when it closes; the views into the block are made at the end,
// once the block no longer moves.
class GroundingTable::Builder {
 public:
  explicit Builder(JsonReader& reader) : reader_(reader) {}
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  // The top-level object (next in the reader): false on a syntax error.
  bool read_categories();
  // The first fault in byte order of the keys, else the table.
  TableResult finish();

 private:
  enum class System : std::uint8_t { Unknown, Icd10, Cpt };
  enum class Fault : std::uint8_t { None, NotAnObject, NoCode, BlankName };

  struct RawEntry {
    Span name;  // as the document gives it, then lower-cased
    std::size_t position = 0;  // 1 for the category's first key in the document
    std::size_t value_at = 0;  // the code, then the description
    std::size_t code_size = 0;
    std::size_t desc_size = 0;
    System system = System::Unknown;
    Fault fault = Fault::None;
  };
  struct RawCategory {
    Span name;
    std::size_t first = 0;  // its entries in raw_
    std::size_t count = 0;
    std::string fault;  // the category's first fault, if any
  };
  // A member named "code", "icd10", "cpt" or "desc" of the entry being read.
  struct Field {
    bool present = false;
    bool is_string = false;
    std::string text;
  };

  std::string_view text_of(Span span) const { return {texts_.data() + span.at, span.size}; }
  Span append(std::string_view text) {
    const Span span{texts_.size(), text.size()};
    texts_.insert(texts_.end(), text.begin(), text.end());
    return span;
  }
  // A value the table does not keep, checked as a read of it would check it.
  bool skip_value() { return reader_.check_value(); }
  bool read_entries(RawCategory& category);
  bool read_entry(RawEntry& entry);
  void close_category(RawCategory& category);

  JsonReader& reader_;
  std::vector<char> texts_;
  std::vector<RawEntry> raw_;           // category after category
  std::vector<RawCategory> categories_;  // in document order
  Field code_, icd10_, cpt_, desc_;
};

bool GroundingTable::Builder::read_categories() {
  if (!reader_.begin_object("a map")) return false;
  std::string_view key;
  bool more = false;
  while (reader_.next_key(key, more) && more) {
    categories_.push_back(RawCategory{append(key), raw_.size(), 0, {}});
    RawCategory& category = categories_.back();
    if (reader_.peek() == Kind::Object) {
      if (!read_entries(category)) return false;
      continue;
    }
    if (!skip_value()) return false;
    category.fault = "Category '" + std::string(text_of(category.name)) + "' must be an object";
  }
  return !reader_.failed();
}

bool GroundingTable::Builder::read_entries(RawCategory& category) {
  if (!reader_.begin_object("a map")) return false;
  std::string_view key;
  bool more = false;
  std::size_t position = 0;
  while (reader_.next_key(key, more) && more) {
    RawEntry entry;
    entry.name = append(key);
    entry.position = ++position;
    if (!read_entry(entry)) return false;
    // A blank name would be found in every term (the empty one) or in every
    // term holding it: the entry is refused, whatever its value.
    if (is_blank(text_of(entry.name))) entry.fault = Fault::BlankName;
    raw_.push_back(entry);
  }
  if (reader_.failed()) return false;
  close_category(category);
  return true;
}

// One entry's object (or the value that should have been one). A repeated
// member keeps its last value.
bool GroundingTable::Builder::read_entry(RawEntry& entry) {
  if (reader_.peek() != Kind::Object) {
    entry.fault = Fault::NotAnObject;
    return skip_value();
  }
  for (Field* field : {&code_, &icd10_, &cpt_, &desc_}) field->present = false;
  if (!reader_.begin_object("a map")) return false;
  std::string_view key;
  bool more = false;
  while (reader_.next_key(key, more) && more) {
    Field* field = key == "code"    ? &code_
                   : key == "icd10" ? &icd10_
                   : key == "cpt"   ? &cpt_
                   : key == "desc"  ? &desc_
                                    : nullptr;
    if (field == nullptr) {
      if (!skip_value()) return false;
      continue;
    }
    field->present = true;
    field->is_string = reader_.peek() == Kind::String;
    if (!field->is_string) {
      if (!skip_value()) return false;
      continue;
    }
    std::string_view text;
    if (!reader_.read_string_view(text)) return false;
    field->text.assign(text);
  }
  if (reader_.failed()) return false;

  // The first of "code", "icd10", "cpt" present decides, and must be a string.
  const Field* code = code_.present ? &code_ : icd10_.present ? &icd10_ : &cpt_;
  if (!code->present || !code->is_string) {
    entry.fault = Fault::NoCode;
    return true;
  }
  entry.system = icd10_.present ? System::Icd10 : cpt_.present ? System::Cpt : System::Unknown;
  entry.value_at = append(code->text).at;
  entry.code_size = code->text.size();
  if (desc_.present && desc_.is_string) entry.desc_size = append(desc_.text).size;
  return true;
}

// Puts the category's entries in order. Of entries with the same name the
// document's last counts; the first fault by name is the category's; names
// are lower-cased, and of those that collide the name later in byte order
// wins.
void GroundingTable::Builder::close_category(RawCategory& category) {
  const auto first = raw_.begin() + static_cast<std::ptrdiff_t>(category.first);
  const auto by_name = [this](const RawEntry& a, const RawEntry& b) {
    return text_of(a.name) < text_of(b.name);
  };
  const auto same_name = [this](const RawEntry& a, const RawEntry& b) {
    return text_of(a.name) == text_of(b.name);
  };
  std::stable_sort(first, raw_.end(), by_name);
  keep_last_of_each_run(raw_, category.first, same_name);

  for (auto it = raw_.begin() + static_cast<std::ptrdiff_t>(category.first); it != raw_.end();
       ++it) {
    if (it->fault == Fault::None) continue;
    const std::string name(text_of(it->name));
    const std::string category_name(text_of(category.name));
    switch (it->fault) {
      case Fault::NotAnObject:
        category.fault = "Entry '" + name + "' in '" + category_name + "' must be an object";
        break;
      case Fault::NoCode:
        category.fault = "Entry '" + name + "' missing code/icd10/cpt field";
        break;
      case Fault::BlankName:
        // Named by its place in the document, its name escaped: a blank
        // name may be all invisible characters.
        category.fault = "Entry #" + std::to_string(it->position) + " in '" + category_name +
                         "' has a blank name " + debug_quoted(name);
        break;
      case Fault::None:
        break;
    }
    raw_.resize(category.first);  // the category can never be part of a table
    return;
  }
  for (auto it = raw_.begin() + static_cast<std::ptrdiff_t>(category.first); it != raw_.end();
       ++it) {
    const std::string lowered = comparison_key(text_of(it->name));
    if (lowered != text_of(it->name)) it->name = append(lowered);
  }
  std::stable_sort(raw_.begin() + static_cast<std::ptrdiff_t>(category.first), raw_.end(),
                   by_name);
  keep_last_of_each_run(raw_, category.first, same_name);
  category.count = raw_.size() - category.first;
}

TableResult GroundingTable::Builder::finish() {
  // A category named again replaces the one before.
  std::stable_sort(categories_.begin(), categories_.end(),
                   [this](const RawCategory& a, const RawCategory& b) {
                     return text_of(a.name) < text_of(b.name);
                   });
  keep_last_of_each_run(categories_, 0, [this](const RawCategory& a, const RawCategory& b) {
    return text_of(a.name) == text_of(b.name);
  });
  std::size_t entry_count = 0;
  for (RawCategory& category : categories_) {
    if (!category.fault.empty()) return TableResult::failure(std::move(category.fault));
    entry_count += category.count;
  }

  GroundingTable table;
  table.entries_.reserve(entry_count);
  table.categories_.reserve(categories_.size());
  // Moving the block keeps its bytes where they are.
  table.texts_ = std::move(texts_);
  const char* const base = table.texts_.data();
  const auto view = [base](std::size_t at, std::size_t size) {
    return std::string_view(base + at, size);
  };
  for (const RawCategory& category : categories_) {
    table.categories_.push_back(
        Category{view(category.name.at, category.name.size), table.entries_.size(),
                 category.count});
    for (std::size_t i = category.first; i < category.first + category.count; ++i) {
      const RawEntry& e = raw_[i];
      const std::string_view system = e.system == System::Icd10 ? "icd10"
                                      : e.system == System::Cpt ? "cpt"
                                                                : "unknown";
      table.entries_.push_back(NamedEntry{
          view(e.name.at, e.name.size),
          GroundingEntry{view(e.value_at, e.code_size), view(e.value_at + e.code_size, e.desc_size),
                         system}});
    }
  }
  return TableResult::success(std::move(table));
}

TableResult GroundingTable::from_json(std::string_view text) {
  JsonReader reader(text);
  const auto invalid = [&reader] {
    return TableResult::failure("Invalid JSON: " + reader.error().to_string());
  };
  if (reader.peek() != Kind::Object) {
    // Checked whole, as any document is, before its kind is refused.
    JsonValue document;
    const bool read = reader.read_value(document) && reader.finish();
    if (!read) return invalid();
    return TableResult::failure("Expected JSON object at top level");
  }
  Builder builder(reader);
  if (!builder.read_categories() || !reader.finish()) return invalid();
  return builder.finish();
}

TableResult GroundingTable::from_file(const std::string& path) {
  const auto cannot_read = [&path](const std::string& why) {
    return TableResult::failure("Cannot read file '" + path + "': " + why);
  };
  if (path.find('\0') != std::string::npos)
    return cannot_read("file name contained an unexpected NUL byte");
  const FileBytes file = read_file_bounded(path, kMaxFileBytes);
  if (file.error != 0) return cannot_read(os_error_text(file.error));
  if (file.bytes.size() > kMaxFileBytes)
    return cannot_read("file larger than " + std::to_string(kMaxFileBytes) + " bytes");
  if (!is_well_formed_utf8(file.bytes)) return cannot_read("stream did not contain valid UTF-8");
  return from_json(file.bytes);
}

const GroundingTable::Category* GroundingTable::find_category(std::string_view name) const {
  const auto it = std::lower_bound(
      categories_.begin(), categories_.end(), name,
      [](const Category& category, std::string_view wanted) { return category.name < wanted; });
  return it != categories_.end() && it->name == name ? &*it : nullptr;
}

const GroundingEntry* GroundingTable::find_exact(const Category& category,
                                                 std::string_view lowered) const {
  const auto first = entries_.begin() + static_cast<std::ptrdiff_t>(category.first);
  const auto last = first + static_cast<std::ptrdiff_t>(category.count);
  const auto it = std::lower_bound(
      first, last, lowered,
      [](const NamedEntry& entry, std::string_view wanted) { return entry.name < wanted; });
  return it != last && it->name == lowered ? &it->entry : nullptr;
}

// A blank term names nothing, though the empty text is contained in every
// name and a blank one in every name holding it: neither lookup finds
// anything for it.
const GroundingEntry* GroundingTable::lookup_exact(std::string_view category,
                                                   std::string_view term) const {
  if (is_blank(term)) return nullptr;
  const Category* found = find_category(category);
  return found == nullptr ? nullptr : find_exact(*found, comparison_key(term));
}

const GroundingEntry* GroundingTable::lookup(std::string_view category,
                                             std::string_view term) const {
  if (is_blank(term)) return nullptr;
  const Category* found = find_category(category);
  if (found == nullptr) return nullptr;
  const std::string lowered = comparison_key(term);
  if (const GroundingEntry* exact = find_exact(*found, lowered)) return exact;
  for (std::size_t i = found->first; i < found->first + found->count; ++i) {
    const NamedEntry& named = entries_[i];
    if (contains_bytes(named.name, lowered) || contains_bytes(lowered, named.name))
      return &named.entry;
  }
  return nullptr;
}

std::vector<std::string_view> GroundingTable::category_names() const {
  std::vector<std::string_view> out;
  out.reserve(categories_.size());
  for (const Category& category : categories_) out.push_back(category.name);
  return out;
}

}  // namespace qel
