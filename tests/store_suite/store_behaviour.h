/*
 * Checks a store purely through the KernelStore interface, so the same expectations hold whatever
 * lies behind it. The fixture asks its factory for a new store for every test; a test then writes
 * sample records, reads them back and compares. Results pass through ok(), which unwraps the value
 * and turns a store error into a test failure. Many inputs are picked so that a plausible
 * shortcut, such as matching by prefix or sorting numbers as text, gives a visibly different
 * answer. A new test must also be named in the registration list at the end.
 */
#pragma once
// One behaviour suite for every KernelStore implementation. A test binary
// instantiates it with a factory type:
//
//   struct MyFactory { std::unique_ptr<KernelStore> make(); };
//   INSTANTIATE_TYPED_TEST_SUITE_P(My, StoreBehaviour, MyFactory);
//
// Both stores must give the same answer to every test here.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/store/kernel_store.h"
#include "store_suite/sample_records.h"

namespace qel::testing {

// The value of a result, failing the test (with the store's message) on an
// error.
template <class T>
T ok(StoreResult<T> result) {
  // ADD_FAILURE does not stop the test, so the caller goes on with an empty T, which must be
  // default-constructible. Later expectations may then fail as well; the store's message is the
  // one to read first.
  if (!result) {
    ADD_FAILURE() << result.error().to_string();
    return T();
  }
  return std::move(result).value();
}

// A result without a value needs its own overload, since the template would have to return a T.
// Being an ordinary function, it is preferred for StoreResult<void>.
inline void ok(StoreResult<void> result) {
  if (!result) ADD_FAILURE() << result.error().to_string();
}

// Reduces records to one text each, in listing order, so a failed comparison prints short markers
// and not whole records.
template <class T, class F>
std::vector<std::string> fields(const std::vector<T>& records, F field) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(field(r));
  return out;
}

template <class Factory>
class StoreBehaviour : public ::testing::Test {
 protected:
  KernelStore& store() { return *store_; }

  // Must stay above store_: members are built in declaration order, and store_ is made by calling
  // this factory. They are destroyed in reverse, so the store is gone before the factory that may
  // hold what it needs.
  Factory factory_;
  std::unique_ptr<KernelStore> store_ = factory_.make();
};

TYPED_TEST_SUITE_P(StoreBehaviour);

TYPED_TEST_P(StoreBehaviour, EmptyStoreHasNoRecordsAndNoErrors) {
  // `this->` is required because the fixture is a template base here, and an unqualified store()
  // would not be looked up in it.
  KernelStore& s = this->store();
  // Absence is a successful result holding nullopt. A store that reported it as an error would
  // fail inside ok().
  EXPECT_EQ(ok(s.get_packet(sample_cid(1))), std::nullopt);
  EXPECT_EQ(ok(s.get_window("ns", 1)), std::nullopt);
  EXPECT_EQ(ok(s.get_state_vector("pid", 1)), std::nullopt);
  EXPECT_EQ(ok(s.get_scitt_receipt("st")), std::nullopt);
  EXPECT_EQ(ok(s.get_agent("pid")), std::nullopt);
  EXPECT_EQ(ok(s.get_session("s")), std::nullopt);
  EXPECT_EQ(ok(s.get_port("p")), std::nullopt);
  EXPECT_EQ(ok(s.get_policy(AgentRole::Reader)), std::nullopt);
  EXPECT_EQ(ok(s.get_delegation("c")), std::nullopt);
  EXPECT_TRUE(ok(s.list_namespace_packets("ns")).empty());
  EXPECT_TRUE(ok(s.list_windows("ns")).empty());
  EXPECT_TRUE(ok(s.list_state_vectors("pid")).empty());
  EXPECT_TRUE(ok(s.get_interference("pid")).empty());
  // The widest possible range also catches a store that steps past either limit when it works out
  // its bounds.
  EXPECT_TRUE(ok(s.list_audit_range(std::numeric_limits<int64_t>::min(),
                                    std::numeric_limits<int64_t>::max()))
                  .empty());
  EXPECT_TRUE(ok(s.list_agent_audit("pid", 10)).empty());
  EXPECT_TRUE(ok(s.list_agents()).empty());
  EXPECT_TRUE(ok(s.list_sessions()).empty());
  EXPECT_TRUE(ok(s.list_ports("pid")).empty());
  EXPECT_TRUE(ok(s.list_policies()).empty());
  EXPECT_TRUE(ok(s.list_delegations("pid")).empty());
  EXPECT_TRUE(ok(s.wal_read("k")).empty());
  EXPECT_TRUE(ok(s.list_packets()).empty());
  // Clearing or deleting what was never there has to succeed.
  ok(s.wal_clear("k"));
  ok(s.delete_packet(sample_cid(1)));
}

