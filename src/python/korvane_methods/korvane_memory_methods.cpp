// The memory and session methods of Korvane: each locks the kernel for one
// call of the memory facade and converts its result. Identifier texts are
// parsed before the kernel is locked.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cid/compute_cid.h"
#include "core/enums/enum_table.h"
#include "engine/facade/memory_facade.h"
#include "python/binding/method_glue.h"
#include "python/binding/to_python.h"
#include "python/korvane_methods/korvane_method_groups.h"
#include "python/korvane_methods/on_kernel.h"
#include "python/korvane_methods/packet_dict.h"
#include "python/korvane_methods/py_values.h"
#include "python/korvane_state.h"
#include "python/module_classes.h"

namespace qel {
namespace {

using Self = SharedSelf<KorvaneState>;

Self borrow(PyObject* self) { return borrow_shared<KorvaneState>(self, korvane_type()); }

// Any text that is not a packet type's JSON name writes an input packet.
PacketType packet_type_from(std::string_view text) {
  return enum_from_snake<PacketType>(text).value_or(PacketType::Input);
}

Fallible<PyRef> none_or_raise(const std::optional<std::string>& error) {
  if (error) return PyFailure::runtime_error(*error);
  return none_to_python();
}

constexpr ArgumentSpec kCreateSessionSpec{
    "Korvane", "create_session", {"agent_pid", "label"}, 1};
constexpr ArgumentSpec kCloseSessionSpec{
    "Korvane", "close_session", {"agent_pid", "session_id"}, 2};
constexpr ArgumentSpec kMemoryWriteSpec{
    "Korvane",
    "memory_write",
    {"agent_pid", "content", "user", "pipeline", "packet_type", "session_id", "entities", "tags"},
    4};
constexpr ArgumentSpec kMemoryRecallSpec{"Korvane", "memory_recall", {"agent_pid", "cid_str"}, 2};
constexpr ArgumentSpec kSearchNamespaceSpec{
    "Korvane", "search_namespace", {"namespace", "limit"}, 1};
constexpr ArgumentSpec kSearchSessionSpec{"Korvane", "search_session", {"session_id", "limit"}, 1};
constexpr ArgumentSpec kPromoteSpec{"Korvane", "memory_promote", {"agent_pid", "cid_str"}, 2};
constexpr ArgumentSpec kDemoteSpec{"Korvane", "memory_demote", {"agent_pid", "cid_str"}, 2};
constexpr ArgumentSpec kSealSpec{"Korvane", "memory_seal", {"agent_pid", "cid_str"}, 2};
constexpr ArgumentSpec kGrantReadSpec{
    "Korvane", "grant_read", {"owner_pid", "namespace", "grantee_pid"}, 3};
constexpr ArgumentSpec kRevokeAccessSpec{
    "Korvane", "revoke_access", {"owner_pid", "namespace", "grantee_pid"}, 3};

constexpr uint64_t kDefaultSearchLimit = 50;

Fallible<PyRef> create_session_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string agent_pid = args.text(0);
  std::optional<std::string> label = args.optional_text(1);
  if (!args.ok()) return args.take_failure();
  // Kernel calls make room for what they add before they change anything
  // (see Kernel), so a failure to allocate leaves the kernel usable; the
  // session id's str is made as its text is known, before the session is.
  ReadyText answer;
  FacadeResult<std::string> id = on_kernel(me, [&](Kernel& kernel) {
    return engine_create_session(kernel, agent_pid, std::move(label), [&](std::string_view text) {
      answer = ReadyText::make(text.size());
    });
  });
  if (!id.ok()) return PyFailure::runtime_error(id.error());
  return std::move(answer).filled(id.value());
}

Fallible<PyRef> close_session_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string agent_pid = args.text(0);
  std::string session_id = args.text(1);
  if (!args.ok()) return args.take_failure();
  return none_or_raise(on_kernel(me,
      [&](Kernel& kernel) { return engine_close_session(kernel, agent_pid, session_id); }));
}

Fallible<PyRef> memory_write_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  // Views of the argument texts, valid for the call: the packet copies
  // what it keeps, once.
  std::string_view agent_pid = args.text_view(0);
  std::string_view content = args.text_view(1);
  std::string_view user = args.text_view(2);
  std::string_view pipeline = args.text_view(3);
  std::string_view packet_type = args.text_view(4, "input");
  std::optional<std::string> session_id = args.optional_text(5);
  std::optional<std::vector<std::string>> entities = args.optional_text_list(6);
  std::optional<std::vector<std::string>> tags = args.optional_text_list(7);
  if (!args.ok()) return args.take_failure();
  // The packet and the str of its CID are made before the kernel changes,
  // so running out of memory for a text too large to store, or for the CID
  // handed back, fails with the kernel as it was.
  ReadyText answer = ReadyText::make(kRecordCidTextSize);
  FacadeResult<Cid> cid = on_kernel(me, [&](Kernel& kernel) {
    return engine_memory_write(kernel, agent_pid, content, user, pipeline,
                               packet_type_from(packet_type), std::move(session_id),
                               std::move(entities).value_or(std::vector<std::string>{}),
                               std::move(tags).value_or(std::vector<std::string>{}));
  });
  if (!cid.ok()) return PyFailure::runtime_error(cid.error());
  return cid_to_python(cid.value(), std::move(answer));
}

// Reads (agent_pid, cid_str) and parses the identifier; the parser's
// message is the failure.
struct PidAndCid {
  std::string_view agent_pid;  // a view of the argument, valid for the call
  Cid cid;
};

