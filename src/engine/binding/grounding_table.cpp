#include "engine/binding/grounding_table.h"

#include <map>

#include "core/file/bounded_file.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"
#include "core/text/unicode_text.h"

namespace qel {
namespace {

using TableResult = FacadeResult<GroundingTable>;

// The code of an entry object: the first of "code", "icd10", "cpt" that is
// present, which must hold a string; absent otherwise.
const std::string* entry_code(const JsonValue& entry) {
  for (const char* key : {"code", "icd10", "cpt"}) {
    const auto it = entry.find(key);
    if (it == entry.end()) continue;
    return it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  }
  return nullptr;
}

std::string entry_system(const JsonValue& entry) {
  if (entry.contains("icd10")) return "icd10";
  if (entry.contains("cpt")) return "cpt";
  return "unknown";
}

std::string entry_desc(const JsonValue& entry) {
  const auto it = entry.find("desc");
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

TableResult GroundingTable::from_json(std::string_view text) {
  JsonValue document;
  JsonReader reader(text);
  if (!reader.read_value(document) || !reader.finish())
    return TableResult::failure("Invalid JSON: " + reader.error().to_string());
  if (!document.is_object()) return TableResult::failure("Expected JSON object at top level");

  GroundingTable table;
  // Object members are held in ascending byte order of their keys, so the
  // walk below meets categories and entries in that order.
  for (const auto& [category_name, category_value] : document.items()) {
    if (!category_value.is_object())
      return TableResult::failure("Category '" + category_name + "' must be an object");
    // Lower-cased names can collide: the entry met later replaces the
    // earlier one.
    std::map<std::string, GroundingEntry> entries;
    for (const auto& [entry_name, entry_value] : category_value.items()) {
      if (!entry_value.is_object())
        return TableResult::failure("Entry '" + entry_name + "' in '" + category_name +
                                    "' must be an object");
      const std::string* code = entry_code(entry_value);
      if (code == nullptr)
        return TableResult::failure("Entry '" + entry_name + "' missing code/icd10/cpt field");
      entries.insert_or_assign(to_lower(entry_name),
                               GroundingEntry{*code, entry_desc(entry_value),
                                              entry_system(entry_value)});
    }
    Category category;
    category.entries.reserve(entries.size());
    for (auto& [name, entry] : entries) {
      category.by_name.emplace(name, category.entries.size());
      category.entries.emplace_back(name, std::move(entry));
    }
    table.category_index_.emplace(category_name, table.categories_.size());
    table.categories_.emplace_back(category_name, std::move(category));
  }
  return TableResult::success(std::move(table));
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
  const auto it = category_index_.find(name);
  return it == category_index_.end() ? nullptr : &categories_[it->second].second;
}

const GroundingEntry* GroundingTable::find_exact(const Category& category,
                                                 std::string_view lowered) {
  const auto it = category.by_name.find(lowered);
  return it == category.by_name.end() ? nullptr : &category.entries[it->second].second;
}

const GroundingEntry* GroundingTable::lookup_exact(std::string_view category,
                                                   std::string_view term) const {
  const Category* found = find_category(category);
  return found == nullptr ? nullptr : find_exact(*found, to_lower(term));
}

const GroundingEntry* GroundingTable::lookup(std::string_view category,
                                             std::string_view term) const {
  const Category* found = find_category(category);
  if (found == nullptr) return nullptr;
  const std::string lowered = to_lower(term);
  if (const GroundingEntry* exact = find_exact(*found, lowered)) return exact;
  for (const auto& [name, entry] : found->entries)
    if (contains_bytes(name, lowered) || contains_bytes(lowered, name)) return &entry;
  return nullptr;
}

std::vector<std::string_view> GroundingTable::category_names() const {
  std::vector<std::string_view> out;
  out.reserve(categories_.size());
  for (const auto& [name, category] : categories_) out.push_back(name);
  return out;
}

}  // namespace qel