TYPED_TEST_P(StoreBehaviour, PacketsAreStoredAndListedOncePerNamespace) {
  KernelStore& s = this->store();
  // The ids 3, 1, 2 differ from the order of the puts, so a listing in put order cannot be
  // mistaken for one in identifier order.
  const MemPacket a = sample_packet(3, "ns:a", "first");
  const MemPacket b = sample_packet(1, "ns:a", "second");
  const MemPacket loose = sample_packet(2, std::nullopt, "loose");
  ok(s.put_packet(a));
  ok(s.put_packet(b));
  ok(s.put_packet(a));  // again: replaced, not listed twice
  ok(s.put_packet(loose));

  EXPECT_EQ(ok(s.get_packet(a.index.packet_cid)), a);
  // Put order, not identifier order: a has id 3 and b has id 1. The second put of a did not move
  // it behind b.
  EXPECT_THAT(ok(s.list_namespace_packets("ns:a")), ::testing::ElementsAre(a, b));
  // A packet without a namespace is found under the empty text.
  EXPECT_THAT(ok(s.list_namespace_packets("")), ::testing::ElementsAre(loose));
  // "ns" is a mere prefix of "ns:a" and must match nothing.
  EXPECT_TRUE(ok(s.list_namespace_packets("ns")).empty());
  // Whole listing in byte order of the binary CID (digest starts 1, 2, 3).
  EXPECT_THAT(ok(s.list_packets()), ::testing::ElementsAre(b, loose, a));
}

TYPED_TEST_P(StoreBehaviour, PacketMovedToAnotherNamespaceIsListedInBoth) {
  KernelStore& s = this->store();
  MemPacket packet = sample_packet(7, "a", "old");
  ok(s.put_packet(packet));
  // The id stays 7, so the second put replaces the first packet under the same identifier while
  // naming another namespace.
  packet.namespace_ = "b";
  packet.content.tags = {"new"};
  ok(s.put_packet(packet));
  // The old namespace shows the new version, so a listing has to lead to the current packet and
  // not to a copy from the time of the put.
  EXPECT_THAT(ok(s.list_namespace_packets("a")), ::testing::ElementsAre(packet));
  EXPECT_THAT(ok(s.list_namespace_packets("b")), ::testing::ElementsAre(packet));

  // One delete has to clear the packet from both namespaces, including the one that it no longer
  // names.
  ok(s.delete_packet(packet.index.packet_cid));
  EXPECT_EQ(ok(s.get_packet(packet.index.packet_cid)), std::nullopt);
  EXPECT_TRUE(ok(s.list_namespace_packets("a")).empty());
  EXPECT_TRUE(ok(s.list_namespace_packets("b")).empty());
  EXPECT_TRUE(ok(s.list_packets()).empty());
}

