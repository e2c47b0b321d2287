#include "core/cid/cid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/cbor/cbor_writer.h"
#include "core/cbor/hex.h"
#include "core/cid/compute_cid.h"
#include "core/cid/multibase.h"
#include "core/cid/sha256.h"
#include "core/cid/varint.h"

namespace qel {
namespace {

using test::from_hex;
using test::to_hex;

std::vector<uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

std::vector<uint8_t> digest_of(std::string_view s) {
  const auto d = sha256(bytes_of(s));
  return {d.begin(), d.end()};
}

TEST(Cid, DefaultCidInAllForms) {
  const Cid cid;
  EXPECT_EQ(cid.version, 1);
  EXPECT_EQ(cid.codec, 0u);
  EXPECT_EQ(cid.hash.code, 0u);
  EXPECT_EQ(cid.hash.size, 0);
  EXPECT_EQ(to_hex(cid.to_bytes()), "01 00 00 00");
  EXPECT_EQ(cid.to_string(), "baeaaaaa");
  EXPECT_EQ(cid.to_json().dump(), "[1,0,0,0]");
  std::vector<uint8_t> cbor;
  CborWriter(cbor).bytes(cid.to_bytes());
  {
    CborWriter w(cbor);
    cid.write_cbor(w);
  }
  ASSERT_EQ(cbor.size(), 10u);
  cbor.erase(cbor.begin(), cbor.begin() + 5);
  EXPECT_EQ(to_hex(cbor), "44 01 00 00 00");

  EXPECT_EQ(Cid::parse("baeaaaaa").value(), cid);
  EXPECT_EQ(Cid::from_bytes(from_hex("01 00 00 00")).value(), cid);
}

TEST(Cid, ComputedIdentifierForms) {
  const auto cbor = from_hex("a1 64 74 65 78 74 65 68 65 6c 6c 6f");
  const Cid cid = cid_of_cbor(cbor);
  EXPECT_EQ(cid.version, 1);
  EXPECT_EQ(cid.codec, 0x71u);
  EXPECT_EQ(cid.hash.code, 0x12u);
  ASSERT_EQ(cid.hash.size, 32);
  const auto digest = sha256(cbor);
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(),
                         cid.hash.digest.begin()));

  const auto bin = cid.to_bytes();
  ASSERT_EQ(bin.size(), 36u);
  EXPECT_EQ(to_hex({bin.begin(), bin.begin() + 4}), "01 71 12 20");

  const std::string text = cid.to_string();
  EXPECT_EQ(text.size(), 59u);
  EXPECT_EQ(text.size(), kRecordCidTextSize);
  EXPECT_EQ(text.rfind("bafyrei", 0), 0u);

  const JsonValue json = cid.to_json();
  ASSERT_EQ(json.size(), 36u);
  EXPECT_EQ(json[0], 1);
  EXPECT_EQ(json[1], 113);
  EXPECT_EQ(json[2], 18);
  EXPECT_EQ(json[3], 32);

  std::vector<uint8_t> out;
  {
    CborWriter w(out);
    cid.write_cbor(w);
  }
  ASSERT_EQ(out.size(), 38u);
  EXPECT_EQ(out[0], 0x58);
  EXPECT_EQ(out[1], 0x24);

  EXPECT_EQ(Cid::parse(text).value(), cid);
  EXPECT_EQ(Cid::from_bytes(bin).value(), cid);
  EXPECT_EQ(cid_of_cbor(cbor), cid);
  EXPECT_NE(cid_of_cbor(from_hex("a0")), cid);
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(to_hex(digest_of("")),
            to_hex(from_hex("e3b0c44298fc1c149afbf4c8996fb924"
                            "27ae41e4649b934ca495991b7852b855")));
  EXPECT_EQ(to_hex(digest_of("abc")),
            to_hex(from_hex("ba7816bf8f01cfea414140de5dae2223"
                            "b00361a396177a9cb410ff61f20015ad")));
}

struct BytesCase {
  const char* name;
  std::vector<uint8_t> input;
  const char* error;  // nullptr: reads
};

