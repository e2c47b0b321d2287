/*
 * Converts packet summaries to Python by pairing one fixed set of keys with freshly converted
 * values, and builds the list form by running that conversion on each summary in turn.
 */
#include "python/korvane_methods/packet_dict.h"

#include <string_view>

#include "python/binding/to_python.h"
#include "python/korvane_methods/py_values.h"

namespace qel {

Fallible<PyRef> packet_to_dict(const PacketSummary& s) {
  // Static, so that later calls reuse the same key objects. Keys and values are matched by
  // position alone: a key moved here needs its value moved below.
  static DictKeys<9> keys({"cid", "text", "packet_type", "timestamp", "entities", "tags",
                           "namespace", "session_id", "tier"});
  // The identifier text and the type and tier names are ASCII.
  return make_dict(keys, {
                             ascii_to_python(s.cid),
                             to_python(std::string_view(s.text)),
                             ascii_to_python(s.packet_type),
                             to_python(s.timestamp),
                             to_python(s.entities),
                             to_python(s.tags),
                             to_python(s.namespace_),
                             to_python(s.session_id),
                             ascii_to_python(s.tier),
                         });
}

Fallible<PyRef> packets_to_list(const std::vector<PacketSummary>& summaries) {
  return make_list(summaries, packet_to_dict);
}

}  // namespace qel