TYPED_TEST_P(StoreBehaviour, DeletingOnePacketKeepsTheOthersInOrder) {
  KernelStore& s = this->store();
  const MemPacket p1 = sample_packet(1, "ns");
  const MemPacket p2 = sample_packet(2, "ns");
  const MemPacket p3 = sample_packet(3, "ns");
  // Put in the order 3, 1, 2, so that removing p1 takes an entry out of the middle.
  for (const auto* p : {&p3, &p1, &p2}) ok(s.put_packet(*p));
  ok(s.delete_packet(p1.index.packet_cid));
  ok(s.delete_packet(sample_cid(99)));  // never stored: no error
  EXPECT_THAT(ok(s.list_namespace_packets("ns")), ::testing::ElementsAre(p3, p2));
  // A listed CID whose packet is put again comes back in its old place.
  ok(s.put_packet(p1));
  // p1 was first put between p3 and p2 but is now expected last: after a delete, a new put counts
  // as a new arrival.
  EXPECT_THAT(ok(s.list_namespace_packets("ns")),
              ::testing::ElementsAre(p3, p2, p1));
}

// Windows and state vectors share their keying: (text, sn).
TYPED_TEST_P(StoreBehaviour, SequencedRecordsListExactlyTheirTextInNumericOrder) {
  KernelStore& s = this->store();
  struct Put {
    std::string text;
    uint64_t sn;
  };
  // Sorted as text, 10 and 100 would come before 2 and 9. The other names are close neighbours of
  // "ns": shorter, longer, or with ";", the byte right after ":". They would slip in if keys were
  // matched by prefix or by a loose upper bound. Zero and the largest uint64_t test both ends of
  // the number range.
  const Put puts[] = {{"ns", 10},   {"ns", 9},  {"ns", 100}, {"ns", 2},
                      {"ns:x", 5},  {"ns:5", 7}, {"n", 1},    {"ns;", 3},
                      {"ns", 0},    {"ns", std::numeric_limits<uint64_t>::max()}};
  for (const auto& p : puts) {
    // The text is also passed as the marker, so a record filed under the wrong name shows itself
    // in the comparison.
    ok(s.put_window(sample_window(p.text, p.sn, p.text)));
    ok(s.put_state_vector(sample_state_vector(p.text, p.sn, p.text)));
  }
  const std::vector<uint64_t> ns_order = {0, 2, 9, 10, 100,
                                          std::numeric_limits<uint64_t>::max()};
  auto sns = [](const auto& records) {
    std::vector<uint64_t> out;
    for (const auto& r : records) out.push_back(r.sn);
    return out;
  };
  EXPECT_EQ(sns(ok(s.list_windows("ns"))), ns_order);
  EXPECT_EQ(sns(ok(s.list_state_vectors("ns"))), ns_order);
  EXPECT_EQ(sns(ok(s.list_windows("ns:5"))), std::vector<uint64_t>{7});
  EXPECT_EQ(sns(ok(s.list_state_vectors("ns:x"))), std::vector<uint64_t>{5});
  // Neither the empty text nor "ns:" was stored; both are just prefixes of stored names.
  EXPECT_TRUE(ok(s.list_windows("")).empty());
  EXPECT_TRUE(ok(s.list_state_vectors("ns:")).empty());

  EXPECT_EQ(ok(s.get_window("ns", 9)), sample_window("ns", 9, "ns"));
  EXPECT_EQ(ok(s.get_state_vector("ns:5", 7)), sample_state_vector("ns:5", 7, "ns:5"));
  EXPECT_EQ(ok(s.get_window("ns", 11)), std::nullopt);
  // The record is ("ns:x", 5). A store that joined text and number with ":" without keeping them
  // apart could find it under "ns:x:5".
  EXPECT_EQ(ok(s.get_state_vector("ns:x:5", 0)), std::nullopt);
}

TYPED_TEST_P(StoreBehaviour, SequencedRecordsAreReplacedUnderTheirKey) {
  KernelStore& s = this->store();
  ok(s.put_window(sample_window("ns", 4, "first")));
  ok(s.put_window(sample_window("ns", 4, "second")));
  ok(s.put_state_vector(sample_state_vector("pid", 4, "first")));
  ok(s.put_state_vector(sample_state_vector("pid", 4, "second")));
  // Exactly one element, the later one: the second put neither adds a record nor is ignored.
  EXPECT_THAT(ok(s.list_windows("ns")),
              ::testing::ElementsAre(sample_window("ns", 4, "second")));
  EXPECT_THAT(ok(s.list_state_vectors("pid")),
              ::testing::ElementsAre(sample_state_vector("pid", 4, "second")));
}

