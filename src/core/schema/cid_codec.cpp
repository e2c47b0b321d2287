#include "core/schema/cid_codec.h"

namespace qel {

void JsonCodec<Cid>::write(JsonWriter& w, const Cid& v) {
  std::vector<uint8_t> bytes;
  bytes.reserve(40);
  v.append_bytes(bytes);
  w.begin_array();
  for (uint8_t b : bytes) w.u64(b);
  w.end_array();
}

bool JsonCodec<Cid>::read(JsonReader& r, Cid& v) {
  std::vector<uint8_t> bytes;
  if (!r.read_byte_list(bytes, "a valid CID in bytes")) return false;
  const CidResult cid = Cid::from_bytes(bytes);
  if (!cid) return r.fail("Failed to deserialize CID: " + cid.error());
  v = cid.value();
  return true;
}

void CborCodec<Cid>::write(CborWriter& w, const Cid& v) {
  std::vector<uint8_t> bytes;
  bytes.reserve(40);
  v.append_bytes(bytes);
  w.bytes(bytes);
}

}  // namespace qel
