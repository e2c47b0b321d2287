// The knowledge methods of Korvane: the object's own knowledge graph
// (entities, edges, ingest, the fused query, grounded retrieval) and the
// binding engine's graph (its ingest, retrieval, compilation and
// contradiction check). Nothing copies between the two graphs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/debug/debug_escape.h"
#include "core/kernel/kernel_clock.h"
#include "core/knowledge/knowledge_graph.h"
#include "core/knowledge/knowledge_query.h"
#include "core/text/unicode_text.h"
#include "engine/binding/binding_engine.h"
#include "engine/binding/grounded_retrieval.h"
#include "python/binding/method_glue.h"
#include "python/binding/to_python.h"
#include "python/korvane_methods/korvane_method_groups.h"
#include "python/korvane_methods/py_values.h"
#include "python/korvane_state.h"
#include "python/module_classes.h"

namespace qel {
namespace {

using Self = SharedSelf<KorvaneState>;

// A shared borrow of the object. It does not lock the graph, the kernel or the engine; the bodies
// do that through all_or_nothing on the parts they use.
Self borrow(PyObject* self) { return borrow_shared<KorvaneState>(self, korvane_type()); }

// The defaults in this group are repeated in the signature texts of the method table, for example
// limit=20, token_budget=4096 and confidence=0.9. The bodies use the constants, so a change made
// in one place only would make the help text wrong.
constexpr uint64_t kDefaultQueryLimit = 20;
constexpr uint64_t kDefaultTokenBudget = 4096;
constexpr uint64_t kDefaultMaxFacts = 20;
// Goes into rrf_k of both knowledge_query and rag_retrieve, so the two fuse their channels with
// the same constant. Callers from Python cannot set it, and knowledge_retrieve passes no such
// value to the engine.
constexpr double kFusionConstant = 60.0;
constexpr double kDefaultConfidence = 0.9;
constexpr uint64_t kDefaultReasoningSteps = 1;

// A blank id (is_blank) names no entity: the graph's ingest skips such
// names, and the direct adds refuse them with this.
PyFailure blank_id_failure(std::string_view id) {
  // The id is quoted and escaped in the message because a blank id would otherwise be invisible
  // there: an id of three spaces can be told from an empty one.
  return PyFailure::runtime_error("Blank entity id: " + debug_quoted(id));
}

// Goes through a lambda because make_list needs one callable, and it gives the Cid values the same
// Python form as cid_to_python does elsewhere.
Fallible<PyRef> cid_texts(const std::vector<Cid>& cids) {
  return make_list(cids, [](const Cid& cid) { return cid_to_python(cid); });
}

// The keys of a hit dict and the channel names, interned once and kept for
// the life of the process: a query may return thousands of hits, and each
// dict then reuses these strings (and their cached hashes).
struct HitTexts {
  PyObject* id = nullptr;
  PyObject* score = nullptr;
  PyObject* channels = nullptr;
  PyObject* packet_cids = nullptr;
  // Indexed by the numeric value of RetrievalChannel in hit_to_dict. The enumerators must
  // therefore run from 0 to 3 in the order Temporal, Graph, Keyword, Semantic used below, and a
  // fifth channel needs a larger array and one more line in the table.
  PyObject* channel_names[4] = {};
};

// Fills the strings on the first call and returns the same struct afterwards. Null means that a
// string could not be made and that the Python error is set, so the caller has to fetch that error
// and not raise a new one.
const HitTexts* hit_texts() {
  static HitTexts texts;
  static bool ready = false;
  if (ready) return &texts;
  const std::pair<PyObject**, std::string_view> wanted[] = {
      {&texts.id, "id"},
      {&texts.score, "score"},
      {&texts.channels, "channels"},
      {&texts.packet_cids, "packet_cids"},
      {&texts.channel_names[0], name(RetrievalChannel::Temporal)},
      {&texts.channel_names[1], name(RetrievalChannel::Graph)},
      {&texts.channel_names[2], name(RetrievalChannel::Keyword)},
      {&texts.channel_names[3], name(RetrievalChannel::Semantic)},
  };
  for (const auto& [slot, text] : wanted) {
    // Keeps what an earlier, failed call has already made. If the third string failed, the next
    // call skips the first two and goes on with the third, so no reference is made twice and
    // leaked. The copy into a std::string supplies the terminating zero that a string_view does
    // not promise.
    if (*slot != nullptr) continue;
    *slot = PyUnicode_InternFromString(std::string(text).c_str());
    if (*slot == nullptr) return nullptr;
  }
  // Set only after all eight slots are filled. Setting it earlier would let a later call hand out
  // a struct with null pointers in it.
  ready = true;
  return &texts;
}

// Builds the dict by hand, not with make_dict, so that the interned keys can be used directly. The
// price is that each step has to check its own failure; the objects made so far are released by
// their PyRef owners on an early return.
Fallible<PyRef> hit_to_dict(const QueryHit& hit) {
  const HitTexts* texts = hit_texts();
  if (texts == nullptr) return PyFailure::fetch();
  Fallible<PyRef> id = to_python(std::string_view(hit.id));
  if (!id.ok()) return std::move(id).failure();
  Fallible<PyRef> score = to_python(hit.score);
  if (!score.ok()) return std::move(score).failure();
  // The new list has its full length but empty slots, so it must not be seen by other Python code
  // until the loop has filled them. Nothing in the loop can fail or return early.
  PyRef channels = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(hit.channels.size())));
  if (!channels) return PyFailure::fetch();
  for (std::size_t i = 0; i < hit.channels.size(); ++i) {
    PyObject* channel_name = texts->channel_names[static_cast<std::size_t>(hit.channels[i])];
    // PyList_SET_ITEM takes over a reference, while the struct must keep its own. Without this
    // increment, freeing the list would use up the shared string's references and leave the struct
    // with a dangling pointer.
    Py_INCREF(channel_name);
    PyList_SET_ITEM(channels.get(), static_cast<Py_ssize_t>(i), channel_name);
  }
  Fallible<PyRef> cids = cid_texts(hit.packet_cids);
  if (!cids.ok()) return std::move(cids).failure();
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return PyFailure::fetch();
  // The pairs only borrow their objects. PyDict_SetItem takes references of its own, so the locals
  // can release theirs at the end of the function without harm to the dict.
  const std::pair<PyObject*, PyObject*> items[] = {
      {texts->id, id.value().get()},
      {texts->score, score.value().get()},
      {texts->channels, channels.get()},
      {texts->packet_cids, cids.value().get()},
  };
  for (const auto& item : items)
    if (may_run_python([&] { return PyDict_SetItem(dict.get(), item.first, item.second); }) != 0)
      return PyFailure::fetch();
  return dict;
}