TYPED_TEST_P(StoreBehaviour, InterferenceEdgesAppendInPutOrder) {
  KernelStore& s = this->store();
  const InterferenceEdge e1 = sample_edge("pid:1", 1);
  const InterferenceEdge e2 = sample_edge("pid:1", 2);
  const InterferenceEdge other = sample_edge("pid:10", 1);
  // Put as e2, e1, e2, so neither sorting by from_sn nor dropping duplicates can give the expected
  // list. The edge for "pid:10" goes in between to catch a lookup of "pid:1" by prefix.
  ok(s.put_interference(e2));
  ok(s.put_interference(other));
  ok(s.put_interference(e1));
  ok(s.put_interference(e2));  // the same edge again is kept again
  EXPECT_THAT(ok(s.get_interference("pid:1")), ::testing::ElementsAre(e2, e1, e2));
  EXPECT_THAT(ok(s.get_interference("pid:10")), ::testing::ElementsAre(other));
  EXPECT_TRUE(ok(s.get_interference("pid")).empty());
}

TYPED_TEST_P(StoreBehaviour, AuditRangesCompareTimestampsAsNumbers) {
  KernelStore& s = this->store();
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Entry {
    int64_t ts;
    std::string id;
  };
  // As text, 130 would sort before 5, and -40 and -5 would need their order worked out by value.
  // The ids do not follow the times either, and the two entries at 12 are stored with the higher
  // id first, so equal times must be ordered by id.
  const Entry entries[] = {{10, "audit:00000002"}, {130, "audit:00000001"},
                           {12, "audit:00000004"}, {12, "audit:00000003"},
                           {-5, "audit:00000005"}, {-40, "audit:00000006"},
                           {kMax, "audit:00000007"}, {kMin, "audit:00000008"},
                           {1700000000000, "audit:00000009"}};
  for (const auto& e : entries) ok(s.append_audit(sample_audit(e.ts, e.id, "pid")));

  auto ids = [&](int64_t from, int64_t to) {
    // Drops the six characters of "audit:" and leaves the digits.
    return fields(ok(s.list_audit_range(from, to)),
                  [](const KernelAuditEntry& e) { return e.audit_id.substr(6); });
  };
  using V = std::vector<std::string>;
  struct Case {
    int64_t from, to;
    V expected;
  };
  // Both ends are inclusive: 12..12 finds the two entries at 12, and -40..-5 finds both of its
  // limits. A reversed range such as 20..5 is empty and not an error. The cases at kMin and kMax
  // fail if a store forms from - 1 or to + 1 without care.
  const Case cases[] = {
      {5, 20, {"00000002", "00000003", "00000004"}},
      {12, 12, {"00000003", "00000004"}},
      {13, 129, {}},
      {20, 5, {}},
      {-40, -5, {"00000006", "00000005"}},
      {-10, 10, {"00000005", "00000002"}},
      {kMin, -6, {"00000008", "00000006"}},
      {131, kMax, {"00000009", "00000007"}},
      {kMax, kMax, {"00000007"}},
      {kMin, kMin, {"00000008"}},
      {kMin, kMax,
       {"00000008", "00000006", "00000005", "00000002", "00000003", "00000004",
        "00000001", "00000009", "00000007"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ids(c.from, c.to), c.expected) << c.from << ".." << c.to;
}

TYPED_TEST_P(StoreBehaviour, AuditKeyClashIsRefusedAndKeepsTheFirstEntry) {
  KernelStore& s = this->store();
  ok(s.append_audit(sample_audit(42, "audit:00000001", "pid:a", "first")));
  // Not passed through ok(), because here the error is the expected outcome. Time and id are the
  // same as before, while pid and reason differ.
  auto again = s.append_audit(sample_audit(42, "audit:00000001", "pid:b", "second"));
  // ASSERT stops the test here, since the next line reads an error that a successful result would
  // not hold.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "audit entry 42:audit:00000001 is already stored");
  // Same id at another time, or another id at the same time, is no clash.
  ok(s.append_audit(sample_audit(43, "audit:00000001", "pid:a", "third")));
  // Ordered by time and then id: "fourth" at 42 with id 0, "first" at 42 with id 1, "third" at 43.
  ok(s.append_audit(sample_audit(42, "audit:00000000", "pid:a", "fourth")));
  EXPECT_EQ(fields(ok(s.list_audit_range(0, 100)),
                   [](const KernelAuditEntry& e) { return *e.reason; }),
            (std::vector<std::string>{"fourth", "first", "third"}));
  // The refused entry must leave no trace in the listing by agent either, so a store may not write
  // that before it has found the clash.
  EXPECT_TRUE(ok(s.list_agent_audit("pid:b", 5)).empty());
}

TYPED_TEST_P(StoreBehaviour, AgentAuditIsTheNewestEntriesOldestFirst) {
  KernelStore& s = this->store();
  // Log order A1 B1 A2 A3 A4, with timestamps of different digit counts and
  // an agent whose pid extends A's.
  ok(s.append_audit(sample_audit(9, "audit:1", "A", "A1")));
  ok(s.append_audit(sample_audit(10, "audit:2", "B", "B1")));
  ok(s.append_audit(sample_audit(11, "audit:3", "A", "A2")));
  ok(s.append_audit(sample_audit(100, "audit:4", "A", "A3")));
  ok(s.append_audit(sample_audit(100, "audit:5", "A:b", "Ab1")));
  ok(s.append_audit(sample_audit(1000, "audit:6", "A", "A4")));
  // Dereferences the reason, which works because every entry above was given a text.
  auto reasons = [&](const std::string& pid, size_t limit) {
    return fields(ok(s.list_agent_audit(pid, limit)),
                  [](const KernelAuditEntry& e) { return *e.reason; });
  };
  using V = std::vector<std::string>;
  // The limit picks from the newest end and the result is then turned to oldest first: of A1 to
  // A4, a limit of 2 leaves A3, A4 and not A1, A2.
  EXPECT_EQ(reasons("A", 2), (V{"A3", "A4"}));
  EXPECT_EQ(reasons("A", 4), (V{"A1", "A2", "A3", "A4"}));
  EXPECT_EQ(reasons("A", 50), (V{"A1", "A2", "A3", "A4"}));
  // A store that reserves space for the limit or adds to it would fail or overflow here.
  EXPECT_EQ(reasons("A", std::numeric_limits<size_t>::max()),
            (V{"A1", "A2", "A3", "A4"}));
  // Zero means no entries, not "no limit".
  EXPECT_EQ(reasons("A", 0), V{});
  EXPECT_EQ(reasons("A:b", 3), (V{"Ab1"}));
  EXPECT_EQ(reasons("", 3), V{});
}

TYPED_TEST_P(StoreBehaviour, ReceiptsAreKeyedByStatementId) {
  KernelStore& s = this->store();
  const ScittReceipt receipt = sample_receipt("receipt:1", "statement:1");
  ok(s.put_scitt_receipt(receipt));
  EXPECT_EQ(ok(s.get_scitt_receipt("statement:1")), receipt);
  EXPECT_EQ(ok(s.get_scitt_receipt("receipt:1")), std::nullopt);
  // The receipt id changes and the statement id stays, so this must replace the stored receipt and
  // not stand beside it.
  const ScittReceipt replacement = sample_receipt("receipt:2", "statement:1");
  ok(s.put_scitt_receipt(replacement));
  EXPECT_EQ(ok(s.get_scitt_receipt("statement:1")), replacement);
}

// Text keys are bytes: the empty text and texts with NUL are keys like any
// other, "a", "a\0" and "a\0b" are three keys, and listings run in byte
// order ("\\xc3\\xbf" last).
TYPED_TEST_P(StoreBehaviour, TextKeysAreExactBytes) {
  KernelStore& s = this->store();
  // The lengths are given because a string built from a plain literal ends at the first NUL:
  // without the 3, "a\0b" would become "a". The byte 0xc3 would sort before the ASCII letters if
  // bytes were compared as signed characters.
  const std::vector<std::string> keys = {"a", std::string("a\0b", 3), "\xc3\xbf",
                                         "", std::string("a\0", 2), "A"};
  const std::vector<std::string> byte_order = {"", "A", "a", std::string("a\0", 2),
                                               std::string("a\0b", 3), "\xc3\xbf"};
  // Every kind of record is stored under the same key, so kinds that shared one key space would
  // overwrite each other. The marks m0 to m5 tell which key a record was written for.
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string& key = keys[i];
    const std::string mark = "m" + std::to_string(i);
    ok(s.put_agent(sample_agent(key, mark)));
    ok(s.put_session(sample_session(key, mark)));
    ok(s.put_port(sample_port(key, "owner")));
    ok(s.put_delegation(sample_chain(key, {"subject"})));
    // The key goes in as the second argument, because receipts are looked up by statement id.
    ok(s.put_scitt_receipt(sample_receipt(mark, key)));
    ok(s.wal_put(key, {sample_wal_entry(static_cast<uint8_t>(i))}));
    ok(s.put_window(sample_window(key, 1, mark)));
    ok(s.put_state_vector(sample_state_vector(key, 1, mark)));
    ok(s.put_interference(sample_edge(key, i)));
    ok(s.put_packet(sample_packet(static_cast<uint8_t>(i), key, mark)));
  }
  // Reading starts after all keys are written, so a key cut at its NUL would have been overwritten
  // by a later one and shows the wrong mark.
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string& key = keys[i];
    const std::string mark = "m" + std::to_string(i);
    // Names the key by its position, since several keys are empty or hold bytes that do not print.
    SCOPED_TRACE("key #" + std::to_string(i));
    EXPECT_EQ(ok(s.get_agent(key)), sample_agent(key, mark));
    EXPECT_EQ(ok(s.get_session(key)), sample_session(key, mark));
    EXPECT_EQ(ok(s.get_port(key)), sample_port(key, "owner"));
    EXPECT_EQ(ok(s.get_delegation(key)), sample_chain(key, {"subject"}));
    EXPECT_EQ(ok(s.get_scitt_receipt(key)), sample_receipt(mark, key));
    EXPECT_THAT(ok(s.wal_read(key)),
                ::testing::ElementsAre(sample_wal_entry(static_cast<uint8_t>(i))));
    EXPECT_THAT(ok(s.list_windows(key)),
                ::testing::ElementsAre(sample_window(key, 1, mark)));
    EXPECT_THAT(ok(s.list_state_vectors(key)),
                ::testing::ElementsAre(sample_state_vector(key, 1, mark)));
    EXPECT_THAT(ok(s.get_interference(key)),
                ::testing::ElementsAre(sample_edge(key, i)));
    EXPECT_THAT(ok(s.list_namespace_packets(key)),
                ::testing::ElementsAre(sample_packet(static_cast<uint8_t>(i), key, mark)));
  }
  auto pid = [](const AgentControlBlock& a) { return a.agent_pid; };
  auto sid = [](const SessionEnvelope& x) { return x.session_id; };
  auto port_id = [](const Port& p) { return p.port_id; };
  auto chain_id = [](const DelegationChain& c) { return c.chain_cid; };
  EXPECT_EQ(fields(ok(s.list_agents()), pid), byte_order);
  EXPECT_EQ(fields(ok(s.list_sessions()), sid), byte_order);
  EXPECT_EQ(fields(ok(s.list_ports("owner")), port_id), byte_order);
  EXPECT_EQ(fields(ok(s.list_delegations("subject")), chain_id), byte_order);
}

