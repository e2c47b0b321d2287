#include "core/records/memory/json_value_equality.h"

#include <cstdint>

namespace qel {
namespace {

enum class NumberKind { NonNegative, Negative, Float };

// A non-negative integer may be held as either of nlohmann's integer kinds
// (the parser picks unsigned, a C++ int literal gives signed); both count
// as the same kind here.
NumberKind number_kind(const JsonValue& v) {
  if (v.is_number_float()) return NumberKind::Float;
  if (v.is_number_unsigned()) return NumberKind::NonNegative;
  return v.get<int64_t>() < 0 ? NumberKind::Negative : NumberKind::NonNegative;
}

bool numbers_equal(const JsonValue& a, const JsonValue& b) {
  const NumberKind kind = number_kind(a);
  if (kind != number_kind(b)) return false;
  switch (kind) {
    case NumberKind::Float:
      return a.get<double>() == b.get<double>();
    case NumberKind::Negative:
      return a.get<int64_t>() == b.get<int64_t>();
    case NumberKind::NonNegative:
      return a.get<uint64_t>() == b.get<uint64_t>();
  }
  return false;
}

}  // namespace

bool json_values_equal(const JsonValue& a, const JsonValue& b) {
  if (a.is_number() && b.is_number()) return numbers_equal(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case JsonValue::value_t::null:
      return true;
    case JsonValue::value_t::boolean:
      return a.get<bool>() == b.get<bool>();
    case JsonValue::value_t::string:
      return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case JsonValue::value_t::array: {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (!json_values_equal(a[i], b[i])) return false;
      return true;
    }
    case JsonValue::value_t::object: {
      if (a.size() != b.size()) return false;
      // Both objects keep their keys in byte order, so equal key sets line
      // up member by member.
      auto ia = a.begin();
      auto ib = b.begin();
      for (; ia != a.end(); ++ia, ++ib)
        if (ia.key() != ib.key() || !json_values_equal(*ia, *ib)) return false;
      return true;
    }
    default:
      return a == b;
  }
}

}  // namespace qel