std::vector<uint8_t> cat(std::vector<uint8_t> a, std::size_t zeros) {
  a.resize(a.size() + zeros, 0);
  return a;
}

TEST(Cid, FromBytesFailuresInCheckOrder) {
  const char* kFill = "failed to fill whole buffer";
  const char* kVarint = "Failed to decode unsigned varint format";
  const char* kVersion = "Unrecognized CID version";
  const char* kV0 = "CIDv0 cannot be specified in CIDv1 format";
  const char* kMh = "Failed to parse multihash";
  const BytesCase cases[] = {
      {"empty", {}, kFill},
      {"version only", {1}, kFill},
      {"bad version without codec", {2}, kFill},
      {"version cut inside its varint", {0x81}, kFill},
      {"codec cut inside its varint", {1, 0xf1}, kFill},
      {"version 2", {2, 0}, kVersion},
      {"version 0x12 with another codec", {0x12, 0x21}, kVersion},
      {"version 0 in v1 layout", {0, 0x71}, kV0},
      {"version not minimal", {0x81, 0x00, 0x00}, kVarint},
      {"codec not minimal", {1, 0x80, 0x00}, kVarint},
      {"varint over ten bytes",
       {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01},
       kVarint},
      {"tenth byte beyond 64 bits",
       {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02, 0},
       kVarint},
      {"largest version, 2^64-1",
       {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01, 0},
       kVersion},
      {"v0 digest cut short", cat({0x12, 0x20}, 31), kFill},
      {"no multihash", {1, 0x71}, kMh},
      {"multihash without length", {1, 0x71, 0x12}, kMh},
      {"multihash code not minimal", {1, 0x71, 0x92, 0x00, 0x00}, kMh},
      {"digest cut short", cat({1, 0x71, 0x12, 0x20}, 31), kMh},
      {"digest longer than 64", cat({1, 0x71, 0x12, 0x41}, 65), kMh},
      {"digest of 64", cat({1, 0x71, 0x13, 0x40}, 64), nullptr},
      {"trailing bytes ignored", {1, 0, 0, 0, 0xff, 0xff}, nullptr},
      {"v0", cat({0x12, 0x20}, 32), nullptr},
      {"text form read as raw bytes", bytes_of("baeaaaaa"), kVersion},
  };
  for (const auto& c : cases) {
    const auto result = Cid::from_bytes(c.input);
    if (c.error) {
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
    } else {
      ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
      EXPECT_TRUE(result.error().empty());
    }
  }
}

TEST(Cid, VersionZero) {
  const auto digest = digest_of("hello");
  EXPECT_EQ(Cid::from_bytes(from_hex("12 20")).error(),
            "failed to fill whole buffer");

  std::vector<uint8_t> bin = from_hex("12 20");
  bin.insert(bin.end(), digest.begin(), digest.end());
  const auto v0 = Cid::from_bytes(bin);
  ASSERT_TRUE(v0.ok());
  EXPECT_EQ(v0->version, 0);
  EXPECT_EQ(v0->codec, 0x70u);
  EXPECT_EQ(v0->hash.code, 0x12u);
  EXPECT_EQ(v0->hash.size, 32);
  EXPECT_EQ(v0->to_bytes(), bin);

  const std::string text = v0->to_string();
  ASSERT_EQ(text.size(), 46u);
  EXPECT_EQ(text.substr(0, 2), "Qm");
  EXPECT_EQ(Cid::parse(text).value(), *v0);
  EXPECT_EQ(Cid::parse("/ipfs/" + text).value(), *v0);
  // The same bytes behind a multibase prefix read the same.
  EXPECT_EQ(Cid::parse("z" + text).value(), *v0);
  // A Qm text of another length is multibase, where Q names no base.
  EXPECT_EQ(Cid::parse(text + "1").error(), "Failed to parse multihash");
}

struct ParseCase {
  std::string text;
  const char* error;  // nullptr: reads as the default CID
};