TYPED_TEST_P(StoreBehaviour, PutReplacesTheRecordUnderItsKey) {
  KernelStore& s = this->store();
  ok(s.put_agent(sample_agent("pid:1", "old")));
  ok(s.put_agent(sample_agent("pid:1", "new")));
  ok(s.put_session(sample_session("s", "old")));
  ok(s.put_session(sample_session("s", "new")));
  Port port = sample_port("port:1", "pid:1");
  ok(s.put_port(port));
  // The port leaves its first owner's list at once. Packets behave differently: after a change of
  // namespace they stay listed under the old one too.
  port.owner_pid = "pid:2";
  ok(s.put_port(port));
  EXPECT_THAT(ok(s.list_agents()), ::testing::ElementsAre(sample_agent("pid:1", "new")));
  EXPECT_THAT(ok(s.list_sessions()), ::testing::ElementsAre(sample_session("s", "new")));
  EXPECT_TRUE(ok(s.list_ports("pid:1")).empty());
  EXPECT_THAT(ok(s.list_ports("pid:2")), ::testing::ElementsAre(port));
}

TYPED_TEST_P(StoreBehaviour, PortsAreListedByExactOwner) {
  KernelStore& s = this->store();
  const Port p1 = sample_port("port:000002", "pid:1");
  const Port p2 = sample_port("port:000001", "pid:1");
  const Port other = sample_port("port:000003", "pid:10");
  // p1 is put before p2 but has the higher id, so the expected p2, p1 is the order of port ids and
  // not of puts.
  for (const auto* p : {&p1, &other, &p2}) ok(s.put_port(*p));
  EXPECT_THAT(ok(s.list_ports("pid:1")), ::testing::ElementsAre(p2, p1));
  EXPECT_THAT(ok(s.list_ports("pid:10")), ::testing::ElementsAre(other));
  EXPECT_TRUE(ok(s.list_ports("pid:")).empty());
  EXPECT_TRUE(ok(s.list_ports("")).empty());
}

