// The governance methods of Korvane: policies, tool authorization, budgets,
// capability tokens, action and interaction records and compliance. Each
// converts all its arguments first, then holds the governance engine's lock
// for one engine call and copies out what the result needs; the Python
// values are built after the lock is released.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "python/binding/method_glue.h"
#include "python/binding/to_python.h"
#include "python/korvane_methods/korvane_method_groups.h"
#include "python/korvane_methods/policy_rule_dict.h"
#include "python/korvane_methods/py_values.h"
#include "python/korvane_state.h"
#include "python/module_classes.h"

namespace qel {
namespace {

using Self = SharedSelf<KorvaneState>;

// A failure here means no engine can be reached, so every method body tests ok() before it touches
// the reference or reads an argument.
Self borrow(PyObject* self) { return borrow_shared<KorvaneState>(self, korvane_type()); }

// Turns an owned optional string into the optional view the engine calls take. The view points
// into the caller's string, so pass a named local that outlives the engine call; a view of a
// temporary would dangle once the full expression ends. No value stays apart from an empty string:
// nullopt gives nullopt, while "" gives an empty view.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

Fallible<PyRef> text(const std::string& value) { return to_python(std::string_view(value)); }

// Runs `call` on the governance engine under its lock. Each engine call
// builds what it adds and makes room for it before it changes anything, so
// running out of memory in one leaves the engine as it was, and usable.
template <class Call>
decltype(auto) on_engine(Self& me, Call&& call) {
  // The callable's result is passed straight through. The lambdas in this file declare no return
  // type, so they return by value, and a record is copied out inside the callable, before the lock
  // is let go. A lambda declared to return a reference would let the caller read engine data
  // without the lock.
  return me->aapi_engine.all_or_nothing(std::forward<Call>(call));
}

// Every evaluation and authorization builds one: its keys are interned
// once, and the effect name (one of three) is ASCII.
Fallible<PyRef> decision_dict(const PolicyDecision& d) {
  static DictKeys<5> keys({"allowed", "effect", "reason", "matched_rule", "requires_approval"});
  // Values pair with keys by position, so the two lists must keep the same order and length. Each
  // value is a Fallible passed on unopened, which leaves a failed conversion for make_dict to deal
  // with.
  return make_dict(keys, {
                             to_python(d.allowed),
                             ascii_to_python(d.effect),
                             text(d.reason),
                             to_python(d.matched_rule),
                             to_python(d.requires_approval),
                         });
}

// Builds the dict in two steps because one key is conditional. A token without a parent yields six
// keys, and one with a parent yields a seventh, parent_token_id. The key is left out rather than
// set to None, so Python callers have to test for its presence.
Fallible<PyRef> capability_dict(const CapabilityToken& t) {
  static DictKeys<6> keys({"token_id", "issuer", "subject", "actions", "resources", "expires_at"});
  static DictKeys<1> parent_key({"parent_token_id"});
  Fallible<PyRef> dict = make_dict(keys, {
                                             text(t.token_id),
                                             text(t.issuer),
                                             text(t.subject),
                                             to_python(t.actions),
                                             to_python(t.resources),
                                             to_python(t.expires_at),
                                         });
  // One test covers two exits: a failed dict goes back as the error, and a finished dict with no
  // parent to add goes back as the result.
  if (!dict.ok() || !t.parent_token_id) return dict;
  PyObject* const* key = parent_key.get();
  // A null key array means the key string could not be made, so the pending Python exception is
  // picked up and returned.
  if (key == nullptr) return PyFailure::fetch();
  Fallible<PyRef> parent = text(*t.parent_token_id);
  if (!parent.ok()) return parent;
  // PyDict_SetItem takes its own reference to the value, so `parent` can drop its reference on
  // return. It gives 0 on success; otherwise an exception is set, which fetch() collects, and the
  // half-finished dict is released instead of being returned.
  if (may_run_python([&] {
        return PyDict_SetItem(dict.value().get(), key[0], parent.value().get());
      }) != 0)
    return PyFailure::fetch();
  return dict;
}

// Lists of records may hold many dicts: their keys are interned once.
Fallible<PyRef> listed_action_dict(const ActionRecord& r) {
  static DictKeys<9> keys({"record_id", "intent", "action", "target", "agent_pid", "outcome",
                           "confidence", "regulations", "timestamp"});
  // The order must follow the nine keys above. The evidence given to record_action is not among
  // them, so a listed record does not show it.
  return make_dict(keys, {
                             text(r.record_id),
                             text(r.intent),
                             text(r.action),
                             text(r.target),
                             text(r.agent_pid),
                             text(r.outcome),
                             to_python(r.confidence),
                             to_python(r.regulations),
                             to_python(r.timestamp),
                         });
}

Fallible<PyRef> listed_interaction_dict(const InteractionRecord& r) {
  static DictKeys<10> keys({"id", "agent_pid", "itype", "target", "operation", "status",
                            "duration_ms", "tokens", "cost_usd", "timestamp"});
  // Ten values in the order of the ten keys. This is the full form used for listings;
  // log_interaction answers with a shorter dict of its own.
  return make_dict(keys, {
                             text(r.id),
                             text(r.agent_pid),
                             text(r.itype),
                             text(r.target),
                             text(r.operation),
                             text(r.status),
                             to_python(r.duration_ms),
                             to_python(r.tokens),
                             to_python(r.cost_usd),
                             to_python(r.timestamp),
                         });
}

// A count or a change without arguments, read or made under the lock.
template <std::size_t (AapiEngine::*Count)() const noexcept>
Fallible<PyRef> count_body(PyObject* self) {
  // The engine member is a template argument, so one body serves several Python methods. The
  // parameter type demands a const noexcept member returning std::size_t, and a method lacking
  // either qualifier will not compile here.
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  // The count is stored in a fixed 64-bit type so that the to_python call below is given the same
  // type on platforms where std::size_t is narrower. It is a snapshot: another thread may change
  // the engine before Python sees the number.
  const std::uint64_t n =
      on_engine(me, [](const AapiEngine& engine) { return (engine.*Count)(); });
  return to_python(n);
}

// Counterpart of count_body for members that change the engine: it accepts a non-const member
// without arguments or result, and Python gets None.
template <void (AapiEngine::*Add)()>
Fallible<PyRef> preset_body(PyObject* self) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  on_engine(me, [](AapiEngine& engine) { (engine.*Add)(); });
  return none_to_python();
}

// The names in a spec stand in positional order, and a body reads each argument by its index in
// that list. The last number says how many leading arguments are required. In evaluate_policy
// there are three names and two are required, so role, index 2, may be left out. Reordering the
// names means changing the indexes in the body and the signature text in the method table too.
constexpr ArgumentSpec kAddPolicySpec{"Korvane", "add_policy", {"id", "name", "rules"}, 3};
constexpr ArgumentSpec kRemovePolicySpec{"Korvane", "remove_policy", {"id"}, 1};
constexpr ArgumentSpec kEvaluatePolicySpec{
    "Korvane", "evaluate_policy", {"action", "resource", "role"}, 2};
constexpr ArgumentSpec kAuthorizeToolSpec{
    "Korvane", "authorize_tool", {"agent_pid", "action", "resource", "role"}, 3};
constexpr ArgumentSpec kCreateBudgetSpec{
    "Korvane", "create_budget", {"agent_pid", "resource", "limit"}, 3};
constexpr ArgumentSpec kConsumeBudgetSpec{
    "Korvane", "consume_budget", {"agent_pid", "resource", "amount"}, 3};
constexpr ArgumentSpec kCheckBudgetSpec{"Korvane", "check_budget", {"agent_pid", "resource"}, 2};
// Four of five are required, so only ttl_hours, index 4, can be omitted; the body then supplies
// kDefaultTtlHours.
constexpr ArgumentSpec kIssueCapabilitySpec{
    "Korvane", "issue_capability", {"issuer", "subject", "actions", "resources", "ttl_hours"}, 4};
constexpr ArgumentSpec kDelegateCapabilitySpec{
    "Korvane", "delegate_capability", {"parent_token_id", "new_subject", "remove_actions"}, 2};
constexpr ArgumentSpec kRevokeCapabilitySpec{"Korvane", "revoke_capability", {"token_id"}, 1};
constexpr ArgumentSpec kVerifyCapabilitySpec{"Korvane", "verify_capability", {"token_id"}, 1};
// The first five are required. evidence, confidence and regulations, at indexes 5 to 7, may be
// omitted.
constexpr ArgumentSpec kRecordActionSpec{"Korvane",
                                         "record_action",
                                         {"intent", "action", "target", "agent_pid", "outcome",
                                          "evidence", "confidence", "regulations"},
                                         5};
constexpr ArgumentSpec kListActionsSpec{"Korvane", "list_actions", {"agent_pid"}, 0};
constexpr ArgumentSpec kLogInteractionSpec{"Korvane",
                                           "log_interaction",
                                           {"agent_pid", "itype", "target", "operation", "status",
                                            "duration_ms", "tokens", "cost_usd"},
                                           6};
constexpr ArgumentSpec kListInteractionsSpec{"Korvane", "list_interactions", {"agent_pid"}, 0};
// Only regulations is required; the body gives fallback values for the retention period and the
// review flag.
constexpr ArgumentSpec kSetComplianceSpec{
    "Korvane",
    "set_compliance",
    {"regulations", "data_classification", "retention_days", "requires_human_review"},
    1};

// These two defaults are repeated as plain text in the signatures of the method table, as
// ttl_hours=24 and retention_days=365. Change both places together, or help() will show a value
// the code does not use.
constexpr std::uint64_t kDefaultTtlHours = 24;
constexpr std::uint64_t kDefaultRetentionDays = 365;

// The rules are converted in two stages: the reader first yields the list of dicts, then
// rules_from_dicts turns them into engine rules. Both stages finish before the engine is called,
// so a bad rule adds no policy.
Fallible<PyRef> add_policy_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string id = args.text(0);
  std::string name = args.text(1);
  std::vector<PyRef> dicts = args.dict_list(2);
  // Reads are not checked one by one; this single test covers them all. The values must not be
  // used before it, which is why the dicts are parsed only afterwards.
  if (!args.ok()) return args.take_failure();
  Fallible<std::vector<AapiPolicyRule>> rules = rules_from_dicts(dicts);
  // The failure is passed on together with the argument name, because it arises outside the reader
  // that knows the spec.
  if (!rules.ok()) return argument_failure("rules", std::move(rules).failure());
  on_engine(me, [&](AapiEngine& engine) {
    // The strings and rules are owned locals given up to the engine here, so nothing after this
    // call may read them.
    return engine.add_policy(std::move(id), std::move(name), std::move(rules).value());
  });
  return none_to_python();
}

