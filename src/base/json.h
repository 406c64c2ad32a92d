// JSON types of the program: `json` writes object keys in ascending byte
// order (generic objects), `ordered_json` keeps declared order (records).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace velmar {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects that the program reads from the
// page, from its own files or from a peer. Copying, comparing or destroying
// a tree recurses once per level in places, so deeper text is refused before
// a tree is built from it.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Compact text of a value, exactly as nlohmann's dump() writes it; invalid
// UTF-8 in strings is replaced rather than thrown on (callers that must
// refuse it check before). Written without recursion, so that no depth of
// nesting can exhaust the stack.
std::string dump_compact(const json& value);
std::string dump_compact(const ordered_json& value);

// Appends `text`, which must be valid UTF-8, as a JSON string exactly as
// dump_compact writes it: quotation mark, reverse solidus and the control
// characters escaped (\b \t \n \f \r, others as \u00xx), everything else as
// it stands.
void append_json_string(std::string& out, std::string_view text);

// Appends an integer as dump_compact writes it.
void append_json_integer(std::string& out, std::int64_t value);

// True for a JSON integer that fits a signed 64-bit value. nlohmann reads
// 9223372036854775808 and above as unsigned; get<int64_t>() would wrap it.
bool is_int64(const json& value);

// The deepest nesting of arrays and objects in JSON text, counted on the
// bytes without building anything (brackets inside strings do not count),
// stopping as soon as it passes `limit`. Text that is not JSON gets some
// count; only the parser can refuse it.
std::size_t json_depth(std::string_view text, std::size_t limit);

// Parses `text` as parse(text, nullptr, false) does, but gives the discarded
// value, as for text that is not JSON, when it nests deeper than
// kMaxJsonDepth.
json parse_within_depth(std::string_view text);

}  // namespace velmar
