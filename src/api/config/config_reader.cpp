/*
 * Fills configuration records from a YAML node tree by recursing on the C++ type of each target.
 * One function template picks the reading rule at compile time, and the rules for records, lists
 * and maps call back into it for their parts. A rule that fails records one message and returns
 * false, and its callers return at once, so that message survives. The message starts with a path
 * taken from a stack that the recursion shares: a step is pushed before a child is read and popped
 * after it, so the text must be built at the point of failure.
 */
#include "api/config/config_reader.h"

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/config/config_schema.h"
#include "api/config/yaml_scalar.h"

namespace qel {
namespace {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<std::vector<T>> : std::true_type {};

template <class T>
struct IsNamedMap : std::false_type {};
template <class T>
struct IsNamedMap<std::map<std::string, T>> : std::true_type {};

// The type words that error texts use for numbers.
template <class T>
constexpr std::string_view number_word() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "uint8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "uint16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "uint32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "uint64";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "int32";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "int64";
  else if constexpr (std::is_same_v<T, float>) return "float32";
  else return "float64";
}

constexpr std::string_view kCoreMapTag = "tag:yaml.org,2002:map";
constexpr std::string_view kCoreSeqTag = "tag:yaml.org,2002:seq";

bool is_plain_collection(const YamlNode& node, YamlNodeKind kind) {
  if (node.kind != kind) return false;
  const std::string_view core = kind == YamlNodeKind::Mapping ? kCoreMapTag : kCoreSeqTag;
  return node.tag.empty() || node.tag == "!" || node.tag == core;
}

class Reader {
 public:
  // The order of the tests matters: bool satisfies std::is_integral_v, so it has to be caught
  // before the integer branch, or `true` would be refused as not being a number.
  template <class T>
  bool read(const YamlNode& node, T& out) {
    if constexpr (IsOptional<T>::value) {
      // Null empties an optional field, even one whose initializer holds a value. Anything else is
      // read in place into a fresh T, so nothing of the earlier value remains.
      if (is_null_scalar(node)) {
        out.reset();
        return true;
      }
      return read(node, out.emplace());
    } else if constexpr (std::is_same_v<T, std::string>) {
      return read_text(node, out);
    } else if constexpr (std::is_same_v<T, bool>) {
      return read_bool(node, out);
    } else if constexpr (std::is_integral_v<T>) {
      return read_integer(node, out);
    } else if constexpr (std::is_floating_point_v<T>) {
      return read_float(node, out);
    } else if constexpr (std::is_same_v<T, JsonValue>) {
      return read_json(node, out);
    } else if constexpr (IsList<T>::value) {
      return read_list(node, out);
    } else if constexpr (IsNamedMap<T>::value) {
      return read_named_map(node, out);
    } else {
      static_assert(ConfigRecord<T>, "no reading rule for this field type");
      return read_record(node, out);
    }
  }

  std::string take_error() && { return std::move(error_); }

 private:
  // One step of the path from the root to the value being read.
  struct Step {
    // A view, not a copy: it points at key text in the node tree or at a literal of the key table,
    // and both outlive the step.
    std::string_view key;
    std::size_t index = 0;
    bool is_index = false;
  };

  template <ConfigRecord R>
  bool read_record(const YamlNode& node, R& out) {
    using Traits = ConfigRecordTraits<R>;
    constexpr std::size_t kFields = std::tuple_size_v<std::remove_const_t<decltype(Traits::fields)>>;
    // Assigning a fresh record puts the member initializers in place first, so a key absent from
    // the document keeps its default.
    out = R{};
    // An empty value stands for a mapping without entries and gives the defaults; the required
    // keys are still checked at the end, so it can fail there.
    if (!node.is_empty_value() && !is_plain_collection(node, YamlNodeKind::Mapping))
      return invalid_type(node, "struct " + std::string(Traits::name));

    // Slot i belongs to entry i of the key table. The first pass uses it to catch a repeated key,
    // the last pass to find a required one that never came.
    std::array<bool, kFields> seen{};
    for (const auto& entry : node.entries) {
      const YamlNode& key = *entry.first;
      const YamlNode& value = *entry.second;
      if (!key.is_scalar()) return invalid_type(key, "field identifier");
      bool ok = true;
      bool matched = false;
      for_each_field<R>([&](std::size_t i, const auto& field) {
        if (matched || field.key != key.text) return;
        matched = true;
        // Only keys in the table are tracked, so an unknown key may repeat. The error points at
        // the second occurrence, and its value is not read.
        if (seen[i]) {
          ok = fail(key, "duplicate field `" + std::string(field.key) + "`");
          return;
        }
        seen[i] = true;
        path_.push_back({field.key});
        ok = read(value, out.*(field.member));
        path_.pop_back();
      });
      if (!ok) return false;  // unknown keys are skipped unread
    }

    bool ok = true;
    for_each_field<R>([&](std::size_t i, const auto& field) {
      // Testing `ok` first limits this to one report, the first missing key in table order; a
      // further call to fail would overwrite it. The position is that of the whole record, as an
      // absent key has none.
      if (ok && field.required && !seen[i])
        ok = fail(node, "missing field `" + std::string(field.key) + "`");
    });
    return ok;
  }

