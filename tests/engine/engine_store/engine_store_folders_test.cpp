// Folders of the in-memory engine store: creation and its no-op on an
// existing namespace, writes that make System folders, key listings by
// prefix, deletion, reads without a copy, and a randomized run against a
// plain model.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/kernel/kernel_test_access.h"
#include "engine/engine_store/in_memory_engine_store.h"
#include "mock_engine_store.h"

namespace qel::testing {
namespace {

using ::testing::Return;
using Keys = std::vector<std::string>;

// A default FolderOwner stands for System: folders that come into being through a write compare
// equal to it.
const FolderOwner kSystem{};
FolderOwner agent(std::string pid) { return FolderOwner{FolderOwner::Kind::Agent, std::move(pid)}; }
FolderOwner tool(std::string name) { return FolderOwner{FolderOwner::Kind::Tool, std::move(name)}; }

// The store and the test share one manual clock, so setting clock->wall before a call fixes the
// created_at of a folder that call makes.
class EngineStoreFolders : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  InMemoryEngineStore store{clock};

  // A failed ASSERT leaves only this helper; the failure is recorded, but the calling test runs
  // on.
  void put(std::string_view ns, std::string_view key, JsonValue value = 1) {
    ASSERT_TRUE(store.folder_put(ns, key, value).ok());
  }
  Keys keys(std::string_view ns, std::optional<std::string_view> prefix = std::nullopt) {
    return store.folder_keys(ns, prefix).value();
  }
  // Searches the full listing, so nullopt means that list_folders does not show the namespace.
  std::optional<FolderInfo> info(std::string_view ns) {
    for (FolderInfo& f : store.list_folders(std::nullopt).value()) {
      if (f.namespace_ == ns) return f;
    }
    return std::nullopt;
  }
};

// Upper case sorts before lower case by byte value, hence "B" ahead of "a". An empty prefix
// selects the same keys as no prefix, and neither an unmatched prefix nor an unknown namespace is
// an error.
TEST_F(EngineStoreFolders, KeysAscendByBytesAndFilterByPrefix) {
  for (const char* key : {"b", "B", "a", "ab"}) put("f", key);
  EXPECT_EQ(keys("f"), (Keys{"B", "a", "ab", "b"}));
  EXPECT_EQ(keys("f", ""), (Keys{"B", "a", "ab", "b"}));
  EXPECT_EQ(keys("f", "a"), (Keys{"a", "ab"}));
  EXPECT_EQ(keys("f", "ab"), (Keys{"ab"}));
  EXPECT_EQ(keys("f", "abc"), Keys{});
  EXPECT_EQ(keys("f", "c"), Keys{});
  EXPECT_EQ(keys("F"), Keys{});
  EXPECT_EQ(keys("unknown", "a"), Keys{});
}

TEST_F(EngineStoreFolders, KeysAndNamespacesAreExactBytesWithNul) {
  // The length is given because construction from a plain C string would stop at the NUL and leave
  // just "n".
  const std::string nul_ns("n\0s", 3);
  const std::string a_nul("a\0", 2);
  const std::string a_nul_b("a\0b", 3);
  // Bytes above 0x7F sort after ASCII: the comparison is unsigned.
  for (const std::string& key : {std::string("a"), a_nul, a_nul_b, std::string("\xc3\xa9"),
                                 std::string("z"), std::string()}) {
    put(nul_ns, key, JsonValue(key));
  }
  EXPECT_EQ(keys(nul_ns), (Keys{"", "a", a_nul, a_nul_b, "z", "\xc3\xa9"}));
  // The NUL takes part in the prefix match: "a" itself is left out, as it lacks the second byte.
  EXPECT_EQ(keys(nul_ns, a_nul), (Keys{a_nul, a_nul_b}));
  EXPECT_EQ(store.folder_get(nul_ns, a_nul).value(), JsonValue(a_nul));
  EXPECT_EQ(store.folder_get(nul_ns, "").value(), JsonValue(""));
  // "n" is what remains of the namespace when it is cut at its NUL. Finding nothing there shows
  // that the store uses the whole name.
  EXPECT_FALSE(store.folder_get("n", "a").value());
  EXPECT_TRUE(store.folder_exists(nul_ns).value());
  EXPECT_FALSE(store.folder_exists("n").value());
  EXPECT_EQ(store.folder_len(nul_ns).value(), 6u);
}

// The second create succeeds without effect, so callers may create a folder without asking first
// whether it exists. The owner, description and time of the first call stay.
TEST_F(EngineStoreFolders, CreateMakesAnEmptyFolderOnce) {
  clock->wall = 1000;
  ASSERT_TRUE(store.create_folder("agent:p/notes", agent("p"), "scratch").ok());
  put("agent:p/notes", "k", "v");
  clock->wall = 2000;
  // Another owner and description change nothing, and the entries stay.
  ASSERT_TRUE(store.create_folder("agent:p/notes", tool("t"), "other").ok());

  const std::optional<FolderInfo> f = info("agent:p/notes");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->owner, agent("p"));
  EXPECT_EQ(f->description, "scratch");
  EXPECT_EQ(f->created_at, 1000);
  EXPECT_EQ(f->entry_count, 1u);
  EXPECT_EQ(store.folder_get("agent:p/notes", "k").value(), JsonValue("v"));
}

