// What a disk store writes into its file, and how it handles stored values
// that do not read and records that would not read back.
#include <sqlite3.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/schema/json_codec.h"
#include "engine/store/disk_kernel_store.h"
#include "store_suite/sample_records.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using testing::TempDir;

// Direct access to a closed store file, keys and values as blobs.
class RawFile {
 public:
  // Opens without SQLITE_OPEN_CREATE, so a wrong path aborts the test program instead of leaving a
  // new, empty database behind. A live store holds a lock on its file, so destroy it before using
  // this class.
  explicit RawFile(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      std::abort();
  }
  // sqlite3_close refuses to close a connection that still has open statements, so every method
  // above and below finalizes its statement before it returns.
  ~RawFile() { sqlite3_close(db_); }

  // An absent key gives nullopt, while a stored zero-length value gives an empty string. The table
  // name is spliced into the SQL because SQLite binds values, not identifiers.
  std::optional<std::string> get(const std::string& table, std::string_view key) {
    auto stmt = prepare("SELECT v FROM " + table + " WHERE k = ?");
    bind(stmt, 1, key);
    std::optional<std::string> value;
    if (sqlite3_step(stmt) == SQLITE_ROW) value = column(stmt, 0);
    sqlite3_finalize(stmt);
    return value;
  }

  // REPLACE removes a row with the same key before it inserts, so this both adds and overwrites.
  // There is no open transaction, so the change is committed once the step reports SQLITE_DONE.
  void set(const std::string& table, std::string_view key, std::string_view value) {
    auto stmt = prepare("REPLACE INTO " + table + " (k, v) VALUES (?, ?)");
    bind(stmt, 1, key);
    bind(stmt, 2, value);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
  }

  // Every key of the table, in the file's order.
  std::vector<std::string> keys(const std::string& table) {
    // There is no ORDER BY: callers compare the result with the order in which the scan meets the
    // keys, which they expect to be byte order.
    auto stmt = prepare("SELECT k FROM " + table);
    std::vector<std::string> keys;
    while (sqlite3_step(stmt) == SQLITE_ROW) keys.push_back(column(stmt, 0));
    sqlite3_finalize(stmt);
    return keys;
  }

  // Returns the first column of the first row, or an empty string when there is no row, so it also
  // serves for UPDATE, CREATE and DROP. SQLite compiles just the first statement of a string, so a
  // sequence needs one call per statement.
  std::string text(const std::string& sql) {
    auto stmt = prepare(sql);
    std::string value;
    if (sqlite3_step(stmt) == SQLITE_ROW) value = column(stmt, 0);
    sqlite3_finalize(stmt);
    return value;
  }