  // Calls f(index, field) for each table entry from first to last, with no way to stop early. The
  // entries differ in type, so f has to be generic and a plain loop will not do.
  template <class R, class F>
  static void for_each_field(F&& f) {
    constexpr const auto& fields = ConfigRecordTraits<R>::fields;
    constexpr std::size_t n = std::tuple_size_v<std::remove_const_t<decltype(ConfigRecordTraits<R>::fields)>>;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (f(I, std::get<I>(fields)), ...);
    }(std::make_index_sequence<n>{});
  }

  template <class T>
  bool read_list(const YamlNode& node, std::vector<T>& out) {
    // The target may hold a default list. Clearing it first means that a given list replaces the
    // default and an empty value yields an empty list.
    out.clear();
    if (node.is_empty_value()) return true;
    if (!is_plain_collection(node, YamlNodeKind::Sequence)) return invalid_type(node, "a sequence");
    out.reserve(node.items.size());
    for (std::size_t i = 0; i < node.items.size(); ++i) {
      path_.push_back({{}, i, true});
      const bool ok = read(*node.items[i], out.emplace_back());
      path_.pop_back();
      if (!ok) return false;
    }
    return true;
  }

  // Keys are names read as text; a name given twice keeps the later value.
  template <class V>
  bool read_named_map(const YamlNode& node, std::map<std::string, V>& out) {
    out.clear();
    if (node.is_empty_value()) return true;
    if (!is_plain_collection(node, YamlNodeKind::Mapping)) return invalid_type(node, "a map");
    for (const auto& [key, value] : node.entries) {
      std::string name;
      // The key is checked before its step is pushed, so a key that is not text is reported under
      // the path of the map itself.
      if (!read_text(*key, name)) return false;
      V entry{};
      path_.push_back({key->text});
      const bool ok = read(*value, entry);
      path_.pop_back();
      if (!ok) return false;
      out.insert_or_assign(std::move(name), std::move(entry));
    }
    return true;
  }

  // Accepts numbers, booleans and null words as well and keeps their spelling: an unquoted 1.10
  // stays "1.10" and does not become 1.1. An optional string does not get here with null, because
  // `read` handles that first.
  bool read_text(const YamlNode& node, std::string& out) {
    if (!node.is_scalar() || scalar_kind(node) == ScalarKind::Foreign)
      return invalid_type(node, "a string");
    out = node.text;
    return true;
  }

  bool read_bool(const YamlNode& node, bool& out) {
    if (!node.is_scalar() || scalar_kind(node) != ScalarKind::Bool)
      return invalid_type(node, "a boolean");
    out = *parse_bool_literal(node.text);
    return true;
  }

  template <class T>
  bool read_integer(const YamlNode& node, T& out) {
    constexpr std::string_view word = number_word<T>();
    if (!node.is_scalar() || scalar_kind(node) != ScalarKind::Int) return invalid_type(node, word);
    const IntLiteral lit = *parse_int_literal(node.text);
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    if constexpr (std::is_unsigned_v<T>) {
      // A sign is a wrong type, too large a number a wrong value: for uint16, -1 is an invalid
      // type and 70000, above 65535, an invalid value.
      if (lit.negative) return invalid_type(node, word);
      if (lit.beyond_64_bits || lit.magnitude > kMax) return invalid_value(node, word);
      out = static_cast<T>(lit.magnitude);
    } else {
      // A negative number may go one further than a positive one. For int32, kMax is 2147483647
      // and the negative limit 2147483648; that magnitude does not fit in T, so the minimum is
      // assigned directly, while 5 is cast and negated to -5.
      const std::uint64_t limit = lit.negative ? kMax + 1 : kMax;
      if (lit.beyond_64_bits || lit.magnitude > limit) return invalid_value(node, word);
      if (!lit.negative) out = static_cast<T>(lit.magnitude);
      else if (lit.magnitude == limit) out = std::numeric_limits<T>::min();
      else out = static_cast<T>(-static_cast<T>(lit.magnitude));
    }
    return true;
  }

  template <class T>
  bool read_float(const YamlNode& node, T& out) {
    // Whole numbers are accepted too, so `1` needs no decimal point. String only stands in for
    // nodes that are not scalars, which keeps scalar_kind from being called on a collection.
    const ScalarKind kind = node.is_scalar() ? scalar_kind(node) : ScalarKind::String;
    if (!node.is_scalar() || (kind != ScalarKind::Int && kind != ScalarKind::Float))
      return invalid_type(node, number_word<T>());
    if constexpr (std::is_same_v<T, float>) out = *parse_float32_literal(node.text);
    else out = *parse_float64_literal(node.text);
    return true;
  }

