#include "core/text/unicode_text.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

namespace qel {
namespace {

const uint8_t* bytes_of(std::string_view text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

bool is_continuation_byte(uint8_t b) { return (b & 0xC0) == 0x80; }

// ICU reports an allocation of its own that failed as
// U_MEMORY_ALLOCATION_ERROR: that reads as out of memory, as any other.
[[noreturn]] void throw_icu_failure(UErrorCode status) {
  if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
  throw std::runtime_error(u_errorName(status));
}

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// One case map for the root locale, opened on first use; ICU allows
// concurrent mapping through a const UCaseMap.
const UCaseMap* root_case_map() {
  static const std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapCloser> opened(ucasemap_open("", 0, &status));
    if (U_FAILURE(status)) throw_icu_failure(status);
    return opened;
  }();
  return map.get();
}

using CaseMapping = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t,
                               UErrorCode*);

// Appends `chunk` mapped by `mapping` (ucasemap_utf8ToLower or ToUpper).
// The chunk is short enough that its mapped form fits ICU's lengths: at
// most INT32_MAX / 2 bytes for lower case (which grows a text at most 1.5
// times), INT32_MAX / 3 for upper case (at most three times).
void append_mapped(CaseMapping mapping, std::string_view chunk, std::string& out) {
  const std::size_t base = out.size();
  const auto src_len = static_cast<int32_t>(chunk.size());
  int32_t capacity = src_len + src_len / 8 + 16;
  for (;;) {
    out.resize(base + static_cast<std::size_t>(capacity));
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written =
        mapping(root_case_map(), out.data() + base, capacity, chunk.data(), src_len, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && written > capacity) {
      capacity = written;
      continue;
    }
    if (U_FAILURE(status)) throw_icu_failure(status);
    out.resize(base + static_cast<std::size_t>(written));
    return;
  }
}

// An ASCII byte that is neither cased nor case-ignorable (a space, a digit,
// most punctuation): the context of a final sigma never reaches across it, so
// a text may be mapped in pieces split just after such a byte.
bool breaks_case_context(uint8_t b) {
  const bool letter = (b | 0x20) >= 'a' && (b | 0x20) <= 'z';
  return b < 0x80 && !letter && std::strchr("'.:^`", b) == nullptr;
}

// Where to end a piece of a text too long for one ICU call: after a byte that
// breaks the case context if one lies close before `limit`, otherwise on a
// character boundary.
std::size_t chunk_end(std::string_view text, std::size_t limit) {
  const uint8_t* p = bytes_of(text);
  const std::size_t floor = limit > 4096 ? limit - 4096 : 0;
  for (std::size_t i = limit; i > floor; --i)
    if (breaks_case_context(p[i - 1])) return i;
  return cut_to_bytes(text, limit).size();
}

}  // namespace

bool is_well_formed_utf8(std::string_view text) {
  const uint8_t* p = bytes_of(text);
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::string to_lower(std::string_view text) {
  const uint8_t* p = bytes_of(text);
  std::size_t first_non_ascii = 0;
  while (first_non_ascii < text.size() && p[first_non_ascii] < 0x80) ++first_non_ascii;
  // ASCII is mapped by hand up to the last context break before the first
  // non-ASCII byte (all of it for an ASCII text); ICU maps the rest, so a
  // final sigma still sees the letters before it.
  std::size_t by_hand = first_non_ascii;
  if (first_non_ascii < text.size())
    while (by_hand > 0 && !breaks_case_context(p[by_hand - 1])) --by_hand;
  std::string out;
  append_ascii_lower(out, text.substr(0, by_hand));
  constexpr std::size_t kMaxChunk = INT32_MAX / 2;
  std::string_view rest = text.substr(by_hand);
  while (!rest.empty()) {
    const std::size_t end = rest.size() <= kMaxChunk ? rest.size() : chunk_end(rest, kMaxChunk);
    append_mapped(ucasemap_utf8ToLower, rest.substr(0, end), out);
    rest.remove_prefix(end);
  }
  return out;
}

std::string comparison_key(std::string_view text) {
  std::string key = to_lower(text);
  unify_sigma(key);
  return key;
}

void unify_sigma(std::string& text) noexcept {
  // "ς" is CF 82 and "σ" CF 83. CF is a lead byte, never a continuation,
  // so every CF 82 in the text is a final sigma (ill-formed bytes around it
  // are copied by to_lower as they are and do not join it).
  char* p = text.data();
  char* const end = p + text.size();
  while ((p = static_cast<char*>(std::memchr(p, '\xCF', static_cast<std::size_t>(end - p)))) !=
         nullptr) {
    if (end - p < 2) break;
    if (p[1] == '\x82') p[1] = '\x83';
    ++p;
  }
}

// Eight bytes at a time: the high bit of every byte of a word.
constexpr uint64_t kHighBits = 0x8080808080808080ULL;
constexpr uint64_t kEachByte = 0x0101010101010101ULL;

bool is_ascii(std::string_view text) noexcept {
  const char* p = text.data();
  std::size_t i = 0;
  uint64_t seen = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    seen |= word;
  }
  for (; i < text.size(); ++i) seen |= static_cast<uint8_t>(p[i]);
  return (seen & kHighBits) == 0;
}

