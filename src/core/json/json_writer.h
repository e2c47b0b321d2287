#pragma once
// Compact JSON writer: appends tokens to one caller-owned std::string, with
// no whitespace and no intermediate tree. Commas are inserted automatically:
// every value or key that follows another one inside the same object or
// array gets a ',' in front of it.
//
//   std::string out;
//   JsonWriter w(out);
//   w.begin_object();
//   w.key("n");  w.u64(3);
//   w.key("xs"); w.begin_array(); w.f64(0.5); w.null(); w.end_array();
//   w.end_object();                       // {"n":3,"xs":[0.5,null]}
//
// The writer trusts its caller for structure (a key inside an object, one
// value per key); it never fails.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json_value.h"

namespace qel {

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // An object key; the next call writes its value.
  void key(std::string_view name);

  void null();
  void boolean(bool value);
  void u64(uint64_t value);
  void i64(int64_t value);
  // NaN and the infinities are written as null.
  void f32(float value);
  void f64(double value);
  void string(std::string_view text);
  // A free-form value: integers by the integer rule, other numbers as
  // float64, object keys in ascending byte order.
  void value(const JsonValue& value);

  std::string& buffer() { return out_; }

 private:
  void separate() {
    if (!first_) out_.push_back(',');
    first_ = false;
  }
  void open(char c) {
    separate();
    out_.push_back(c);
    first_ = true;
  }
  void close(char c) {
    out_.push_back(c);
    first_ = false;
  }

  std::string& out_;
  bool first_ = true;  // nothing written yet at this level (or a key was)
};

}  // namespace qel
