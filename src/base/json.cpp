/*
 * Writes JSON text without recursion and provides byte-level helpers for reading and writing it.
 * write_compact keeps its own stack of open containers, each with an iterator to its next child.
 * It hands only scalars to nlohmann's serializer and writes brackets, commas and keys itself; both
 * dump_compact overloads go through it. json_depth counts nesting on the raw bytes, so that
 * parse_within_depth can refuse text that nests too deep before the parser builds any tree.
 */
#include "base/json.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/text.h"

namespace velmar {
namespace {

// nlohmann's dump() calls itself once per level of nesting. This walks the
// tree with a stack of its own instead and hands only scalars to the
// library's writer, which writes them exactly as dump() would.
template <typename Json>
std::string write_compact(const Json& root) {
  std::string out;
  nlohmann::detail::serializer<Json> scalars(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                             Json::error_handler_t::replace);
  // One entry per array or object whose opening bracket is written but whose closing bracket is
  // not yet; `next` is the child to write next.
  struct Open {
    const Json* container;
    typename Json::const_iterator next;
  };
  std::vector<Open> open;
  // Scalars and empty containers are written whole. A non-empty container gets only its opening
  // bracket and is pushed, so the loop below writes its children.
  auto write = [&](const Json& value) {
    if (!value.is_array() && !value.is_object()) {
      scalars.dump(value, false, false, 0);
    } else if (value.empty()) {
      out.append(value.is_array() ? "[]" : "{}");
    } else {
      out.push_back(value.is_array() ? '[' : '{');
      open.push_back(Open{&value, value.cbegin()});
    }
  };
  write(root);
  while (!open.empty()) {
    Open& top = open.back();
    // All children are written, so the container is closed and the loop resumes with the one that
    // holds it.
    if (top.next == top.container->cend()) {
      out.push_back(top.container->is_array() ? ']' : '}');
      open.pop_back();
      continue;
    }
    // A comma goes before every child but the first of its container.
    if (top.next != top.container->cbegin()) out.push_back(',');
    auto item = top.next++;
    if (top.container->is_object()) {
      const std::string& key = item.key();
      // A key that is valid UTF-8 is escaped here. Any other key goes through the serializer as a
      // string, whose replace handler substitutes the bad bytes just as dump() would.
      if (is_valid_utf8(key))
        append_json_string(out, key);
      else
        scalars.dump(Json(key), false, false, 0);
      out.push_back(':');
    }
    write(*item);  // may grow `open`: `top` is not used after this
  }
  return out;
}

}  // namespace

std::string dump_compact(const json& value) { return write_compact(value); }

std::string dump_compact(const ordered_json& value) { return write_compact(value); }

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Bytes of 0x20 and above, other than the quotation mark and reverse solidus, are copied in
    // runs, UTF-8 multibyte sequences included. Only a byte that needs an escape ends a run.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    out.push_back('\\');
    switch (c) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '\b': out.push_back('b'); break;
      case '\t': out.push_back('t'); break;
      case '\n': out.push_back('n'); break;
      case '\f': out.push_back('f'); break;
      case '\r': out.push_back('r'); break;
      default:
        out.append("u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

void append_json_integer(std::string& out, std::int64_t value) {
  // 24 bytes are enough: the longest int64 text, the minimum with its sign, has 20 characters.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

bool is_int64(const json& value) {
  // nlohmann reports unsigned values as integers too, so they are checked first.
  // 9223372036854775807 passes and 9223372036854775808 does not.
  if (value.is_number_unsigned())
    return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return value.is_number_integer();
}

std::size_t json_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // The byte after a backslash is skipped, so an escaped quotation mark does not end the
      // string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Counting stops once the depth passes the limit. With a limit of 512, the 513th nested
      // opening bracket returns 513. A closing bracket at depth zero is ignored.
      if (++depth > deepest && (deepest = depth) > limit) break;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

json parse_within_depth(std::string_view text) {
  // Too-deep text yields the same discarded value that the non-throwing parse gives for invalid
  // text, so callers need one check for both.
  if (json_depth(text, kMaxJsonDepth) > kMaxJsonDepth) return json(json::value_t::discarded);
  return json::parse(text, nullptr, false);
}

}  // namespace velmar
