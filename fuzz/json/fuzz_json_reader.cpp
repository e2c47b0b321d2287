// Reads arbitrary bytes as a free-form JSON value and as a small record (in
// either of its forms). Whatever is accepted must write, read back and write
// again to the same text; the iterative skipper must agree with the reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_reader.h"
#include "core/json/json_writer.h"
#include "core/schema/cid_codec.h"
#include "core/schema/json_codec.h"

namespace qel::fuzz {

// Describes a small record to the JSON codec and runs each input through two independent paths.
// The EnumTraits and RecordSchema specialisations tell the codec how Mode, Leaf and Doc are
// written, and they must stay ahead of the from_json calls that use them. One path, check_value,
// compares the reader with the skipper on raw JSON; the other reads the input as a Doc and as a
// list of Leaf and passes what was accepted to check_stable.
enum class Mode : uint8_t { Fast, Slow, Off };

struct Leaf {
  std::string name;
  std::optional<float> weight;
  bool operator==(const Leaf&) const = default;
};

// The fields cover different shapes: optionals, lists, a map, both float widths, free-form JSON
// and nested records.
struct Doc {
  std::string title;
  std::optional<std::string> note;
  std::vector<uint32_t> counts;
  float ratio = 0;
  double cost = 0;
  int64_t at = 0;
  Mode mode = Mode::Fast;
  std::map<std::string, JsonValue> meta;
  std::optional<JsonValue> extra;
  std::vector<Leaf> leaves;
  std::optional<Leaf> main;
  std::optional<Cid> cid;
  // Keep this equal to the default given for "level" in the schema below.
  uint8_t level = 3;
  bool operator==(const Doc&) const = default;
};

}  // namespace qel::fuzz

namespace qel {

template <>
struct EnumTraits<fuzz::Mode> {
  static constexpr std::string_view type_name = "Mode";
  static constexpr std::array<EnumVariant<fuzz::Mode>, 3> variants{{
      {fuzz::Mode::Fast, "fast", "Fast"},
      {fuzz::Mode::Slow, "slow", "Slow"},
      {fuzz::Mode::Off, "off", "Off"},
  }};
};

template <>
struct RecordSchema<fuzz::Leaf> {
  static constexpr std::string_view name = "Leaf";
  static const auto& fields() {
    static const auto f = std::make_tuple(field("name", &fuzz::Leaf::name),
                                          field("weight", &fuzz::Leaf::weight));
    return f;
  }
};

template <>
struct RecordSchema<fuzz::Doc> {
  using R = fuzz::Doc;
  static constexpr std::string_view name = "Doc";
  static const auto& fields() {
    // The fields differ on purpose in how absence is handled, through or_default and
    // written_when_present, so several codec rules are exercised by one record.
    static const auto f = std::make_tuple(
        field("title", &R::title), field("note", &R::note), field("counts", &R::counts).or_default(),
        field("ratio", &R::ratio), field("cost", &R::cost), field("at", &R::at),
        field("mode", &R::mode), field("meta", &R::meta), field("extra", &R::extra),
        field("leaves", &R::leaves).written_when_present(),
        field("main", &R::main).written_when_present(), field("cid", &R::cid),
        field("level", &R::level).or_default(3));
    return f;
  }
};

}  // namespace qel

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Same text after one more write→read→write cycle.
template <class T>
void check_stable(const T& value) {
  // Texts are compared, not values, so the record's own equality plays no part.
  const std::string first = qel::to_json(value);
  const auto again = qel::from_json<T>(first);
  check(again.ok());
  check(qel::to_json(again.value()) == first);
}

void check_value(std::string_view text) {
  qel::JsonReader reader(text);
  qel::JsonValue value;
  const bool read_ok = reader.read_value(value) && reader.finish();

  // A separate reader is needed because the first has already moved through the text.
  qel::JsonReader skipper(text);
  const bool skip_ok = skipper.skip_value() && skipper.finish();
  if (read_ok) {
    // The reverse does not hold: the skipper may accept nesting that is too deep for the reader,
    // and that case is left unchecked.
    check(skip_ok);
    std::string first;
    qel::JsonWriter(first).value(value);
    qel::JsonReader back(first);
    qel::JsonValue again;
    check(back.read_value(again) && back.finish());
    std::string second;
    qel::JsonWriter(second).value(again);
    check(first == second);
  } else if (reader.error().message != "recursion limit exceeded") {
    // Both walk the same grammar: they fail alike unless nesting stopped
    // the reader first.
    check(!skip_ok);
    // The whole error has to agree, not just its message.
    check(reader.error() == skipper.error());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_value(text);
  const auto doc = qel::from_json<qel::fuzz::Doc>(text);
  // A refused input is an ordinary outcome; only accepted values are checked further.
  if (doc.ok()) check_stable(doc.value());
  const auto leaves = qel::from_json<std::vector<qel::fuzz::Leaf>>(text);
  if (leaves.ok()) check_stable(leaves.value());
  return 0;
}