Fallible<PyRef> remove_policy_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string id = args.text(0);
  if (!args.ok()) return args.take_failure();
  // Whatever the engine returns is dropped, so Python receives None and learns nothing about
  // whether the id matched a policy.
  on_engine(me, [&](AapiEngine& engine) {
    return engine.remove_policy(id);
  });
  return none_to_python();
}

Fallible<PyRef> evaluate_policy_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  // action and resource are read as views, while role is held as an owned string. view(role)
  // points into that local, which lives until the function returns and so outlasts the engine
  // call.
  const std::string_view action = args.text_view(0);
  const std::string_view resource = args.text_view(1);
  std::optional<std::string> role = args.optional_text(2);
  if (!args.ok()) return args.take_failure();
  const PolicyDecision d = on_engine(me, [&](AapiEngine& engine) {
    return engine.evaluate_policy(action, resource, view(role));
  });
  return decision_dict(d);
}

Fallible<PyRef> authorize_tool_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  const std::string_view agent_pid = args.text_view(0);
  const std::string_view action = args.text_view(1);
  const std::string_view resource = args.text_view(2);
  std::optional<std::string> role = args.optional_text(3);
  if (!args.ok()) return args.take_failure();
  // The decision is copied into a local, so the dict is built from data that no other thread can
  // change. A denial is an ordinary result with its own dict, not an exception.
  const PolicyDecision d = on_engine(me, [&](AapiEngine& engine) {
    return engine.authorize_tool(agent_pid, action, resource, view(role));
  });
  return decision_dict(d);
}

