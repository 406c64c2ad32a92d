// JSON types of the program: `json` writes object keys in ascending byte
// order (generic objects), `ordered_json` keeps declared order (records).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace velmar {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Compact text of a value; invalid UTF-8 in strings is replaced rather than
// thrown on (callers that must refuse it check before).
std::string dump_compact(const json& value);
std::string dump_compact(const ordered_json& value);

// True for a JSON integer that fits a signed 64-bit value. nlohmann reads
// 9223372036854775808 and above as unsigned; get<int64_t>() would wrap it.
bool is_int64(const json& value);

}  // namespace velmar
