#include "python/korvane_methods/packet_dict.h"

#include <string_view>

#include "python/binding/to_python.h"
#include "python/korvane_methods/py_values.h"

namespace qel {

Fallible<PyRef> packet_to_dict(const PacketSummary& s) {
  return make_dict({
      {"cid", to_python(std::string_view(s.cid))},
      {"text", to_python(std::string_view(s.text))},
      {"packet_type", to_python(std::string_view(s.packet_type))},
      {"timestamp", to_python(s.timestamp)},
      {"entities", to_python(s.entities)},
      {"tags", to_python(s.tags)},
      {"namespace", to_python(s.namespace_)},
      {"session_id", to_python(s.session_id)},
      {"tier", to_python(std::string_view(s.tier))},
  });
}

Fallible<PyRef> packets_to_list(const std::vector<PacketSummary>& summaries) {
  return make_list(summaries, packet_to_dict);
}

}  // namespace qel
