#pragma once
// A code table for claim grounding: categories of named entries, each with a
// code, a description and the code system. A Korvane object holds an
// optional one (GroundingSlot), empty until a table is loaded; a table is
// read-only once loaded.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/facade/facade_result.h"

namespace qel {

// An entry's texts, held by its table (valid while the table lives).
struct GroundingEntry {
  std::string_view code;
  std::string_view desc;    // empty when the document gives none
  std::string_view system;  // "icd10", "cpt" or "unknown"

  bool operator==(const GroundingEntry&) const = default;
};

class GroundingTable {
 public:
  // Files larger than this are refused by from_file.
  static constexpr std::size_t kMaxFileBytes = std::size_t{256} << 20;

  GroundingTable() = default;
  // Moving keeps every entry where it is; a copy would point into the
  // table it was made from.
  GroundingTable(GroundingTable&&) noexcept = default;
  GroundingTable& operator=(GroundingTable&&) noexcept = default;
  GroundingTable(const GroundingTable&) = delete;
  GroundingTable& operator=(const GroundingTable&) = delete;

  // Reads a document whose top level is an object of categories, each an
  // object of entries, each an object with a string "code", "icd10" or
  // "cpt" (the first present decides) and an optional "desc". Categories
  // and entries are checked in ascending byte order of their keys and the
  // first fault is the error (an entry with a blank name, see is_blank, is
  // one); no partial table results. The document is read once, straight
  // into the table's few blocks (no tree of it is built), so loading takes
  // a small multiple of the text's size.
  static FacadeResult<GroundingTable> from_json(std::string_view text);
  // The whole file as UTF-8 text, then from_json; a file that cannot be
  // read, is not UTF-8 or is too large gives "Cannot read file '{}': {}".
  static FacadeResult<GroundingTable> from_file(const std::string& path);

  // The entry whose name equals the lower-cased term (both compared as
  // their comparison_key, final and other sigma alike), in the category named
  // exactly `category`. A blank term (is_blank) finds nothing (here and in
  // lookup).
  const GroundingEntry* lookup_exact(std::string_view category, std::string_view term) const;
  // lookup_exact, else the first entry of the category (in ascending byte
  // order of the names' keys) whose name contains the lower-cased term or is
  // contained in it. An unknown category finds nothing.
  const GroundingEntry* lookup(std::string_view category, std::string_view term) const;

  // The category names in ascending byte order.
  std::vector<std::string_view> category_names() const;
  std::size_t category_count() const { return categories_.size(); }

 private:
  class Builder;

  struct NamedEntry {
    std::string_view name;  // its comparison_key
    GroundingEntry entry;
  };
  struct Category {
    std::string_view name;
    std::size_t first = 0;  // its entries in entries_, by name in ascending byte order
    std::size_t count = 0;
  };

  const Category* find_category(std::string_view name) const;
  const GroundingEntry* find_exact(const Category& category, std::string_view lowered) const;

  std::vector<char> texts_;  // every text the views below show
  std::vector<NamedEntry> entries_;   // category after category
  std::vector<Category> categories_;  // in ascending byte order of their names
};

using GroundingSlot = std::optional<GroundingTable>;

}  // namespace qel
