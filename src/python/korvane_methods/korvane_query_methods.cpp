// The kernel query and direct-access methods of Korvane: counts read from
// the kernel's tables, reads and writes from a given agent's point of view,
// explicit grants, the integrity check, direct registration and the trust
// breakdown. Most report the kernel's verdict in their result.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/cid/compute_cid.h"
#include "core/enums/audit_enums.h"
#include "core/kernel/kernel_ids.h"
#include "engine/facade/agent_registration.h"
#include "engine/facade/direct_access.h"
#include "engine/results/trust_score.h"
#include "python/binding/method_glue.h"
#include "python/binding/to_python.h"
#include "python/korvane_methods/korvane_method_groups.h"
#include "python/korvane_methods/on_kernel.h"
#include "python/korvane_methods/py_values.h"
#include "python/korvane_state.h"
#include "python/module_classes.h"

namespace qel {
namespace {

using Self = SharedSelf<KorvaneState>;

Self borrow(PyObject* self) { return borrow_shared<KorvaneState>(self, korvane_type()); }

// A count read from the locked kernel.
template <uint64_t (*Count)(const Kernel&)>
Fallible<PyRef> count_body(PyObject* self) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  const uint64_t n = on_kernel(me, Count);
  return to_python(n);
}

uint64_t packet_count(const Kernel& k) { return k.packets().size(); }
uint64_t audit_count(const Kernel& k) { return k.audit_log().size(); }
uint64_t agent_count(const Kernel& k) { return k.agents().size(); }

constexpr ArgumentSpec kNamespaceCountSpec{"Korvane", "namespace_packet_count", {"namespace"}, 1};
constexpr ArgumentSpec kTryReadSpec{"Korvane", "try_read", {"agent_pid", "packet_cid_str"}, 2};
constexpr ArgumentSpec kGrantAccessSpec{
    "Korvane", "grant_access", {"owner_pid", "namespace", "grantee_pid"}, 3};
constexpr ArgumentSpec kWritePacketSpec{
    "Korvane", "write_packet", {"agent_pid", "content", "user", "pipe"}, 4};
constexpr ArgumentSpec kRegisterAgentSpec{"Korvane", "register_agent", {"name"}, 1};

Fallible<PyRef> namespace_packet_count_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string namespace_ = args.text(0);
  if (!args.ok()) return args.take_failure();
  const uint64_t n = on_kernel(me,
      [&](const Kernel& kernel) { return kernel.namespace_packet_count(namespace_); });
  return to_python(n);
}

Fallible<PyRef> try_read_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string agent_pid = args.text(0);
  std::string cid_text = args.text(1);
  if (!args.ok()) return args.take_failure();
  // Kernel calls make room for what they add before they change anything
  // (see Kernel), so a failure to allocate leaves the kernel usable.
  const std::string text = on_kernel(me,
      [&](Kernel& kernel) { return try_read(kernel, agent_pid, cid_text); });
  return to_python(std::string_view(text));
}

Fallible<PyRef> grant_access_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string owner_pid = args.text(0);
  std::string namespace_ = args.text(1);
  std::string grantee_pid = args.text(2);
  if (!args.ok()) return args.take_failure();
  // Every outcome's name is a str made before the first grant, so a grant
  // makes nothing to hand its outcome back.
  constexpr auto& kOutcomes = EnumTraits<AuditOutcome>::variants;
  static DictKeys<kOutcomes.size()> outcome_names([&] {
    std::array<const char*, kOutcomes.size()> texts{};
    for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = kOutcomes[i].pascal.data();
    return texts;
  }());
  PyObject* const* names = outcome_names.get();
  if (names == nullptr) return PyFailure::fetch();
  const std::string outcome = on_kernel(me,
      [&](Kernel& kernel) { return grant_access(kernel, owner_pid, namespace_, grantee_pid); });
  for (std::size_t i = 0; i < kOutcomes.size(); ++i)
    if (outcome == kOutcomes[i].pascal) return PyRef::borrow(names[i]);
  return to_python(std::string_view(outcome));
}

Fallible<PyRef> integrity_check_body(PyObject* self) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  const IntegrityReport report = on_kernel(me,
      [](Kernel& kernel) { return integrity_check(kernel); });
  return make_tuple({to_python(report.ok), to_python(report.error_count)});
}