Fallible<PyRef> create_budget_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string agent_pid = args.text(0);
  std::string resource = args.text(1);
  const double limit = args.f64(2);
  if (!args.ok()) return args.take_failure();
  // Both strings are moved because this call hands them over; consume_budget and check_budget pass
  // theirs unmoved.
  on_engine(me, [&](AapiEngine& engine) {
    return engine.create_budget(std::move(agent_pid), std::move(resource), limit);
  });
  return none_to_python();
}

Fallible<PyRef> consume_budget_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string agent_pid = args.text(0);
  std::string resource = args.text(1);
  const double amount = args.f64(2);
  if (!args.ok()) return args.take_failure();
  // The engine's verdict becomes a Python bool. A refusal is therefore a normal False, and a
  // caller that ignores the return value will not notice it.
  const bool accepted = on_engine(me, [&](AapiEngine& engine) {
    return engine.consume_budget(agent_pid, resource, amount);
  });
  return to_python(accepted);
}

Fallible<PyRef> check_budget_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string agent_pid = args.text(0);
  std::string resource = args.text(1);
  if (!args.ok()) return args.take_failure();
  // There is no separate branch for an agent or resource without a budget: the engine's number is
  // returned as it is.
  const double remaining = on_engine(me, [&](AapiEngine& engine) {
    return engine.check_budget(agent_pid, resource);
  });
  return to_python(remaining);
}