Fallible<PidAndCid> pid_and_cid(ArgumentReader& args) {
  std::string_view agent_pid = args.text_view(0);
  std::string_view cid_text = args.text_view(1);
  if (!args.ok()) return args.take_failure();
  CidResult cid = Cid::parse(cid_text);
  if (!cid) return PyFailure::runtime_error(cid.error());
  return PidAndCid{agent_pid, cid.value()};
}

Fallible<PyRef> memory_recall_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  Fallible<PidAndCid> target = pid_and_cid(args);
  if (!target.ok()) return std::move(target).failure();
  // The str is made from the packet's text in place, while the kernel's
  // result still holds it. The caller's copy of the packet is made before
  // the read is logged, so a packet too large to copy fails with the kernel
  // as it was.
  std::optional<Fallible<PyRef>> text;
  const std::optional<std::string> error =
      on_kernel(me, [&](Kernel& kernel) {
        return engine_memory_recall_view(
            kernel, target.value().agent_pid, target.value().cid,
            [&](std::string_view read) { text.emplace(to_python(read)); });
      });
  if (error) return PyFailure::runtime_error(*error);
  return std::move(*text);
}

using TierCall = std::optional<std::string> (*)(Kernel&, const std::string&, const Cid&);

template <TierCall Call>
Fallible<PyRef> tier_call_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  Fallible<PidAndCid> target = pid_and_cid(args);
  if (!target.ok()) return std::move(target).failure();
  return none_or_raise(on_kernel(me, [&](Kernel& kernel) {
    return Call(kernel, std::string(target.value().agent_pid), target.value().cid);
  }));
}

using SearchCall = std::vector<PacketSummary> (*)(const Kernel&, const std::string&, uint64_t);

template <SearchCall Call>
Fallible<PyRef> search_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string key = args.text(0);
  uint64_t limit = args.u64(1, kDefaultSearchLimit);
  if (!args.ok()) return args.take_failure();
  // A search only reads the kernel, so a failure to allocate its list
  // leaves the kernel usable.
  return on_kernel(me,
      [&](const Kernel& kernel) { return packets_to_list(Call(kernel, key, limit)); });
}

using AccessCall = std::optional<std::string> (*)(Kernel&, const std::string&,
                                                  const std::string&, const std::string&);

template <AccessCall Call>
Fallible<PyRef> access_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string owner_pid = args.text(0);
  std::string namespace_ = args.text(1);
  std::string grantee_pid = args.text(2);
  if (!args.ok()) return args.take_failure();
  return none_or_raise(on_kernel(me,
      [&](Kernel& kernel) { return Call(kernel, owner_pid, namespace_, grantee_pid); }));
}

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;


}  // namespace

std::span<const PyMethodDef> korvane_memory_methods() {
  // Built on first use: the entries of the fast-call methods are not
  // constants, so a namespace-scope table could be read before it is filled.
  static const PyMethodDef methods[] = {
      {"create_session", as_cfunction(fastcall_method<kCreateSessionSpec, create_session_body>),
       kFast,
       "create_session($self, agent_pid, label=None)\n--\n\n"
       "Create a session for an agent. Returns session_id."},
      {"close_session", as_cfunction(fastcall_method<kCloseSessionSpec, close_session_body>),
       kFast, "close_session($self, agent_pid, session_id)\n--\n\nClose a session."},
      {"memory_write", as_cfunction(fastcall_method<kMemoryWriteSpec, memory_write_body>), kFast,
       "memory_write($self, agent_pid, content, user, pipeline, packet_type=\"input\", "
       "session_id=None, entities=None, tags=None)\n--\n\n"
       "Write a memory packet with entities and tags. Returns CID string."},
      {"memory_recall", as_cfunction(fastcall_method<kMemoryRecallSpec, memory_recall_body>),
       kFast,
       "memory_recall($self, agent_pid, cid_str)\n--\n\n"
       "Recall a packet by CID string. Returns text content."},
      {"search_namespace",
       as_cfunction(fastcall_method<kSearchNamespaceSpec, search_body<engine_search_namespace>>),
       kFast,
       "search_namespace($self, namespace, limit=50)\n--\n\n"
       "Search packets in a namespace. Returns list of dicts."},
      {"search_session",
       as_cfunction(fastcall_method<kSearchSessionSpec, search_body<engine_search_session>>),
       kFast,
       "search_session($self, session_id, limit=50)\n--\n\n"
       "Search packets in a session. Returns list of dicts."},
      {"memory_promote",
       as_cfunction(fastcall_method<kPromoteSpec, tier_call_body<engine_memory_promote>>), kFast,
       "memory_promote($self, agent_pid, cid_str)\n--\n\n"
       "Promote a packet to higher tier (e.g. Warm \u2192 Hot)."},
      {"memory_demote",
       as_cfunction(fastcall_method<kDemoteSpec, tier_call_body<engine_memory_demote>>), kFast,
       "memory_demote($self, agent_pid, cid_str)\n--\n\n"
       "Demote a packet to lower tier (e.g. Hot \u2192 Cold)."},
      {"memory_seal", as_cfunction(fastcall_method<kSealSpec, tier_call_body<engine_memory_seal>>),
       kFast, "memory_seal($self, agent_pid, cid_str)\n--\n\nSeal a packet (make immutable)."},
      {"grant_read", as_cfunction(fastcall_method<kGrantReadSpec, access_body<engine_grant_read>>),
       kFast,
       "grant_read($self, owner_pid, namespace, grantee_pid)\n--\n\n"
       "Grant read access on a namespace to another agent."},
      {"revoke_access",
       as_cfunction(fastcall_method<kRevokeAccessSpec, access_body<engine_revoke_access>>), kFast,
       "revoke_access($self, owner_pid, namespace, grantee_pid)\n--\n\n"
       "Revoke access on a namespace from another agent."},
  };
  return methods;
}

}  // namespace qel
