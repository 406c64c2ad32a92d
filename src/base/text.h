// Text rules shared by every module.
#pragma once

#include <string>
#include <string_view>

namespace velmar {

// Removes leading and trailing characters of the Unicode White_Space property
// (U+0009-000D, 0020, 0085, 00A0, 1680, 2000-200A, 2028, 2029, 202F, 205F,
// 3000). U+200B and U+FEFF are not white space. Invalid UTF-8 is left as is.
std::string_view trim_white_space(std::string_view text);

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values
// above U+10FFFF). On failure `bad_offset` receives the byte offset of the
// first invalid sequence.
bool is_valid_utf8(std::string_view text, std::size_t* bad_offset = nullptr);

// Bytes as UTF-8 text, as a browser's decoder reads them: each maximal
// subpart of an invalid sequence (a lead byte and the continuation bytes that
// could still have completed it) becomes one U+FFFD. A path or a form value is
// turned into text for the page only through this.
std::string utf8_with_replacement(std::string_view bytes);

// Lowercase hexadecimal of bytes, most significant nibble first.
std::string to_hex(std::string_view bytes);

}  // namespace velmar
