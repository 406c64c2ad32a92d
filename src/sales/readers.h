// Reading the members of a sales action's input object: trimmed texts,
// bounded integers, calendar dates and currency codes, each with the message
// the user sees when the value is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace velmar::sales {

// Longest text, in UTF-8 bytes after trimming, that require_text accepts.
inline constexpr std::size_t kMaxTextBytes = 2000;
inline constexpr std::int64_t kMaxId = INT64_MAX;

// The member `key` of `input`; JSON null when it is absent or when `input`
// is not an object.
const json& member(const json& input, std::string_view key);
bool has_member(const json& input, std::string_view key);

// The value of a JSON integer that fits a signed 64-bit value; none for
// every other value (floating-point numbers such as 5.0 included).
std::optional<std::int64_t> json_int64(const json& value);

// A string member trimmed of Unicode White_Space, 1 to 2000 bytes; else
// "Enter a valid <key>.".
Result<std::string> require_text(const json& input, std::string_view key);
// A string member trimmed, or the empty text for any other value. No limit.
std::string optional_text(const json& input, std::string_view key);
// The same two rules for a text that is already at hand (one that another
// record holds) under the name `key`.
Result<std::string> checked_text(std::string_view text, std::string_view key);
std::string trimmed_text(std::string_view text);
// A JSON integer within [lower, upper]; else "Invalid <key>.".
Result<std::int64_t> require_integer(const json& input, std::string_view key, std::int64_t lower, std::int64_t upper);
// A calendar date written exactly "%Y-%m-%d"; a text that does not parse
// fails with the parser's description, one that parses but is not written
// canonically with "Enter a valid date.".
Result<std::string> require_date(std::string_view text);
// The member `currency`: three ASCII capital letters.
Result<std::string> require_currency(const json& input);

// ASCII-only case-insensitive equality (folds A to Z), same length required.
bool ascii_iequal(std::string_view a, std::string_view b);

}  // namespace velmar::sales