 private:
  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      // A gtest ASSERT needs a function returning void, so the failure is recorded with SQLite's
      // message and the program is then ended.
      ADD_FAILURE() << sqlite3_errmsg(db_);
      std::abort();
    }
    return stmt;
  }
  static void bind(sqlite3_stmt* stmt, int i, std::string_view bytes) {
    // A null pointer would bind SQL NULL, and "k = NULL" matches no row. An empty view may hold a
    // null pointer, so "" stands in for it and yields a zero-length blob, which is how the empty
    // namespace is looked up. SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not
    // outlive the call.
    sqlite3_bind_blob(stmt, i, bytes.empty() ? "" : bytes.data(),
                      static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  }
  static std::string column(sqlite3_stmt* stmt, int i) {
    // SQLite returns a null pointer for a zero-length blob as well as for NULL, and std::string
    // must not be built from one, so both become an empty string. The size is asked for after the
    // blob because fetching the blob may convert the value.
    const void* data = sqlite3_column_blob(stmt, i);
    return data == nullptr ? std::string()
                           : std::string(static_cast<const char*>(data),
                                         static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
  }

  sqlite3* db_ = nullptr;
};

// Built from a pair of iterators, so zero bytes inside the identifier are kept rather than ending
// the string.
std::string bytes_of(const Cid& cid) {
  const auto bytes = cid.to_bytes();
  return std::string(bytes.begin(), bytes.end());
}

// A blob literal of SQL: X'0171...'.
std::string sql_blob(std::string_view bytes) {
  // The high four bits come first: byte 0x71 gives '7' and then '1'. The casts to unsigned char
  // matter where char is signed, because a byte such as 0xff would otherwise give a negative
  // index. Written as hex, bytes that include zero can travel inside SQL text that ends at the
  // first NUL.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = "X'";
  for (const char c : bytes) {
    text += kHex[static_cast<unsigned char>(c) >> 4];
    text += kHex[static_cast<unsigned char>(c) & 0xF];
  }
  return text + "'";
}

// The namespace list form: each binary CID as an array of byte numbers.
std::string cid_list_json(const std::vector<Cid>& cids) {
  // The result is compared byte for byte with the stored value, so it contains no blanks. Two
  // identifiers starting with bytes 1 and 113 give "[[1,113,...],[1,113,...]]", and an empty
  // vector gives "[]".
  std::string text = "[";
  for (size_t i = 0; i < cids.size(); ++i) {
    if (i > 0) text += ',';
    text += '[';
    const auto bytes = cids[i].to_bytes();
    for (size_t j = 0; j < bytes.size(); ++j) {
      if (j > 0) text += ',';
      text += std::to_string(bytes[j]);
    }
    text += ']';
  }
  return text + "]";
}

// Gives each test a directory and a store path of its own. Because an open store locks the file,
// the tests confine a store to a block and reach for RawFile, or open the store again, after that
// block has ended.
class DiskStoreFile : public ::testing::Test {
 protected:
  DiskKernelStore open() {
    auto store = DiskKernelStore::open(path_);
    if (!store) {
      ADD_FAILURE() << store.error().message();
      std::abort();
    }
    return std::move(store).value();
  }

  // Must stay ahead of path_, whose initializer calls it; members are initialized in the order of
  // their declaration.
  TempDir dir_;
  std::string path_ = dir_.file("kernel.qeldb");
};

// Writes records through one store, closes it, and then compares the raw rows with literal keys
// and values. A change of the key or value format fails here even if the store could still read
// its own output.
TEST_F(DiskStoreFile, KeysAndValuesHaveTheirDocumentedForms) {
  const MemPacket loose = testing::sample_packet(2, std::nullopt);
  const MemPacket in_ns = testing::sample_packet(1, "ns");
  // The negative time stamp shows that the audit key holds a plain signed decimal without padding:
  // -5 becomes "-5:audit:00000001".
  const KernelAuditEntry audit = testing::sample_audit(-5, "audit:00000001", "pid:1");
  {
    DiskKernelStore store = open();
    ASSERT_TRUE(store.put_packet(loose));
    ASSERT_TRUE(store.put_packet(in_ns));
    ASSERT_TRUE(store.put_window(testing::sample_window("ns", 10)));
    ASSERT_TRUE(store.put_window(testing::sample_window("ns", 9)));
    ASSERT_TRUE(store.put_state_vector(testing::sample_state_vector("pid:1", 3)));
    ASSERT_TRUE(store.append_audit(audit));
    ASSERT_TRUE(store.put_policy(testing::sample_policy(AgentRole::custom("ops"))));
    ASSERT_TRUE(store.put_policy(testing::sample_policy(AgentRole::ToolAgent)));
    ASSERT_TRUE(store.put_scitt_receipt(testing::sample_receipt("r:1", "s:1")));
    ASSERT_TRUE(store.wal_put("w", {}));
  }
  RawFile raw(path_);
  // Keys compare as bytes, and '1' sorts before '9', so window 10 precedes window 9. The file's
  // order is therefore not the numeric order of the windows.
  EXPECT_THAT(raw.keys("windows"), ElementsAre("ns:10", "ns:9"));
  EXPECT_THAT(raw.keys("state_vectors"), ElementsAre("pid:1:3"));
  EXPECT_THAT(raw.keys("audit"), ElementsAre("-5:audit:00000001"));
  // The audit table keeps the time stamp and the pid in columns of their own, beside the key and
  // the JSON value.
  EXPECT_EQ(raw.text("SELECT ts || ' ' || CAST(pid AS TEXT) FROM audit"), "-5 pid:1");
  EXPECT_THAT(raw.keys("policies"), ElementsAre("Custom(\"ops\")", "ToolAgent"));
  // The receipt was made from "r:1" and "s:1", and it is the second that becomes the key.
  EXPECT_THAT(raw.keys("scitt"), ElementsAre("s:1"));
  // The packet without a namespace is not left out of the index: it is listed under the empty key.
  EXPECT_THAT(raw.keys("namespace_index"), ElementsAre("", "ns"));
  // The empty namespace is a zero-length blob, not NULL and not text.
  EXPECT_EQ(raw.text("SELECT group_concat(typeof(k), ',') FROM namespace_index"),
            "blob,blob");
  EXPECT_EQ(raw.get("namespace_index", ""), cid_list_json({loose.index.packet_cid}));
  EXPECT_EQ(raw.get("namespace_index", "ns"), cid_list_json({in_ns.index.packet_cid}));
  const auto packet_keys = raw.keys("packets");
  ASSERT_EQ(packet_keys.size(), 2u);
  // The key is the binary identifier, not its text form: four prefix bytes followed by 32 more
  // make 36.
  EXPECT_EQ(packet_keys[0].size(), 36u);
  EXPECT_EQ(packet_keys[0].substr(0, 4), std::string("\x01\x71\x12\x20", 4));
  // This packet was put second but comes first, since rows follow key order and not the order of
  // insertion.
  EXPECT_EQ(packet_keys[0], bytes_of(in_ns.index.packet_cid));
  // Values are the records' compact JSON.
  EXPECT_EQ(raw.get("packets", packet_keys[0]), to_json(in_ns));
  EXPECT_EQ(raw.get("audit", "-5:audit:00000001"), to_json(audit));
  // Putting an empty list leaves a row holding "[]", which differs from having no row.
  EXPECT_EQ(raw.get("wal", "w"), "[]");
}

// Stores one record of each kind, drops the store to release its lock, and reads everything back
// through a second one. With a single record per kind, each list must hold exactly that record,
// and the log must return its two entries in the order written.
TEST_F(DiskStoreFile, ReopeningKeepsEveryRecord) {
  const MemPacket packet = testing::sample_packet(4, "ns");
  const auto window = testing::sample_window("ns", 2);
  const auto sv = testing::sample_state_vector("pid:1", 2);
  const auto edge = testing::sample_edge("pid:1", 2);
  const auto audit = testing::sample_audit(1700000000000, "audit:00000001", "pid:1");
  const auto receipt = testing::sample_receipt("r", "s");
  const auto agent = testing::sample_agent("pid:1");
  const auto session = testing::sample_session("sess:1");
  const auto port = testing::sample_port("port:000001", "pid:1");
  const auto policy = testing::sample_policy(AgentRole::Auditor);
  const auto chain = testing::sample_chain("chain", {"pid:2"});
  const std::vector<WalEntry> wal = {testing::sample_wal_entry(1), testing::sample_wal_entry(2)};
  {
    DiskKernelStore store = open();
    ASSERT_TRUE(store.put_packet(packet));
    ASSERT_TRUE(store.put_window(window));
    ASSERT_TRUE(store.put_state_vector(sv));
    ASSERT_TRUE(store.put_interference(edge));
    ASSERT_TRUE(store.append_audit(audit));
    ASSERT_TRUE(store.put_scitt_receipt(receipt));
    ASSERT_TRUE(store.put_agent(agent));
    ASSERT_TRUE(store.put_session(session));
    ASSERT_TRUE(store.put_port(port));
    ASSERT_TRUE(store.put_policy(policy));
    ASSERT_TRUE(store.put_delegation(chain));
    ASSERT_TRUE(store.wal_put("wal", wal));
  }
  DiskKernelStore store = open();
  EXPECT_THAT(store.list_namespace_packets("ns").value(), ElementsAre(packet));
  EXPECT_THAT(store.list_packets().value(), ElementsAre(packet));
  EXPECT_THAT(store.list_windows("ns").value(), ElementsAre(window));
  EXPECT_THAT(store.list_state_vectors("pid:1").value(), ElementsAre(sv));
  EXPECT_THAT(store.get_interference("pid:1").value(), ElementsAre(edge));
  EXPECT_THAT(store.list_agent_audit("pid:1", 10).value(), ElementsAre(audit));
  EXPECT_EQ(store.get_scitt_receipt("s").value(), receipt);
  EXPECT_THAT(store.list_agents().value(), ElementsAre(agent));
  EXPECT_THAT(store.list_sessions().value(), ElementsAre(session));
  EXPECT_THAT(store.list_ports("pid:1").value(), ElementsAre(port));
  EXPECT_THAT(store.list_policies().value(), ElementsAre(policy));
  // The chain is found through "pid:2", a pid from the list it was made with, not through its own
  // name "chain".
  EXPECT_THAT(store.list_delegations("pid:2").value(), ElementsAre(chain));
  EXPECT_EQ(store.wal_read("wal").value(), wal);
  // The audit key outlives the process that wrote it.
  auto clash = store.append_audit(audit);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().message(),
            "audit entry 1700000000000:audit:00000001 is already stored");
}

