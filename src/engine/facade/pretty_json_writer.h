#pragma once
// Indented JSON writer: two spaces per level, one member or element per
// line, ": " between a key and its value, an empty object or array as {}
// or [], no newline after the last closing bracket. Numbers and strings are
// written as the compact writer writes them (floats in their shortest
// round-trip form, 0 as 0.0, non-finite as null).
//
//   std::string out;
//   PrettyJsonWriter w(out);
//   w.begin_object();
//   w.key("n"); w.u64(3);
//   w.key("xs"); w.begin_array(); w.end_array();
//   w.end_object();          // {\n  "n": 3,\n  "xs": []\n}
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel {

class PrettyJsonWriter {
 public:
  explicit PrettyJsonWriter(std::string& out) : out_(out) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view name);

  void null();
  void boolean(bool value);
  void u64(uint64_t value);
  void i64(int64_t value);
  void f64(double value);
  void string(std::string_view text);

  void optional_string(const std::optional<std::string>& text);
  void optional_i64(const std::optional<int64_t>& value);
  void optional_u64(const std::optional<uint64_t>& value);

 private:
  // Before a value: a comma and a fresh line inside a container, nothing
  // after a key.
  void before_value();
  void newline();
  void open(char bracket);
  void close(char bracket);

  std::string& out_;
  int depth_ = 0;
  bool empty_ = true;       // nothing written yet in the open container
  bool after_key_ = false;  // a key was written; its value comes next
};

}  // namespace qel
