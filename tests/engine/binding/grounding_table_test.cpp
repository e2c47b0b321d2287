/*
 * Pins down how a grounding table is parsed from JSON, which faults it reports and in what
 * wording, and how terms are looked up in it. Input is checked as JSON first and then for its
 * shape, category by category in byte order of the names, so one document with several faults has
 * one predictable error. Lookups take an exact category and a term that ignores case, and fall
 * back to a substring match. Loading from a path adds its own read errors in front of the same
 * parser.
 */
#include "engine/binding/grounding_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace qel {
namespace {

// For JSON that is expected to load. The failure is not fatal here, so an empty table is returned
// and the caller's lookups then give null; tests that dereference a lookup directly rely on the
// load having worked.
GroundingTable load(const std::string& json) {
  FacadeResult<GroundingTable> r = GroundingTable::from_json(json);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(r).value() : GroundingTable();
}

// Gives the error text, or "(loaded)" on success, so that accepted and refused documents can share
// one table of cases.
std::string load_error(const std::string& json) {
  FacadeResult<GroundingTable> r = GroundingTable::from_json(json);
  return r.ok() ? "(loaded)" : r.error();
}

constexpr const char* kDiabetes =
    R"({"conditions": {"Type 2 Diabetes": {"icd10": "E11.9", "desc": "Type 2 diabetes mellitus"}}})";

TEST(GroundingTableTest, LooksUpExactlyThenBySubstringEitherWay) {
  const GroundingTable table = load(kDiabetes);
  // The third field names the key the code came from, here "icd10".
  const GroundingEntry expected{"E11.9", "Type 2 diabetes mellitus", "icd10"};
  const struct {
    const char* category;
    const char* term;
    bool found;
  } cases[] = {
      {"conditions", "TYPE 2 DIABETES", true},
      {"conditions", "Diabetes", true},                           // the name contains it
      {"conditions", "patient has type 2 diabetes today", true},  // it contains the name
      {"Conditions", "type 2 diabetes", false},                   // categories are exact
      {"conditions", "asthma", false},
      {"procedures", "type 2 diabetes", false},
  };
  for (const auto& c : cases) {
    const GroundingEntry* entry = table.lookup(c.category, c.term);
    // Fatal on a mismatch, and it tells a wrong hit from a wrong miss. A null entry is the
    // expected result for three of the rows.
    ASSERT_EQ(entry != nullptr, c.found) << c.category << " / " << c.term;
    if (entry) {
      EXPECT_EQ(*entry, expected);
    }
  }
  // The exact lookup ignores case as well, but has no substring fallback: "Diabetes" is found by
  // lookup() above and not here.
  ASSERT_NE(table.lookup_exact("conditions", "TYPE 2 DIABETES"), nullptr);
  EXPECT_EQ(table.lookup_exact("conditions", "Diabetes"), nullptr);
}

TEST(GroundingTableTest, CodeAndSystemRules) {
  // "code" is preferred over "icd10", and "icd10" over "cpt". The system is told by which key is
  // present, not by its value: "icd10": 5 next to a "code" still gives system "icd10". Without
  // either system key it is "unknown". A "desc" that is not a string becomes empty, and of a
  // repeated key the last value counts.
  const GroundingTable table = load(R"({"c": {
      "cpt only": {"cpt": "99213"},
      "code only": {"code": "X1", "desc": 7},
      "code and icd10": {"code": "C", "icd10": 5, "desc": "d"},
      "icd10 and cpt": {"icd10": "I", "cpt": "P"},
      "repeated": {"code": "first", "code": "last"}
  }})");
  const struct {
    const char* name;
    GroundingEntry entry;
  } cases[] = {
      {"cpt only", {"99213", "", "cpt"}},
      {"code only", {"X1", "", "unknown"}},
      {"code and icd10", {"C", "d", "icd10"}},
      {"icd10 and cpt", {"I", "", "icd10"}},
      {"repeated", {"last", "", "unknown"}},
  };
  for (const auto& c : cases) {
    const GroundingEntry* entry = table.lookup_exact("c", c.name);
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_EQ(*entry, c.entry) << c.name;
  }
}

