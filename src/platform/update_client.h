// HTTPS GETs of the update facility, on libcurl: https only (redirects too),
// the system's certificate store (or a CA file for tests, or the roots a
// development build was given), proxies from the environment, bounded waits,
// a minimum average rate and a bounded body.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmar {

struct UpdateTransfer {
  // When set, the server must chain to this PEM file instead of the system store.
  std::optional<std::string> ca_file;
  // Whole-request limit in seconds; 0: none.
  long total_timeout_s = 0;
  // The transfer is abandoned once no byte has arrived for this many seconds; 0: never.
  long stall_timeout_s = 0;
  // Once this many seconds have passed since the first byte of the body, the
  // transfer is abandoned whenever its average rate since that byte falls
  // under `min_average_rate` bytes a second: a server that trickles a byte
  // now and then never stalls. 0: never.
  long min_rate_after_s = 0;
  std::uint64_t min_average_rate = 0;
  std::uint64_t max_body = 0;
  // The beginnings of the failure texts: "Update check failed", ...
  std::string_view what = "Update request failed";
  // Abandons the transfer once set (the window has closed).
  const std::atomic<bool>* cancelled = nullptr;
  // The clock the average rate is measured by.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

struct HttpsAnswer {
  long status = 0;
  std::string body;
};

// GETs `url`. Fails with `what` + ": " + the reason when no complete answer
// arrives, when the body exceeds `max_body`, or when a limit runs out. Needs
// http_global_init (https_client.h) at start-up, like every libcurl use here.
Result<HttpsAnswer> https_get(const std::string& url, const UpdateTransfer& transfer);

}  // namespace velmar
