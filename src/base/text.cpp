/*
 * Decodes UTF-8 one sequence at a time and builds text checks and conversions on it. read_utf8
 * reports the length of the sequence at a position, whether it is valid, whether the input ended
 * inside it, and its code point. trim_white_space, is_valid_utf8, check_utf8 and
 * utf8_with_replacement all step through text by those lengths. An invalid sequence's length
 * covers only the bytes before the one that broke it, so every caller advances by at least one
 * byte and resumes at the offending byte.
 */
#include "base/text.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>

namespace velmar {
namespace {

// True for exactly the code points of Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Start of the last character of s[0, end), or npos if it is not well formed.
std::size_t last_char_start(std::string_view s, std::size_t end) {
  // Walks back over at most three continuation bytes. For C3 A9 with end 2, start moves from 1 to
  // 0. The caller then checks that the sequence read there ends exactly at `end`.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return start;
}

}  // namespace

Utf8Sequence read_utf8(std::string_view bytes, std::size_t pos) {
  auto lead = static_cast<unsigned char>(bytes[pos]);
  // An ASCII byte is a whole sequence and its own code point.
  if (lead < 0x80) return {1, true, false, lead};
  // The continuation bytes still needed, and the range of the first of them
  // (narrower after E0, ED, F0 and F4: no overlongs, surrogates or values
  // above U+10FFFF).
  std::size_t needed = 0;
  unsigned char lower = 0x80, upper = 0xBF;
  char32_t code_point = 0;
  // C0, C1 and F5 to FF are never valid leads, so they fall through to the invalid case with
  // length 1.
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    code_point = lead & 0x0F;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    code_point = lead & 0x07;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    return {1, false, false, 0};
  }
  for (std::size_t k = 1; k <= needed; ++k) {
    // Input ended mid-sequence: the length counts only the bytes present. For E2 82 at the end, k
    // is 2, so the length is 2 and the sequence is marked cut short.
    if (pos + k >= bytes.size()) return {k, false, true, 0};
    auto c = static_cast<unsigned char>(bytes[pos + k]);
    // The offending byte is not counted in the length, so it is read again as the start of the
    // next sequence.
    if (c < lower || c > upper) return {k, false, false, 0};
    code_point = (code_point << 6) | (c & 0x3F);
    // Only the first continuation byte has the narrowed range.
    lower = 0x80, upper = 0xBF;
  }
  return {needed + 1, true, false, code_point};
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    Utf8Sequence c = read_utf8(text, begin);
    // Leading trimming stops at the first invalid or non-space character.
    if (!c.valid || !is_white_space(c.code_point)) break;
    begin += c.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = last_char_start(text, end);
    if (start < begin) break;
    Utf8Sequence c = read_utf8(text, start);
    // Trailing bytes that do not form one complete character ending exactly at `end` stay, as do
    // non-space characters.
    if (!c.valid || start + c.length != end || !is_white_space(c.code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view text, std::size_t* bad_offset) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Runs of ASCII, the common case, are checked eight bytes at a time.
    while (pos + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + pos, sizeof word);
      // Any byte with its high bit set leaves the fast path, and that byte is decoded singly
      // below.
      if (word & 0x8080808080808080ull) break;
      pos += 8;
    }
    if (pos == text.size()) break;
    Utf8Sequence c = read_utf8(text, pos);
    if (!c.valid) {
      if (bad_offset) *bad_offset = pos;
      return false;
    }
    pos += c.length;
  }
  return true;
}

Status check_utf8(std::string_view text) {
  std::size_t bad = 0;
  if (is_valid_utf8(text, &bad)) return {};
  // The bad sequence is read again to tell a truncated sequence from a malformed one. For "a\xC3",
  // the message reports an incomplete sequence from index 1.
  Utf8Sequence sequence = read_utf8(text, bad);
  if (sequence.cut_short) return fail(fmt::format("incomplete utf-8 byte sequence from index {}", bad));
  // For E0 80, the first continuation byte must be at least A0. So k is 1, and the message is
  // "invalid utf-8 sequence of 1 bytes from index 0".
  return fail(fmt::format("invalid utf-8 sequence of {} bytes from index {}", sequence.length, bad));
}

std::string to_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0xF]);
  }
  return out;
}

std::string utf8_with_replacement(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    Utf8Sequence c = read_utf8(bytes, i);
    if (c.valid)
      out.append(bytes.substr(i, c.length));
    else
      out += kReplacement;  // the maximal subpart is consumed with it
    // The length is always at least 1, so the loop always advances.
    i += c.length;
  }
  return out;
}

}  // namespace velmar
