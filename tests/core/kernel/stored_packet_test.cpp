// The packet table's stored form against the packets it was given: every
// field of a packet and of its planes, set one at a time to a value that
// differs from what MemPacket::create gives, must come back exactly, with
// the identifier the packet was filed under; the shared texts must go with
// the last packet that names them; packed identifiers must unpack exactly.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/cid/cid.h"
#include "core/kernel/packed_cid.h"
#include "core/kernel/packet_table.h"
#include "core/records/memory/record_cid.h"

namespace qel {
namespace {

// Builds a version 1 identifier without hashing anything: the 32 digest bytes count up from fill,
// so 9 gives 9, 10 and so on up to 40. Another fill or codec gives another identifier.
Cid sha256_cid(uint64_t codec, uint8_t fill) {
  Multihash hash;
  hash.code = kHashSha256;
  hash.size = 32;
  for (std::size_t i = 0; i < 32; ++i) hash.digest[i] = static_cast<uint8_t>(fill + i);
  return Cid::new_v1(codec, hash);
}

// The older version 0 form, which takes a bare 32-byte digest and no codec.
Cid v0_cid() {
  std::array<uint8_t, 32> digest{};
  digest[0] = 7;
  return Cid::new_v0(digest);
}

// An identity hash carries the data itself in place of a digest, here the three bytes "abc", so
// its size is 3 and not 32.
Cid identity_cid() {
  Multihash hash;
  hash.code = 0;  // identity
  hash.size = 3;
  hash.digest[0] = 'a';
  hash.digest[1] = 'b';
  hash.digest[2] = 'c';
  return Cid::new_v1(0x55, hash);
}

// The packet each case starts from. Its packet_cid is the default identifier, which stands for a
// packet not yet named in its own index; the tests compare against that value.
MemPacket base_packet() {
  MemPacket p = MemPacket::create(PacketType::Input, JsonValue{{"text", "hello"}}, Cid(),
                                  "subject", "pipeline", Source{SourceKind::User, "user"}, 5);
  p.namespace_ = "ns:a";
  p.index.packet_cid = Cid();
  return p;
}

// One change to the base packet, with a label for failure messages and the form the table is
// expected to store the result in.
struct FieldCase {
  const char* name;
  std::function<void(MemPacket&)> change;
  bool stays_small;  // held in the small form
};

const std::vector<FieldCase>& field_cases() {
  // A new field of the packet needs a row here, or neither the round trip nor the overwrite check
  // covers it. Rows marked true must still fit the small form; one marked false is enough to force
  // the other form. Optional texts have a row for empty as well as for absent or set, since the
  // two must not be confused.
  static const std::vector<FieldCase> cases = {
      {"unchanged", [](MemPacket&) {}, true},
      {"type", [](MemPacket& p) { p.type_ = "other"; }, false},
      {"version", [](MemPacket& p) { p.version = 2; }, false},
      {"content.packet_type", [](MemPacket& p) { p.content.packet_type = PacketType::StateChange; }, true},
      {"content.payload", [](MemPacket& p) { p.content.payload = JsonValue::array({1, "x", nullptr}); }, true},
      {"content.payload null", [](MemPacket& p) { p.content.payload = nullptr; }, true},
      {"content.payload_cid sha256", [](MemPacket& p) { p.content.payload_cid = sha256_cid(0x55, 9); }, true},
      {"content.payload_cid v0", [](MemPacket& p) { p.content.payload_cid = v0_cid(); }, true},
      {"content.payload_cid identity", [](MemPacket& p) { p.content.payload_cid = identity_cid(); }, true},
      {"content.schema_version", [](MemPacket& p) { p.content.schema_version = "2.0"; }, false},
      {"content.encoding", [](MemPacket& p) { p.content.encoding = "cbor"; }, false},
      {"content.entities", [](MemPacket& p) { p.content.entities = {"e1", "e2"}; }, true},
      {"content.tags", [](MemPacket& p) { p.content.tags = {"t"}; }, true},
      {"content.chapter_hint", [](MemPacket& p) { p.content.chapter_hint = "ch"; }, false},
      {"provenance.source.kind", [](MemPacket& p) { p.provenance.source.kind = SourceKind::Untrusted; }, true},
      {"provenance.source.principal_id", [](MemPacket& p) { p.provenance.source.principal_id = ""; }, true},
      {"provenance.trust_tier", [](MemPacket& p) { p.provenance.trust_tier = 200; }, true},
      {"provenance.evidence_refs", [](MemPacket& p) { p.provenance.evidence_refs = {sha256_cid(0x71, 1)}; }, false},
      {"provenance.confidence", [](MemPacket& p) { p.provenance.confidence = 0.25f; }, true},
      {"provenance.epistemic", [](MemPacket& p) { p.provenance.epistemic = EpistemicStatus::Retracted; }, false},
      {"provenance.supersedes", [](MemPacket& p) { p.provenance.supersedes = sha256_cid(0x71, 2); }, false},
      {"provenance.reasoning", [](MemPacket& p) { p.provenance.reasoning = "why"; }, false},
      {"provenance.domain_code", [](MemPacket& p) { p.provenance.domain_code = "d"; }, false},
      {"authority.vakya_id", [](MemPacket& p) { p.authority.vakya_id = "v"; }, false},
      {"authority.actor", [](MemPacket& p) { p.authority.actor = "a"; }, false},
      {"authority.capability_ref", [](MemPacket& p) { p.authority.capability_ref = "c"; }, false},
      {"authority.delegation", [](MemPacket& p) { p.authority.delegation = {DelegationStep{"x", "y", "r", 3}}; }, false},
      {"authority.signature", [](MemPacket& p) { p.authority.signature = "s"; }, false},
      {"authority.policy_ref", [](MemPacket& p) { p.authority.policy_ref = "p"; }, false},
      {"authority.ttl_secs", [](MemPacket& p) { p.authority.ttl_secs = 60; }, false},
      {"index.packet_cid other", [](MemPacket& p) { p.index.packet_cid = sha256_cid(0x71, 3); }, false},
      {"index.block_no", [](MemPacket& p) { p.index.block_no = 0; }, false},
      {"index.prolly_key", [](MemPacket& p) { p.index.prolly_key = {1, 2}; }, false},
      {"index.merkle_proof", [](MemPacket& p) { p.index.merkle_proof = "m"; }, false},
      {"index.ts", [](MemPacket& p) { p.index.ts = -77; }, true},
      {"index.seq_index", [](MemPacket& p) { p.index.seq_index = 4; }, false},
      {"pipeline_id", [](MemPacket& p) { p.pipeline_id = ""; }, true},
      {"subject_id", [](MemPacket& p) { p.subject_id = "someone else"; }, true},
      {"tier", [](MemPacket& p) { p.tier = MemoryTier::Archive; }, true},
      {"scope", [](MemPacket& p) { p.scope = MemoryScope::Procedural; }, true},
      {"session_id", [](MemPacket& p) { p.session_id = "s1"; }, true},
      {"session_id empty", [](MemPacket& p) { p.session_id = ""; }, true},
      {"namespace absent", [](MemPacket& p) { p.namespace_.reset(); }, true},
      {"namespace empty", [](MemPacket& p) { p.namespace_ = ""; }, true},
      {"tool_interaction",
       [](MemPacket& p) { p.tool_interaction = ToolInteraction{"tool", {}, JsonValue(1), {}, {}, {}, {}, {}, {}, false, 0}; },
       false},
      {"state_snapshot", [](MemPacket& p) { p.state_snapshot = StateSnapshot{"r", "t", {}, {}, {}, {}, {}, true, {}}; }, false},
      {"metadata", [](MemPacket& p) { p.metadata["k"] = "v"; }, false},
  };
  return cases;
}

// A packet with every field changed, to be written over.
MemPacket every_field_changed() {
  MemPacket p = base_packet();
  // Rows that touch the same field follow one another and the last one wins: payload_cid ends as
  // the identity form, and session_id and namespace_ end as empty texts.
  for (const FieldCase& c : field_cases()) c.change(p);
  // The rows leave the payload null, so it is given a value again, with a text long enough to need
  // memory of its own.
  p.content.payload = {{"text", "a longer text than the short string buffer holds"}};
  return p;
}

TEST(StoredPacketTest, EveryFieldComesBackExactly) {
  for (const FieldCase& c : field_cases()) {
    // Each case runs with the index holding the default identifier and again with it holding the
    // packet's own key.
    for (const bool names_itself : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (names_itself ? ", index names the packet" : ""));
      MemPacket packet = base_packet();
      c.change(packet);
      // Computed before the packet is given its own name, since an identifier cannot cover itself.
      const KernelResult<Cid> key = compute_cid(packet);
      ASSERT_TRUE(key.ok());
      // The row that sets another packet_cid is left alone, so both of its runs store the same
      // packet.
      const bool renamed = names_itself && packet.index.packet_cid == Cid();
      if (renamed) packet.index.packet_cid = key.value();

      PacketTable table;
      const auto [entry, inserted] = table.insert_or_assign(key.value(), packet);
      ASSERT_TRUE(inserted);
      // Expected to be the same in both runs: an index that names the packet's own key must not
      // push it out of the small form.
      EXPECT_EQ(entry->stored().compact(), c.stays_small);
      const MemPacket back = table.packet_of(*entry);
      EXPECT_EQ(back, packet);
      // Written over another packet, nothing of that one is left.
      MemPacket over = every_field_changed();
      // Unlike packet_of, this fills an existing object, so a field it failed to assign would keep
      // its changed value and show up in the comparison.
      table.packet_into(over, *entry, key.value());
      EXPECT_EQ(over, packet);
      // Identified as the kernel does: without the packet's own identifier.
      MemPacket identified = back;
      // Takes back the renaming above, so that the identifier is computed over the same content as
      // the key.
      if (renamed) identified.index.packet_cid = Cid();
      EXPECT_EQ(compute_cid(identified).value(), key.value());

      // What the kernel reads without unpacking agrees too.
      const std::string* ns = table.namespace_of(*entry);
      // A null pointer means no namespace, while a pointer to an empty text means one that is set
      // but empty.
      EXPECT_EQ(ns ? std::optional<std::string>(*ns) : std::nullopt, packet.namespace_);
      const std::string* session = table.session_of(*entry);
      EXPECT_EQ(session ? std::optional<std::string>(*session) : std::nullopt, packet.session_id);
      EXPECT_EQ(entry->stored().ts(), packet.index.ts);
      EXPECT_EQ(entry->stored().tier(), packet.tier);
    }
  }
}

TEST(StoredPacketTest, TierMovesAndOriginsComeBack) {
  PacketTable table;
  const MemPacket packet = base_packet();
  const Cid key = compute_cid(packet).value();
  PacketTable::Entry* entry = table.insert_or_assign(key, packet).first;
  table.set_origin(*entry, "pid:000001", MemoryTier::Warm);
  // Changes the packet's tier only; the tier in the origin stays Warm, as the checks below show.
  table.set_tier(*entry, MemoryTier::Cold);
  MemPacket expected = packet;
  expected.tier = MemoryTier::Cold;
  EXPECT_EQ(table.packet_of(*entry), expected);
  EXPECT_EQ(table.origin_of(*entry), (PacketOrigin{"pid:000001", MemoryTier::Warm}));
  // An empty writer is a value like any other and must replace the earlier one.
  table.set_origin(*entry, "", MemoryTier::Hot);
  EXPECT_EQ(table.origin_of(*entry), (PacketOrigin{"", MemoryTier::Hot}));
}

// Stores, replacements and removals of packets naming a few shared texts;
// each packet reads back as its latest version, and once every packet is
// gone no text is left in the pool.
TEST(StoredPacketTest, SharedTextsGoWithTheirLastPacket) {
  std::mt19937_64 rng(99);
  PacketTable table;
  // A plain list in order of insertion. The table must walk its packets in that same order: a
  // replaced packet keeps its place and a removed one leaves no gap.
  std::vector<std::pair<Cid, MemPacket>> model;
  const auto find = [&model](const Cid& cid) {
    for (auto it = model.begin(); it != model.end(); ++it)
      if (it->first == cid) return it;
    return model.end();
  };
  for (int step = 0; step < 3000; ++step) {
    // Only 50 different identifiers, so stores often replace a packet and removals often find one.
    const Cid cid = sha256_cid(0x71, static_cast<uint8_t>(rng() % 50));
    if (rng() % 3 != 0) {
      MemPacket p = base_packet();
      p.namespace_ = "ns:" + std::to_string(rng() % 7);
      if (rng() % 2) p.session_id = "s" + std::to_string(rng() % 5);
      // A new text at every step, so a replacement always differs from the version it replaces.
      p.subject_id = "subject " + std::to_string(step);
      const bool inserted = table.insert_or_assign(cid, p).second;
      PacketTable::Entry* entry = table.find(cid);
      // The origin is set when an entry is new and not when its packet is replaced.
      if (inserted) table.set_origin(*entry, "pid:" + std::to_string(rng() % 3), MemoryTier::Hot);
      const auto held = find(cid);
      // The model has not been changed yet at this point, so its lookup tells whether the table
      // should have inserted.
      EXPECT_EQ(inserted, held == model.end());
      if (held == model.end()) model.emplace_back(cid, std::move(p));
      else held->second = std::move(p);
    } else {
      // The identifier may not be in the table; the call must then change nothing, just as the
      // model stays as it is.
      table.erase(cid);
      if (const auto held = find(cid); held != model.end()) model.erase(held);
    }
    if (step % 97 == 0) {
      // Must stop the test on a mismatch, because model[i] below has no bounds check.
      ASSERT_EQ(table.size(), model.size());
      std::size_t i = 0;
      for (const auto& [stored_cid, stored] : table.packets()) {
        EXPECT_EQ(stored_cid, model[i].first);
        EXPECT_EQ(stored, model[i].second);
        ++i;
      }
    }
  }
  // Shows that texts are pooled at all; without this, the zero at the end would prove nothing.
  EXPECT_GT(table.pooled_texts(), 0u);
  for (const auto& [cid, packet] : std::vector(model)) table.erase(cid);
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.pooled_texts(), 0u);
}