// A namespace list that does not read is an error for every operation that
// needs it; nothing is dropped, overwritten or half-deleted.
TEST_F(DiskStoreFile, UndecodableNamespaceListFailsAndIsLeftAlone) {
  // The two packets lie in different namespaces, so the loop can damage the list of "ns" and still
  // check that "other" is untouched.
  const MemPacket old_packet = testing::sample_packet(1, "ns");
  const MemPacket other = testing::sample_packet(2, "other");
  {
    DiskKernelStore store = open();
    ASSERT_TRUE(store.put_packet(old_packet));
    ASSERT_TRUE(store.put_packet(other));
  }
  // The values fail in different ways: no JSON, a number beyond the byte range (256), a string in
  // place of a byte array, an object in place of a list, and text after the closing bracket.
  for (const std::string bad : {"not json", "[[1,113,256]]", "[\"x\"]", "{}", "[[1]] x"}) {
    SCOPED_TRACE(bad);
    // The temporary RawFile is closed at the end of this statement, before the store below opens
    // the file.
    RawFile(path_).set("namespace_index", "ns", bad);
    {
      DiskKernelStore store = open();
      auto listed = store.list_namespace_packets("ns");
      ASSERT_FALSE(listed);
      EXPECT_THAT(listed.error().message(), StartsWith("Deserialize: "));

      // Adding a packet to "ns" means extending the stored list, so the put has to read it first
      // and fails there.
      auto put = store.put_packet(testing::sample_packet(3, "ns"));
      ASSERT_FALSE(put);
      EXPECT_THAT(put.error().message(), StartsWith("Deserialize: "));
      // The packet row is missing too: a put whose index update fails stores nothing.
      EXPECT_EQ(store.get_packet(testing::sample_cid(3)).value(), std::nullopt);

      // The delete walks every list: it fails as a whole, and the packet it
      // had already removed is back.
      auto deleted = store.delete_packet(other.index.packet_cid);
      ASSERT_FALSE(deleted);
      EXPECT_THAT(deleted.error().message(), StartsWith("Deserialize: "));
      EXPECT_EQ(store.get_packet(other.index.packet_cid).value(), other);
      EXPECT_THAT(store.list_namespace_packets("other").value(), ElementsAre(other));
    }
    // Read after the store has closed, so this covers what the failed list, put and delete left in
    // the file.
    EXPECT_EQ(RawFile(path_).get("namespace_index", "ns"), bad);
  }
  // Blanks around a list are fine.
  RawFile(path_).set("namespace_index", "ns",
                     " " + cid_list_json({old_packet.index.packet_cid}) + "\n ");
  // Only the list had been damaged, and the packet row stayed in place, so a readable list brings
  // the packet back. Packet 3 is not in it because its puts failed.
  DiskKernelStore store = open();
  EXPECT_THAT(store.list_namespace_packets("ns").value(), ElementsAre(old_packet));
}

