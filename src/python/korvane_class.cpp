// The Korvane class: construction, the engine-state repr and the storage
// tree.
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "api/builder/korvane_builder.h"
#include "core/error/panic.h"
#include "engine/engine_store/engine_store_counts.h"
#include "engine/layout/storage_tree.h"
#include "python/binding/method_glue.h"
#include "python/binding/to_python.h"
#include "python/korvane_config_methods.h"
#include "python/korvane_construction.h"
#include "python/korvane_methods/korvane_method_groups.h"
#include "python/korvane_state.h"
#include "python/module_classes.h"

namespace qel {
namespace {

// The order of the names fixes the indexes korvane_new reads by, 0 for provider up to 3 for
// endpoint. The first three must be given; endpoint may be left out.
constexpr ArgumentSpec kNewSpec{
    "Korvane", "__new__", {"provider", "model", "api_key", "endpoint"}, 3, {"api_key", "endpoint"}};
constexpr ArgumentSpec kCustomSpec{
    "Korvane", "custom", {"endpoint", "model", "token"}, 3, {"endpoint", "token"}};

// A failed LLM step raises before anything is built (no store is opened).
Fallible<PyRef> make_korvane(PyTypeObject* type, KorvaneBuilder builder) {
  if (const std::optional<std::string>& failure = builder.llm_failure())
    return PyFailure::runtime_error(*failure);
  KorvaneState state = build_engine_state(std::move(builder).build());
  // The instance is made from the type passed in, so a Python subclass gets an object of its own
  // class from korvane_new.
  return create_instance(type, std::move(state));
}

}  // namespace

// The static constructors have no class to pass, since a static method is not told which class it
// was called through. They return a plain Korvane even when called on a subclass.
Fallible<PyRef> make_korvane(KorvaneBuilder builder) {
  return make_korvane(korvane_type().get(), std::move(builder));
}

namespace {

// The interpreter calls this slot from C, and noexcept would end the process if an exception got
// out, so the whole body runs inside ffi_barrier.
PyObject* korvane_new(PyTypeObject* subtype, PyObject* args, PyObject* kwargs) noexcept {
  return ffi_barrier([&]() -> Fallible<PyRef> {
    Fallible<MatchedArguments> matched = match_arguments(kNewSpec, args, kwargs);
    if (!matched.ok()) return std::move(matched).failure();
    ArgumentReader reader(kNewSpec, matched.value());
    std::string provider = reader.text(0);
    std::string model = reader.text(1);
    std::string api_key = reader.text(2);
    std::optional<std::string> endpoint = reader.optional_text(3);
    if (!reader.ok()) return reader.take_failure();
    KorvaneBuilder builder;
    // Presence is what counts here, not the text: any endpoint the reader returns selects the
    // custom step.
    if (endpoint) {
      builder.custom(*endpoint, model, api_key);  // the provider is not used
    } else {
      builder.llm(provider, model, api_key);
    }
    return make_korvane(subtype, std::move(builder));
  });
}

Fallible<PyRef> from_env_body(PyObject* /*unused*/) {
  KorvaneBuilder builder;
  // A failure of this step is not returned here; make_korvane finds it later through
  // llm_failure().
  builder.llm_from_env();
  return make_korvane(std::move(builder));
}

Fallible<PyRef> custom_body(PyObject* /*unused*/, ArgumentReader& args) {
  std::string endpoint = args.text(0);
  std::string model = args.text(1);
  std::string token = args.text(2);
  if (!args.ok()) return args.take_failure();
  KorvaneBuilder builder;
  builder.custom(endpoint, model, token);
  return make_korvane(std::move(builder));
}

// Shows provider:model only: never the key or the endpoint.
Fallible<PyRef> repr_body(PyObject* self) {
  auto me = borrow_shared<KorvaneState>(self, korvane_type());
  if (!me.ok()) return std::move(me).failure();
  const KorvaneState& state = *me;
  const std::optional<LlmSettings>& llm = state.runtime.llm;
  // Provider "p" and model "m" give "p:m"; without LLM settings the text is "none".
  const std::string llm_text = llm ? llm->provider + ":" + llm->model : "none";

  // The counts are read under the five locks without allocating; the text is
  // made once they are released.
  struct Counts {
    std::size_t packets, agents, audit, entities, cycles, policies, capabilities, folders;
  };
  // One call holds all five locks, so the eight counts belong to the same moment. The lambda's
  // parameters match the slots listed after it by position.
  const Counts counts = all_or_nothing(
      [](const Kernel& kernel, const KnowledgeGraph& graph, const BindingEngine& binding,
         const AapiEngine& governance, const std::unique_ptr<EngineStore>& store) {
        EngineStoreResult<EngineStoreCounts> stored = count_engine_store(*store);
        // The lambda returns plain Counts, which has no room for an error, so a store failure
        // leaves it as an exception.
        if (!stored.ok()) throw Panic("engine store failed to count folders: " + stored.error());
        // The values fill the fields by position and every field is a std::size_t, so a swapped
        // pair would still compile and show up under the wrong label.
        return Counts{kernel.packets().size(),     kernel.agents().size(),
                      kernel.audit_log().size(),   graph.entity_count(),
                      binding.cycle_count(),       governance.policy_count(),
                      governance.capability_count(), stored.value().folders};
      },
      state.kernel, state.knowledge_graph, state.binding_engine, state.aapi_engine,
      state.engine_store);
  const std::string text =
      "Korvane(llm='" + llm_text + "', packets=" + std::to_string(counts.packets) +
      ", agents=" + std::to_string(counts.agents) + ", audit=" + std::to_string(counts.audit) +
      ", entities=" + std::to_string(counts.entities) +
      ", cycles=" + std::to_string(counts.cycles) +
      ", policies=" + std::to_string(counts.policies) +
      ", capabilities=" + std::to_string(counts.capabilities) +
      ", folders=" + std::to_string(counts.folders) + ")";
  return to_python(std::string_view(text));
}

Fallible<PyRef> storage_tree_body(PyObject* self) {
  auto me = borrow_shared<KorvaneState>(self, korvane_type());
  if (!me.ok()) return std::move(me).failure();
  return to_python(std::string_view(render_storage_tree(me->storage_layout)));
}

constexpr int kStaticFast = METH_FASTCALL | METH_KEYWORDS | METH_STATIC;

// In each doc text the part before the "--" line is the signature that Python's introspection
// reads. $self stands for the instance, so the static methods leave it out.
PyMethodDef korvane_methods[] = {
    {"from_env", noargs_method<from_env_body>, METH_NOARGS | METH_STATIC, "from_env()\n--\n\n"},
    {"custom", as_cfunction(fastcall_method<kCustomSpec, custom_body>), kStaticFast,
     "custom(endpoint, model, token)\n--\n\n"},
    {"from_config", as_cfunction(fastcall_method<kFromConfigSpec, from_config_body>), kStaticFast,
     kFromConfigDoc},
    {"from_config_str", as_cfunction(fastcall_method<kFromConfigStrSpec, from_config_str_body>),
     kStaticFast, kFromConfigStrDoc},
    {"storage_tree", noargs_method<storage_tree_body>, METH_NOARGS,
     "storage_tree($self)\n--\n\nPrint the storage zone layout as a tree string."},
    {nullptr, nullptr, 0, nullptr},
};

// The methods above followed by the method groups of korvane_methods/,
// with the terminator last.
PyMethodDef* korvane_method_table() {
  // The interpreter keeps pointers into a type's method table, so the vector is static and stays
  // unchanged once built; growing it later could move the entries.
  static std::vector<PyMethodDef> table = [] {
    // The "- 1" leaves out the null entry. The interpreter stops at the first one it meets, so the
    // groups appended after it would never be seen.
    std::vector<PyMethodDef> all(std::begin(korvane_methods), std::end(korvane_methods) - 1);
    for (std::span<const PyMethodDef> group :
         {korvane_query_methods(), korvane_memory_methods(), korvane_kernel_methods(),
          korvane_governance_methods(), korvane_folder_methods(), korvane_run_methods(),
          korvane_knowledge_methods(), korvane_grounding_methods(), korvane_cognition_methods()})
      all.insert(all.end(), group.begin(), group.end());
    all.push_back({nullptr, nullptr, 0, nullptr});
    return all;
  }();
  return table.data();
}

}  // namespace

// Made on the first call (the module's initialisation), not as the module
// is loaded: the method table is allocated, and an allocation that fails
// while a library loads ends the process, where here it is a MemoryError.
LazyType& korvane_type() {
  // The size, the constructor and the deallocator must agree on KorvaneState as the content of an
  // instance. A function-local static is initialised once, even when threads race to the first
  // call.
  static LazyType korvane{ClassSpec{
      "builtins.Korvane",
      "Korvane(provider, model, api_key, endpoint=None)\n--\n\n",
      sizeof(PyInstance<KorvaneState>),
      korvane_method_table(),
      nullptr,
      &korvane_new,
      &unary_slot<repr_body>,
      nullptr,
      &dealloc_instance<KorvaneState>,
  }};
  return korvane;
}

}  // namespace qel