TYPED_TEST_P(StoreBehaviour, PoliciesAreKeyedByRole) {
  KernelStore& s = this->store();
  // Holds "ops" and "Ops" to show that custom roles are told apart by case.
  const AgentRole roles[] = {AgentRole::Writer,    AgentRole::custom("ops"),
                             AgentRole::Reader,    AgentRole::ToolAgent,
                             AgentRole::Compactor, AgentRole::Admin,
                             AgentRole::Auditor,   AgentRole::custom("Ops")};
  for (const auto& role : roles) ok(s.put_policy(sample_policy(role)));
  for (const auto& role : roles)
    EXPECT_EQ(ok(s.get_policy(role)), sample_policy(role));
  EXPECT_EQ(ok(s.get_policy(AgentRole::custom("ops "))), std::nullopt);
  // A custom role that happens to be called "Reader" is a different key from the built-in Reader
  // stored above.
  EXPECT_EQ(ok(s.get_policy(AgentRole::custom("Reader"))), std::nullopt);

  // Role keys in byte order: Admin, Auditor, Compactor, Custom("Ops"),
  // Custom("ops"), Reader, ToolAgent, Writer.
  const std::vector<AgentRole> listed_order = {
      AgentRole::Admin,          AgentRole::Auditor,        AgentRole::Compactor,
      AgentRole::custom("Ops"), AgentRole::custom("ops"), AgentRole::Reader,
      AgentRole::ToolAgent,      AgentRole::Writer};
  std::vector<ExecutionPolicy> expected;
  for (const auto& role : listed_order) expected.push_back(sample_policy(role));
  EXPECT_EQ(ok(s.list_policies()), expected);

  // Same role, one more operation: the policy is replaced, and the number of listed policies stays
  // at eight.
  ExecutionPolicy changed = sample_policy(AgentRole::Reader);
  changed.allowed_ops.push_back(KernelOperation::MemWrite);
  ok(s.put_policy(changed));
  EXPECT_EQ(ok(s.get_policy(AgentRole::Reader)), changed);
  EXPECT_EQ(ok(s.list_policies()).size(), listed_order.size());
}

