/*
 * Appends JSON straight to the caller's string, building no tree in between. Scalars, keys and
 * opening brackets all pass through before_value, which picks the separator from depth_, empty_
 * and after_key_. Calls must come in document order, with a key before each object member and a
 * close for each open, since the nesting is not checked here.
 */
#include "engine/facade/pretty_json_writer.h"

#include "core/json/json_escape.h"
#include "core/json/json_float.h"

namespace qel {

void PrettyJsonWriter::newline() {
  out_.push_back('\n');
  out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
}

void PrettyJsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ == 0) return;  // the document's top-level value
  // In [1, 2], open sets empty_, the 1 finds it true and clears it, and the 2 finds it false and
  // writes the comma.
  if (!empty_) out_.push_back(',');
  empty_ = false;
  newline();
}

void PrettyJsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  out_ += ": ";
  after_key_ = true;
}

void PrettyJsonWriter::open(char bracket) {
  before_value();
  out_.push_back(bracket);
  ++depth_;
  empty_ = true;
}

void PrettyJsonWriter::close(char bracket) {
  --depth_;
  // The depth drops first so that the bracket lines up with the parent's indent. With nothing
  // written since open, the line break is skipped and the result is [] or {}.
  if (!empty_) newline();
  out_.push_back(bracket);
  empty_ = false;  // the closed container is a value of its parent
}

void PrettyJsonWriter::null() {
  before_value();
  out_ += "null";
}

void PrettyJsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void PrettyJsonWriter::u64(uint64_t value) {
  before_value();
  out_ += std::to_string(value);
}

void PrettyJsonWriter::i64(int64_t value) {
  before_value();
  out_ += std::to_string(value);
}

void PrettyJsonWriter::f64(double value) {
  before_value();
  append_json_f64(out_, value);
}

void PrettyJsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
}

void PrettyJsonWriter::optional_string(const std::optional<std::string>& text) {
  if (text) string(*text);
  else null();
}

void PrettyJsonWriter::optional_i64(const std::optional<int64_t>& value) {
  if (value) i64(*value);
  else null();
}

void PrettyJsonWriter::optional_u64(const std::optional<uint64_t>& value) {
  if (value) u64(*value);
  else null();
}

}  // namespace qel
