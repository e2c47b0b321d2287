#pragma once
// Unicode text helpers shared by the knowledge graph, claims, perception and
// the engine store. Texts are UTF-8 byte strings; ill-formed bytes read as
// U+FFFD wherever a character is needed. Lower-casing uses the root locale,
// never the process locale, so results do not depend on the environment.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// True when `text` is well-formed UTF-8: shortest encodings only, no
// surrogate code points, nothing above U+10FFFF.
bool is_well_formed_utf8(std::string_view text);

// Full Unicode lower-case mapping (context-sensitive: a final capital sigma
// becomes "ς", "İ" becomes "i" and a combining dot above). Ill-formed bytes
// are copied unchanged.
std::string to_lower(std::string_view text);

// The form in which texts are compared without regard to case: to_lower,
// then every final sigma "ς" (U+03C2) written as "σ" (U+03C3). Lower-casing
// picks between the two by the letters around a capital sigma, so letters
// cut out of a word could lower-case unlike the same letters in the word;
// here both sigmas are one letter. Nothing else differs from to_lower: the
// result is exactly as long, and an ASCII text's is its to_lower.
std::string comparison_key(std::string_view text);

// Writes every final sigma "ς" (U+03C2) of `text` as "σ" (U+03C3), in place;
// the rest of comparison_key, for a text that is already lower case.
void unify_sigma(std::string& text) noexcept;

// True when every byte of `text` is ASCII; its lower-case form is then
// exactly as long, and append_ascii_lower makes it.
bool is_ascii(std::string_view text) noexcept;

// Appends `ascii`, which must be all ASCII, to `out` with "A" to "Z"
// mapped to "a" to "z": to_lower of an ASCII text. Allocates only when
// `out` has no room for it.
void append_ascii_lower(std::string& out, std::string_view ascii);

// Full Unicode upper-case mapping in the root locale ("ß" becomes "SS").
// Ill-formed bytes are copied unchanged. Throws std::bad_alloc when memory
// runs out, in ICU too, and std::runtime_error when ICU fails otherwise.
std::string to_upper(std::string_view text);

// The character starting at byte `pos` (which must be < text.size()); `pos`
// moves past it. An ill-formed sequence gives U+FFFD and moves past the
// bytes it spans.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Character classes.
bool is_white_space(char32_t c);    // Unicode White_Space (U+00A0 included)
bool is_alphanumeric(char32_t c);   // Alphabetic, or general category N
bool is_upper_case(char32_t c);     // Unicode Uppercase ("Ⅻ" included)

// The length in bytes of the white space character that starts at byte
// `pos` of `text` (which must be < text.size()), or 0 when the character
// there is none (an ill-formed byte is none).
std::size_t white_space_size_at(std::string_view text, std::size_t pos);

// True when a white space character ends just before byte `pos` (at most
// text.size()).
bool white_space_ends_at(std::string_view text, std::size_t pos);

// `text` without its leading and trailing white space.
std::string_view trim_white_space(std::string_view text);

// True when `text` shows nothing: it is empty, or every character is white
// space or a default-ignorable code point (invisible format characters such
// as U+200B, U+2060, U+FEFF, the soft hyphen U+00AD, the combining grapheme
// joiner U+034F, variation selectors). A text that is blank names nothing
// and matches nothing wherever text is matched. An ill-formed byte reads as
// U+FFFD, which is not blank. Linear in the text.
bool is_blank(std::string_view text);

// The words of `text`: its non-empty runs between white space, in order.
std::vector<std::string_view> split_white_space(std::string_view text);

// The longest prefix of `text` of at most `max_bytes` bytes that does not
// split a character.
std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes);

// The longest suffix of `text` of at most `max_bytes` bytes that does not
// split a character.
std::string_view cut_tail_to_bytes(std::string_view text, std::size_t max_bytes);

// True when `needle` occurs in `haystack` byte for byte (the empty needle
// always does). Linear in the haystack.
bool contains_bytes(std::string_view haystack, std::string_view needle);

}  // namespace qel
