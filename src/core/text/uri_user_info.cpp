#include "core/text/uri_user_info.h"

#include <algorithm>

#include "core/text/unicode_text.h"

namespace qel {
namespace {

constexpr std::size_t kNone = std::string_view::npos;
constexpr unsigned kMaxPort = 65535;
constexpr std::size_t kMaxPortDigits = 5;

bool is_space_or_control(unsigned char c) { return c <= 0x20 || c == 0x7F; }

bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A byte of a host name: unreserved ASCII, a percent escape's bytes, or any
// byte of a non-ASCII character (an at-sign among those is looked for first).
bool is_host_byte(unsigned char c) {
  return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '%' || c >= 0x80;
}

// Whether a word of a free text opens at `pos`: at the start, or after white
// space (any Unicode White_Space), a control character, an opening bracket
// or a quote ('[' opens none: it opens an IPv6 host).
bool opens_word_at(std::string_view text, std::size_t pos) {
  if (pos == 0) return true;
  const auto c = static_cast<unsigned char>(text[pos - 1]);
  return is_space_or_control(c) || c == '(' || c == '{' || c == '<' || c == '"' || c == '\'' ||
         c == '`' || (c >= 0x80 && white_space_ends_at(text, pos));
}

// The length of the at-sign at `i`: '@' (1), U+FF20 or U+FE6B (3), else 0.
std::size_t at_sign_size(std::string_view text, std::size_t i) {
  if (text[i] == '@') return 1;
  if (static_cast<unsigned char>(text[i]) != 0xEF || i + 2 >= text.size()) return 0;
  const auto b1 = static_cast<unsigned char>(text[i + 1]);
  const auto b2 = static_cast<unsigned char>(text[i + 2]);
  if ((b1 == 0xBC && b2 == 0xA0) || (b1 == 0xB9 && b2 == 0xAB)) return 3;
  return 0;
}

bool is_at_sign_at(std::string_view text, std::size_t i) { return at_sign_size(text, i) != 0; }

// Whether a word of a free text ends at `i`: white space (any Unicode
// White_Space) or a control character stands there.
bool ends_word_at(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  return c < 0x80 ? is_space_or_control(c) : white_space_size_at(text, i) != 0;
}

// The first position at or after `p` where `found_at` holds, or kNone.
// Callers ask for positions that mostly move forward, so the last answer is
// kept: it still holds for any `p` between where it was asked and where it
// was found.
template <bool (*found_at)(std::string_view, std::size_t)>
class NextFinder {
 public:
  explicit NextFinder(std::string_view text) : text_(text) {}

  std::size_t operator()(std::size_t p) {
    if (!(asked_ != kNone && p >= asked_ && p <= found_)) {
      found_ = kNone;
      for (std::size_t i = p; i < text_.size(); ++i) {
        if (found_at(text_, i)) {
          found_ = i;
          break;
        }
      }
    }
    asked_ = p;
    return found_;
  }

 private:
  std::string_view text_;
  std::size_t asked_ = kNone;
  std::size_t found_ = kNone;
};

class UserInfoScanner {
 public:
  explicit UserInfoScanner(std::string_view text) : text_(text) {}

  // Where the user-info that may start at `begin` ends (its closing
  // at-sign), or kNone. In a whole address (UrlsIn::Address) it may run
  // across anything up to the last at-sign before a host; in a free text it
  // stays inside the word it starts in, and the host it starts with ends at
  // '/', '?', '#' or the word's end (so that a ',' or a quote inside a user
  // name or a password keeps nothing of it from being masked).
  std::size_t user_info_end(std::size_t begin, UrlsIn where) {
    const std::size_t word_end =
        where == UrlsIn::Text ? std::min(next_word_end_(begin), text_.size()) : text_.size();
    if (reads_as_host(begin, word_end, UrlsIn::Address, where)) return kNone;
    std::size_t end = kNone;
    for (std::size_t p = begin;;) {
      const std::size_t at = next_at_sign_(p);
      if (at == kNone || at >= word_end) break;
      end = at;
      p = at + at_sign_size(text_, at);
      if (reads_as_host(p, word_end, where, where)) break;
    }
    return end;
  }

  std::size_t at_sign_length(std::size_t i) const { return at_sign_size(text_, i); }

 private:
  // Does a host start at `p` and end the authority before `n` (the end of
  // the text or of the word)? `where` says what ends the authority, `in`
  // whether an empty port is one: the scheme's own in a whole address, as
  // its parser reads it; none in a free text, where "name:" before '/', '?'
  // or '#' may as well open a password.
  bool reads_as_host(std::size_t p, std::size_t n, UrlsIn where, UrlsIn in) const {
    std::size_t q = p;
    if (q < n && text_[q] == '[') {
      ++q;
      while (q < n && (is_host_byte(static_cast<unsigned char>(text_[q])) || text_[q] == ':') &&
             at_sign_size(text_, q) == 0)
        ++q;
      if (q == n || text_[q] != ']') return false;
      ++q;
    } else {
      while (q < n && is_host_byte(static_cast<unsigned char>(text_[q])) &&
             at_sign_size(text_, q) == 0)
        ++q;
    }
    if (q < n && text_[q] == ':') {
      const std::size_t digits = ++q;
      unsigned port = 0;
      while (q < n && q - digits < kMaxPortDigits && text_[q] >= '0' && text_[q] <= '9')
        port = port * 10 + static_cast<unsigned>(text_[q++] - '0');
      if (port > kMaxPort || (q == digits && in == UrlsIn::Text)) return false;
    }
    return q >= n || ends_authority(static_cast<unsigned char>(text_[q]), where);
  }

