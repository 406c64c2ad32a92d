// The framework's reading of a command's arguments and its rejection texts,
// which describe the value found as the page's own framework does.
#include <fmt/format.h>
#include <charconv>
#include <cmath>

#include "app/dispatcher.h"

namespace velmar {
namespace {

// A float as the rejection texts write it: the shortest digits that read
// back to the same value, as a plain decimal with at least one fraction
// digit ("1.5", "100.0", "0.0001") while the decimal exponent stays within
// -5 < e <= 16, else in exponent form without "+" or leading zeros ("1e21",
// "1.5e-7").
std::string float_text(double value) {
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string text(buffer, end);  // "-1.234e+33"
  std::string out;
  if (text[0] == '-') {
    out = "-";
    text.erase(0, 1);
  }
  std::size_t e = text.find('e');
  std::string digits = text.substr(0, 1) + (e > 1 ? text.substr(2, e - 2) : "");
  int length = static_cast<int>(digits.size());
  int kk = std::stoi(text.substr(e + 1)) + 1;  // 10^(kk-1) <= value < 10^kk
  int k = kk - length;
  if (k >= 0 && kk <= 16)
    out += digits + std::string(k, '0') + ".0";
  else if (kk > 0 && kk <= 16)
    out += digits.substr(0, kk) + "." + digits.substr(kk);
  else if (kk > -5 && kk <= 0)
    out += "0." + std::string(-kk, '0') + digits;
  else if (length == 1)
    out += digits + "e" + std::to_string(kk - 1);
  else
    out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
  return out;
}

// A string between quotation marks, with quotation mark, reverse solidus,
// NUL, tab, line feed and carriage return escaped by a reverse solidus and
// other control characters as \u{hex}.
std::string quoted_text(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\0': out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));  // U+0080 to U+009F
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case json::value_t::string: return "string " + quoted_text(value.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    default: return "map";
  }
}

}  // namespace

Result<const json*> Args::find(std::string_view key) const {
  if (args_.is_object()) {
    auto it = args_.find(std::string(key));
    if (it != args_.end()) return &*it;
  }
  return fail(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command_,
                          command_, key));
}

std::unexpected<Error> Args::invalid(std::string_view key, const json& value, std::string_view expected) const {
  return fail(fmt::format("invalid args `{}` for command `{}`: invalid type: {}, expected {}", key, command_,
                          describe(value), expected));
}

Result<std::string> Args::text(std::string_view key) const {
  const json* value = TRY(find(key));
  if (!value->is_string()) return invalid(key, *value, "a string");
  return value->get<std::string>();
}

Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  auto value = find(key);
  if (!value || (*value)->is_null()) return std::optional<std::string>();
  if (!(*value)->is_string()) return invalid(key, **value, "a string");
  return std::optional<std::string>((*value)->get<std::string>());
}

Result<bool> Args::boolean(std::string_view key) const {
  const json* value = TRY(find(key));
  if (!value->is_boolean()) return invalid(key, *value, "a boolean");
  return value->get<bool>();
}

Result<json> Args::array(std::string_view key) const {
  const json* value = TRY(find(key));
  if (!value->is_array()) return invalid(key, *value, "a sequence");
  return take(value);
}

Result<json> Args::any(std::string_view key) const {
  const json* value = TRY(find(key));
  return take(value);
}

json Args::take(const json* value) const {
  // `value` lies inside *movable_ when that is set, which is not const.
  if (movable_) return std::move(*const_cast<json*>(value));
  return *value;
}

}  // namespace velmar