// Once a write has made the folder, a later create cannot claim it: the owner stays System, the
// description empty and the time 1500, that of the first write.
TEST_F(EngineStoreFolders, WriteMakesASystemFolderThatCreateKeeps) {
  clock->wall = 1500;
  put("ns", "k", 1);
  put("ns", "k", 2);  // one entry, the second value
  clock->wall = 1600;
  ASSERT_TRUE(store.create_folder("ns", agent("pid:000001"), "mine").ok());

  const std::optional<FolderInfo> f = info("ns");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->owner, kSystem);
  EXPECT_EQ(f->description, "");
  EXPECT_EQ(f->created_at, 1500);
  EXPECT_EQ(f->entry_count, 1u);
  EXPECT_EQ(store.folder_get("ns", "k").value(), JsonValue(2));
}

TEST_F(EngineStoreFolders, DeleteEntryKeepsFolderDeleteFolderDropsBoth) {
  clock->wall = 10;
  ASSERT_TRUE(store.create_folder("f", tool("search"), "cache").ok());
  put("f", "a");
  put("f", "b");
  ASSERT_TRUE(store.folder_delete("f", "a").ok());
  // Deleting a key that is already gone succeeds, as does deleting one that was never there.
  // Removing the last entry still leaves the folder with its description.
  ASSERT_TRUE(store.folder_delete("f", "a").ok());
  ASSERT_TRUE(store.folder_delete("f", "missing").ok());
  ASSERT_TRUE(store.folder_delete("f", "b").ok());
  ASSERT_TRUE(info("f"));
  EXPECT_EQ(info("f")->entry_count, 0u);
  EXPECT_EQ(info("f")->description, "cache");

  put("f", "c");
  ASSERT_TRUE(store.delete_folder("f").ok());
  EXPECT_FALSE(info("f"));
  EXPECT_FALSE(store.folder_exists("f").value());
  EXPECT_FALSE(store.folder_get("f", "c").value());
  EXPECT_EQ(store.folder_len("f").value(), 0u);

  // Writing again makes a new folder, owned by System.
  clock->wall = 20;
  put("f", "d");
  ASSERT_TRUE(info("f"));
  EXPECT_EQ(info("f")->owner, kSystem);
  EXPECT_EQ(info("f")->description, "");
  // The time 20 and the empty description show that nothing of the deleted folder, made at 10 for
  // a tool, comes back.
  EXPECT_EQ(info("f")->created_at, 20);
  EXPECT_EQ(keys("f"), Keys{"d"});
}

TEST_F(EngineStoreFolders, UnknownNamespacesAreNoFailure) {
  EXPECT_FALSE(store.folder_get("none", "k").value());
  EXPECT_TRUE(store.folder_delete("none", "k").ok());
  EXPECT_TRUE(store.delete_folder("none").ok());
  EXPECT_EQ(store.folder_len("none").value(), 0u);
  EXPECT_TRUE(store.list_folders(std::nullopt).value().empty());
}