// The grounding keys appear only for a fact grounded in the loaded table.
Fallible<PyRef> fact_to_dict(const Fact& fact) {
  std::vector<DictItem> items{
      {"text", to_python(std::string_view(fact.text))},
      {"source_cid", to_python(std::string_view(fact.source_cid))},
      {"entity_id", to_python(std::string_view(fact.entity_id))},
      {"relevance_score", to_python(fact.relevance_score)},
      {"tier", to_python(std::string_view(fact.tier))},
      {"namespace", to_python(std::string_view(fact.namespace_))},
  };
  // The code decides for both keys. If it is set but the description is not, "grounded_desc" is
  // still added as an empty string, so a caller who finds "grounded_code" can read the other key
  // without a test.
  if (fact.grounded_code) {
    items.push_back({"grounded_code", to_python(std::string_view(*fact.grounded_code))});
    items.push_back(
        {"grounded_desc", to_python(std::string_view(fact.grounded_desc.value_or("")))});
  }
  return make_dict(std::move(items));
}

// The arguments (entities, keywords, token_budget, max_facts) shared by the
// two retrieval methods.
struct RetrievalArguments {
  std::vector<std::string> entities;
  std::vector<std::string> keywords;
  uint64_t token_budget = kDefaultTokenBudget;
  uint64_t max_facts = kDefaultMaxFacts;
};

// None and an omitted list both become an empty list. A call with keywords=["x"] alone thus reads
// no entities, one keyword, a budget of 4096 and 20 facts. The positions must match the names in
// both retrieval specs, and the caller still has to test args.ok().
RetrievalArguments read_retrieval_arguments(ArgumentReader& args) {
  RetrievalArguments read;
  read.entities = args.optional_text_list(0).value_or(std::vector<std::string>{});
  read.keywords = args.optional_text_list(1).value_or(std::vector<std::string>{});
  read.token_budget = args.u64(2, kDefaultTokenBudget);
  read.max_facts = args.u64(3, kDefaultMaxFacts);
  return read;
}

