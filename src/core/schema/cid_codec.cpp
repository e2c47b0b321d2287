#include "core/schema/cid_codec.h"

#include "core/sync/thread_owned.h"

namespace qel {
namespace {

// The binary form in a per-thread buffer, so that writing a record does not
// allocate once per identifier.
struct CidBytes {
  std::vector<uint8_t> bytes;
};

std::span<const uint8_t> binary_form(const Cid& cid) {
  std::vector<uint8_t>& buffer = ThreadOwned<CidBytes>::get().bytes;
  buffer.clear();
  cid.append_bytes(buffer);
  return buffer;
}

}  // namespace

void JsonCodec<Cid>::write(JsonWriter& w, const Cid& v) {
  const std::span<const uint8_t> bytes = binary_form(v);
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

void CborCodec<Cid>::write(CborWriter& w, const Cid& v) { v.write_cbor(w); }

}  // namespace qel