TEST_F(DiskStoreFile, UndecodableEdgeListFailsAndIsLeftAlone) {
  { ASSERT_TRUE(open().put_interference(testing::sample_edge("pid:1", 1))); }
  // This is well-formed JSON but not an edge list: the pid is a number and the other fields are
  // absent. Parsing alone would not detect it.
  const std::string bad = "[{\"agent_pid\":1}]";
  RawFile(path_).set("interference", "pid:1", bad);
  {
    DiskKernelStore store = open();
    // The new edge joins the list already stored for the pid. If the unreadable list counted as
    // empty, this put would overwrite it.
    auto put = store.put_interference(testing::sample_edge("pid:1", 2));
    ASSERT_FALSE(put);
    EXPECT_THAT(put.error().message(), StartsWith("Deserialize: "));
    auto read = store.get_interference("pid:1");
    ASSERT_FALSE(read);
    EXPECT_THAT(read.error().message(), StartsWith("Deserialize: "));
  }
  EXPECT_EQ(RawFile(path_).get("interference", "pid:1"), bad);
}

TEST_F(DiskStoreFile, BadStoredValueFailsEveryReadThatReachesIt) {
  {
    DiskKernelStore store = open();
    ASSERT_TRUE(store.put_port(testing::sample_port("port:1", "pid:1")));
    ASSERT_TRUE(store.put_port(testing::sample_port("port:2", "pid:2")));
  }
  const Port good = testing::sample_port("port:1", "pid:1");
  struct Case {
    std::string stored;
    bool reads;
  };
  // Trailing text, missing fields and a zero-length value must fail, while JSON white space around
  // the record is accepted. The loop writes the value afresh for each case, so no case depends on
  // the one before it.
  const Case cases[] = {
      {to_json(good) + "x", false},
      {"{\"port_id\":\"port:1\"}", false},
      {"", false},
      {" \n" + to_json(good) + " \t\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    RawFile(path_).set("ports", "port:1", c.stored);
    DiskKernelStore store = open();
    auto got = store.get_port("port:1");
    // Listing decodes ports before it filters them by pid, so the bad row of "pid:1" makes a
    // listing for "pid:2" fail as well.
    auto listed = store.list_ports("pid:2");  // would not select port:1
    if (c.reads) {
      EXPECT_EQ(got.value(), good);
      EXPECT_EQ(listed.value().size(), 1u);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().message(), StartsWith("Deserialize: "));
    ASSERT_FALSE(listed);
    EXPECT_THAT(listed.error().message(), StartsWith("Deserialize: "));
    // A lookup by key touches one row, so the neighbour stays readable although the listing fails.
    EXPECT_TRUE(store.get_port("port:2"));
    // The next write to the key replaces the bad value.
    ASSERT_TRUE(store.put_port(good));
    EXPECT_EQ(store.get_port("port:1").value(), good);
  }
}

// A packet whose stored bytes were altered is reported by every read that
// reaches it, naming its identifier, and never handed out; its neighbours
// still read, and the next put of the packet replaces the bad row.
TEST_F(DiskStoreFile, AlteredPacketIsReportedNotReturned) {
  // "needle" occurs in this packet's text and not in the other's, so a replacement without a WHERE
  // clause alters one row.
  const MemPacket packet = testing::sample_packet(1, "ns", "needle");
  const MemPacket other = testing::sample_packet(2, "ns", "other");
  const std::string corrupt =
      "Corrupt: packet " + packet.index.packet_cid.to_string() + " does not match its stored bytes";
  struct Case {
    const char* what;
    std::string sql;
  };
  // Each edit leaves valid JSON that decodes to a packet, so parsing cannot reveal it and the
  // error must be "Corrupt" rather than "Deserialize". The casts are needed because replace works
  // on text while values are stored as blobs.
  const Case cases[] = {
      {"a letter of the text",
       "UPDATE packets SET v = CAST(replace(CAST(v AS TEXT), 'needle', 'noodle') AS BLOB)"},
      {"a digit of the time stamp",
       "UPDATE packets SET v = CAST(replace(CAST(v AS TEXT), '1700000000001', '1700000000009') "
       "AS BLOB)"},
      {"the value of another packet",
       "UPDATE packets SET v = (SELECT v FROM packets WHERE k = " + sql_blob(bytes_of(other.index.packet_cid)) +
       ") WHERE k = " + sql_blob(bytes_of(packet.index.packet_cid))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      DiskKernelStore store = open();
      // The previous round ended with a repaired packet, and both are put again here, so each edit
      // starts from good rows.
      ASSERT_TRUE(store.put_packet(packet));
      ASSERT_TRUE(store.put_packet(other));
    }
    RawFile(path_).text(c.sql);
    DiskKernelStore store = open();
    auto got = store.get_packet(packet.index.packet_cid);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), corrupt);
    auto listed = store.list_namespace_packets("ns");
    // One altered packet fails the whole listing. It is not skipped, which would make the list
    // look complete while a packet was missing.
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message(), corrupt);
    auto all = store.list_packets();
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().message(), corrupt);
    EXPECT_EQ(store.get_packet(other.index.packet_cid).value(), other);
    ASSERT_TRUE(store.put_packet(packet));
    EXPECT_EQ(store.get_packet(packet.index.packet_cid).value(), packet);
  }
}