TEST(Cid, ParseBasesAndFailures) {
  const char* kShort = "Input too short";
  const char* kMh = "Failed to parse multihash";
  const ParseCase cases[] = {
      {"baeaaaaa", nullptr},
      {"BAEAAAAA", nullptr},
      {"f01000000", nullptr},
      {"F01000000", nullptr},
      {"mAQAAAA", nullptr},
      {"uAQAAAA", nullptr},
      {"z" + base58btc_encode(from_hex("01 00 00 00")), nullptr},
      {"/ipfs/baeaaaaa", nullptr},
      {"https://gw.example/ipfs/baeaaaaa", nullptr},
      {"/ipfs/baeaaaaa/ipfs/x", kMh},
      {"", kShort},
      {"b", kShort},
      {"x/ipfs/b", kShort},
      {"xaeaaaaa", kMh},
      {"Maeaaaaa", kMh},
      {"bAEAAAAA", kMh},           // wrong case for 'b'
      {"baeaaaaa=", kMh},          // padding
      {"baaa8aaaaaaaaaaaa", kMh},  // '8' inside a whole 8-digit group
      {"baaaaaaaaaaaaaaA", kMh},   // upper case in the digits after the groups
      {"baeaaaa", kMh},            // 7 base32 digits: leftover bits not zero
      {"baeaaaaaaa", kMh},         // length no byte sequence encodes to
      {"f0100000", kMh},           // odd hex length
      {"f0A000000", kMh},          // upper-case digit in lower-case hex
      {"mAQAAAA==", kMh},          // padding
      {"mAQAAAB", kMh},            // non-zero trailing bits
      {"u+QAAAA", kMh},            // standard alphabet in url-safe base
      {"z0OIl", kMh},              // not in the Bitcoin alphabet
      {"b" + std::string(4096, 'a'), kMh},  // over the size bound
      {"ba", kMh},
      {"baa", "failed to fill whole buffer"},    // [0]
      {"bai", "failed to fill whole buffer"},    // [2]
      {"baiaa", "Unrecognized CID version"},     // [2, 0]
      {"baaaa", "CIDv0 cannot be specified in CIDv1 format"},  // [0, 0]
  };
  for (const auto& c : cases) {
    const auto result = Cid::parse(c.text);
    if (c.error) {
      ASSERT_FALSE(result.ok()) << c.text.substr(0, 40);
      EXPECT_EQ(result.error(), c.error) << c.text.substr(0, 40);
    } else {
      ASSERT_TRUE(result.ok()) << c.text << ": " << result.error();
      EXPECT_EQ(result.value(), Cid()) << c.text;
    }
  }
}

TEST(Cid, ParseRefusesTextsOverTheBoundBeforeDecoding) {
  // The default CID padded with zero digits: 4095 base32 digits leave 3
  // zero bits over, 4096 digits none, so both lengths decode.
  std::string text = Cid().to_string();
  text.resize(kMaxCidTextSize, 'a');
  const auto at_bound = Cid::parse(text);
  ASSERT_TRUE(at_bound.ok()) << at_bound.error();
  EXPECT_EQ(at_bound.value(), Cid());

  text.push_back('a');
  EXPECT_EQ(Cid::parse(text).error(), "Failed to parse multihash");
  // The bound applies to what follows "/ipfs/".
  EXPECT_TRUE(Cid::parse("/ipfs/" + text.substr(0, kMaxCidTextSize)).ok());
}

TEST(Cid, RoundTripsThroughBytesAndText) {
  const auto d32 = digest_of("x");
  std::vector<Cid> cids = {
      Cid(),
      Cid::new_v1(0x71, Multihash::wrap(0x12, d32)),
      Cid::new_v1(0x55, Multihash::wrap(0x00, from_hex("01 02 03"))),
      Cid::new_v1(0xffffffffffffffffULL,
                  Multihash::wrap(0x1fffff, std::vector<uint8_t>(64, 0xee))),
      Cid::new_v0(std::span<const uint8_t, 32>(d32.data(), 32)),
  };
  for (const Cid& cid : cids) {
    const auto text = cid.to_string();
    EXPECT_EQ(Cid::parse(text).value(), cid) << text;
    EXPECT_EQ(Cid::from_bytes(cid.to_bytes()).value(), cid) << text;
  }
}

