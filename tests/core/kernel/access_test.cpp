/*
 * Tests the system calls that grant, revoke and check access to namespaces, working through the
 * kernel fixture with two active agents. Requests go through call, and the tests then compare the
 * returned value, the audit record, the stored grants and the agents' namespace lists. The lists
 * matter most: checks are answered from them, and a permanent write grant also lets its holder
 * pass access on. Grants and lists can differ, because a grant with an expiry is stored without
 * being listed.
 */
#include <gtest/gtest.h>

#include "kernel_fixture.h"

namespace qel {
namespace {

using Op = KernelOperation;

class AccessTest : public KernelFixture {
 protected:
  // Each agent starts with its own namespace in both its readable and its writable list, so the
  // expected lists below contain "ns:b" for b before anything is granted.
  void SetUp() override {
    a = add_active("alpha", "ns:a");
    b = add_active("beta", "ns:b");
  }
  // Leaving out expires makes the grant permanent, which is what puts the namespace on the
  // grantee's lists.
  SyscallResult grant(const std::string& caller, const std::string& ns,
                      const std::string& grantee, bool r, bool w,
                      std::optional<int64_t> expires = {}) {
    return call(caller, Op::AccessGrant,
                payload::AccessGrant{ns, grantee, r, w, expires});
  }
  SyscallResult revoke(const std::string& caller, const std::string& ns,
                       const std::string& grantee) {
    return call(caller, Op::AccessRevoke, payload::AccessRevoke{ns, grantee});
  }
  // Returns a copy taken at the time of the call, so it has to be called again after each change.
  std::vector<std::string> readable(const std::string& pid) {
    return agent(pid).readable_namespaces.items();
  }
  std::vector<std::string> writable(const std::string& pid) {
    return agent(pid).writable_namespaces.items();
  }
  std::string a, b;
};

TEST_F(AccessTest, GrantStoresTheCanonicalNamespaceOnce) {
  // The trailing slash is dropped before storing, so the lookup and the audit target below use
  // "ns:a".
  SyscallResult r = grant(a, "ns:a/", b, true, false);
  ASSERT_EQ(r.outcome, AuditOutcome::Success);
  EXPECT_EQ(r.value, SyscallValue::boolean(true));
  EXPECT_EQ(r.audit.target, b + "→ns:a");
  const AccessGrantEntry* entry = kernel.access_grants().find(b, "ns:a");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(*entry, (AccessGrantEntry{true, false, std::nullopt}));
  // The second spelling names the same grant, so neither the list nor the grant table may grow.
  grant(a, "ns:a", b, true, false);
  EXPECT_EQ(readable(b), (std::vector<std::string>{"ns:b", "ns:a"}));
  EXPECT_EQ(writable(b), std::vector<std::string>{"ns:b"});
  EXPECT_EQ(kernel.access_grants().size(), 1u);
}

TEST_F(AccessTest, GrantRefusals) {
  struct Case {
    std::string caller_ns, grantee;
    AuditOutcome outcome;
    std::string target, audit_error, value_error;
  };
  const std::string bad = "Invalid namespace: Namespace path resolves to empty "
                          "after normalization";
  // The audit record and the caller can get different wording for one refusal, as the ownership
  // row shows. The audit target is the namespace as given while the request is denied, and takes
  // the form grantee→namespace once only the grantee is at fault.
  const Case cases[] = {
      {"./.", "B", AuditOutcome::Denied, "./.", bad, bad},
      {"ns:b", "B", AuditOutcome::Denied, "ns:b",
       "Only namespace owner can grant access", "Not namespace owner"},
      {"ns:a", "pid:000099", AuditOutcome::Failed, "pid:000099→ns:a",
       "Agent pid:000099 not registered", "Agent pid:000099 not registered"},
  };
  for (const Case& c : cases) {
    // The pid of b exists only after SetUp has run, so the table holds the placeholder "B" for it.
    const std::string grantee = c.grantee == "B" ? b : c.grantee;
    const SyscallResult r = grant(a, c.caller_ns, grantee, true, true);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.audit.target, c.target);
    EXPECT_EQ(r.audit.error, c.audit_error);
    EXPECT_EQ(r.value, SyscallValue::error(c.value_error));
  }
  EXPECT_EQ(kernel.access_grants().size(), 0u);
  EXPECT_EQ(readable(b), std::vector<std::string>{"ns:b"});
}

TEST_F(AccessTest, ReplacedGrantDecidesTheLists) {
  struct Case {
    bool read, write;
    std::optional<int64_t> expires;
    bool in_readable, in_writable;
  };
  // Only a grant without an effective expiry is listed. An expiry of 0 acts like none, so that row
  // still lists the write access, whereas a time far in the future takes the namespace off both
  // lists.
  const Case cases[] = {
      {true, true, {}, true, true},
      {true, false, {}, true, false},
      {false, true, 0, false, true},
      {true, true, 99999999999999, false, false},
      {false, false, {}, false, false},
  };
  const auto has = [](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), "ns:a") != list.end();
  };
  grant(a, "ns:a", b, true, true);  // every case below replaces a grant
  for (const Case& c : cases) {
    // Each round replaces the grant left by the one before, so a row must also remove what the
    // previous row had listed.
    grant(a, "ns:a", b, c.read, c.write, c.expires);
    EXPECT_EQ(has(readable(b)), c.in_readable) << c.read << c.write;
    EXPECT_EQ(has(writable(b)), c.in_writable) << c.read << c.write;
  }
}