// A single flipped bit in the file, where the packet's text lies.
TEST_F(DiskStoreFile, FlippedBitInTheFileIsCaught) {
  const MemPacket packet = testing::sample_packet(1, "ns", "needle-in-the-file");
  {
    DiskKernelStore store = open();
    ASSERT_TRUE(store.put_packet(packet));
  }
  std::string bytes;
  {
    std::ifstream in(path_, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::size_t at = bytes.find("needle-in-the-file");
  // Without this check, a failed search would give npos and the next statement would index outside
  // the string.
  ASSERT_NE(at, std::string::npos);
  // Offset 3 is the 'd' of "needle": 0x64 ^ 0x04 is 0x60, a backquote. That needs no escape in
  // JSON, so the record still parses and the change has to be found by the check of the stored
  // bytes.
  bytes[at + 3] ^= 0x04;
  // The temporary stream is flushed and closed at the end of the statement, so the store opens the
  // complete altered file.
  std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
  DiskKernelStore store = open();
  auto got = store.get_packet(packet.index.packet_cid);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "Corrupt: packet " + packet.index.packet_cid.to_string() +
                                       " does not match its stored bytes");
}

// A row stored under another identifier than the one its packet names.
TEST_F(DiskStoreFile, PacketUnderAnotherIdentifierIsReported) {
  const MemPacket packet = testing::sample_packet(1, std::nullopt);
  const Cid moved = testing::sample_cid(9);
  {
    DiskKernelStore store = open();
    ASSERT_TRUE(store.put_packet(packet));
  }
  // The table has a single row, so no WHERE is needed. The value is not touched; what no longer
  // fits is the key it lies under.
  RawFile(path_).text("UPDATE packets SET k = " + sql_blob(bytes_of(moved)));
  DiskKernelStore store = open();
  auto got = store.get_packet(moved);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "Corrupt: packet " + moved.to_string() + " does not match its stored bytes");
  // The old identifier has no row any more, which reads as absent and not as an error.
  EXPECT_EQ(store.get_packet(packet.index.packet_cid).value(), std::nullopt);
}

