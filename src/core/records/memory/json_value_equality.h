#pragma once
// Equality of free-form JSON values as the state-vector comparison needs it:
// null equals null; booleans and strings by value; numbers only when both
// are non-negative integers, both negative integers or both floats, and
// equal (so 1 and 1.0 differ, unlike nlohmann's operator==); arrays element
// by element; objects by equal key sets with equal values under each key.
#include "core/json/json_value.h"

namespace qel {

bool json_values_equal(const JsonValue& a, const JsonValue& b);

}  // namespace qel