TEST(PackedCidTest, UnpacksExactlyAndHashesAsTheIdentifier) {
  Cid big_codec = sha256_cid(0x71, 4);
  // Needs more than 32 bits, so a packed form that shortened the codec would lose it.
  big_codec.codec = uint64_t{1} << 40;
  Cid short_sha = sha256_cid(0x71, 5);
  // The code says SHA-256 but the size is 20 instead of 32, so the size cannot be inferred from
  // the code.
  short_sha.hash.size = 20;
  for (const Cid& cid : {Cid(), sha256_cid(0x71, 1), sha256_cid(0x55, 2), v0_cid(),
                         identity_cid(), big_codec, short_sha}) {
    SCOPED_TRACE(cid.to_string());
    const PackedCid packed(cid);
    EXPECT_EQ(packed.cid(), cid);
    EXPECT_TRUE(packed.same_as(cid));
    // Equal hashes let a plain identifier find an entry that is filed under its packed form.
    EXPECT_EQ(packed.hash(), std::hash<Cid>{}(cid));
    EXPECT_EQ(PackedCid(packed), packed);
    EXPECT_EQ(packed.is_default(), cid == Cid());
  }
  // Forms and fields that differ are told apart.
  EXPECT_FALSE(PackedCid(sha256_cid(0x71, 1)).same_as(sha256_cid(0x55, 1)));
  // The line above differs in the codec alone, with equal digests; here the codec is equal and the
  // digests differ.
  EXPECT_FALSE(PackedCid(sha256_cid(0x71, 1)).same_as(sha256_cid(0x71, 2)));
  EXPECT_FALSE(PackedCid(Cid()).same_as(sha256_cid(0x71, 1)));
  EXPECT_FALSE(PackedCid(v0_cid()) == PackedCid(identity_cid()));
}

}  // namespace
}  // namespace qel