// Files written before packets carried a digest are brought up to date on
// open; their rows read as they are, and rows written since are checked.
TEST_F(DiskStoreFile, EarlierPacketsTableIsUpgradedInPlace) {
  const MemPacket old_packet = testing::sample_packet(1, "ns", "old");
  const MemPacket new_packet = testing::sample_packet(2, "ns", "new");
  {
    DiskKernelStore store = open();
    ASSERT_TRUE(store.put_packet(old_packet));
  }
  {
    // Rebuilds the packets table with just a key and a value column. The rows wait in a second
    // table meanwhile, because the old table must be dropped before its name can be used again.
    RawFile raw(path_);
    raw.text("CREATE TABLE saved AS SELECT k, v FROM packets");
    raw.text("DROP TABLE packets");
    raw.text("CREATE TABLE packets (k BLOB PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID");
    raw.text("INSERT INTO packets SELECT k, v FROM saved");
    raw.text("DROP TABLE saved");
  }
  {
    DiskKernelStore store = open();
    EXPECT_EQ(store.get_packet(old_packet.index.packet_cid).value(), old_packet);
    ASSERT_TRUE(store.put_packet(new_packet));
    // A row carried over from the old table and a row written after the upgrade are listed
    // together.
    EXPECT_THAT(store.list_packets().value(), ElementsAre(old_packet, new_packet));
  }
  // The opening quote limits the match to strings that begin with "new", so the old packet's row
  // keeps its bytes and the new one still parses.
  RawFile(path_).text(
      "UPDATE packets SET v = CAST(replace(CAST(v AS TEXT), '\"new', '\"NEW') AS BLOB)");
  DiskKernelStore store = open();
  auto got = store.get_packet(new_packet.index.packet_cid);
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().message(), StartsWith("Corrupt: packet "));
}