// Turns the slot into the form the retrieval functions take: a pointer to the table, or null when
// none is loaded. The pointer refers into the slot, so it may be used only while the slot is
// locked, as both callers do by calling this inside their lambdas.
const GroundingTable* loaded(const GroundingSlot& slot) { return slot ? &*slot : nullptr; }

// The final number is the count of required arguments; the names after it are optional. In
// knowledge_compile it is 4 of 6, so confidence and reasoning_steps are read with defaults.
constexpr ArgumentSpec kIngestSpec{"Korvane", "knowledge_ingest", {"namespace"}, 1};
constexpr ArgumentSpec kAddEntitySpec{
    "Korvane", "knowledge_add_entity", {"entity_id", "entity_type", "tags"}, 1};
constexpr ArgumentSpec kAddEdgeSpec{
    "Korvane", "knowledge_add_edge", {"from", "to", "relation", "weight"}, 4};
constexpr ArgumentSpec kQuerySpec{
    "Korvane", "knowledge_query", {"entities", "keywords", "limit"}, 0};
constexpr ArgumentSpec kNeighborsSpec{"Korvane", "knowledge_neighbors", {"entity_id"}, 1};
constexpr ArgumentSpec kRagRetrieveSpec{
    "Korvane", "rag_retrieve", {"entities", "keywords", "token_budget", "max_facts"}, 0};
constexpr ArgumentSpec kKnowledgeRetrieveSpec{
    "Korvane", "knowledge_retrieve", {"entities", "keywords", "token_budget", "max_facts"}, 0};
constexpr ArgumentSpec kIngestFullSpec{
    "Korvane", "knowledge_ingest_full", {"agent_pid", "namespace"}, 2};
constexpr ArgumentSpec kCompileSpec{
    "Korvane",
    "knowledge_compile",
    {"agent_pid", "insight", "source_cids", "entities", "confidence", "reasoning_steps"},
    4};
constexpr ArgumentSpec kContradictionsSpec{
    "Korvane", "knowledge_contradictions", {"agent_pid", "namespace"}, 2};

// The namespace's packets go to the graph in list order: both
// handles stay locked for the whole ingest, which is all or nothing.
Fallible<PyRef> ingest_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string namespace_ = args.text(0);
  if (!args.ok()) return args.take_failure();
  all_or_nothing(
      [&](const Kernel& held, KnowledgeGraph& into) {
        // The packets are held in a local vector because the ingest gets pointers to them, not
        // copies. The vector has to outlive that call and must not grow or shrink in the meantime,
        // or the pointers would dangle.
        std::vector<MemPacket> stored = held.packets_in_namespace(namespace_);
        into.ingest_packets(pointers_to(stored), 0);
      },
      me->kernel, me->knowledge_graph);
  return none_to_python();
}

Fallible<PyRef> add_entity_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string entity_id = args.text(0);
  std::optional<std::string> entity_type = args.optional_text(1);
  std::vector<std::string> tags = args.optional_text_list(2).value_or(std::vector<std::string>{});
  if (!args.ok()) return args.take_failure();
  // Tested after args.ok(), so that a missing or wrongly typed argument is reported as such and
  // not as a blank id, and before the lock, so that a refused id never reaches the graph.
  if (is_blank(entity_id)) return blank_id_failure(entity_id);
  me->knowledge_graph.all_or_nothing([&](KnowledgeGraph& graph) {
    // The type is moved out of the enclosing function's variable, so this lambda is good for one
    // run only; a second run would add an entity with a moved-from type. The time stamp is taken
    // inside the lock, when the entity is really added.
    graph.add_entity(entity_id, std::move(entity_type), JsonMap{}, tags, now_millis(), 0,
                     std::nullopt);
  });
  return none_to_python();
}

Fallible<PyRef> add_edge_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string from = args.text(0);
  std::string to = args.text(1);
  std::string relation = args.text(2);
  double weight = args.f64(3);
  if (!args.ok()) return args.take_failure();
  // Both ends are tested before the graph is locked, the source first. With from=" " and to="" the
  // message therefore names from. Whether the two entities exist is not tested at this level.
  for (const std::string* id : {&from, &to})
    if (is_blank(*id)) return blank_id_failure(*id);
  me->knowledge_graph.all_or_nothing([&](KnowledgeGraph& graph) {
    graph.add_edge(from, to, relation, weight, now_millis(), 0, std::nullopt);
  });
  return none_to_python();
}