TYPED_TEST_P(StoreBehaviour, DelegationsMatchAnyProofSubject) {
  KernelStore& s = this->store();
  // "S" stands first in chain:3, in the middle of chain:1 and last in chain:2, so a store that
  // looked at one end of the proofs would lose a chain. The chains are put as 3, 1, 2 and 0 but
  // expected in the order of their identifiers.
  const DelegationChain first_only = sample_chain("chain:3", {"S", "T"});
  const DelegationChain middle = sample_chain("chain:1", {"X", "S", "T"});
  const DelegationChain last = sample_chain("chain:2", {"T", "S"});
  const DelegationChain none = sample_chain("chain:0", {});
  for (const auto* c : {&first_only, &middle, &last, &none}) ok(s.put_delegation(*c));
  EXPECT_THAT(ok(s.list_delegations("S")),
              ::testing::ElementsAre(middle, last, first_only));
  EXPECT_THAT(ok(s.list_delegations("X")), ::testing::ElementsAre(middle));
  // The chain without proofs has no subject at all, which is not the same as an empty one.
  EXPECT_TRUE(ok(s.list_delegations("")).empty());
  EXPECT_TRUE(ok(s.list_delegations("s")).empty());
  EXPECT_EQ(ok(s.get_delegation("chain:0")), none);
}