void append_ascii_lower(std::string& out, std::string_view ascii) {
  const std::size_t from = out.size();
  out.append(ascii);
  char* p = out.data() + from;
  std::size_t i = 0;
  // Every byte is below 0x80, so adding to each byte carries into none: the
  // high bit then marks the bytes at or past "A" and those past "Z".
  for (; i + 8 <= ascii.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    const uint64_t from_a = word + kEachByte * (0x80 - 'A');
    const uint64_t past_z = word + kEachByte * (0x7F - 'Z');
    word |= ((from_a & ~past_z) & kHighBits) >> 2;  // 0x80 >> 2 is the case bit
    std::memcpy(p + i, &word, 8);
  }
  for (; i < ascii.size(); ++i)
    if (p[i] >= 'A' && p[i] <= 'Z') p[i] = static_cast<char>(p[i] + ('a' - 'A'));
}

std::string to_upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  constexpr std::size_t kMaxChunk = INT32_MAX / 3;
  while (!text.empty()) {
    const std::size_t end = text.size() <= kMaxChunk ? text.size() : chunk_end(text, kMaxChunk);
    append_mapped(ucasemap_utf8ToUpper, text.substr(0, end), out);
    text.remove_prefix(end);
  }
  return out;
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  UChar32 c;
  U8_NEXT(bytes_of(text), pos, text.size(), c);
  return c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(c);
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool is_alphanumeric(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  return u_isUAlphabetic(cp) || (U_GET_GC_MASK(cp) & U_GC_N_MASK) != 0;
}

bool is_upper_case(char32_t c) { return u_isUUppercase(static_cast<UChar32>(c)); }

std::size_t white_space_size_at(std::string_view text, std::size_t pos) {
  std::size_t end = pos;
  return is_white_space(next_code_point(text, end)) ? end - pos : 0;
}

bool white_space_ends_at(std::string_view text, std::size_t pos) {
  // Every white space character is one to three bytes long, and none of
  // them starts with a continuation byte, so none is the tail of another.
  for (std::size_t size = 1; size <= 3 && size <= pos; ++size)
    if (white_space_size_at(text, pos - size) == size) return true;
  return false;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t pos = 0;
  std::size_t begin = text.size();
  std::size_t end = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    if (!is_white_space(next_code_point(text, pos))) {
      if (begin == text.size()) begin = at;
      end = pos;
    }
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

bool is_blank(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = static_cast<UChar32>(next_code_point(text, pos));
    if (!u_isUWhiteSpace(c) && !u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
      return false;
  }
  return true;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  std::size_t word = std::string_view::npos;  // start of the current word
  while (pos < text.size()) {
    const std::size_t at = pos;
    if (is_white_space(next_code_point(text, pos))) {
      if (word != std::string_view::npos) words.push_back(text.substr(word, at - word));
      word = std::string_view::npos;
    } else if (word == std::string_view::npos) {
      word = at;
    }
  }
  if (word != std::string_view::npos) words.push_back(text.substr(word));
  return words;
}

std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // A character is at most four bytes and never takes a non-continuation
  // byte as a trail byte, so the character holding byte `max_bytes` starts
  // at the nearest non-continuation byte at most three bytes before it; if
  // there is none, `max_bytes` itself starts a character. Decode forward
  // from there and keep the last start at or before `max_bytes`.
  const uint8_t* p = bytes_of(text);
  std::size_t start = max_bytes;
  while (start > 0 && max_bytes - start < 3 && is_continuation_byte(p[start])) --start;
  std::size_t cut = start;
  std::size_t pos = start;
  while (pos <= max_bytes) {
    cut = pos;
    next_code_point(text, pos);
  }
  return text.substr(0, cut);
}

std::string_view cut_tail_to_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // Decode forward from the start of the character holding byte `from`
  // (found as in cut_to_bytes) and keep the first start at or after it.
  const std::size_t from = text.size() - max_bytes;
  const uint8_t* p = bytes_of(text);
  std::size_t pos = from;
  while (pos > 0 && from - pos < 3 && is_continuation_byte(p[pos])) --pos;
  while (pos < from) next_code_point(text, pos);
  return text.substr(pos);
}

bool contains_bytes(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  // An empty view may have no bytes behind it (a null pointer), which memmem
  // must not be given.
  if (needle.size() > haystack.size()) return false;
  return memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

}  // namespace qel
