// One HTTPS POST on libcurl with a fixed trust table: https only, HTTP/1.1,
// no redirects followed, no proxy, one total time-out over the whole
// exchange, and a cap on the reply body.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmar {

struct HttpsClientSettings {
  std::string_view trusted_roots;  // PEM; nothing else is trusted
  std::chrono::milliseconds timeout{14000};
  std::size_t body_limit = 1024 * 1024;
};

struct HttpsReply {
  std::uint16_t status = 0;
  // The whole body; none when it could not be read to its end (time-out,
  // broken connection, or longer than the limit).
  std::optional<std::string> body;
  // The body was cut off at the limit.
  bool too_large = false;
};

// POSTs `body` to `url` with the given header lines ("Name: value"). Any
// status is a reply. A failure carries the client's own text, with the kind
// ErrorKind::no_answer when the request was sent but no status line and
// headers came back, else ErrorKind::general (the client could not be built
// or configured).
Result<HttpsReply> https_post(const HttpsClientSettings& settings, const std::string& url, const std::string& body,
                              const std::vector<std::string>& headers);

// Once per process, before any thread starts (libcurl's global set-up).
void http_global_init();

}  // namespace velmar
