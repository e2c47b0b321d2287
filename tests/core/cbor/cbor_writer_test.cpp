/*
 * Pins the exact bytes CborWriter produces for integers, lengths, floats, strings, JSON values and
 * whole records, and how it treats the buffer it is given. Most tests pass a small write callback
 * to a helper that runs it on a fresh buffer and compares the result as lowercase, space-separated
 * hex. An appending writer has to be finished or destroyed before its vector is read, while a
 * scratch writer's output is read through written_bytes() instead. The later tests vary string
 * length, starting offset and spare capacity, so that the buffer's growth is exercised along with
 * the encoding.
 */
#include "core/cbor/cbor_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "core/cbor/hex.h"
#include "core/cid/cid.h"

namespace qel {
namespace {

using test::from_hex;
using test::to_hex;

// Copies the span into a vector because to_hex takes a vector.
std::string hex_of(std::span<const uint8_t> bytes) {
  return to_hex(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

std::string encode(const std::function<void(CborWriter&)>& write) {
  std::vector<uint8_t> out;
  {
    // The inner scope destroys the writer before `out` is read, which leaves the vector holding
    // exactly the written bytes without a call to finish().
    CborWriter w(out);
    write(w);
  }
  return to_hex(out);
}

struct IntCase {
  int64_t value;
  const char* hex;
};

TEST(CborWriter, SignedIntegersUseTheShortestHead) {
  // The rows sit on both sides of each change of head width: 23 fits in the initial byte (17), 24
  // needs one more byte (18 18), and 256 needs two. A negative n is stored as -1 - n under the
  // next major type, so -257 becomes 256 and reads 39 01 00, and the minimum int64 becomes the
  // maximum without overflowing.
  const IntCase cases[] = {
      {0, "00"},
      {23, "17"},
      {24, "18 18"},
      {255, "18 ff"},
      {256, "19 01 00"},
      {65535, "19 ff ff"},
      {65536, "1a 00 01 00 00"},
      {4294967295, "1a ff ff ff ff"},
      {4294967296, "1b 00 00 00 01 00 00 00 00"},
      {1700000000000, "1b 00 00 01 8b cf e5 68 00"},
      {-1, "20"},
      {-24, "37"},
      {-25, "38 18"},
      {-256, "38 ff"},
      {-257, "39 01 00"},
      {std::numeric_limits<int64_t>::max(), "1b 7f ff ff ff ff ff ff ff"},
      {std::numeric_limits<int64_t>::min(), "3b 7f ff ff ff ff ff ff ff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode([&](CborWriter& w) { w.signed_int(c.value); }), c.hex)
        << c.value;
  }
}

TEST(CborWriter, UnsignedIntegersAndLengthsShareTheHeadRule) {
  EXPECT_EQ(encode([](CborWriter& w) {
              w.unsigned_int(std::numeric_limits<uint64_t>::max());
            }),
            "1b ff ff ff ff ff ff ff ff");
  struct LenCase {
    uint64_t n;
    const char* array_hex;
    const char* map_hex;
  };
  // Only the top three bits differ between the two columns: 0x80 for arrays and 0xa0 for maps,
  // combined with the same length. 70000 is 0x11170, too large for two bytes, so both heads carry
  // it in four.
  const LenCase cases[] = {
      {0, "80", "a0"},
      {15, "8f", "af"},
      {24, "98 18", "b8 18"},
      {70000, "9a 00 01 11 70", "ba 00 01 11 70"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode([&](CborWriter& w) { w.array_header(c.n); }),
              c.array_hex);
    EXPECT_EQ(encode([&](CborWriter& w) { w.map_header(c.n); }), c.map_hex);
  }
}

struct FloatCase {
  const char* name;
  double value;
  const char* hex;
};

// Makes doubles from their exact bits, for the NaN payloads and the smallest subnormal, where the
// bit pattern is what the row is about.
double from_bits(uint64_t bits) { return std::bit_cast<double>(bits); }

TEST(CborWriter, FloatsTakeTheNarrowestExactWidth) {
  const double inf = std::numeric_limits<double>::infinity();
  // A narrower width is right only if widening it again gives back every bit. 2^-24 is the last
  // bit a half can hold, so 2^-25 moves to single. The same goes for NaN payloads: single keeps
  // the top 23 of a double's 52 fraction bits, so a payload in bit 29 becomes the lowest bit of 7f
  // c0 00 01, while one in bit 0 has to stay double.
  const FloatCase cases[] = {
      {"0.5", 0.5, "f9 38 00"},
      {"1.0", 1.0, "f9 3c 00"},
      {"65504 (largest half)", 65504.0, "f9 7b ff"},
      {"100000", 100000.0, "fa 47 c3 50 00"},
      {"0.1", 0.1, "fb 3f b9 99 99 99 99 99 9a"},
      {"0.9 as float32", static_cast<double>(0.9f), "fa 3f 66 66 66"},
      {"0.0", 0.0, "f9 00 00"},
      {"-0.0", -0.0, "f9 80 00"},
      {"+inf", inf, "f9 7c 00"},
      {"-inf", -inf, "f9 fc 00"},
      {"quiet NaN", std::numeric_limits<double>::quiet_NaN(), "f9 7e 00"},
      {"-1.5", -1.5, "f9 be 00"},
      {"smallest half subnormal", std::ldexp(1.0, -24), "f9 00 01"},
      {"largest half subnormal", std::ldexp(1023.0, -24), "f9 03 ff"},
      {"smallest half normal", std::ldexp(1.0, -14), "f9 04 00"},
      {"half subnormal with a fraction bit too many", std::ldexp(1.0, -25),
       "fa 33 00 00 00"},
      {"65520 overflows half", 65520.0, "fa 47 7f f0 00"},
      {"smallest single subnormal", std::ldexp(1.0, -149), "fa 00 00 00 01"},
      {"below single range", std::ldexp(1.0, -150),
       "fb 36 90 00 00 00 00 00 00"},
      {"largest single", static_cast<double>(std::numeric_limits<float>::max()),
       "fa 7f 7f ff ff"},
      {"above single range", 1e300, "fb 7e 37 e4 3c 88 00 75 9c"},
      {"double subnormal", from_bits(1), "fb 00 00 00 00 00 00 00 01"},
      {"NaN payload fits single", from_bits(0x7ff8000020000000),
       "fa 7f c0 00 01"},
      {"NaN payload fits half", from_bits(0xfffc000000000000), "f9 ff 00"},
      {"signalling NaN stays double", from_bits(0x7ff0000000000001),
       "fb 7f f0 00 00 00 00 00 01"},
  };
  for (const auto& c : cases) {
    // The row's name labels a failure because several values are NaN and would print alike.
    EXPECT_EQ(encode([&](CborWriter& w) { w.float64(c.value); }), c.hex)
        << c.name;
  }
  // A float that is already single is still narrowed when half is exact, as for 0.5, and stays at
  // four bytes when it is not, as for 0.9.
  EXPECT_EQ(encode([](CborWriter& w) { w.float32(0.5f); }), "f9 38 00");
  EXPECT_EQ(encode([](CborWriter& w) { w.float32(0.9f); }), "fa 3f 66 66 66");
}

TEST(CborWriter, SimpleValuesStringsAndBytes) {
  EXPECT_EQ(encode([](CborWriter& w) { w.boolean(false); }), "f4");
  EXPECT_EQ(encode([](CborWriter& w) { w.boolean(true); }), "f5");
  EXPECT_EQ(encode([](CborWriter& w) { w.null(); }), "f6");
  EXPECT_EQ(encode([](CborWriter& w) { w.text(""); }), "60");
  // The length counts UTF-8 bytes, not characters: this one character takes two, hence 62.
  EXPECT_EQ(encode([](CborWriter& w) { w.text("\xc3\xa9"); }), "62 c3 a9");
  EXPECT_EQ(encode([](CborWriter& w) { w.text("type"); }),
            "64 74 79 70 65");
  // Eight hex characters cover three bytes: the two-byte head for length 24 and the first letter.
  EXPECT_EQ(encode([](CborWriter& w) { w.text(std::string(24, 'a')); })
                .substr(0, 8),
            "78 18 61");
  const uint8_t default_cid[] = {1, 0, 0, 0};
  EXPECT_EQ(encode([&](CborWriter& w) { w.bytes(default_cid); }),
            "44 01 00 00 00");
  EXPECT_EQ(encode([](CborWriter& w) { w.bytes({}); }), "40");
}

TEST(CborWriter, JsonKeepsNumberKindsAndKeyByteOrder) {
  struct JsonCase {
    const char* json_text;
    const char* hex;
  };
  // The number's spelling decides its kind: 1 is an integer and 1.0 a float, even though they are
  // equal. Object keys come out in byte order at every depth, whatever order the text had, so "B"
  // (42) precedes "a" (61) and "b" (62).
  const JsonCase cases[] = {
      {"1", "01"},
      {"1.0", "f9 3c 00"},
      {"-1", "20"},
      {"18446744073709551615", "1b ff ff ff ff ff ff ff ff"},
      {"-9223372036854775808", "3b 7f ff ff ff ff ff ff ff"},
      {"1e300", "fb 7e 37 e4 3c 88 00 75 9c"},
      {"null", "f6"},
      {"true", "f5"},
      {"false", "f4"},
      {"\"hi\"", "62 68 69"},
      {"[]", "80"},
      {"{}", "a0"},
      {"[1,[2.5,null],\"x\"]", "83 01 82 f9 41 00 f6 61 78"},
      {R"({"b":1,"a":2,"B":3})", "a3 61 42 03 61 61 02 61 62 01"},
      {R"({"text":"hello"})", "a1 64 74 65 78 74 65 68 65 6c 6c 6f"},
      {R"({"z":{"y":[],"x":{}},"a":[{}]})",
       "a2 61 61 81 a0 61 7a a2 61 78 a0 61 79 80"},
  };
  for (const auto& c : cases) {
    const JsonValue value = JsonValue::parse(c.json_text);
    EXPECT_EQ(encode([&](CborWriter& w) { w.json(value); }), c.hex)
        << c.json_text;
  }
  // A signed-kind holder of a non-negative number is still a plain unsigned
  // integer.
  EXPECT_EQ(encode([](CborWriter& w) { w.json(JsonValue(int64_t{5})); }),
            "05");
}

TEST(CborWriter, DeeplyNestedJsonDoesNotExhaustTheStack) {
  constexpr int kDepth = 200000;
  JsonValue root = JsonValue::array();
  JsonValue* inner = &root;
  // Starts at 1 because the root is the first level. Each array receives a single element and is
  // not touched again, so the pointer to that element stays valid as the chain grows.
  for (int i = 1; i < kDepth; ++i) {
    inner->push_back(JsonValue::array());
    inner = &(*inner)[0];
  }
  std::vector<uint8_t> out;
  // The temporary writer is destroyed at the end of this statement, before the size is checked.
  // Each of the outer arrays costs one byte, 81 for a single element, and the innermost empty one
  // is 80, so the byte count equals the depth.
  CborWriter(out).json(root);
  ASSERT_EQ(out.size(), static_cast<std::size_t>(kDepth));
  EXPECT_EQ(out.front(), 0x81);
  EXPECT_EQ(out.back(), 0x80);
}

TEST(CborWriter, LeavesExactlyTheWrittenBytesInTheCallersBuffer) {
  // The byte already present has to survive: the writer appends after existing content.
  std::vector<uint8_t> out = {0xaa};
  {
    CborWriter w(out);
    w.unsigned_int(1);
    w.text("a");
  }
  EXPECT_EQ(to_hex(out), "aa 01 61 61");

  // finish() trims at any point and writing may continue after it; a
  // reserved buffer is filled without reallocating.
  std::vector<uint8_t> big;
  big.reserve(4096);
  // Kept to compare at the end; a reallocation on the way would change the address.
  const uint8_t* storage = big.data();
  CborWriter w(big);
  w.array_header(3);
  w.finish();
  EXPECT_EQ(to_hex(big), "83");
  w.text(std::string(100, 'x'));
  w.float64(0.1);
  w.null();
  w.finish();
  // The array head, the two-byte text head, 100 letters, nine bytes for 0.1, which no narrower
  // float holds exactly, and one for null.
  EXPECT_EQ(big.size(), 1u + 2 + 100 + 9 + 1);
  EXPECT_EQ(big.data(), storage);

  // Growing far beyond any reserve keeps every byte.
  std::vector<uint8_t> grown;
  {
    CborWriter g(grown);
    for (int i = 0; i < 10000; ++i) g.signed_int(-1000);
  }
  // -1000 is stored as 999, or 0x03e7, which takes three bytes with its head; 10000 of them make
  // 30000.
  ASSERT_EQ(grown.size(), 30000u);
  EXPECT_EQ(to_hex({grown.end() - 3, grown.end()}), "39 03 e7");
}

// The "index" plane of a memory packet built with the default CID, written
// field by field as a record encoder does: key, then value, in declaration
// order.
TEST(CborWriter, RecordEntryMatchesTheReferenceBytes) {
  std::vector<uint8_t> out;
  CborWriter w(out);
  w.text("index");
  // The pair count goes out before the pairs, so it has to change together with the fields written
  // below. Unlike json(), these calls keep the order they are made in.
  w.map_header(6);
  w.text("packet_cid");
  Cid().write_cbor(w);
  w.text("block_no");
  w.signed_int(-1);
  w.text("prolly_key");
  w.array_header(0);
  w.text("merkle_proof");
  w.null();
  w.text("ts");
  w.signed_int(1700000000000);
  w.text("seq_index");
  w.unsigned_int(0);
  w.finish();

  const auto expected = from_hex(
      "65 69 6e 64 65 78 a6 6a 70 61 63 6b 65 74 5f 63 69 64 44 01 00 00 00 "
      "68 62 6c 6f 63 6b 5f 6e 6f 20 6a 70 72 6f 6c 6c 79 5f 6b 65 79 80 "
      "6c 6d 65 72 6b 6c 65 5f 70 72 6f 6f 66 f6 62 74 73 1b 00 00 01 8b cf "
      "e5 68 00 69 73 65 71 5f 69 6e 64 65 78 00");
  // Checks the expected literal itself, so that a slip in the hex above shows up separately from a
  // wrong encoding.
  ASSERT_EQ(expected.size(), 82u);
  EXPECT_EQ(to_hex(out), to_hex(expected));
}

// Strings of every short length, where the copy takes its different
// paths, and a few longer ones.
TEST(CborWriter, StringsOfEveryLengthKeepTheirBytes) {
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string value;
    for (std::size_t i = 0; i < n; ++i) value.push_back(static_cast<char>('a' + i % 26));
    std::vector<uint8_t> out;
    {
      CborWriter w(out);
      w.text(value);
      w.bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(value.data()), n));
    }
    std::vector<uint8_t> expected;
    // Rebuilds both items by hand, text (60) then bytes (40). At n = 24 the head grows to two
    // bytes, 78 18 and 58 18; one length byte is enough because n stops at 40.
    for (uint8_t major : {uint8_t{0x60}, uint8_t{0x40}}) {
      if (n < 24) {
        expected.push_back(static_cast<uint8_t>(major | n));
      } else {
        expected.push_back(static_cast<uint8_t>(major | 24));
        expected.push_back(static_cast<uint8_t>(n));
      }
      expected.insert(expected.end(), value.begin(), value.end());
    }
    EXPECT_EQ(to_hex(out), to_hex(expected)) << n;
  }
}

// Pre-encoded short items hold exactly the text item's bytes, and writing
// them gives what text() gives, whatever room is left in the buffer.
TEST(CborWriter, ShortItemsAreTheTextItemCopiedWhole) {
  // Lengths 23 and 24 straddle the change from a one-byte to a two-byte head, and 30 letters with
  // their head fill 32 bytes.
  const std::vector<std::string> keys = {
      "",  "a", "type", std::string(23, 'k'), std::string(24, 'k'), std::string(30, 'k'),
  };
  for (const std::string& key : keys) {
    const auto item = CborWriter::short_text(key);
    ASSERT_TRUE(item.has_value()) << key.size();
    const std::string expected = encode([&](CborWriter& w) { w.text(key); });
    EXPECT_EQ(hex_of({item->block.data(), item->size}), expected) << key.size();

    // Every starting offset up to past the first growth: the block is
    // stored whole but only the item counts, and later items follow it.
    for (std::size_t before = 0; before < 80; ++before) {
      std::vector<uint8_t> out;
      out.reserve(40);
      {
        CborWriter w(out);
        // Each null is one byte, so `before` is also the offset at which the item starts.
        for (std::size_t i = 0; i < before; ++i) w.null();
        w.raw(*item);
        // Lands directly behind the item only if raw() advanced by the item's size and not by the
        // whole block.
        w.unsigned_int(7);
      }
      ASSERT_EQ(out.size(), before + item->size + 1) << key.size() << " after " << before;
      EXPECT_EQ(hex_of(std::span<const uint8_t>(out).subspan(before)),
                expected.empty() ? "07" : expected + " 07");
    }
  }
  // 31 bytes of text take a 32-byte item with their head; more do not fit.
  EXPECT_TRUE(CborWriter::short_text(std::string(30, 'x')).has_value());
  EXPECT_FALSE(CborWriter::short_text(std::string(31, 'x')).has_value());
  EXPECT_FALSE(CborWriter::short_text(std::string(300, 'x')).has_value());
}

// A scratch buffer is written from its start, keeps its size and hands the
// items out through written_bytes(); reusing it for shorter output leaves
// no trace of the longer one in what is read.
TEST(CborWriter, ScratchBufferIsOverwrittenAndKeepsItsSize) {
  const auto write_items = [](CborWriter& w, std::size_t n) {
    w.array_header(n);
    for (std::size_t i = 0; i < n; ++i) w.text("item");
  };
  // The filler byte would show up in the output if unwritten scratch space were counted as
  // written.
  std::vector<uint8_t> scratch(64, 0xee);
  // The sizes go down, up and down again on one buffer. 40 items need 2 + 40 * 5 = 202 bytes,
  // which forces growth past the initial 64, and the last run then writes 11 bytes over that
  // longer output.
  for (std::size_t n : {std::size_t{3}, std::size_t{1}, std::size_t{40}, std::size_t{2}}) {
    const std::string expected = encode([&](CborWriter& w) { write_items(w, n); });
    const std::size_t size_before = scratch.size();
    std::string got;
    {
      CborWriter w(scratch, CborWriter::Scratch{});
      write_items(w, n);
      // Has to be read through the writer: the vector keeps its full size, so its own length does
      // not tell where the output ends.
      got = hex_of(w.written_bytes());
    }
    EXPECT_EQ(got, expected) << n;
    // Grown only when the items needed more room than it had.
    EXPECT_GE(scratch.size(), size_before) << n;
    EXPECT_GE(scratch.size(), from_hex(expected).size()) << n;
  }

  // An empty scratch buffer grows like any other.
  std::vector<uint8_t> empty;
  CborWriter w(empty, CborWriter::Scratch{});
  w.text("abc");
  EXPECT_EQ(hex_of(w.written_bytes()), "63 61 62 63");
}

}  // namespace
}  // namespace qel