Fallible<PyRef> write_packet_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string agent_pid = args.text(0);
  std::string content = args.text(1);
  std::string user = args.text(2);
  std::string pipe = args.text(3);
  if (!args.ok()) return args.take_failure();
  // The packet and the str of its CID are made before the kernel changes,
  // so running out of memory for a text too large to store, or for the CID
  // handed back, fails with the kernel as it was.
  ReadyText answer = ReadyText::make(kRecordCidTextSize);
  const std::optional<Cid> cid = on_kernel(me,
      [&](Kernel& kernel) { return write_packet(kernel, agent_pid, content, user, pipe); });
  if (!cid) return std::move(answer).filled("error");
  return cid_to_python(*cid, std::move(answer));
}

Fallible<PyRef> register_agent_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string name = args.text(0);
  if (!args.ok()) return args.take_failure();
  // The str of the pid that the kernel gives next is made before the agent
  // is registered.
  ReadyText answer;
  FacadeResult<std::string> pid = on_kernel(me, [&](Kernel& kernel) {
    answer = ReadyText::make(format_pid(kernel.next_pid()).size());
    return ensure_agent_pid(kernel, name, "ns:" + name, std::nullopt);
  });
  if (!pid.ok()) return PyFailure::runtime_error(pid.error());
  return std::move(answer).filled(pid.value());
}

Fallible<PyRef> trust_breakdown_body(PyObject* self) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  const TrustBreakdown t = on_kernel(me, compute_trust);
  const auto score = [](uint32_t v) { return to_python(static_cast<uint64_t>(v)); };
  return make_dict({
      {"total", score(t.total)},
      {"memory_integrity", score(t.memory_integrity)},
      {"audit_completeness", score(t.audit_completeness)},
      {"authorization_coverage", score(t.authorization_coverage)},
      {"decision_provenance", score(t.decision_provenance)},
      {"operational_health", score(t.operational_health)},
  });
}

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;


}  // namespace

std::span<const PyMethodDef> korvane_query_methods() {
  // Built on first use: the entries of the fast-call methods are not
  // constants, so a namespace-scope table could be read before it is filled.
  static const PyMethodDef methods[] = {
      {"packet_count", noargs_method<count_body<packet_count>>, METH_NOARGS,
       "packet_count($self)\n--\n\nTotal packets in the kernel across all namespaces."},
      {"namespace_packet_count",
       as_cfunction(fastcall_method<kNamespaceCountSpec, namespace_packet_count_body>), kFast,
       "namespace_packet_count($self, namespace)\n--\n\nPackets in a specific namespace."},
      {"audit_count", noargs_method<count_body<audit_count>>, METH_NOARGS,
       "audit_count($self)\n--\n\nTotal audit log entries."},
      {"agent_count", noargs_method<count_body<agent_count>>, METH_NOARGS,
       "agent_count($self)\n--\n\nNumber of registered agents."},
      {"denied_count", noargs_method<count_body<denied_count>>, METH_NOARGS,
       "denied_count($self)\n--\n\nCount denied operations in audit log."},
      {"try_read", as_cfunction(fastcall_method<kTryReadSpec, try_read_body>), kFast,
       "try_read($self, agent_pid, packet_cid_str)\n--\n\n"
       "Try to read a packet by CID from a specific agent's perspective.\n"
       "Returns \"denied\" if namespace isolation blocks it, or the packet text."},
      {"grant_access", as_cfunction(fastcall_method<kGrantAccessSpec, grant_access_body>), kFast,
       "grant_access($self, owner_pid, namespace, grantee_pid)\n--\n\n"
       "Grant read access from one agent's namespace to another agent."},
      {"integrity_check", noargs_method<integrity_check_body>, METH_NOARGS,
       "integrity_check($self)\n--\n\nRun kernel integrity check. Returns (ok, error_count)."},
      {"write_packet", as_cfunction(fastcall_method<kWritePacketSpec, write_packet_body>), kFast,
       "write_packet($self, agent_pid, content, user, pipe)\n--\n\n"
       "Write a raw packet to a namespace (for stress testing).\n"
       "Returns the CID string."},
      {"register_agent", as_cfunction(fastcall_method<kRegisterAgentSpec, register_agent_body>),
       kFast, "register_agent($self, name)\n--\n\nRegister an agent directly and return its PID."},
      {"trust_breakdown", noargs_method<trust_breakdown_body>, METH_NOARGS,
       "trust_breakdown($self)\n--\n\nGet trust score breakdown as dict."},
  };
  return methods;
}

}  // namespace qel