Fallible<PyRef> issue_capability_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string issuer = args.text(0);
  std::string subject = args.text(1);
  std::vector<std::string> actions = args.text_list(2);
  std::vector<std::string> resources = args.text_list(3);
  // Index 4 is the one optional argument, so it alone is read with a fallback: leaving it out
  // passes 24 to the engine.
  const std::uint64_t ttl_hours = args.u64(4, kDefaultTtlHours);
  if (!args.ok()) return args.take_failure();
  // All four owned arguments are moved away, so the dict has to be built from the returned token
  // and not from the locals.
  const CapabilityToken token = on_engine(me, [&](AapiEngine& engine) {
    return engine.issue_capability(std::move(issuer), std::move(subject), std::move(actions),
                                   std::move(resources), ttl_hours);
  });
  return capability_dict(token);
}

Fallible<PyRef> delegate_capability_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string parent_token_id = args.text(0);
  std::string new_subject = args.text(1);
  std::vector<std::string> remove_actions = args.text_list(2);
  if (!args.ok()) return args.take_failure();
  // Only new_subject is moved. The parent id and the list of actions to remove are passed unmoved.
  const std::optional<CapabilityToken> token = on_engine(me, [&](AapiEngine& engine) {
    return engine.delegate_capability(parent_token_id, std::move(new_subject), remove_actions);
  });
  // An empty optional becomes a Python RuntimeError, raised after the engine call has ended. A
  // missing parent and an invalid one share this message, so the caller cannot tell them apart.
  if (!token) return PyFailure::runtime_error("Parent capability not found or invalid");
  return capability_dict(*token);
}

Fallible<PyRef> revoke_capability_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string token_id = args.text(0);
  if (!args.ok()) return args.take_failure();
  // The engine's result is discarded, so Python gets None for any token_id that converts to text.
  // Use verify_capability to ask about a token's state.
  on_engine(me, [&](AapiEngine& engine) {
    return engine.revoke_capability(token_id);
  });
  return none_to_python();
}

Fallible<PyRef> verify_capability_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string token_id = args.text(0);
  if (!args.ok()) return args.take_failure();
  // The optional keeps three answers apart: true, false and no answer at all. Collapsing it to a
  // plain bool would merge the last two.
  const std::optional<bool> valid = on_engine(me, [&](AapiEngine& engine) {
    return engine.verify_capability(token_id);
  });
  return to_python(valid);
}

Fallible<PyRef> record_action_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string intent = args.text(0);
  std::string action = args.text(1);
  std::string target = args.text(2);
  std::string agent_pid = args.text(3);
  std::string outcome = args.text(4);
  std::vector<std::string> evidence = args.text_list(5);
  // Stays optional all the way into the engine, so an omitted confidence is not confused with 0.0.
  std::optional<double> confidence = args.optional_f64(6);
  std::vector<std::string> regulations = args.text_list(7);
  if (!args.ok()) return args.take_failure();
  // The texts and lists are moved into the engine, so the reply below reads the returned record
  // `r`; the locals no longer hold dependable values.
  const ActionRecord r = on_engine(me, [&](AapiEngine& engine) {
    return engine.record_action(std::move(intent), std::move(action), std::move(target),
                                std::move(agent_pid), std::move(outcome), std::move(evidence),
                                confidence, std::move(regulations));
  });
  // The reply is a short receipt of four keys. The remaining fields that can be read back come
  // from list_actions, which uses listed_action_dict.
  static DictKeys<4> keys({"record_id", "action", "outcome", "timestamp"});
  return make_dict(keys, {
                             text(r.record_id),
                             text(r.action),
                             text(r.outcome),
                             to_python(r.timestamp),
                         });
}