TEST(GroundingTableTest, LoadErrorsNameTheFirstFaultInByteOrder) {
  // Categories are checked in byte order and each is finished before the next: in {"b": {"x": 1},
  // "a": {"y": {}}} the fault in 'a' is reported although 'b' comes first in the text. The first
  // code key present must hold a string; a number or null there is a fault even when a later key
  // has a usable code. Place numbers count keys as written, repeats included: " " sorts before "b"
  // but is #2 when written second. U+00A0 is encoded from byte C2 on, so 'b' is checked before it.
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {"[1]", "Expected JSON object at top level"},
      {"\"x\"", "Expected JSON object at top level"},
      {R"({"a": 1})", "Category 'a' must be an object"},
      {R"({"b": 1, "a": []})", "Category 'a' must be an object"},
      {R"({"a": {"b": "x"}})", "Entry 'b' in 'a' must be an object"},
      {R"({"a": {"z": {"code": "1"}, "b": {"desc": "d"}}})",
       "Entry 'b' missing code/icd10/cpt field"},
      {R"({"a": {"b": {"code": 250, "icd10": "E11"}}})", "Entry 'b' missing code/icd10/cpt field"},
      {R"({"a": {"b": {"icd10": null, "cpt": "P"}}})", "Entry 'b' missing code/icd10/cpt field"},
      {R"({"b": {"x": 1}, "a": {"y": {}}})", "Entry 'y' missing code/icd10/cpt field"},
      // A blank name is named by its place among the category's keys.
      {R"({"a": {"": {"code": "E"}}})", R"(Entry #1 in 'a' has a blank name "")"},
      {R"({"a": {"b": {"code": "B"}, " ": {"code": "S"}}})",
       R"(Entry #2 in 'a' has a blank name " ")"},
      {R"({"a": {"x": {"code": "X"}, "\u200b\u2060": 1}})",
       R"(Entry #2 in 'a' has a blank name "\u{200b}\u{2060}")"},
      {R"({"a": {"": {"code": "1"}, "x": {"code": "X"}, "": {"code": "2"}}})",
       R"(Entry #3 in 'a' has a blank name "")"},
      {R"({"a": {" ": {"code": "1"}, "b": {"desc": "d"}}})",
       R"(Entry #1 in 'a' has a blank name " ")"},
      {R"({"a": {"\u00a0\ufeff": {"code": "1"}, "b": {"desc": "d"}}})",
       "Entry 'b' missing code/icd10/cpt field"},
      {R"({"a": {"x\u200by": {"code": "1"}, " x ": {"code": "2"}}})", "(loaded)"},
  };
  for (const auto& c : cases) EXPECT_EQ(load_error(c.json), c.error) << c.json;
  // The six bytes before the end are counted, so the column is that of the last byte read.
  EXPECT_EQ(load_error("{\"a\": "), "Invalid JSON: EOF while parsing a value at line 1 column 6");
  // Only the beginning is compared; the column number is left open.
  EXPECT_EQ(load_error("{} x").rfind("Invalid JSON: trailing characters at line 1 column", 0), 0u);
}