Fallible<PyRef> query_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  // The query is filled while the arguments are read, but it is not run until args.ok() has been
  // tested. With no arguments at all it has two empty lists and a limit of 20.
  KnowledgeQuery query;
  query.entities = args.optional_text_list(0).value_or(std::vector<std::string>{});
  query.keywords = args.optional_text_list(1).value_or(std::vector<std::string>{});
  query.limit = args.u64(2, kDefaultQueryLimit);
  query.rrf_k = kFusionConstant;
  if (!args.ok()) return args.take_failure();
  // The hits are returned by value and the Python objects are made after the lock is released.
  // Making thousands of dicts can take a while and can run Python code, which should not happen
  // with the graph locked.
  std::vector<QueryHit> hits = me->knowledge_graph.all_or_nothing(
      [&](const KnowledgeGraph& graph) { return graph.query(query); });
  return make_list(hits, hit_to_dict);
}

Fallible<PyRef> entity_count_body(PyObject* self) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  // The cast fixes the type to uint64_t, so the to_python overload does not depend on how wide the
  // graph's own count type is on a platform.
  const uint64_t count = me->knowledge_graph.all_or_nothing(
      [](const KnowledgeGraph& graph) { return static_cast<uint64_t>(graph.entity_count()); });
  return to_python(count);
}

Fallible<PyRef> entity_ids_body(PyObject* self) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  // A copy of the ids is taken under the lock and converted afterwards, so the list is a snapshot:
  // entities added later do not appear in it.
  std::vector<std::string> ids = me->knowledge_graph.all_or_nothing(
      [](const KnowledgeGraph& graph) { return graph.entity_ids(); });
  return to_python(ids);
}

Fallible<PyRef> neighbors_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string entity_id = args.text(0);
  if (!args.ok()) return args.take_failure();
  // The id is handed to the graph as it was given. The blank test of the two add methods is not
  // repeated, because a lookup stores nothing.
  std::vector<std::string> ids = me->knowledge_graph.all_or_nothing(
      [&](const KnowledgeGraph& graph) { return graph.neighbors(entity_id); });
  return to_python(ids);
}

// Retrieval over the object's own graph, grounded in the loaded table.
Fallible<PyRef> rag_retrieve_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  RetrievalArguments input = read_retrieval_arguments(args);
  if (!args.ok()) return args.take_failure();
  RetrievalConfig config;
  config.token_budget = input.token_budget;
  config.max_facts = input.max_facts;
  config.rrf_k = kFusionConstant;
  config.min_relevance = 0.0;
  // A read of all three parts: a failure leaves them as they were.
  const RetrievalResult result = all_or_nothing(
      [&](const KnowledgeGraph& held_graph, const Kernel& held, const GroundingSlot& slot) {
        // The order of the lambda's parameters must match the order of the handles after it. The
        // result is used after the locks are gone, so it has to own its texts; loaded(slot), by
        // contrast, is valid only in here.
        return retrieve_context(config, held_graph, held, input.entities, input.keywords,
                                loaded(slot));
      },
      me->knowledge_graph, me->kernel, me->grounding_table);
  // The facts are given twice: as separate dicts under "facts" and as one text under
  // "prompt_context", which build_grounded_context makes from the same result. That text is a
  // temporary that lasts until the whole dict has been built.
  return make_dict({
      {"facts", make_list(result.facts, fact_to_dict)},
      {"facts_included", to_python(result.facts_included)},
      {"total_retrieved", to_python(result.total_retrieved)},
      {"tokens_used", to_python(result.tokens_used)},
      {"source_cids", to_python(result.source_cids)},
      {"entities", to_python(result.entities)},
      {"channels_used", to_python(result.channels_used)},
      {"warnings", to_python(result.warnings)},
      {"prompt_context", to_python(std::string_view(build_grounded_context(result)))},
  });
}

