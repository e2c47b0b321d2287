// Identifier computation of a memory-packet-sized record: CBOR encoding plus
// SHA-256, beside SHA-256 alone over the same bytes. The ratio between the
// two is printed after the run; the goal is to stay within 1.5x of the hash.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/cbor/cbor_writer.h"
#include "core/cid/cid.h"
#include "core/cid/compute_cid.h"
#include "core/cid/sha256.h"

namespace {

using qel::CborWriter;

constexpr std::size_t kPacketSize = 583;

// A stand-in with the shape of a freshly made memory packet: the same
// planes, keys and value kinds, field by field as a record encoder writes
// them. `note` pads the encoding to the size of the reference packet.
struct PacketLike {
  qel::JsonValue payload = {{"text", "hello"}};
  qel::Cid cid;  // the default CID, as while a packet is hashed
  std::string subject = "u1";
  std::string pipeline = "p1";
  int64_t ts = 1700000000000;
  std::string note;
};

void encode(const PacketLike& p, std::vector<uint8_t>& out) {
  CborWriter w(out);
  w.map_header(15);
  w.text("type");
  w.text("mem_packet");
  w.text("version");
  w.unsigned_int(1);

  w.text("content");
  w.map_header(8);
  w.text("packet_type");
  w.text("input");
  w.text("payload");
  w.json(p.payload);
  w.text("payload_cid");
  p.cid.write_cbor(w);
  w.text("schema_version");
  w.text("1.0");
  w.text("encoding");
  w.text("json");
  w.text("entities");
  w.array_header(0);
  w.text("tags");
  w.array_header(0);
  w.text("chapter_hint");
  w.null();

  w.text("provenance");
  w.map_header(8);
  w.text("source");
  w.map_header(2);
  w.text("kind");
  w.text("user");
  w.text("principal_id");
  w.text(p.subject);
  w.text("trust_tier");
  w.unsigned_int(0);
  w.text("evidence_refs");
  w.array_header(0);
  w.text("confidence");
  w.null();
  w.text("epistemic");
  w.text("observed");
  w.text("supersedes");
  w.null();
  w.text("reasoning");
  w.null();
  w.text("domain_code");
  w.null();

  w.text("authority");
  w.map_header(7);
  for (const char* key : {"vakya_id", "actor", "capability_ref", "delegation",
                          "signature", "policy_ref", "ttl_secs"}) {
    w.text(key);
    w.null();
  }

  w.text("index");
  w.map_header(6);
  w.text("packet_cid");
  p.cid.write_cbor(w);
  w.text("block_no");
  w.signed_int(-1);
  w.text("prolly_key");
  w.array_header(0);
  w.text("merkle_proof");
  w.null();
  w.text("ts");
  w.signed_int(p.ts);
  w.text("seq_index");
  w.unsigned_int(0);

  w.text("pipeline_id");
  w.text(p.pipeline);
  w.text("subject_id");
  w.text(p.subject);
  w.text("tier");
  w.text("hot");
  w.text("scope");
  w.text("working");
  w.text("session_id");
  w.null();
  w.text("namespace");
  w.text(p.note);
  w.text("tool_interaction");
  w.null();
  w.text("state_snapshot");
  w.null();
  w.text("metadata");
  w.map_header(0);
}

PacketLike make_packet() {
  PacketLike p;
  std::vector<uint8_t> probe;
  encode(p, probe);
  // Grow the padding text until the encoding has the reference size (its
  // header widens once the text passes 23 bytes, hence the loop).
  while (probe.size() < kPacketSize) {
    p.note.push_back('n');
    probe.clear();
    encode(p, probe);
  }
  return p;
}

const PacketLike& packet() {
  static const PacketLike p = make_packet();
  return p;
}

const std::vector<uint8_t>& packet_bytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> out;
    encode(packet(), out);
    return out;
  }();
  return bytes;
}

void BM_Sha256Alone(benchmark::State& state) {
  const auto& bytes = packet_bytes();
  for (auto _ : state) {
    auto digest = qel::sha256(bytes);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Sha256Alone);

void BM_EncodeAndHash(benchmark::State& state) {
  const PacketLike& p = packet();
  std::vector<uint8_t> buffer;
  buffer.reserve(1024);
  for (auto _ : state) {
    buffer.clear();
    encode(p, buffer);
    qel::Cid cid = qel::cid_of_cbor(buffer);
    benchmark::DoNotOptimize(cid);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK(BM_EncodeAndHash);

// Keeps the per-iteration time of each benchmark for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.iterations > 0)
        ns_per_iter_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
  }
  double time_of(const std::string& name) const {
    auto it = ns_per_iter_.find(name);
    return it == ns_per_iter_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> ns_per_iter_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("packet encoding: %zu bytes\n", packet_bytes().size());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double hash = reporter.time_of("BM_Sha256Alone");
  const double total = reporter.time_of("BM_EncodeAndHash");
  if (hash > 0 && total > 0) {
    std::printf("encode+hash / hash alone: %.2fx (goal: within 1.50x)\n",
                total / hash);
  }
  benchmark::Shutdown();
  return 0;
}