TEST_F(AccessTest, GrantWithExpiryLeavesTheListsAlone) {
  // The expiry lies ahead of the fixture's clock, so the grant has not run out; it is kept out of
  // the lists merely for having an expiry.
  grant(a, "ns:a", b, true, true, clock->wall + 1000);
  EXPECT_NE(kernel.access_grants().find(b, "ns:a"), nullptr);
  EXPECT_EQ(readable(b), std::vector<std::string>{"ns:b"});
  EXPECT_EQ(writable(b), std::vector<std::string>{"ns:b"});
}

TEST_F(AccessTest, PermanentWriteGrantLetsTheGranteeGrantFurther) {
  const std::string c = add_active("gamma", "ns:c");
  grant(a, "ns:a", b, false, true);
  // b does not own "ns:a" but has it on its writable list, and that is enough to pass the
  // ownership test.
  EXPECT_EQ(grant(b, "ns:a", c, true, false).outcome, AuditOutcome::Success);
}

TEST_F(AccessTest, RevokeNeedsOwnerOrGrantee) {
  const std::string c = add_active("gamma", "ns:c");
  grant(a, "ns:a", b, true, true);

  // c is neither the owner nor the grantee, so the request is denied and the grant must still be
  // there afterwards.
  SyscallResult r = revoke(c, "ns:a", b);
  EXPECT_EQ(r.outcome, AuditOutcome::Denied);
  EXPECT_EQ(r.audit.target, "ns:a");
  EXPECT_EQ(r.audit.error, "Only namespace owner can grant access");
  EXPECT_EQ(r.value, SyscallValue::error("Not namespace owner"));
  EXPECT_NE(kernel.access_grants().find(b, "ns:a"), nullptr);

  // A path that cannot be normalized is denied even for the owner, and the audit keeps it exactly
  // as it was given.
  r = revoke(a, "bad/../x", b);
  EXPECT_EQ(r.outcome, AuditOutcome::Denied);
  EXPECT_EQ(r.audit.target, "bad/../x");

  // The trailing "/" names the same namespace.
  r = revoke(a, "ns:a/", b);
  EXPECT_EQ(r.outcome, AuditOutcome::Success);
  EXPECT_EQ(r.value, SyscallValue::boolean(true));
  EXPECT_EQ(r.audit.target, b + "→ns:a");
  EXPECT_EQ(kernel.access_grants().find(b, "ns:a"), nullptr);
  EXPECT_EQ(readable(b), std::vector<std::string>{"ns:b"});
  EXPECT_EQ(writable(b), std::vector<std::string>{"ns:b"});

  // A grantee may give up its grant; revoking nothing still succeeds.
  grant(a, "ns:a", b, true, false);
  EXPECT_EQ(revoke(b, "ns:a", b).outcome, AuditOutcome::Success);
  EXPECT_EQ(revoke(b, "ns:a", b).outcome, AuditOutcome::Success);
  EXPECT_EQ(kernel.access_grants().size(), 0u);
}

TEST_F(AccessTest, CheckLooksOnlyAtTheCallersLists) {
  grant(a, "ns:a", b, true, false);
  struct Case {
    std::string ns, access;
    bool held;
  };
  // Matching is by exact text: holding "ns:b" does not make "READ" a known access word, and "ns:a"
  // does not cover "ns:a/x". The read-only grant from a accounts for the difference between the
  // two "ns:a" rows.
  const Case cases[] = {
      {"ns:b", "read", true},   {"ns:b", "write", true},
      {"ns:a", "read", true},   {"ns:a", "write", false},
      {"ns:a/x", "read", false}, {"ns:b", "READ", false},
  };
  for (const Case& c : cases) {
    const SyscallResult r =
        call(b, Op::AccessCheck, payload::AccessCheck{c.ns, c.access});
    // A missing right is an ordinary false value for the caller, not an error value; only the
    // audit record marks it as denied and says why.
    EXPECT_EQ(r.value, SyscallValue::boolean(c.held)) << c.ns << c.access;
    EXPECT_EQ(r.audit.target, c.access + ":" + c.ns);
    if (c.held) {
      EXPECT_EQ(r.outcome, AuditOutcome::Success);
    } else {
      EXPECT_EQ(r.outcome, AuditOutcome::Denied);
      EXPECT_EQ(r.audit.error, "No " + c.access + " access to " + c.ns);
    }
  }
}

}  // namespace
}  // namespace qel
