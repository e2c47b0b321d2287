#pragma once
// A free-form JSON value: null, bool, integer (unsigned or signed 64-bit),
// float64, string, array or object. Object members live in a std::map keyed
// by std::string, whose ordering (char_traits<char>::compare) is the byte
// order of the UTF-8 keys, so every free-form value is written with its keys
// in ascending byte order and a repeated key keeps its last value.
#include <cstddef>

// This is the one file that includes the JSON library (a test fails when
// another does), so every file that uses a JsonValue sees the teardown
// declared below.
#include <nlohmann/json.hpp>

// The teardown below specialises a private member of the library, as these
// versions define it.
static_assert(NLOHMANN_JSON_VERSION_MAJOR == 3 && NLOHMANN_JSON_VERSION_MINOR == 11 &&
                  NLOHMANN_JSON_VERSION_PATCH >= 2,
              "the JSON teardown (json_value.cpp) is written for nlohmann_json 3.11.2 up to 3.12");

namespace qel {

using JsonValue = nlohmann::json;

// Empties `value` from its leaves up without allocating, leaving an empty
// array or object (or the scalar it was). Any nesting depth, without
// recursion. Dropping a JsonValue does this itself (below); a caller needs
// it only to empty a value it keeps.
void release_json(JsonValue& value) noexcept;
// release_json, returning how many times its loop turned: at most a small
// multiple of the values it dropped, at any depth (the tests check it).
std::size_t release_json_counting_steps(JsonValue& value) noexcept;

}  // namespace qel

// Dropping a JsonValue never allocates. The library's own teardown of a
// non-empty array or object first moves every element onto a work list that
// it allocates, inside a destructor, where an allocation failure ends the
// process; memory runs out exactly when large values are being dropped. This
// teardown, defined in json_value.cpp, empties the value from its leaves up
// in place (release_json) and then frees it. Every translation unit that
// drops a JsonValue sees this declaration through this header.
template <>
void nlohmann::basic_json<>::json_value::destroy(nlohmann::detail::value_t t);
