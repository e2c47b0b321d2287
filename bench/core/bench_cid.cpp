// Identifier computation of the worked memory packet (user input "hello"
// from u1 in pipeline p1): compute_cid, which encodes the packet's CBOR form
// and hashes it, beside SHA-256 alone over the same bytes and the encoding
// alone. The ratio of the identifier to the bare hash is printed after the
// run; the goal is to stay within 1.5x of the hash.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/cid/cid.h"
#include "core/cid/sha256.h"
#include "core/records/memory/mem_packet.h"
#include "core/records/memory/record_cid.h"
#include "core/schema/cbor_codec.h"
#include "ratio_reporter.h"

namespace {

using qel::MemPacket;

constexpr std::size_t kWorkedPacketSize = 583;

const MemPacket& worked_packet() {
  static const MemPacket packet = MemPacket::create(
      qel::PacketType::Input, qel::JsonValue{{"text", "hello"}}, qel::Cid{}, "u1", "p1",
      qel::Source{qel::SourceKind::User, "u1"}, 1700000000000);
  return packet;
}

const std::vector<uint8_t>& packet_bytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> out;
    qel::to_cbor(worked_packet(), out);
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

void BM_ToCborAlone(benchmark::State& state) {
  const MemPacket& packet = worked_packet();
  std::vector<uint8_t> buffer;
  buffer.reserve(1024);
  for (auto _ : state) {
    buffer.clear();
    qel::to_cbor(packet, buffer);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK(BM_ToCborAlone);

void BM_ComputeCid(benchmark::State& state) {
  const MemPacket& packet = worked_packet();
  for (auto _ : state) {
    auto cid = qel::compute_cid(packet);
    benchmark::DoNotOptimize(cid);
  }
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * packet_bytes().size()));
}
BENCHMARK(BM_ComputeCid);

}  // namespace

int main(int argc, char** argv) {
  const auto cid = qel::compute_cid(worked_packet());
  if (!cid.ok()) {
    std::fprintf(stderr, "%s\n", cid.error().to_string().c_str());
    return 1;
  }
  std::printf("worked packet: %zu CBOR bytes (expected %zu), cid %s\n", packet_bytes().size(),
              kWorkedPacketSize, cid->to_string().c_str());
  return qel::run_with_ratios(
      argc, argv,
      {{"to_cbor / hash alone", "BM_ToCborAlone", "BM_Sha256Alone", 0.0},
       {"compute_cid / hash alone", "BM_ComputeCid", "BM_Sha256Alone", 1.5}});
}