  // Free-form values: core scalars keep their type, every other scalar is
  // text, a float that is not finite is null.
  bool read_json(const YamlNode& node, JsonValue& out) {
    switch (node.kind) {
      case YamlNodeKind::Mapping: {
        if (!is_plain_collection(node, YamlNodeKind::Mapping)) return invalid_type(node, "a JSON value");
        out = JsonValue::object();
        for (const auto& [key, value] : node.entries) {
          std::string name;
          if (!read_text(*key, name)) return false;
          JsonValue member;
          path_.push_back({key->text});
          const bool ok = read_json(*value, member);
          path_.pop_back();
          if (!ok) return false;
          // A repeated key overwrites the earlier member. Keys are text here as well, so `1: a`
          // becomes the member "1".
          out[name] = std::move(member);
        }
        return true;
      }
      case YamlNodeKind::Sequence: {
        if (!is_plain_collection(node, YamlNodeKind::Sequence)) return invalid_type(node, "a JSON value");
        out = JsonValue::array();
        for (std::size_t i = 0; i < node.items.size(); ++i) {
          JsonValue item;
          path_.push_back({{}, i, true});
          const bool ok = read_json(*node.items[i], item);
          path_.pop_back();
          if (!ok) return false;
          out.push_back(std::move(item));
        }
        return true;
      }
      case YamlNodeKind::Scalar:
        break;
    }
    switch (scalar_kind(node)) {
      case ScalarKind::Null:
        out = nullptr;
        return true;
      case ScalarKind::Bool:
        out = *parse_bool_literal(node.text);
        return true;
      case ScalarKind::Int: {
        const IntLiteral lit = *parse_int_literal(node.text);
        constexpr auto kI64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        // Values up to 9223372036854775807 are stored signed and larger ones unsigned, so
        // 9223372036854775808 keeps its value. On the negative side -9223372036854775808 is the
        // last one accepted, and it is assigned as the minimum because its magnitude has no signed
        // form to negate.
        if (lit.beyond_64_bits || (lit.negative && lit.magnitude > kI64Max + 1))
          return fail(node, "JSON number out of range");
        if (!lit.negative && lit.magnitude > kI64Max) out = lit.magnitude;
        else if (!lit.negative) out = static_cast<std::int64_t>(lit.magnitude);
        else if (lit.magnitude == kI64Max + 1) out = std::numeric_limits<std::int64_t>::min();
        else out = -static_cast<std::int64_t>(lit.magnitude);
        return true;
      }
      case ScalarKind::Float: {
        const double value = *parse_float64_literal(node.text);
        // JSON has no notation for infinity or NaN.
        if (std::isfinite(value)) out = value;
        else out = nullptr;
        return true;
      }
      case ScalarKind::String:
        out = node.text;
        return true;
      case ScalarKind::Foreign:
        break;
    }
    return invalid_type(node, "a JSON value");
  }

  // The causes are tried from the most specific to the plainest; `expected` shows up only in the
  // last message.
  bool invalid_type(const YamlNode& node, std::string_view expected) {
    // A tag the reader does not know is the cause, whatever the node holds.
    // A tag before an empty value is not shown: it may be a value written
    // without quotes (an "!..." key).
    if (const auto tag = unknown_tag(node)) {
      if (node.is_scalar() && node.text.empty())
        return fail(node, "unknown tag before an empty value (a text that begins with \"!\" is a "
                          "tag unless it is quoted)");
      return fail(node, "unknown tag " + *tag);
    }
    // A core tag that its text does not fit is the cause too: the found kind
    // alone would read "a string, expected a string" for "!!int abc".
    if (const auto misfit = misfit_core_tag(node))
      return fail(node, "tag " + misfit->tag + " on a value that is not " +
                            std::string(misfit->wanted));
    return fail(node, "invalid type: " + std::string(found_phrase(node)) + ", expected " +
                          std::string(expected));
  }

  bool invalid_value(const YamlNode& node, std::string_view expected) {
    return fail(node, "invalid value: " + std::string(found_phrase(node)) + ", expected " +
                          std::string(expected));
  }

  // Records the first failure; always returns false.
  bool fail(const YamlNode& node, const std::string& description) {
    std::string path;
    // Steps for key a, index 2 and key b print as a[2].b; at the root the path is empty and the
    // prefix is left out.
    for (const Step& step : path_) {
      if (step.is_index) {
        path += '[' + std::to_string(step.index) + ']';
      } else {
        if (!path.empty()) path += '.';
        path += step.key;
      }
    }
    error_ = path.empty() ? std::string() : path + ": ";
    error_ += description + " at line " + std::to_string(node.mark.line) + " column " +
              std::to_string(node.mark.column);
    return false;
  }

  std::vector<Step> path_;
  std::string error_;
};

}  // namespace

ConfigResult<KorvaneConfig> read_korvane_config(const YamlNode* root) {
  KorvaneConfig config;
  if (root == nullptr) return config;
  Reader reader;
  // On failure the partly filled config is dropped and only the message leaves.
  if (!reader.read(*root, config)) return ConfigError::parse(std::move(reader).take_error());
  return config;
}

}  // namespace qel
