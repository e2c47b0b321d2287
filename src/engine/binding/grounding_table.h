#pragma once
// A code table for claim grounding: categories of named entries, each with a
// code, a description and the code system. A Korvane object holds an
// optional one (GroundingSlot), empty until a table is loaded; a table is
// read-only once loaded.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/kernel/text_hash.h"
#include "engine/facade/facade_result.h"

namespace qel {

struct GroundingEntry {
  std::string code;
  std::string desc;    // empty when the document gives none
  std::string system;  // "icd10", "cpt" or "unknown"

  bool operator==(const GroundingEntry&) const = default;
};

class GroundingTable {
 public:
  // Files larger than this are refused by from_file.
  static constexpr std::size_t kMaxFileBytes = std::size_t{256} << 20;

  // Reads a document whose top level is an object of categories, each an
  // object of entries, each an object with a string "code", "icd10" or
  // "cpt" (the first present decides) and an optional "desc". Categories
  // and entries are checked in ascending byte order of their keys and the
  // first fault is the error; no partial table results.
  static FacadeResult<GroundingTable> from_json(std::string_view text);
  // The whole file as UTF-8 text, then from_json; a file that cannot be
  // read, is not UTF-8 or is too large gives "Cannot read file '{}': {}".
  static FacadeResult<GroundingTable> from_file(const std::string& path);

  // The entry whose name equals the lower-cased term, in the category named
  // exactly `category`.
  const GroundingEntry* lookup_exact(std::string_view category, std::string_view term) const;
  // lookup_exact, else the first entry of the category (in ascending byte
  // order of the names) whose name contains the lower-cased term or is
  // contained in it. An unknown category finds nothing.
  const GroundingEntry* lookup(std::string_view category, std::string_view term) const;

  // The category names in ascending byte order.
  std::vector<std::string_view> category_names() const;
  std::size_t category_count() const { return categories_.size(); }

 private:
  struct Category {
    // Entries by lower-cased name, in ascending byte order of the names.
    std::vector<std::pair<std::string, GroundingEntry>> entries;
    std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> by_name;
  };

  const Category* find_category(std::string_view name) const;
  static const GroundingEntry* find_exact(const Category& category, std::string_view lowered);

  // Categories in ascending byte order of their names, with an index.
  std::vector<std::pair<std::string, Category>> categories_;
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> category_index_;
};

using GroundingSlot = std::optional<GroundingTable>;

}  // namespace qel