Fallible<PyRef> list_actions_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::optional<std::string> agent_pid = args.optional_text(0);
  if (!args.ok()) return args.take_failure();
  // The whole result is copied out before any Python object is made. The lock is thus not held
  // while the dicts are built, at the price of a temporary second copy of the listed records.
  const std::vector<ActionRecord> records = on_engine(me, [&](AapiEngine& engine) {
    // An omitted agent_pid reaches the engine as nullopt, but "" reaches it as an actual, empty
    // id.
    return engine.list_actions(view(agent_pid));
  });
  return make_list(records, listed_action_dict);
}

Fallible<PyRef> log_interaction_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string agent_pid = args.text(0);
  std::string itype = args.text(1);
  std::string target = args.text(2);
  std::string operation = args.text(3);
  std::string status = args.text(4);
  // Index 5 is the last required argument, so it is read without a fallback. The two after it stay
  // optional, which keeps an unknown token count or cost distinct from zero.
  const std::uint64_t duration_ms = args.u64(5);
  std::optional<std::uint64_t> tokens = args.optional_u64(6);
  std::optional<double> cost_usd = args.optional_f64(7);
  if (!args.ok()) return args.take_failure();
  const InteractionRecord r = on_engine(me, [&](AapiEngine& engine) {
    return engine.log_interaction(std::move(agent_pid), std::move(itype), std::move(target),
                                  std::move(operation), std::move(status), duration_ms, tokens,
                                  cost_usd);
  });
  // A receipt of four keys, like that of record_action, except that the identifier is called "id"
  // here and "record_id" there. list_interactions keeps the same "id" name.
  static DictKeys<4> keys({"id", "itype", "target", "timestamp"});
  return make_dict(keys, {
                             text(r.id),
                             text(r.itype),
                             text(r.target),
                             to_python(r.timestamp),
                         });
}

Fallible<PyRef> list_interactions_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::optional<std::string> agent_pid = args.optional_text(0);
  if (!args.ok()) return args.take_failure();
  // As in list_actions, the records are copied first and turned into dicts only after the engine
  // call has returned.
  const std::vector<InteractionRecord> records = on_engine(me, [&](AapiEngine& engine) {
    return engine.list_interactions(view(agent_pid));
  });
  return make_list(records, listed_interaction_dict);
}

Fallible<PyRef> set_compliance_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  // A fresh settings object is filled on every call, so omitted options are not taken from an
  // earlier one. After a call with retention_days=30, a second call that gives only regulations
  // sends 365 to the engine, with the review flag false.
  ComplianceSettings settings;
  settings.regulations = args.text_list(0);
  settings.data_classification = args.optional_text(1);
  settings.retention_days = args.u64(2, kDefaultRetentionDays);
  settings.requires_human_review = args.boolean(3, false);
  if (!args.ok()) return args.take_failure();
  on_engine(me, [&](AapiEngine& engine) {
    return engine.set_compliance(std::move(settings));
  });
  return none_to_python();
}

// Under these flags CPython passes a C array of arguments plus a tuple of keyword names. The flags
// must agree with the wrapper in the same row: fastcall_method rows use kFast and noargs_method
// rows use METH_NOARGS. A mismatch would have CPython call the function with the wrong parameters.
constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

}  // namespace