// Records whose JSON would not read back are refused before anything is
// written: NaN and the infinities in float fields that cannot be absent
// (the JSON writer turns them into null), and text that is not UTF-8.
TEST_F(DiskStoreFile, RecordsThatWouldNotReadBackAreRefused) {
  DiskKernelStore store = open();
  AgentControlBlock costly = testing::sample_agent("pid:1");
  costly.total_cost_usd = std::numeric_limits<double>::infinity();
  AgentControlBlock garbled = testing::sample_agent("pid:2");
  // The bytes 0xff and 0xfe do not occur in UTF-8 text at all.
  garbled.agent_name = "\xff\xfe";
  InterferenceEdge unsure = testing::sample_edge("pid:1", 1);
  unsure.confidence = std::nan("");
  KernelAuditEntry audit = testing::sample_audit(1, "audit:1", "pid:1");
  // The attributes are optional, so they must be given a value before a field is set through the
  // arrow.
  audit.gen_ai_attrs = GenAiAttributes{};
  audit.gen_ai_attrs->threat_score = -std::numeric_limits<double>::infinity();

  struct Case {
    const char* what;
    StoreResult<void> result;
  };
  // The store is called while this array is being built, so all four writes have been tried before
  // the first result is checked.
  const Case cases[] = {
      {"agent cost", store.put_agent(costly)},
      {"agent name", store.put_agent(garbled)},
      {"edge", store.put_interference(unsure)},
      {"audit", store.append_audit(audit)},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.what;
    EXPECT_THAT(c.result.error().message(), StartsWith("Serialize: ")) << c.what;
  }
  EXPECT_TRUE(store.list_agents().value().empty());
  EXPECT_TRUE(store.get_interference("pid:1").value().empty());
  // The range includes time stamp 1, where the refused entry would lie.
  EXPECT_TRUE(store.list_audit_range(0, 10).value().empty());
  // The refused audit key is still free.
  audit.gen_ai_attrs.reset();
  // Time stamp and identifier are unchanged, so the key is the same as before. A stored entry
  // would make this append fail as a duplicate.
  EXPECT_TRUE(store.append_audit(audit));
}

}  // namespace
}  // namespace qel
