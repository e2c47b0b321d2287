// The PipelineResult class: the read-only result of a run, its getters,
// its JSON renderings and its display text. Made only by runs.
#include <string>

#include "engine/results/result_display.h"
#include "engine/results/result_renderings.h"
#include "python/binding/method_glue.h"
#include "python/binding/to_python.h"
#include "python/module_classes.h"
#include "python/run_states.h"

namespace qel {

// Wraps the result of a run in a Python object and exposes it for reading. The result is moved
// into a new instance; each property, method and display slot is then a small function from a
// const PipelineResult to a Python value. The read_body template turns such a function into a
// callable body by borrowing the state shared and passing the result on. The tables bind these
// bodies to their Python names, so a new reader takes one function and one table entry. The
// renderings are requested again on each call, not kept here.
Fallible<PyRef> make_pipeline_result(PipelineResult result) {
  return create_instance(pipeline_result_type().get(), PipelineResultState{std::move(result)});
}

namespace {

// The property or method body that converts `Read(result)`.
template <auto Read>
Fallible<PyRef> read_body(PyObject* self) {
  // The borrow lasts until Read has returned its Python value, so Read can work on the result by
  // reference without copying it.
  auto me = borrow_shared<PipelineResultState>(self, pipeline_result_type());
  if (!me.ok()) return std::move(me).failure();
  return Read(me->result);
}

// A temporary string passed in lives until the end of the caller's full expression, so the view
// stays valid while to_python reads it.
Fallible<PyRef> text_of(std::string_view text) { return to_python(text); }

Fallible<PyRef> get_text(const PipelineResult& r) { return text_of(r.text); }
// The braces reject narrowing: a trust field of a signed or floating type would not compile here.
Fallible<PyRef> get_trust(const PipelineResult& r) { return to_python(uint64_t{r.trust}); }
Fallible<PyRef> get_trust_grade(const PipelineResult& r) { return text_of(r.trust_grade); }
Fallible<PyRef> get_ok(const PipelineResult& r) { return to_python(r.ok); }
Fallible<PyRef> get_duration_ms(const PipelineResult& r) { return to_python(r.duration_ms); }
Fallible<PyRef> get_actors(const PipelineResult& r) { return to_python(r.actors); }
Fallible<PyRef> get_steps(const PipelineResult& r) { return to_python(r.steps); }
Fallible<PyRef> get_warnings(const PipelineResult& r) { return to_python(r.warnings.lines()); }
Fallible<PyRef> get_errors(const PipelineResult& r) { return to_python(r.errors.lines()); }
// Python gets the number of events; no property in the table below hands out the events
// themselves.
Fallible<PyRef> get_event_count(const PipelineResult& r) { return to_python(r.events.size()); }
Fallible<PyRef> get_span_count(const PipelineResult& r) {
  return to_python(uint64_t{r.trace.spans.size()});
}
Fallible<PyRef> get_trace_id(const PipelineResult& r) { return text_of(r.trace.trace_id); }

Fallible<PyRef> to_json(const PipelineResult& r) { return text_of(result_to_json(r)); }
Fallible<PyRef> to_otel(const PipelineResult& r) { return text_of(result_to_otel(r)); }
Fallible<PyRef> to_llm(const PipelineResult& r) { return text_of(result_to_llm(r)); }
Fallible<PyRef> provenance(const PipelineResult& r) { return text_of(result_provenance(r)); }
Fallible<PyRef> is_verified(const PipelineResult& r) { return to_python(result_is_verified(r)); }
Fallible<PyRef> display(const PipelineResult& r) { return text_of(render_result_display(r)); }

template <auto Read>
constexpr PyGetSetDef property(const char* name) {
  // The null after the getter is the setter. Without one, CPython answers an assignment with
  // AttributeError, which keeps the property read-only.
  return {name, &property_getter<read_body<Read>>, nullptr, nullptr, nullptr};
}

PyGetSetDef result_properties[] = {
    property<get_text>("text"),
    property<get_trust>("trust"),
    property<get_trust_grade>("trust_grade"),
    property<get_ok>("ok"),
    property<get_duration_ms>("duration_ms"),
    property<get_actors>("actors"),
    property<get_steps>("steps"),
    property<get_warnings>("warnings"),
    property<get_errors>("errors"),
    property<get_event_count>("event_count"),
    property<get_span_count>("span_count"),
    property<get_trace_id>("trace_id"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// These have to be called, unlike the properties above: is_verified without parentheses is a bound
// method, which is true in a condition whatever the result holds.
PyMethodDef result_methods[] = {
    {"to_json", noargs_method<read_body<to_json>>, METH_NOARGS, "to_json($self)\n--\n\n"},
    {"to_otel", noargs_method<read_body<to_otel>>, METH_NOARGS, "to_otel($self)\n--\n\n"},
    {"to_llm", noargs_method<read_body<to_llm>>, METH_NOARGS, "to_llm($self)\n--\n\n"},
    {"provenance", noargs_method<read_body<provenance>>, METH_NOARGS,
     "provenance($self)\n--\n\n"},
    {"is_verified", noargs_method<read_body<is_verified>>, METH_NOARGS,
     "is_verified($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// The display body fills two neighbouring slots, the first being the one where Pipeline puts its
// repr, so both give the same text.
LazyType pipeline_result{ClassSpec{
    "builtins.PipelineResult", nullptr, sizeof(PyInstance<PipelineResultState>), result_methods,
    result_properties, nullptr, &unary_slot<read_body<display>>,
    &unary_slot<read_body<display>>, &dealloc_instance<PipelineResultState>}};

}  // namespace

// The type object is local to this source, so others reach it through this function, as does
// make_pipeline_result, which stands above its definition.
LazyType& pipeline_result_type() { return pipeline_result; }

}  // namespace qel