// A category or entry that is not an object, an entry's member the table
// does not use and a code that is not a string are checked as a read of the
// value would check them: the same faults, at the same places, the nesting
// limit included.
TEST(GroundingTableTest, SkippedValuesFailAsAReadOfThemWould) {
  // Builds the given number of arrays inside one another around the inner text. The enclosing
  // objects count towards the limit too.
  const auto nested = [](std::size_t levels, const std::string& inner) {
    return std::string(levels, '[') + inner + std::string(levels, ']');
  };
  // The limit allows 127 open containers. One object plus 126 arrays passes; with 127 arrays the
  // 128th container opens at column 6 + 127 = 133, where the error is placed. JSON faults win over
  // shape faults: {"a": [1e999]} reports the number, not the category. Numbers too large for a
  // double are refused, while 1e-999 and integers beyond 64 bits are accepted. In raw literals the
  // backslash reaches the JSON parser; the ordinary ones put a real tab or a malformed UTF-8 byte
  // into the text.
  const struct {
    std::string json;
    const char* error;
  } cases[] = {
      {"{\"a\": " + nested(126, "") + "}", "Category 'a' must be an object"},
      {"{\"a\": " + nested(127, "") + "}",
       "Invalid JSON: recursion limit exceeded at line 1 column 133"},
      {"{\"a\": {\"b\": " + nested(125, "1") + "}}", "Entry 'b' in 'a' must be an object"},
      {"{\"a\": {\"b\": " + nested(126, "1") + "}}",
       "Invalid JSON: recursion limit exceeded at line 1 column 138"},
      {"{\"a\": {\"b\": {\"x\": " + nested(123, "{}") + "}}}",
       "Entry 'b' missing code/icd10/cpt field"},
      {"{\"a\": {\"b\": {\"x\": " + nested(124, "{}") + "}}}",
       "Invalid JSON: recursion limit exceeded at line 1 column 143"},
      {"{\"a\": {\"b\": {\"code\": " + nested(125, "") + "}}}",
       "Invalid JSON: recursion limit exceeded at line 1 column 146"},
      {R"({"a": [1e999]})", "Invalid JSON: number out of range at line 1 column 12"},
      {R"({"a": {"b": [123456789012345678901234567890, -18446744073709551616]}})",
       "Entry 'b' in 'a' must be an object"},
      {R"({"a": {"b": {"x": 1e-999, "code": "C"}}})", "(loaded)"},
      {R"({"a": {"b": {"x": 2e400}}})", "Invalid JSON: number out of range at line 1 column 23"},
      {R"({"a": ["\x"]})", "Invalid JSON: invalid escape at line 1 column 10"},
      {R"({"a": {"b": "\ud800"}})",
       "Invalid JSON: lone leading surrogate in hex escape at line 1 column 20"},
      {R"({"a": {"b": "\udc00"}})", "Invalid JSON: invalid unicode code point at line 1 column 19"},
      {"{\"a\": \"tab\there\"}",
       "Invalid JSON: control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 11"},
      {"{\"a\": {\"b\": \"\xc3\x28\"}}",
       "Invalid JSON: invalid unicode code point at line 1 column 15"},
      {R"({"a": [1,]})", "Invalid JSON: trailing comma at line 1 column 10"},
      {R"({"a": {"b": [1 2]}})", "Invalid JSON: expected `,` or `]` at line 1 column 16"},
      {R"({"a": {"b": {"x": {1: 2}}}})", "Invalid JSON: key must be a string at line 1 column 20"},
      {R"({"a": {"b": {"x": {"k" 2}}}})", "Invalid JSON: expected `:` at line 1 column 24"},
      {R"({"a": [})", "Invalid JSON: expected value at line 1 column 8"},
      {R"({"a": {"b": [nul]}})", "Invalid JSON: expected ident at line 1 column 17"},
      {R"({"a": {"b": [-]}})", "Invalid JSON: invalid number at line 1 column 15"},
      {R"({"a": {"b": {"x": [{"k": [1, {"j": )",
       "Invalid JSON: EOF while parsing a value at line 1 column 35"},
      {R"({"a": [{"k": 1, "k": [2]}], "b": {"c": "x"}})", "Category 'a' must be an object"},
  };
  for (const auto& c : cases) EXPECT_EQ(load_error(c.json), c.error) << c.json;
}

TEST(GroundingTableTest, EmptyDocumentAndCategories) {
  EXPECT_EQ(load("{}").category_count(), 0u);
  const GroundingTable table = load(R"({"z": {}, "a": {"e": {"code": "E"}}})");
  EXPECT_EQ(table.category_names(), (std::vector<std::string_view>{"a", "z"}));
  EXPECT_EQ(table.lookup("z", "anything"), nullptr);
  // Found through the fallback: "whatever" contains the name "e".
  EXPECT_EQ(table.lookup("a", "whatever")->code, "E");
}

