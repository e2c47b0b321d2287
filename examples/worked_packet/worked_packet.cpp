// Builds the sample memory packet (user input "hello" from user u1 in
// pipeline p1 at 1700000000000 ms), then prints the length of its CBOR form
// and its content identifier:
//
//   cbor bytes: 583
//   cid: bafyreic27azz5qnt2aytg2txzk7kqxfgtcfluuvhcqdb4pkslklw4kffxe
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/records/memory/mem_packet.h"
#include "core/records/memory/record_cid.h"
#include "core/schema/cbor_codec.h"

int main() {
  using namespace qel;
  const MemPacket packet =
      MemPacket::create(PacketType::Input, JsonValue{{"text", "hello"}}, Cid{}, "u1", "p1",
                        Source{SourceKind::User, "u1"}, 1700000000000);

  std::vector<uint8_t> cbor;
  to_cbor(packet, cbor);
  std::printf("cbor bytes: %zu\n", cbor.size());

  const KernelResult<Cid> cid = compute_cid(packet);
  if (!cid) {
    std::fprintf(stderr, "%s\n", cid.error().to_string().c_str());
    return 1;
  }
  std::printf("cid: %s\n", cid->to_string().c_str());
  return 0;
}