// The same retrieval over the binding engine's graph, with fewer keys.
Fallible<PyRef> knowledge_retrieve_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  RetrievalArguments input = read_retrieval_arguments(args);
  if (!args.ok()) return args.take_failure();
  const RetrievalResult result = all_or_nothing(
      [&](const Kernel& held, const BindingEngine& held_engine, const GroundingSlot& slot) {
        // The engine takes the budget and the fact limit as plain arguments, so the settings that
        // rag_retrieve puts in its RetrievalConfig do not apply here. The table is the same one
        // that load_grounding_table fills, although the graph is a different one.
        return held_engine.retrieve_context(held, input.entities, input.keywords,
                                            input.token_budget, input.max_facts, loaded(slot));
      },
      me->kernel, me->binding_engine, me->grounding_table);
  // The single facts, the channels used, the warnings and the total retrieved are left out; a
  // caller who needs them has to use rag_retrieve, which however reads the object's own graph.
  return make_dict({
      {"facts_included", to_python(result.facts_included)},
      {"tokens_used", to_python(result.tokens_used)},
      {"prompt_context", to_python(std::string_view(build_grounded_context(result)))},
      {"source_cids", to_python(result.source_cids)},
      {"entities", to_python(result.entities)},
  });
}

Fallible<PyRef> ingest_full_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string agent_pid = args.text(0);
  std::string namespace_ = args.text(1);
  if (!args.ok()) return args.take_failure();
  const IngestReport report = all_or_nothing(
      [&](const Kernel& held, BindingEngine& held_engine) {
        // The engine takes the namespace first and the pid second, the reverse of the Python
        // argument order. Both are strings, so the compiler would not notice if they were
        // exchanged.
        return held_engine.ingest_namespace(held, namespace_, agent_pid);
      },
      me->kernel, me->binding_engine);
  return make_dict({
      {"entities_upserted", to_python(report.entities_upserted)},
      {"total_entities", to_python(report.total_entities)},
      {"contradiction_detected", to_python(report.contradiction_detected)},
      {"interference_score", to_python(report.interference_score)},
      {"warnings", to_python(report.warnings)},
  });
}

Fallible<PyRef> compile_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string agent_pid = args.text(0);
  std::string insight = args.text(1);
  // Unlike the lists of the query methods, these two are required, so text_list is used and None
  // is not turned into an empty list here.
  std::vector<std::string> source_cids = args.text_list(2);
  std::vector<std::string> entities = args.text_list(3);
  double confidence = args.f64(4, kDefaultConfidence);
  uint64_t reasoning_steps = args.u64(5, kDefaultReasoningSteps);
  if (!args.ok()) return args.take_failure();
  // The kernel is taken as non-const, unlike in the other methods of this group, because
  // compile_knowledge needs write access to it as well as to the engine. The two lists are moved
  // into the call, so they must not be read afterwards and the lambda is good for one run only.
  FacadeResult<CompiledKnowledge> compiled = all_or_nothing(
      [&](Kernel& held, BindingEngine& held_engine) {
        return held_engine.compile_knowledge(held, agent_pid, insight, std::move(source_cids),
                                             std::move(entities), confidence, reasoning_steps);
      },
      me->kernel, me->binding_engine);
  // A refusal by the engine comes back as a value, not an exception, and has to be tested before
  // value() is read. It is raised in Python as a RuntimeError with the engine's message.
  if (!compiled.ok()) return PyFailure::runtime_error(compiled.error());
  const CompiledKnowledge& entry = compiled.value();
  return make_dict({
      {"cid", to_python(std::string_view(entry.cid))},
      {"insight", to_python(std::string_view(entry.insight))},
      {"confidence", to_python(entry.confidence)},
      {"reasoning_steps", to_python(entry.reasoning_steps)},
  });
}

Fallible<PyRef> contradictions_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string agent_pid = args.text(0);
  std::string namespace_ = args.text(1);
  if (!args.ok()) return args.take_failure();
  const ContradictionReport report = all_or_nothing(
      [&](const Kernel& held, const BindingEngine& held_engine) {
        // As in ingest_full_body, the engine wants the namespace before the pid, while Python
        // passes the pid first. The engine is const here, so this check cannot change its graph,
        // whereas the ingest takes it as writable.
        return held_engine.check_contradictions(held, namespace_, agent_pid);
      },
      me->kernel, me->binding_engine);
  // Gives the yes-or-no answer together with the figures reported beside it. Finding a
  // contradiction is a normal result and does not raise, so the caller has to look at
  // "has_contradictions".
  return make_dict({
      {"has_contradictions", to_python(report.has_contradictions)},
      {"interference_score", to_python(report.interference_score)},
      {"phase_delta", to_python(report.phase_delta)},
      {"warnings", to_python(report.warnings)},
  });
}