// A plain substring search would match here, since the names contain a space, U+3000, or U+200B
// with U+FEFF. A term made up of such characters alone therefore has to be turned away before the
// fallback runs.
TEST(GroundingTableTest, ABlankTermFindsNothingThoughNamesHoldIt) {
  const GroundingTable table = load(R"({"a": {"b c": {"code": "S"}, "b\u3000c": {"code": "I"},
                                             "b\u200b\ufeffc": {"code": "Z"}}})");
  for (const std::string_view term :
       {"", " ", "\t", "\xE3\x80\x80", " \n\xC2\xA0", "\u200B", "\uFEFF", "\u200B\uFEFF"}) {
    EXPECT_EQ(table.lookup_exact("a", term), nullptr) << '"' << term << '"';
    EXPECT_EQ(table.lookup("a", term), nullptr) << '"' << term << '"';
  }
}

TEST(GroundingTableTest, LowerCasedNamesCollideAndTheLaterKeyWins) {
  const GroundingTable table =
      load(R"({"c": {"diabetes": {"code": "lower"}, "Diabetes": {"code": "upper"}}})");
  // "Diabetes" < "diabetes" in byte order, so the lower-case key comes later.
  EXPECT_EQ(table.lookup_exact("c", "DIABETES")->code, "lower");
}

TEST(GroundingTableTest, SubstringFallbackVisitsNamesInByteOrder) {
  const GroundingTable table =
      load(R"({"c": {"pain b": {"code": "2"}, "pain a": {"code": "1"}, "zz": {"code": "3"}}})");
  // Both "pain a" and "pain b" contain the term. "pain a" wins by byte order although it is
  // written second.
  EXPECT_EQ(table.lookup("c", "pain")->code, "1");
  // Here the term contains the name, and "pain b" is the only one of the three that it holds.
  EXPECT_EQ(table.lookup("c", "chest pain b today")->code, "2");
}

class GroundingFileTest : public ::testing::Test {
 protected:
  // Must stay above path, which is initialised from it.
  testing::TempDir folder{"qel-grounding-"};
  std::string path = folder.file("grounding.json");
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before from_file opens it. Binary mode keeps them unchanged.
  void write(const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
  std::string error() {
    FacadeResult<GroundingTable> r = GroundingTable::from_file(path);
    return r.ok() ? "(loaded)" : r.error();
  }
};

TEST_F(GroundingFileTest, ReadsAFile) {
  write(kDiabetes);
  FacadeResult<GroundingTable> r = GroundingTable::from_file(path);
  ASSERT_TRUE(r.ok());
  EXPECT_NE(r.value().lookup("conditions", "diabetes"), nullptr);
}

TEST_F(GroundingFileTest, UnreadableFilesNameThePathAndTheCause) {
  // Nothing has been written yet, so the path does not exist.
  EXPECT_EQ(error(), "Cannot read file '" + path +
                         "': No such file or directory (os error 2)");
  // The byte FF cannot occur in UTF-8. It is refused as a read error that names the path, before
  // any JSON parsing; parse and shape errors, as for "[]" below, come without the path.
  write("{\"a\": {\"\xff\": {\"code\": \"1\"}}}");
  EXPECT_EQ(error(), "Cannot read file '" + path + "': stream did not contain valid UTF-8");
  write("[]");
  EXPECT_EQ(error(), "Expected JSON object at top level");
}

TEST(GroundingFileLimitTest, AnEndlessSourceIsRefusedNotExhausted) {
  // This device never reports an end of file, so the limit has to be applied to the bytes as they
  // are read. 268435456 is 256 * 1024 * 1024.
  FacadeResult<GroundingTable> r = GroundingTable::from_file("/dev/zero");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Cannot read file '/dev/zero': file larger than 268435456 bytes");
}

TEST(GroundingFileLimitTest, AFifoIsRead) {
  const testing::TempDir folder("qel-grounding-");
  const std::string fifo = folder.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing normally blocks until a reader opens it, so writer and reader need
  // separate processes. The parent's from_file call is the reader.
  const pid_t child = ::fork();
  if (child == 0) {
    // The stream is flushed and closed at the end of this statement. That gives the parent its end
    // of file, and it has to happen before _exit, which runs no destructors and no exit handlers,
    // so the child does not go on into the test runner.
    std::ofstream(fifo) << kDiabetes;
    ::_exit(0);
  }
  FacadeResult<GroundingTable> r = GroundingTable::from_file(fifo);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_NE(r.value().lookup("conditions", "diabetes"), nullptr);
}

}  // namespace
}  // namespace qel
