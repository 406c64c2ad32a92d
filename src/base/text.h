// Text rules shared by every module.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmar {

// Removes leading and trailing characters of the Unicode White_Space property
// (U+0009-000D, 0020, 0085, 00A0, 1680, 2000-200A, 2028, 2029, 202F, 205F,
// 3000). U+200B and U+FEFF are not white space. Invalid UTF-8 is left as is.
std::string_view trim_white_space(std::string_view text);

// The UTF-8 sequence that starts at `pos` of `bytes` (pos < bytes.size()).
// Well formed: no overlongs, surrogates or values above U+10FFFF. Otherwise
// `length` is its maximal subpart: the lead byte and the continuation bytes
// that could still have completed it (at least 1).
struct Utf8Sequence {
  std::size_t length = 0;
  bool valid = false;
  bool cut_short = false;   // invalid only because the bytes end inside it
  char32_t code_point = 0;  // when valid
};
Utf8Sequence read_utf8(std::string_view bytes, std::size_t pos);

// True when `text` is well-formed UTF-8. On failure `bad_offset` receives the
// byte offset of the first invalid sequence.
bool is_valid_utf8(std::string_view text, std::size_t* bad_offset = nullptr);

// `text` when it is well-formed UTF-8; else the error that names its first
// invalid sequence: "invalid utf-8 sequence of K bytes from index N" (K: its
// maximal subpart), or "incomplete utf-8 byte sequence from index N" when the
// text ends inside it.
Status check_utf8(std::string_view text);

// Bytes as UTF-8 text, as a browser's decoder reads them: each maximal
// subpart of an invalid sequence (a lead byte and the continuation bytes that
// could still have completed it) becomes one U+FFFD. A path or a form value is
// turned into text for the page only through this.
std::string utf8_with_replacement(std::string_view bytes);

// Lowercase hexadecimal of bytes, most significant nibble first.
std::string to_hex(std::string_view bytes);

}  // namespace velmar