TYPED_TEST_P(StoreBehaviour, WriteAheadListsAreReplacedWhole) {
  KernelStore& s = this->store();
  ok(s.wal_put("k", {sample_wal_entry(1), sample_wal_entry(2), sample_wal_entry(3)}));
  // One entry replaces three; a store that wrote entry by entry over the old list would leave 2
  // and 3 behind.
  ok(s.wal_put("k", {sample_wal_entry(9)}));
  ok(s.wal_put("other", {sample_wal_entry(4), sample_wal_entry(5)}));
  EXPECT_THAT(ok(s.wal_read("k")), ::testing::ElementsAre(sample_wal_entry(9)));
  EXPECT_THAT(ok(s.wal_read("other")),
              ::testing::ElementsAre(sample_wal_entry(4), sample_wal_entry(5)));
  // An empty list is a valid value and reads back as empty, like a key that was never written.
  ok(s.wal_put("k", {}));
  EXPECT_TRUE(ok(s.wal_read("k")).empty());
  ok(s.wal_clear("other"));
  // The second clear finds nothing to remove and still has to succeed.
  ok(s.wal_clear("other"));
  EXPECT_TRUE(ok(s.wal_read("other")).empty());
}

// GoogleTest compares this list with the tests defined above and stops with an error if one is
// left out, so every added or renamed test needs its entry here.
REGISTER_TYPED_TEST_SUITE_P(StoreBehaviour, EmptyStoreHasNoRecordsAndNoErrors,
                            PacketsAreStoredAndListedOncePerNamespace,
                            PacketMovedToAnotherNamespaceIsListedInBoth,
                            DeletingOnePacketKeepsTheOthersInOrder,
                            SequencedRecordsListExactlyTheirTextInNumericOrder,
                            SequencedRecordsAreReplacedUnderTheirKey,
                            InterferenceEdgesAppendInPutOrder,
                            AuditRangesCompareTimestampsAsNumbers,
                            AuditKeyClashIsRefusedAndKeepsTheFirstEntry,
                            AgentAuditIsTheNewestEntriesOldestFirst,
                            ReceiptsAreKeyedByStatementId,
                            TextKeysAreExactBytes,
                            PutReplacesTheRecordUnderItsKey,
                            PortsAreListedByExactOwner, PoliciesAreKeyedByRole,
                            DelegationsMatchAnyProofSubject,
                            WriteAheadListsAreReplacedWhole);

}  // namespace qel::testing
