/*
 * Converts write-ahead lists to and from one JSON array by handing both directions to the shared
 * record-list templates.
 */
#include "core/records/memory/range_window.h"

#include "core/records/memory/record_list_json.h"

namespace qel {

void write_wal_entries_json(const std::vector<WalEntry>& entries, std::string& out) {
  write_record_list_json(entries, out);
}

JsonResult<std::vector<WalEntry>> read_wal_entries_json(std::string_view text) {
  return read_record_list_json<WalEntry>(text);
}

}  // namespace qel