TEST(Cid, EqualityAndHashingCoverEveryField) {
  const auto d = digest_of("a");
  const Cid base = Cid::new_v1(0x71, Multihash::wrap(0x12, d));
  Cid other_codec = base;
  other_codec.codec = 0x70;
  Cid other_code = base;
  other_code.hash.code = 0x13;
  Cid other_digest = base;
  other_digest.hash.digest[31] ^= 1;
  Cid shorter = base;
  shorter.hash.size = 31;
  Cid stale_tail = Cid();  // bytes beyond the digest length do not count
  stale_tail.hash.digest[5] = 9;

  EXPECT_EQ(stale_tail, Cid());
  EXPECT_EQ(std::hash<Cid>{}(stale_tail), std::hash<Cid>{}(Cid()));
  std::unordered_set<Cid> set = {base, other_codec, other_code, other_digest,
                                 shorter, Cid()};
  EXPECT_EQ(set.size(), 6u);
  EXPECT_EQ(set.count(Cid::new_v1(0x71, Multihash::wrap(0x12, d))), 1u);
  EXPECT_EQ(set.count(stale_tail), 1u);
}

TEST(Varint, ShortestFormRoundTrip) {
  struct Case {
    uint64_t value;
    const char* hex;
  };
  const Case cases[] = {
      {0, "00"},
      {1, "01"},
      {127, "7f"},
      {128, "80 01"},
      {300, "ac 02"},
      {16384, "80 80 01"},
      {0xffffffffffffffffULL, "ff ff ff ff ff ff ff ff ff 01"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    write_varint(out, c.value);
    EXPECT_EQ(to_hex(out), c.hex);
    std::span<const uint8_t> in(out);
    uint64_t value = 0;
    ASSERT_EQ(read_varint(in, value), VarintStatus::Ok);
    EXPECT_EQ(value, c.value);
    EXPECT_TRUE(in.empty());
  }
}

TEST(Multibase, KnownVectors) {
  EXPECT_EQ(base32_lower_encode(bytes_of("")), "");
  EXPECT_EQ(base32_lower_encode(bytes_of("f")), "my");
  EXPECT_EQ(base32_lower_encode(bytes_of("foobar")), "mzxw6ytboi");
  EXPECT_EQ(base58btc_encode(bytes_of("hello world")), "StV1DL6CwTryKyV");
  EXPECT_EQ(base58btc_encode(from_hex("00 00 01")), "112");
  EXPECT_EQ(to_hex(*base58btc_decode("112")), "00 00 01");
  EXPECT_EQ(to_hex(*multibase_decode("bmzxw6ytboi")),
            to_hex(bytes_of("foobar")));
  EXPECT_EQ(to_hex(*multibase_decode("BMZXW6YTBOI")),
            to_hex(bytes_of("foobar")));
  EXPECT_EQ(to_hex(*multibase_decode("mZm9vYmFy")), to_hex(bytes_of("foobar")));
  EXPECT_EQ(to_hex(*multibase_decode("u-_8")), "fb ff");
  EXPECT_EQ(to_hex(*multibase_decode("m+/8")), "fb ff");
  EXPECT_EQ(to_hex(*multibase_decode("f666f6f")), to_hex(bytes_of("foo")));
  EXPECT_EQ(to_hex(*multibase_decode("zStV1DL6CwTryKyV")),
            to_hex(bytes_of("hello world")));
  EXPECT_FALSE(multibase_decode(""));
}

// The block encoders against the strict decoders, at every length around
// their group sizes (5 bytes for base32, 3-byte steps and 5-digit limbs for
// base58) and with leading zero bytes, which base58 writes as '1's.
TEST(Multibase, EncodersRoundTripAtEveryLength) {
  uint32_t state = 12345;
  auto next_byte = [&] {
    state = state * 1103515245u + 12345u;
    return static_cast<uint8_t>(state >> 16);
  };
  for (std::size_t zeros : {0u, 1u, 3u}) {
    for (std::size_t size = 0; size <= 140; ++size) {
      std::vector<uint8_t> data(std::min(zeros, size), 0);
      while (data.size() < size) data.push_back(next_byte());
      const std::string b32 = base32_lower_encode(data);
      EXPECT_EQ(b32.size(), base32_encoded_size(size));
      EXPECT_EQ(to_hex(*multibase_decode("b" + b32)), to_hex(data)) << b32;
      const std::string b58 = base58btc_encode(data);
      EXPECT_EQ(to_hex(*base58btc_decode(b58)), to_hex(data)) << b58;
    }
  }
  // All-zero and all-0xff inputs: no digits beyond the '1's; a carry into
  // every limb.
  EXPECT_EQ(base58btc_encode(std::vector<uint8_t>(4, 0)), "1111");
  const std::vector<uint8_t> ones(200, 0xff);
  EXPECT_EQ(to_hex(*base58btc_decode(base58btc_encode(ones))), to_hex(ones));
}

// A symbol outside the alphabet fails the decoding wherever it stands: in a
// whole group of eight base32 digits or after the last group, in a block of
// 32 digits or in the digits after the last block. The foreign symbols
// include the neighbours of both ranges of the alphabet.
TEST(Multibase, Base32RefusesAForeignSymbolAtEveryPosition) {
  // 37 digits: 4 whole groups and 5 more; 58: an identifier's length; 64:
  // two whole blocks.
  for (std::size_t size : {23u, 36u, 40u}) {
    const std::vector<uint8_t> data(size, 0xa5);
    const std::string digits = base32_lower_encode(data);
    ASSERT_EQ(to_hex(*multibase_decode("b" + digits)), to_hex(data));
    for (std::size_t at = 0; at < digits.size(); ++at) {
      for (char foreign : {'8', '1', '`', '{', 'A', '=', '\xff'}) {
        std::string text = "b" + digits;
        text[1 + at] = foreign;
        EXPECT_FALSE(multibase_decode(text))
            << digits.size() << " digits, position " << at << " symbol " << foreign;
      }
    }
  }
}

// Base32 texts of every length up to past three blocks of 32 digits: n
// digits hold n * 5 / 8 bytes, and the bits left over decide the rest. A
// length whose leftover bits would fill a digit is refused, and so is a
// text whose leftover bits are not zero; with none left over, the last
// digit's lowest bit is the last byte's.
TEST(Multibase, Base32LeftoverBitsAtEveryLength) {
  for (std::size_t n = 1; n <= 100; ++n) {
    SCOPED_TRACE(std::to_string(n) + " digits");
    const std::size_t left_over = n * 5 % 8;
    std::string text = "b" + std::string(n, 'a');
    const auto zeros = multibase_decode(text);
    if (left_over >= 5) {
      EXPECT_FALSE(zeros);
      continue;
    }
    ASSERT_TRUE(zeros);
    EXPECT_EQ(to_hex(*zeros), to_hex(std::vector<uint8_t>(n * 5 / 8, 0)));
    text.back() = 'b';  // the value 1
    const auto one = multibase_decode(text);
    if (left_over > 0) {
      EXPECT_FALSE(one);
    } else {
      ASSERT_TRUE(one);
      std::vector<uint8_t> expected(n * 5 / 8, 0);
      expected.back() = 1;
      EXPECT_EQ(to_hex(*one), to_hex(expected));
    }
  }
}

TEST(Cid, LongestTextFitsItsBound) {
  Cid widest = Cid::new_v1(0xffffffffffffffffULL,
                           Multihash::wrap(0xffffffffffffffffULL, std::vector<uint8_t>(64, 0xff)));
  widest.version = 0xff;  // not a valid version, but its varint takes two bytes
  const std::string text = widest.to_string();
  EXPECT_LE(text.size(), Cid::kMaxTextSize);
  EXPECT_EQ(text.substr(0, 4), "b74a");  // ff 01: the two-byte version varint
  widest.version = 1;
  EXPECT_EQ(Cid::parse(widest.to_string()).value(), widest);
}

}  // namespace
}  // namespace qel