// Ties each Python name to its wrapper, spec and body. The table is static because CPython keeps
// pointers to method definitions and does not copy them. In each doc string the text before "--"
// is the signature Python introspection reads, so names and defaults there must follow the specs
// and bodies.
std::span<const PyMethodDef> korvane_governance_methods() {
  // Built on first use, as the other groups are.
  static const PyMethodDef methods[] = {
      {"add_policy", as_cfunction(fastcall_method<kAddPolicySpec, add_policy_body>), kFast,
       "add_policy($self, id, name, rules)\n--\n\n"
       "Add a policy with rules. Each rule is a dict with keys:\n"
       "effect (\"allow\"/\"deny\"/\"require_approval\"), action_pattern, resource_pattern "
       "(optional),\n"
       "roles (list, optional), priority (int)."},
      {"remove_policy", as_cfunction(fastcall_method<kRemovePolicySpec, remove_policy_body>),
       kFast, "remove_policy($self, id)\n--\n\n"},
      {"policy_count", noargs_method<count_body<&AapiEngine::policy_count>>, METH_NOARGS,
       "policy_count($self)\n--\n\n"},
      {"add_hipaa_policy", noargs_method<preset_body<&AapiEngine::add_hipaa_policy>>, METH_NOARGS,
       "add_hipaa_policy($self)\n--\n\n"},
      {"add_financial_policy", noargs_method<preset_body<&AapiEngine::add_financial_policy>>,
       METH_NOARGS, "add_financial_policy($self)\n--\n\n"},
      {"evaluate_policy",
       as_cfunction(fastcall_method<kEvaluatePolicySpec, evaluate_policy_body>), kFast,
       "evaluate_policy($self, action, resource, role=None)\n--\n\n"
       "Evaluate policy for an action. Returns dict with allowed, effect, reason, matched_rule, "
       "requires_approval."},
      {"authorize_tool", as_cfunction(fastcall_method<kAuthorizeToolSpec, authorize_tool_body>),
       kFast,
       "authorize_tool($self, agent_pid, action, resource, role=None)\n--\n\n"
       "Authorize a tool call \u2014 checks budgets + capabilities + policies."},
      {"create_budget", as_cfunction(fastcall_method<kCreateBudgetSpec, create_budget_body>),
       kFast, "create_budget($self, agent_pid, resource, limit)\n--\n\n"},
      {"consume_budget", as_cfunction(fastcall_method<kConsumeBudgetSpec, consume_budget_body>),
       kFast, "consume_budget($self, agent_pid, resource, amount)\n--\n\n"},
      {"check_budget", as_cfunction(fastcall_method<kCheckBudgetSpec, check_budget_body>), kFast,
       "check_budget($self, agent_pid, resource)\n--\n\n"},
      {"issue_capability",
       as_cfunction(fastcall_method<kIssueCapabilitySpec, issue_capability_body>), kFast,
       "issue_capability($self, issuer, subject, actions, resources, ttl_hours=24)\n--\n\n"},
      {"delegate_capability",
       as_cfunction(fastcall_method<kDelegateCapabilitySpec, delegate_capability_body>), kFast,
       "delegate_capability($self, parent_token_id, new_subject, remove_actions=...)\n--\n\n"},
      {"revoke_capability",
       as_cfunction(fastcall_method<kRevokeCapabilitySpec, revoke_capability_body>), kFast,
       "revoke_capability($self, token_id)\n--\n\n"},
      {"verify_capability",
       as_cfunction(fastcall_method<kVerifyCapabilitySpec, verify_capability_body>), kFast,
       "verify_capability($self, token_id)\n--\n\n"},
      {"capability_count", noargs_method<count_body<&AapiEngine::capability_count>>, METH_NOARGS,
       "capability_count($self)\n--\n\n"},
      {"record_action", as_cfunction(fastcall_method<kRecordActionSpec, record_action_body>),
       kFast,
       "record_action($self, intent, action, target, agent_pid, outcome, evidence=..., "
       "confidence=None, regulations=...)\n--\n\n"},
      {"list_actions", as_cfunction(fastcall_method<kListActionsSpec, list_actions_body>), kFast,
       "list_actions($self, agent_pid=None)\n--\n\n"},
      {"action_count", noargs_method<count_body<&AapiEngine::action_count>>, METH_NOARGS,
       "action_count($self)\n--\n\n"},
      {"log_interaction",
       as_cfunction(fastcall_method<kLogInteractionSpec, log_interaction_body>), kFast,
       "log_interaction($self, agent_pid, itype, target, operation, status, duration_ms, "
       "tokens=None, cost_usd=None)\n--\n\n"},
      {"list_interactions",
       as_cfunction(fastcall_method<kListInteractionsSpec, list_interactions_body>), kFast,
       "list_interactions($self, agent_pid=None)\n--\n\n"},
      {"interaction_count", noargs_method<count_body<&AapiEngine::interaction_count>>,
       METH_NOARGS, "interaction_count($self)\n--\n\n"},
      {"set_compliance", as_cfunction(fastcall_method<kSetComplianceSpec, set_compliance_body>),
       kFast,
       "set_compliance($self, regulations, data_classification=None, retention_days=365, "
       "requires_human_review=False)\n--\n\n"},
  };
  // The array converts to a span that carries its length. There is no terminating null row, so
  // code that reads the table must go by the span's size.
  return methods;
}

}  // namespace qel
