/*
 * Checks the CBOR encoding that to_cbor derives from a record's field table, and the table itself.
 * Records are filled, encoded into a byte vector and compared as hex text, either whole or by
 * searching for a key with its value. LongKeys is defined here, with its own EnumTraits and
 * RecordSchema, to reach key and name lengths on both sides of the pre-encoded form. Its expected
 * bytes are written item by item with CborWriter, so the two ways of encoding check each other.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/test_records.h"

namespace qel {
namespace schema_test {

// Keys of every head size: short keys are written from their pre-encoded
// form, keys too long for it are encoded as they go.
enum class NameLength : uint8_t { Short, Long };

// The names give the key lengths. 24 is the first length that needs an extra length byte, and 300
// needs two. With its head, a 30-byte key takes 32 bytes and a 31-byte key takes 33. The two enum
// members default to different names, so both kinds are encoded without being set.
struct LongKeys {
  int64_t short_key = 0;
  int64_t key_of_24 = 0;
  int64_t key_of_30 = 0;
  int64_t key_of_31 = 0;
  int64_t key_of_300 = 0;
  NameLength short_name = NameLength::Short;
  NameLength long_name = NameLength::Long;
};

}  // namespace schema_test

// One name that fits a pre-encoded item and one that does not.
template <>
struct EnumTraits<schema_test::NameLength> {
  static constexpr std::string_view type_name = "NameLength";
  static constexpr std::array<EnumVariant<schema_test::NameLength>, 2> variants{{
      {schema_test::NameLength::Short, "short", "Short"},
      {schema_test::NameLength::Long, "a_name_far_too_long_to_keep_pre_encoded", "Long"},
  }};
};

template <>
struct RecordSchema<schema_test::LongKeys> {
  static constexpr std::string_view name = "LongKeys";
  static const auto& fields() {
    using R = schema_test::LongKeys;
    // The keys are built at run time and are static, as is the table after them. They are created
    // before the table and destroyed after it, so the key text exists for as long as the table
    // does.
    static const std::string k24(24, 'b'), k30(30, 'c'), k31(31, 'd'), k300(300, 'e');
    static const auto f = std::make_tuple(
        field("a", &R::short_key), field(k24, &R::key_of_24), field(k30, &R::key_of_30),
        field(k31, &R::key_of_31), field(k300, &R::key_of_300),
        field("s", &R::short_name), field("l", &R::long_name));
    // Returned by reference, which is valid because the table is a function static.
    return f;
  }
};

namespace {

// Writes two lowercase digits per byte with one space between bytes. Because of the spaces, a
// pattern of whole bytes can only match at a byte boundary, which the find calls below rely on.
std::string hex(const std::vector<uint8_t>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

TEST(RecordCbor, MapOfEveryFieldInDeclarationOrder) {
  schema_test::Small s;
  s.a = "x";
  s.c = {1, 500};
  s.d = -2;
  // The leading ff must still be there afterwards: to_cbor appends to the vector and does not
  // clear it.
  std::vector<uint8_t> out{0xff};
  to_cbor(s, out);
  // a5 map(5); "a" "x"; "b" null; "c" [1, 500]; "d" -2; "e" 7
  EXPECT_EQ(hex(out),
            "ff a5 61 61 61 78 61 62 f6 61 63 82 01 19 01 f4 61 64 21 61 65 07");
}

TEST(RecordCbor, SkippedJsonKeysAreStillEncodedAndValueKindsFollowTheirType) {
  schema_test::Shape unused;  // hand-written JSON codec only; not encoded
  (void)unused;
  schema_test::Outer o;
  o.s.a = "";
  std::vector<uint8_t> out;
  to_cbor(o, out);
  // The nested record is encoded in place as its own map of five. Inside it the empty string is
  // 60, the absent b and d are f6, the empty c is 80 and the default e is 07; the empty outer list
  // closes the text as 80.
  EXPECT_EQ(hex(out), "a2 61 73 a5 61 61 60 61 62 f6 61 63 80 61 64 f6 61 65 07 64 6c 69 73 74 80");
}

TEST(RecordCbor, SampleValueKinds) {
  schema_test::Sample s;
  s.type_ = "t";
  s.tier = schema_test::Tier::Warm;
  s.ratio = 0.5f;
  s.cost = 0.1;
  s.metadata["b"] = 1;
  s.metadata["a"] = -1;
  s.payload = nullptr;
  s.bytes = {7};
  std::vector<uint8_t> out;
  to_cbor(s, out);
  const std::string h = hex(out);
  EXPECT_EQ(h.substr(0, 2), "b4");  // 20 entries: nested and chain included
  EXPECT_NE(h.find("64 74 79 70 65 61 74"), std::string::npos);           // "type":"t"
  EXPECT_NE(h.find("64 74 69 65 72 64 77 61 72 6d"), std::string::npos);  // "tier":"warm"
  // 0.5 fits a half float (f9). 0.1 below has no exact shorter form and keeps all eight bytes
  // after fb.
  EXPECT_NE(h.find("65 72 61 74 69 6f f9 38 00"), std::string::npos);     // "ratio":0.5
  EXPECT_NE(h.find("64 63 6f 73 74 fb 3f b9 99 99 99 99 99 9a"), std::string::npos);
  // b was inserted first, but a is written first; -1 is the single byte 20.
  EXPECT_NE(h.find("a2 61 61 20 61 62 01"), std::string::npos);            // {"a":-1,"b":1}
  // JSON leaves out nested and chain when they are empty, but here they are written as null and an
  // empty list, which is why the map counts 20 entries.
  EXPECT_NE(h.find("66 6e 65 73 74 65 64 f6 65 63 68 61 69 6e 80"), std::string::npos);
  // A CID is a byte string (44 is four bytes), while the byte vector below is an array of integers
  // (81 07).
  EXPECT_NE(h.find("63 63 69 64 44 01 00 00 00"), std::string::npos);      // "cid": bytes
  EXPECT_NE(h.find("65 62 79 74 65 73 81 07"), std::string::npos);         // "bytes":[7]
  EXPECT_NE(h.find("64 72 6f 6f 74 98 20 00"), std::string::npos);         // 32-element array
}

TEST(RecordSchema, FieldTableDescribesEachField) {
  std::vector<std::string> keys, names;
  std::vector<FieldPresence> presence;
  for_each_field<schema_test::Sample>([&](const auto& f) {
    keys.emplace_back(f.key);
    names.emplace_back(f.name);
    presence.push_back(f.presence);
  });
  // Stops the test on a wrong count, since the checks below index into the vectors.
  ASSERT_EQ(keys.size(), 20u);
  EXPECT_EQ(keys[0], "type");
  // The key is what goes into the output and the name is the C++ member; they differ for type_ but
  // not for version.
  EXPECT_EQ(names[0], "type_");
  EXPECT_EQ(names[1], "version");
  // The indexes follow the declared order: 1 is version, 2 is label, 5 is buffer and 13 is nested.
  EXPECT_EQ(presence[1], FieldPresence::Required);
  EXPECT_EQ(presence[2], FieldPresence::Optional);
  EXPECT_EQ(presence[5], FieldPresence::Defaulted);
  EXPECT_EQ(presence[13], FieldPresence::Defaulted);  // written only when present
  EXPECT_EQ(field_count_v<schema_test::Sample>, 20u);
  EXPECT_EQ(record_expecting<schema_test::Sample>(), "struct Sample");
}

TEST(RecordCbor, KeysAndEnumNamesOfEveryLengthMatchTheirTextItems) {
  const schema_test::LongKeys record{1, 2, 3, 4, 5};
  std::vector<uint8_t> expected;
  {
    // The keys must come in the order of the field table. text() works out each head itself, for
    // instance 78 18 for 24 bytes and 79 01 2c for 300.
    CborWriter w(expected);
    w.map_header(7);
    w.text("a");
    w.signed_int(1);
    w.text(std::string(24, 'b'));
    w.signed_int(2);
    w.text(std::string(30, 'c'));
    w.signed_int(3);
    w.text(std::string(31, 'd'));
    w.signed_int(4);
    w.text(std::string(300, 'e'));
    w.signed_int(5);
    w.text("s");
    w.text("short");
    w.text("l");
    w.text("a_name_far_too_long_to_keep_pre_encoded");
  }
  // Twice: the first use builds the pre-encoded keys, the second reuses them.
  for (int round = 0; round < 2; ++round) {
    std::vector<uint8_t> out;
    to_cbor(record, out);
    EXPECT_EQ(hex(out), hex(expected)) << round;
  }
}

}  // namespace
}  // namespace qel
