#include "core/records/memory/record_cid.h"

#include <cstdint>
#include <vector>

#include "core/cid/compute_cid.h"
#include "core/schema/cbor_codec.h"

namespace qel {
namespace {

// Encoding into memory cannot fail for these records (the writer has no
// failure path), so the identifier always follows the bytes.
template <class R>
KernelResult<Cid> cid_of_record(const R& record) {
  std::vector<uint8_t> bytes;
  bytes.reserve(1024);
  to_cbor(record, bytes);
  return cid_of_cbor(bytes);
}

}  // namespace

KernelResult<Cid> compute_cid(const MemPacket& packet) { return cid_of_record(packet); }
KernelResult<Cid> compute_cid(const StateVector& vector) { return cid_of_record(vector); }
KernelResult<Cid> compute_cid(const ExecutionContext& context) {
  return cid_of_record(context);
}
KernelResult<Cid> compute_cid(const InterferenceEdge& edge) { return cid_of_record(edge); }

}  // namespace qel