// The filter compares the kind of owner as well as its name, so agent "p1" and tool "p1" get
// separate listings, and the name is case sensitive. Entry counts are those at the time of the
// listing: "agent:p1/b" was created empty and shows 2 after two writes.
TEST_F(EngineStoreFolders, ListFoldersFiltersByOwnerWithLiveCounts) {
  ASSERT_TRUE(store.create_folder("agent:p1/a", agent("p1"), "").ok());
  ASSERT_TRUE(store.create_folder("agent:p1/b", agent("p1"), "").ok());
  ASSERT_TRUE(store.create_folder("agent:p2/a", agent("p2"), "").ok());
  ASSERT_TRUE(store.create_folder("tool:p1/a", tool("p1"), "").ok());
  put("written", "k");
  put("agent:p1/b", "x");
  put("agent:p1/b", "y");

  // Collecting into a map drops the order of the listing, which this test therefore does not
  // check.
  const auto listed = [&](const std::optional<FolderOwner>& owner) {
    std::map<std::string, uint64_t> out;
    for (const FolderInfo& f : store.list_folders(owner).value()) {
      out[f.namespace_] = f.entry_count;
    }
    return out;
  };
  using Listing = std::map<std::string, uint64_t>;
  EXPECT_EQ(listed(agent("p1")), (Listing{{"agent:p1/a", 0}, {"agent:p1/b", 2}}));
  EXPECT_EQ(listed(tool("p1")), (Listing{{"tool:p1/a", 0}}));
  EXPECT_EQ(listed(kSystem), (Listing{{"written", 1}}));
  EXPECT_EQ(listed(agent("P1")), Listing{});
  // Four folders made by create_folder and one by a write.
  EXPECT_EQ(listed(std::nullopt).size(), 5u);
}

// ---- randomized against a model -------------------------------------------

// The model: a description per folder and a map of entries per folder.
struct Model {
  // The entry_count in these records stays 0 and is not compared; the size of the matching map in
  // data gives the expected count.
  std::map<std::string, FolderInfo> folders;
  // Holds an empty inner map for a folder without entries, so both maps have the same namespaces.
  // std::map orders std::string keys by unsigned bytes, the order expected of the store's key
  // listings.
  std::map<std::string, std::map<std::string, JsonValue>> data;
};

// Values are kept as their compact text: a value put as a tree and one put
// as text read back as that text (the last one put), the store's own
// string on every read, and as the value it stands for through folder_get;
// nothing for a missing folder or key.
TEST_F(EngineStoreFolders, TextReadsHandOverTheStoredCompactText) {
  // The keys go in as b, a and are expected back as a, b: the compact text has sorted keys and no
  // blanks, however the value was written.
  put("f", "tree", JsonValue{{"b", {1, 2.5}}, {"a", "t\n"}});
  put("f", "again", "first");
  put("f", "again", 2);
  ASSERT_TRUE(
      store.folder_put_text("f", "text", compact_folder_value(" {\"y\": 1, \"x\": null} ")).ok());
  // Text that does not parse as JSON is kept as a JSON string, so it reads back with quotes around
  // it.
  ASSERT_TRUE(store.folder_put_text("g", "kept", compact_folder_value("not json")).ok());
  struct Case {
    const char* ns;
    const char* key;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"f", "tree", "{\"a\":\"t\\n\",\"b\":[1,2.5]}"},
      {"f", "text", "{\"x\":null,\"y\":1}"},
      {"g", "kept", "\"not json\""},
      {"f", "again", "2"},
      {"f", "none", std::nullopt},
      {"h", "tree", std::nullopt},
  };
  for (const Case& c : cases) {
    // Remembers where the text lay on the first pass. The second pass must be given the same
    // address, which a fresh copy made for each read would not ensure.
    const char* first = nullptr;
    std::optional<std::string> read;
    for (int pass = 0; pass < 2; ++pass) {
      const auto done =
          store.folder_read_text(c.ns, c.key, [&](std::optional<std::string_view> text) {
            // For a missing folder or key the reader is still called, with no text, and read stays
            // empty to match the expected nullopt.
            if (!text) return;
            read = std::string(*text);
            if (pass == 0) first = text->data();
            EXPECT_EQ(text->data(), first) << "no copy: " << c.key;
          });
      ASSERT_TRUE(done.ok());
    }
    EXPECT_EQ(read, c.text) << c.ns << "/" << c.key;
    const std::optional<JsonValue> value = store.folder_get(c.ns, c.key).value();
    ASSERT_EQ(value.has_value(), c.text.has_value()) << c.ns << "/" << c.key;
    if (value) {
      // Turning the value from folder_get back into text must give exactly the stored text, so the
      // two ways of reading agree.
      EXPECT_EQ(folder_value_text(*value), *c.text) << c.ns << "/" << c.key;
    }
  }
  EXPECT_EQ(info("g")->owner, kSystem);
  // "tree", "again" and "text" make 3; the second write to "again" replaced its value and added no
  // entry.
  EXPECT_EQ(info("f")->entry_count, 3u);
}

