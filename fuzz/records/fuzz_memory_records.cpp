// Reads arbitrary input as one of the memory and state records, the first
// byte choosing the record type. Whatever is accepted must write, read back
// to an equal record and write the same text again. Records with a CBOR form
// must encode to one well-formed item, the same bytes for the record read
// back; the identified ones must get the same identifier both times, and a
// packet must render its debug text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "cbor_well_formed.h"
#include "core/debug/debug_text.h"
#include "core/records/memory/interference_edge.h"
#include "core/records/memory/mem_packet.h"
#include "core/records/memory/range_window.h"
#include "core/records/memory/record_cid.h"
#include "core/records/memory/scitt_receipt.h"
#include "core/records/memory/session_envelope.h"
#include "core/records/memory/state_vector.h"
#include "core/records/memory/state_vector_entries.h"
#include "core/schema/cbor_codec.h"
#include "record_round_trip.h"

namespace qel::fuzz {
namespace {

// Records kept as one JSON array per stored value.
struct EdgeList {
  using Type = std::vector<InterferenceEdge>;
  static constexpr std::string_view name = "InterferenceEdge list";
  static JsonResult<Type> read(std::string_view text) {
    return read_interference_edges_json(text);
  }
  static std::string write(const Type& edges) {
    std::string out;
    write_interference_edges_json(edges, out);
    return out;
  }
};

struct WalList {
  using Type = std::vector<WalEntry>;
  static constexpr std::string_view name = "WalEntry list";
  static JsonResult<Type> read(std::string_view text) { return read_wal_entries_json(text); }
  static std::string write(const Type& entries) {
    std::string out;
    write_wal_entries_json(entries, out);
    return out;
  }
};

template <class R>
constexpr bool has_cbor_form = requires(CborWriter& w, const R& record) {
  CborCodec<R>::write(w, record);
};

template <class R>
constexpr bool is_identified = requires(const R& record) { compute_cid(record); };

template <class R>
void check_encodings(std::string_view type, const R& first, const R& second) {
  if constexpr (has_cbor_form<R>) {
    std::vector<uint8_t> bytes;
    to_cbor(first, bytes);
    if (!cbor_well_formed(bytes)) fail(type, "CBOR form is not one well-formed item");
    std::vector<uint8_t> again;
    to_cbor(second, again);
    if (again != bytes) fail(type, "CBOR form changed through JSON");
  }
  if constexpr (is_identified<R>) {
    const auto cid = compute_cid(first);
    if (!cid.ok()) fail(type, "identifier not computed", cid.error().to_string());
    const auto cid_again = compute_cid(second);
    if (!cid_again.ok() || cid_again.value() != cid.value())
      fail(type, "identifier changed through JSON");
  }
  if constexpr (std::is_same_v<R, MemPacket>) {
    const std::string text = debug_text(first);
    if (!text.starts_with("MemPacket { ") || !text.ends_with(" }"))
      fail(type, "debug text is not a record rendering", text);
    if (debug_text(second) != text) fail(type, "debug text changed through JSON", text);
  }
}

template <class R>
void exercise(std::string_view input) {
  constexpr std::string_view type = RecordSchema<R>::name;
  const auto read = read_stable<WholeDocument<R>>(type, input);
  if (read) check_encodings(type, read->first, read->second);
}

template <class List>
void exercise_list(std::string_view input) {
  const auto read = read_stable<List>(List::name, input);
  if (!read) return;
  for (std::size_t i = 0; i < read->first.size(); ++i)
    check_encodings(List::name, read->first[i], read->second[i]);
}

// The first input byte picks an entry (modulo the table size); the seed
// corpus is named after these positions, so new entries go at the end.
constexpr std::array<Exercise, 26> kRecords = {
    &exercise<MemPacket>,            // 0
    &exercise<PacketIndex>,          // 1
    &exercise<ContentPlane>,         // 2
    &exercise<Source>,               // 3
    &exercise<ProvenancePlane>,      // 4
    &exercise<DelegationStep>,       // 5
    &exercise<AuthorityPlane>,       // 6
    &exercise<ToolInteraction>,      // 7
    &exercise<TokenUsage>,           // 8
    &exercise<StateSnapshot>,        // 9
    &exercise<SessionEnvelope>,      // 10
    &exercise<CompressionMeta>,      // 11
    &exercise<StateVector>,          // 12
    &exercise<EntityState>,          // 13
    &exercise<Intent>,               // 14
    &exercise<DecisionRecord>,       // 15
    &exercise<ContradictionRecord>,  // 16
    &exercise<Observation>,          // 17
    &exercise<InterferenceEdge>,     // 18
    &exercise<EntityChange>,         // 19
    &exercise<StateDelta>,           // 20
    &exercise_list<EdgeList>,        // 21
    &exercise<RangeWindow>,          // 22
    &exercise<WalEntry>,             // 23
    &exercise_list<WalList>,         // 24
    &exercise<ScittReceipt>,         // 25
};

}  // namespace
}  // namespace qel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return qel::fuzz::run_picked(qel::fuzz::kRecords, data, size);
}