  static bool ends_authority(unsigned char c, UrlsIn where) {
    if (c == '/' || c == '?' || c == '#') return true;
    if (where == UrlsIn::Address) return false;
    return is_space_or_control(c) || c == ')' || c == ']' || c == '>' || c == '"' || c == '\'' ||
           c == '`' || c == ',';
  }

  std::string_view text_;
  NextFinder<is_at_sign_at> next_at_sign_{text_};
  NextFinder<ends_word_at> next_word_end_{text_};
};

bool is_ascii_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A byte of a scheme after its first, a letter.
bool is_scheme_byte(unsigned char c) {
  return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.';
}

// The length of the scheme that `address` opens with (a letter, then
// letters, digits, '+', '-' and '.') when a ':' follows it, else kNone.
std::size_t scheme_length(std::string_view address) {
  std::size_t i = 0;
  if (i < address.size() && is_ascii_letter(static_cast<unsigned char>(address[i]))) {
    ++i;
    while (i < address.size() && is_scheme_byte(static_cast<unsigned char>(address[i]))) ++i;
    if (i < address.size() && address[i] == ':') return i;
  }
  return kNone;
}

// Whether a scheme that opens a word of a free text ends at the ':' at
// `colon` (so that a name and an empty port inside an address, as in
// "http://host:/v1", opens no URL of its own).
bool word_scheme_ends_at(std::string_view text, std::size_t colon) {
  std::size_t start = colon;
  while (start > 0 && is_scheme_byte(static_cast<unsigned char>(text[start - 1]))) --start;
  return start < colon && is_ascii_letter(static_cast<unsigned char>(text[start])) &&
         opens_word_at(text, start);
}

// `pos` moved past every '/' that stands there.
std::size_t past_slashes(std::string_view text, std::size_t pos) {
  while (pos < text.size() && text[pos] == '/') ++pos;
  return pos;
}

// Where the user-info of `address` may start: after a leading "scheme://"
// or "//" and every further slash; kNone when it has neither (it has no
// authority).
std::size_t address_user_info_begin(std::string_view address) {
  if (address.starts_with("//")) return past_slashes(address, 2);
  const std::size_t scheme = scheme_length(address);
  if (scheme != kNone && address.compare(scheme, 3, "://") == 0)
    return past_slashes(address, scheme + 3);
  return kNone;
}

}  // namespace

std::string mask_url_user_info(std::string_view text, UrlsIn where) {
  UserInfoScanner scanner(text);
  std::string out;
  std::size_t copied = 0;  // text before this is in `out`
  std::size_t pos = 0;     // where the search for the next URL goes on
  // Masks the user-info from `begin` when there is one; true when it did.
  const auto mask_from = [&](std::size_t begin, UrlsIn in) {
    const std::size_t end = scanner.user_info_end(begin, in);
    if (end == kNone || end == begin) return false;
    if (out.empty()) out.reserve(text.size());
    out.append(text, copied, begin - copied);
    out += kRedacted;
    copied = end;
    pos = end + scanner.at_sign_length(end);
    return true;
  };

  if (where == UrlsIn::Address) {
    const std::size_t begin = address_user_info_begin(text);
    if (begin != kNone && !mask_from(begin, UrlsIn::Address)) pos = begin;
  }
  // A URL opens at "://", and at a "scheme:/" or a "//" that opens a word;
  // its user-info may start past every slash there.
  while (pos + 1 < text.size()) {
    std::size_t begin = kNone;
    if (text[pos + 1] == '/') {
      if (text[pos] == '/') {
        if (opens_word_at(text, pos)) begin = past_slashes(text, pos);
      } else if (text[pos] == ':') {
        if ((pos + 2 < text.size() && text[pos + 2] == '/') || word_scheme_ends_at(text, pos))
          begin = past_slashes(text, pos + 1);
      }
    }
    if (begin == kNone) ++pos;
    else if (!mask_from(begin, UrlsIn::Text)) pos = begin;
  }
  if (copied == 0) return std::string(text);
  out.append(text, copied);
  return out;
}

std::string_view address_user_info(std::string_view address) {
  // Past "scheme:" when a slash follows it, then past every slash there
  // (a client's parser may refuse the address, which is then shown whole).
  std::size_t begin = scheme_length(address);
  if (begin == kNone || begin + 1 >= address.size() || address[begin + 1] != '/') begin = 0;
  else ++begin;
  begin = past_slashes(address, begin);
  // To the last at-sign: a '/', '?' or '#' in a password cannot be told
  // from the end of the authority, so the last at-sign closes the
  // user-info, whatever stands before it.
  std::size_t end = kNone;
  for (std::size_t i = begin; i < address.size(); ++i)
    if (is_at_sign_at(address, i)) end = i;
  if (end == kNone) return {};
  return address.substr(begin, end - begin);
}

}  // namespace qel