// Keys handed out one by one are the keys folder_keys lists, counted first.
TEST_F(EngineStoreFolders, KeyReadsHandOutTheListedKeys) {
  for (const char* key : {"b", "B", "a", "ab", "", "a\xff"}) put("f", key);
  for (const std::optional<std::string_view> prefix :
       {std::optional<std::string_view>(), std::optional<std::string_view>(""),
        std::optional<std::string_view>("a"), std::optional<std::string_view>("ab"),
        std::optional<std::string_view>("c")}) {
    for (const char* ns : {"f", "missing"}) {
      // Optional, to tell "never called" from a count of 0: for the missing folder the count
      // callback must still run and report 0.
      std::optional<std::size_t> counted;
      Keys read;
      const auto done = store.folder_read_keys(
          ns, prefix, [&](std::size_t count) { counted = count; },
          [&](std::string_view key) {
            // The count must arrive before the first key, so that a reader can write a length or
            // reserve room ahead of the keys.
            EXPECT_TRUE(counted.has_value());
            read.emplace_back(key);
          });
      ASSERT_TRUE(done.ok());
      EXPECT_EQ(read, keys(ns, prefix)) << ns << " " << prefix.value_or("(none)");
      EXPECT_EQ(counted, read.size()) << ns << " " << prefix.value_or("(none)");
    }
  }
}

// A store that keeps values as trees gets a text put as the value it reads
// as, and hands a read back as that value's text.
TEST(EngineStoreFolderText, ByDefaultGoesThroughValues) {
  MockEngineStore store;
  const JsonValue value{{"a", 1}, {"b", {true, nullptr}}};
  // The mock accepts only the parsed tree, so passing the text on as a JSON string would fail the
  // expectation.
  EXPECT_CALL(store, folder_put(std::string_view("f"), std::string_view("k"), value))
      .WillOnce(Return(std::monostate{}));
  EXPECT_TRUE(store.folder_put_text("f", "k", "{\"a\":1,\"b\":[true,null]}").ok());
  // Three reads in turn: a value, no value, then a failure.
  EXPECT_CALL(store, folder_get(std::string_view("f"), std::string_view("k")))
      .WillOnce(Return(std::optional<JsonValue>(value)))
      .WillOnce(Return(std::optional<JsonValue>()))
      .WillOnce(Return(EngineStore::Result<std::optional<JsonValue>>::failure("disk gone")));
  std::vector<std::optional<std::string>> reads;
  const auto reader = [&](std::optional<std::string_view> text) {
    reads.push_back(text ? std::optional<std::string>(*text) : std::nullopt);
  };
  EXPECT_TRUE(store.folder_read_text("f", "k", reader).ok());
  EXPECT_TRUE(store.folder_read_text("f", "k", reader).ok());
  const auto failed = store.folder_read_text("f", "k", reader);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "disk gone");
  // Two entries for three reads: the missing value reaches the reader as nullopt, while the failed
  // read does not call it and reports its error through the result alone.
  EXPECT_EQ(reads, (std::vector<std::optional<std::string>>{"{\"a\":1,\"b\":[true,null]}",
                                                            std::nullopt}));
}

// A store without its own key reads hands out folder_keys' list, and its
// failure.
TEST(EngineStoreFolderText, KeyReadsByDefaultGoThroughTheList) {
  MockEngineStore store;
  // Each key read makes one folder_keys call, with the prefix passed through; the first call gets
  // a list, the second a failure.
  EXPECT_CALL(store, folder_keys(std::string_view("f"), std::optional<std::string_view>("a")))
      .WillOnce(Return(std::vector<std::string>{"a", "ab"}))
      .WillOnce(Return(EngineStore::Result<std::vector<std::string>>::failure("disk gone")));
  std::vector<std::string> seen;
  const auto count = [&](std::size_t n) { seen.push_back("#" + std::to_string(n)); };
  const auto key = [&](std::string_view k) { seen.emplace_back(k); };
  EXPECT_TRUE(store.folder_read_keys("f", "a", count, key).ok());
  const auto failed = store.folder_read_keys("f", "a", count, key);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "disk gone");
  // The count comes first, then the keys. The failed read adds nothing, not even a "#0", so a
  // caller can tell it from an empty folder.
  EXPECT_EQ(seen, (std::vector<std::string>{"#2", "a", "ab"}));
}

