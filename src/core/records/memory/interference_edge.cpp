/*
 * Gives edge lists their JSON form by passing them to the shared record list functions.
 */
#include "core/records/memory/interference_edge.h"

#include "core/records/memory/record_list_json.h"

namespace qel {

void write_interference_edges_json(const std::vector<InterferenceEdge>& edges,
                                   std::string& out) {
  write_record_list_json(edges, out);
}

// The element type is named explicitly because the text argument cannot supply it.
JsonResult<std::vector<InterferenceEdge>> read_interference_edges_json(
    std::string_view text) {
  return read_record_list_json<InterferenceEdge>(text);
}

}  // namespace qel
