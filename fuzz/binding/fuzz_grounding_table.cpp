// Loads arbitrary bytes as a grounding table. A loaded table must give every
// entry one of the three system texts and answer lookups of its own
// category names without failing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/binding/grounding_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qel::FacadeResult<qel::GroundingTable> table = qel::GroundingTable::from_json(text);
  if (!table.ok()) return 0;
  // The input's tail doubles as a lookup term.
  const std::string_view term = text.substr(size / 2);
  for (std::string_view category : table.value().category_names()) {
    for (const qel::GroundingEntry* entry :
         {table.value().lookup(category, term), table.value().lookup(category, ""),
          table.value().lookup_exact(category, term)}) {
      if (entry == nullptr) continue;
      if (entry->system != "icd10" && entry->system != "cpt" && entry->system != "unknown")
        std::abort();
    }
  }
  return 0;
}