TEST_F(EngineStoreFolders, RandomizedOperationsMatchAModel) {
  // The seed is fixed and the standard defines the sequence of mt19937, so a failure at some step
  // comes back at the same step on the next run.
  std::mt19937 rng(20260117);
  // Gives 0 to n - 1; n must be above zero, as it is the divisor.
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Near misses on purpose for the comparison: names that differ only in case, in a trailing NUL
  // or by being a prefix of another, and the empty name.
  const std::vector<std::string> namespaces{"", "a", "A", "a/b", std::string("a\0", 2), "tool:x/y"};
  const std::vector<std::string> names{"", "k", "k1", "k10", "k2", "K", std::string("k\0", 2),
                                       "\xc3\xa9", "l"};
  const std::vector<FolderOwner> owners{kSystem, agent("p"), agent("q"), tool("p")};
  Model model;

  for (int step = 0; step < 4000; ++step) {
    // The clock shows the step number, so a folder's created_at says which step made it.
    clock->wall = step;
    const std::string& ns = namespaces[pick(namespaces.size())];
    const std::string& key = names[pick(names.size())];
    // Writes take two of the seven cases, and a folder is deleted in about one step of 28 (1/7
    // times 1/4), which lets folders gather entries between deletions.
    switch (pick(7)) {
      case 0: {
        const FolderOwner& owner = owners[pick(owners.size())];
        ASSERT_TRUE(store.create_folder(ns, owner, "d" + std::to_string(step)).ok());
        if (!model.folders.contains(ns)) {
          model.folders[ns] = FolderInfo{owner, ns, "d" + std::to_string(step), step, 0};
          // Indexing alone inserts an empty map, which keeps the new folder present in data as
          // well.
          model.data[ns];
        }
        break;
      }
      case 1:
      case 2: {
        ASSERT_TRUE(store.folder_put(ns, key, step).ok());
        model.data[ns][key] = step;
        // Only a write to an absent namespace makes a folder record; an existing one keeps its
        // owner, description and time.
        if (!model.folders.contains(ns)) model.folders[ns] = FolderInfo{kSystem, ns, "", step, 0};
        break;
      }
      case 3:
        ASSERT_TRUE(store.folder_delete(ns, key).ok());
        // The contains check matters: indexing an absent namespace would add it to data, while
        // deleting an entry makes no folder in the store.
        if (model.data.contains(ns)) model.data[ns].erase(key);
        break;
      case 4:
        if (pick(4) == 0) {
          ASSERT_TRUE(store.delete_folder(ns).ok());
          model.folders.erase(ns);
          model.data.erase(ns);
        }
        break;
      case 5: {
        std::optional<JsonValue> expected;
        if (model.data.contains(ns) && model.data[ns].contains(key)) expected = model.data[ns][key];
        ASSERT_EQ(store.folder_get(ns, key).value(), expected) << step;
        break;
      }
      case 6: {
        // Takes 0 to 2 bytes from the front of a key: "k10" cut to "k1" must list whichever of
        // "k1" and "k10" are present. One byte of the two-byte "\xc3\xa9" is a valid prefix too,
        // since matching goes by bytes.
        const std::string prefix = key.substr(0, pick(3));
        Keys expected;
        if (model.data.contains(ns)) {
          for (const auto& [k, v] : model.data[ns]) {
            if (k.starts_with(prefix)) expected.push_back(k);
          }
        }
        ASSERT_EQ(keys(ns, prefix), expected) << step;
        break;
      }
    }
    // The two maps hold the same namespaces, and every listing matches.
    ASSERT_EQ(model.folders.size(), model.data.size());
    // Compares all folders after every step, not just the one touched, so a change that leaks into
    // another namespace shows up at the step that caused it.
    const std::vector<FolderInfo> listed = store.list_folders(std::nullopt).value();
    ASSERT_EQ(listed.size(), model.folders.size()) << step;
    for (const FolderInfo& f : listed) {
      ASSERT_TRUE(model.folders.contains(f.namespace_));
      const FolderInfo& m = model.folders[f.namespace_];
      ASSERT_EQ(f.owner, m.owner);
      ASSERT_EQ(f.description, m.description);
      ASSERT_EQ(f.created_at, m.created_at);
      // Three sources must agree on the number of entries: the listing, the model's map and, on
      // the next line, folder_len.
      ASSERT_EQ(f.entry_count, model.data[f.namespace_].size());
      ASSERT_EQ(store.folder_len(f.namespace_).value(), f.entry_count);
      ASSERT_TRUE(store.folder_exists(f.namespace_).value());
    }
  }
}

}  // namespace
}  // namespace qel::testing