// Keyword names are part of this calling convention, so the names in the specs above are usable
// from Python and renaming one breaks callers. One case to know: "from" is a Python keyword, so
// knowledge_add_edge can take it by name only through a ** dict.
constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

}  // namespace

std::span<const PyMethodDef> korvane_knowledge_methods() {
  // Built on first use, as the other method groups are.
  static const PyMethodDef methods[] = {
      {"knowledge_ingest", as_cfunction(fastcall_method<kIngestSpec, ingest_body>), kFast,
       "knowledge_ingest($self, namespace)\n--\n\n"
       "Ingest all packets from a namespace into the knowledge graph."},
      {"knowledge_add_entity", as_cfunction(fastcall_method<kAddEntitySpec, add_entity_body>),
       kFast,
       "knowledge_add_entity($self, entity_id, entity_type=None, tags=None)\n--\n\n"
       "Add an entity to the knowledge graph."},
      {"knowledge_add_edge", as_cfunction(fastcall_method<kAddEdgeSpec, add_edge_body>), kFast,
       "knowledge_add_edge($self, from, to, relation, weight)\n--\n\n"
       "Add a relationship edge to the knowledge graph."},
      {"knowledge_query", as_cfunction(fastcall_method<kQuerySpec, query_body>), kFast,
       "knowledge_query($self, entities=None, keywords=None, limit=20)\n--\n\n"
       "Query the knowledge graph. Returns list of {id, score, channels}."},
      {"knowledge_entity_count", noargs_method<entity_count_body>, METH_NOARGS,
       "knowledge_entity_count($self)\n--\n\nGet entity count in knowledge graph."},
      {"knowledge_entity_ids", noargs_method<entity_ids_body>, METH_NOARGS,
       "knowledge_entity_ids($self)\n--\n\nGet all entity IDs in knowledge graph."},
      {"knowledge_neighbors", as_cfunction(fastcall_method<kNeighborsSpec, neighbors_body>),
       kFast,
       "knowledge_neighbors($self, entity_id)\n--\n\n"
       "Get neighbors of an entity in the knowledge graph."},
      {"rag_retrieve", as_cfunction(fastcall_method<kRagRetrieveSpec, rag_retrieve_body>), kFast,
       "rag_retrieve($self, entities=None, keywords=None, token_budget=4096, "
       "max_facts=20)\n--\n\n"
       "Retrieve grounded context from kernel memory for LLM prompt injection.\n"
       "Returns dict with: facts (list), tokens_used, source_cids, prompt_context (str)."},
      {"knowledge_ingest_full", as_cfunction(fastcall_method<kIngestFullSpec, ingest_full_body>),
       kFast,
       "knowledge_ingest_full($self, agent_pid, namespace)\n--\n\n"
       "Ingest namespace into the binding engine's knowledge graph.\n"
       "Returns dict with: entities_upserted, total_entities, contradiction_detected, "
       "interference_score."},
      {"knowledge_retrieve",
       as_cfunction(fastcall_method<kKnowledgeRetrieveSpec, knowledge_retrieve_body>), kFast,
       "knowledge_retrieve($self, entities=None, keywords=None, token_budget=4096, "
       "max_facts=20)\n--\n\n"
       "Retrieve knowledge using RAG pipeline."},
      {"knowledge_compile", as_cfunction(fastcall_method<kCompileSpec, compile_body>), kFast,
       "knowledge_compile($self, agent_pid, insight, source_cids, entities, confidence=0.9, "
       "reasoning_steps=1)\n--\n\n"
       "Compile knowledge \u2014 cache expensive reasoning for reuse."},
      {"knowledge_contradictions",
       as_cfunction(fastcall_method<kContradictionsSpec, contradictions_body>), kFast,
       "knowledge_contradictions($self, agent_pid, namespace)\n--\n\n"
       "Check for contradictions in the knowledge graph."},
  };
  // The entries name their body and spec as template arguments, so a body paired with the wrong
  // spec still compiles if the signatures agree. When a method is added, check that the spec's
  // names, the positions read in the body and the signature text all agree.
  return methods;
}

}  // namespace qel
