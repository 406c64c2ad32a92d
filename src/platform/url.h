// URL parsing (WHATWG-style, on libcurl's URL API) and the
// application/x-www-form-urlencoded serialiser and parser.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace velmar {

// The parts of a parsed absolute URL. The scheme and host are in lower case;
// `port` is absent when the URL names none; `query` excludes the "?".
struct ParsedUrl {
  std::string scheme;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string host;
  std::optional<std::string> port;
  std::string path;
  std::optional<std::string> query;
  std::string serialized;  // normalised; a default port is left out
};

// Parses `text` as an absolute URL of any scheme. A failure carries the URL
// parser's own text.
Result<ParsedUrl> parse_url(std::string_view text);

// Resolves `reference` against the absolute URL `base` (a reference that
// begins with "/" replaces the base's path) and returns the result.
Result<std::string> resolve_url(std::string_view base, std::string_view reference);

// One name or value encoded by the form-urlencoded serialiser: ASCII letters,
// digits and "*-._" stay, a space becomes "+", every other byte is
// percent-encoded in upper-case hexadecimal.
std::string form_urlencode(std::string_view bytes);

// The name/value pairs of a form-urlencoded text, in order: sequences are
// split on "&" (empty ones skipped), each at its first "=", "+" read as a
// space and percent-escapes decoded; bytes that are not UTF-8 become U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text);

}  // namespace velmar
