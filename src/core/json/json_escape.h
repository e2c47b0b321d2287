#pragma once
// The JSON string escaper: a quotation mark, the text, a quotation mark.
// Inside, '"' and '\' get a backslash; backspace, form feed, line feed,
// carriage return and tab are \b \f \n \r \t; every other byte below 0x20
// is \u00XX with lower-case hex digits. Everything else, '/', 0x7F and all
// non-ASCII UTF-8 included, is copied unchanged.
#include <string>
#include <string_view>

namespace qel {

void append_json_string(std::string& out, std::string_view text);

}  // namespace qel
