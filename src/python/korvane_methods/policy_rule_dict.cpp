#include "python/korvane_methods/policy_rule_dict.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "core/enums/enum_table.h"
#include "python/binding/from_python.h"
#include "python/binding/type_name.h"

namespace qel {
namespace {

// At most this many characters of a value's repr appear in a message.
constexpr Py_ssize_t kReprLimit = 60;

// The value's repr, cut to kReprLimit characters; its type name when the
// repr cannot be written as UTF-8. An error of the repr itself (the caller's
// __repr__, Ctrl-C included) fails the call.
Fallible<std::string> short_repr(PyObject* value) {
  PyRef repr = PyRef::steal(may_run_python([&] { return PyObject_Repr(value); }));
  if (!repr) return PyFailure::fetch();
  const bool cut = PyUnicode_GET_LENGTH(repr.get()) > kReprLimit;
  if (cut) repr = PyRef::steal(PyUnicode_Substring(repr.get(), 0, kReprLimit));
  if (!repr) return PyFailure::fetch();
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(repr.get(), &size);
  if (utf8 != nullptr) return std::string(utf8, static_cast<std::size_t>(size)) + (cut ? "..." : "");
  if (!clear_error_if(PyExc_UnicodeEncodeError)) return PyFailure::fetch();
  Fallible<std::string> name = qualified_type_name(value);
  if (!name.ok()) return std::move(name).failure();
  return "<" + name.value() + " object>";
}

PyFailure bad_value(std::size_t index, const char* key, PyObject* value, const char* expected) {
  Fallible<std::string> repr = short_repr(value);
  if (!repr.ok()) return std::move(repr).failure();
  return PyFailure::type_error("rules[" + std::to_string(index) + "]['" + key +
                               "'] = " + repr.value() + ": " + expected);
}

// The value under `key`, or null when the key is missing or holds None. A
// key of the dict may be a str subclass of the caller's, whose __eq__ runs
// in the look-up: its error fails the call.
Fallible<PyRef> present(PyObject* dict, const char* key) {
  PyRef name = PyRef::steal(PyUnicode_FromString(key));
  if (!name) return PyFailure::fetch();
  // borrowed
  PyObject* value = may_run_python([&] { return PyDict_GetItemWithError(dict, name.get()); });
  if (value == nullptr && PyErr_Occurred() != nullptr) return PyFailure::fetch();
  if (value == nullptr || value == Py_None) return PyRef();
  return PyRef::borrow(value);
}

// The str under a pattern key; nothing when the key is missing or None.
Fallible<std::optional<std::string>> pattern(std::size_t index, PyObject* dict, const char* key) {
  Fallible<PyRef> found = present(dict, key);
  if (!found.ok()) return std::move(found).failure();
  PyRef value = std::move(found).value();
  if (!value) return std::optional<std::string>();
  if (!PyUnicode_Check(value.get())) return bad_value(index, key, value.get(), "not a str");
  Fallible<std::string> text = text_from_python(value.get());
  if (!text.ok()) return std::move(text).failure();
  return std::optional<std::string>(std::move(text).value());
}

Fallible<AapiPolicyRule> rule_from_dict(std::size_t index, PyObject* dict) {
  AapiPolicyRule rule;

  Fallible<PyRef> effect_found = present(dict, "effect");
  if (!effect_found.ok()) return std::move(effect_found).failure();
  if (PyRef effect = std::move(effect_found).value()) {
    std::optional<PolicyEffect> parsed;
    if (PyUnicode_Check(effect.get())) {
      Fallible<std::string> text = text_from_python(effect.get());
      if (!text.ok()) return std::move(text).failure();
      parsed = enum_from_snake<PolicyEffect>(text.value());
    }
    if (!parsed)
      return bad_value(index, "effect", effect.get(),
                       "not 'allow', 'deny' or 'require_approval'");
    rule.effect = *parsed;
  }

  Fallible<std::optional<std::string>> action = pattern(index, dict, "action_pattern");
  if (!action.ok()) return std::move(action).failure();
  if (action.value()) rule.action_pattern = std::move(*action.value());

  Fallible<std::optional<std::string>> resource = pattern(index, dict, "resource_pattern");
  if (!resource.ok()) return std::move(resource).failure();
  rule.resource_pattern = std::move(resource).value();

  Fallible<PyRef> roles_found = present(dict, "roles");
  if (!roles_found.ok()) return std::move(roles_found).failure();
  if (PyRef roles = std::move(roles_found).value()) {
    Fallible<std::vector<std::string>> list = text_list_from_python(roles.get());
    if (!list.ok()) {
      // The list's own refusal names the rule; an error of the caller's
      // sequence (its __iter__, __getitem__ or __len__) passes as it is.
      const PyFailure& failure = list.failure();
      if (!failure.refusal() || failure.exception() == nullptr ||
          !PyErr_GivenExceptionMatches(failure.exception(), PyExc_TypeError))
        return std::move(list).failure();
      return bad_value(index, "roles", roles.get(), "not a sequence of str");
    }
    rule.roles = std::move(list).value();
  }

  Fallible<PyRef> priority_found = present(dict, "priority");
  if (!priority_found.ok()) return std::move(priority_found).failure();
  if (PyRef priority = std::move(priority_found).value()) {
    int overflow = 0;
    long long value = 0;
    if (PyLong_Check(priority.get()))
      value = may_run_python(
          [&] { return PyLong_AsLongLongAndOverflow(priority.get(), &overflow); });
    if (value == -1 && PyErr_Occurred() != nullptr) return PyFailure::fetch();
    if (!PyLong_Check(priority.get()) || overflow != 0 ||
        value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max())
      return bad_value(index, "priority", priority.get(),
                       "not an int in the signed 32-bit range");
    rule.priority = static_cast<std::int32_t>(value);
  }

  return rule;
}

}  // namespace

Fallible<std::vector<AapiPolicyRule>> rules_from_dicts(const std::vector<PyRef>& dicts) {
  std::vector<AapiPolicyRule> rules;
  rules.reserve(dicts.size());
  for (std::size_t i = 0; i < dicts.size(); ++i) {
    Fallible<AapiPolicyRule> rule = rule_from_dict(i, dicts[i].get());
    if (!rule.ok()) return std::move(rule).failure();
    rules.push_back(std::move(rule).value());
  }
  return rules;
}

}  // namespace qel
