#include "core/records/memory/record_cid.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/cid/compute_cid.h"
#include "core/schema/cbor_codec.h"
#include "core/sync/thread_owned.h"

namespace qel {
namespace {

// Each thread encodes into one scratch buffer that keeps its size from call
// to call, so a usual record costs neither an allocation nor the clearing
// of fresh room. A buffer grown past kKeptBuffer by an unusually large
// record is given back afterwards rather than held.
constexpr std::size_t kInitialBuffer = 1024;
constexpr std::size_t kKeptBuffer = 64 * 1024;

// Encoding into memory cannot fail for these records (the writer has no
// failure path), so the identifier always follows the bytes.
struct RecordBytes {
  std::vector<uint8_t> bytes;
};

template <class R>
KernelResult<Cid> cid_of_record(const R& record) {
  std::vector<uint8_t>& scratch = ThreadOwned<RecordBytes>::get().bytes;
  if (scratch.size() < kInitialBuffer) scratch.resize(kInitialBuffer);
  Cid cid;
  {
    CborWriter writer(scratch, CborWriter::Scratch{});
    CborCodec<R>::write(writer, record);
    cid = cid_of_cbor(writer.written_bytes());
  }
  if (scratch.size() > kKeptBuffer) std::vector<uint8_t>().swap(scratch);
  return cid;
}

}  // namespace

KernelResult<Cid> compute_cid(const MemPacket& packet) { return cid_of_record(packet); }
KernelResult<Cid> compute_cid(const StateVector& vector) { return cid_of_record(vector); }
KernelResult<Cid> compute_cid(const ExecutionContext& context) {
  return cid_of_record(context);
}
KernelResult<Cid> compute_cid(const InterferenceEdge& edge) { return cid_of_record(edge); }

}  // namespace qel
