/*
 * Reads members of JSON input objects with shared refusal messages. member and has_member treat a
 * non-object as having no members, json_int64 narrows integers to int64, and the text readers trim
 * and bound the length. require_date parses with the date parser's wording and then demands the
 * canonical spelling. The helpers read_number, read_dash and skip_white_space advance one shared
 * position through the date text.
 */
#include "sales/readers.h"

#include <fmt/format.h>

#include "base/text.h"

namespace velmar::sales {
namespace {

// A static null lets member return a reference for absent keys and non-object inputs.
const json kNull;

// Parser failures, worded as the date parser reports them.
constexpr const char* kOutOfRange = "input is out of range";
constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kTooShort = "premature end of input";
constexpr const char* kTooLong = "trailing input";

// Proleptic Gregorian years that the calendar supports.
constexpr std::int64_t kMinYear = -262144;
constexpr std::int64_t kMaxYear = 262143;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads between `min` and `max` ASCII digits at `pos`.
Result<std::int64_t> read_number(std::string_view s, std::size_t& pos, std::size_t min, std::size_t max) {
  // Too few characters left for the minimum digit count reports premature end rather than invalid
  // characters.
  if (s.size() - pos < min) return fail(kTooShort);
  std::int64_t n = 0;
  std::size_t read = 0;
  while (read < max && pos < s.size() && is_digit(s[pos])) {
    // Checked before multiplying, so n * 10 + 9 always fits in int64.
    if (n > (INT64_MAX - 9) / 10) return fail(kOutOfRange);
    n = n * 10 + (s[pos] - '0');
    ++pos;
    ++read;
  }
  // Characters remained, but a non-digit came before min digits.
  if (read < min) return fail(kInvalid);
  return n;
}

// The date parser lets white space stand in front of each number; the text
// then no longer formats back identically.
void skip_white_space(std::string_view s, std::size_t& pos) {
  std::string_view rest = s.substr(pos);
  // Only the start of the trimmed view is used, so pos moves past leading white space alone.
  pos += static_cast<std::size_t>(trim_white_space(rest).data() - rest.data());
}

Status read_dash(std::string_view s, std::size_t& pos) {
  if (pos >= s.size()) return fail(kTooShort);
  if (s[pos] != '-') return fail(kInvalid);
  ++pos;
  return {};
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(std::int64_t y, std::int64_t m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12; require_date checks the month before calling. February has 29 days in 2000
  // but 28 in 1900.
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// The year as "%Y" writes it: four digits with leading zeros for 0 to 9999,
// otherwise signed.
std::string format_year(std::int64_t y) {
  if (y >= 0 && y <= 9999) return fmt::format("{:04}", y);
  // Outside 0 to 9999, the year is signed and padded to width 5 counting the sign: 12345 gives
  // "+12345", and -5 gives "-0005".
  return fmt::format("{:+05}", y);
}

}  // namespace

const json& member(const json& input, std::string_view key) {
  if (!input.is_object()) return kNull;
  auto it = input.find(key);
  return it == input.end() ? kNull : *it;
}

bool has_member(const json& input, std::string_view key) { return input.is_object() && input.find(key) != input.end(); }

std::optional<std::int64_t> json_int64(const json& value) {
  if (!is_int64(value)) return std::nullopt;
  // is_int64 has already bounded an unsigned value by INT64_MAX.
  if (value.is_number_unsigned()) return static_cast<std::int64_t>(value.get<std::uint64_t>());
  return value.get<std::int64_t>();
}

std::string trimmed_text(std::string_view text) { return std::string(trim_white_space(text)); }

std::string optional_text(const json& input, std::string_view key) {
  const json& value = member(input, key);
  if (!value.is_string()) return {};
  return trimmed_text(value.get_ref<const std::string&>());
}

Result<std::string> checked_text(std::string_view text, std::string_view key) {
  std::string_view trimmed = trim_white_space(text);
  // The length is counted in bytes after trimming; text that is empty after trimming is refused
  // too.
  if (trimmed.empty() || trimmed.size() > kMaxTextBytes) return fail(fmt::format("Enter a valid {}.", key));
  return std::string(trimmed);
}

Result<std::string> require_text(const json& input, std::string_view key) {
  const json& value = member(input, key);
  // A non-string member is checked as empty text, so it fails with the same message.
  return checked_text(value.is_string() ? std::string_view(value.get_ref<const std::string&>()) : "", key);
}

Result<std::int64_t> require_integer(const json& input, std::string_view key, std::int64_t lower, std::int64_t upper) {
  auto value = json_int64(member(input, key));
  if (!value || *value < lower || *value > upper) return fail(fmt::format("Invalid {}.", key));
  return *value;
}

Result<std::string> require_date(std::string_view text) {
  std::size_t pos = 0;
  std::int64_t year;
  skip_white_space(text, pos);
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    bool negative = text[pos] == '-';
    ++pos;
    // A signed year takes any number of digits, while an unsigned one takes 1 to 4. Given
    // "12345-01-01", the year reads 1234, and read_dash then fails on '5' with invalid characters.
    year = TRY(read_number(text, pos, 1, SIZE_MAX));
    if (negative) year = -year;
  } else {
    year = TRY(read_number(text, pos, 1, 4));
  }
  // The parser keeps the year in 32 bits and refuses a wider one at once.
  if (year < INT32_MIN || year > INT32_MAX) return fail(kOutOfRange);
  TRY(read_dash(text, pos));
  skip_white_space(text, pos);
  std::int64_t month = TRY(read_number(text, pos, 1, 2));
  if (month < 1 || month > 12) return fail(kOutOfRange);
  TRY(read_dash(text, pos));
  skip_white_space(text, pos);
  std::int64_t day = TRY(read_number(text, pos, 1, 2));
  if (day < 1 || day > 31) return fail(kOutOfRange);
  if (pos != text.size()) return fail(kTooLong);
  // Checked after the whole text is read, so "2023-02-29" fails here as out of range.
  if (year < kMinYear || year > kMaxYear || day > days_in_month(year, month)) return fail(kOutOfRange);
  // A text that parses but is not canonical is refused here. For example, "2024-1-5" formats as
  // "2024-01-05", and " 2024-01-05" or "+2024-01-01" differ from their canonical form.
  if (fmt::format("{}-{:02}-{:02}", format_year(year), month, day) != text) return fail("Enter a valid date.");
  return std::string(text);
}

Result<std::string> require_currency(const json& input) {
  std::string code = TRY(require_text(input, "currency"));
  bool ok = code.size() == 3;
  // Only capitals A to Z pass, so "usd" or "US1" is refused.
  for (char c : code) ok = ok && c >= 'A' && c <= 'Z';
  if (!ok) return fail("Enter a three-letter currency code.");
  return code;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only ASCII capitals fold; any other byte, UTF-8 included, must match exactly.
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace velmar::sales
