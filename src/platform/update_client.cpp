/*
 * Runs one bounded HTTPS GET on a libcurl easy handle. https_get sets protocols, trust roots and
 * limits, collects the body through on_body into a Sink, and watches cancellation and the average
 * rate through on_progress. Afterwards it turns the curl code and the flags those callbacks set
 * into a failure text, or returns the status and body.
 */
#include "platform/update_client.h"

#include <curl/curl.h>

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <optional>

#include "platform/curl_handle.h"

namespace velmar {
namespace embedded {
std::string_view update_roots();
}
namespace {

struct Sink {
  std::string body;
  std::uint64_t max = 0;
  bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  // Returning fewer bytes than offered makes curl_easy_perform fail; too_large tells that failure
  // apart from others. The running total is checked, so a body of exactly max bytes is accepted.
  if (sink->body.size() + n > sink->max) {
    sink->too_large = true;
    return 0;  // aborts the transfer
  }
  sink->body.append(data, n);
  return n;
}

struct Progress {
  const UpdateTransfer* transfer;
  // When the first byte of the body came: the average rate is taken from
  // there, so that a server slow to begin is judged by how it sends, not by
  // how long it took to start (the stall rule covers a server that sends
  // nothing).
  std::optional<std::chrono::steady_clock::time_point> first_byte;
  bool too_slow = false;
};

// Called at least once a second while the transfer runs; non-zero aborts it.
int on_progress(void* data, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* progress = static_cast<Progress*>(data);
  const UpdateTransfer& transfer = *progress->transfer;
  if (transfer.cancelled && transfer.cancelled->load()) return 1;
  if (transfer.min_rate_after_s > 0 && received > 0) {
    auto now = transfer.now();
    // The rate clock starts at the first callback that sees any bytes, which can lag the real
    // first byte by up to one callback interval.
    if (!progress->first_byte) progress->first_byte = now;
    double elapsed = std::chrono::duration<double>(now - *progress->first_byte).count();
    // Example: with 10 seconds and 1000 bytes a second, a check 12 seconds after the first byte
    // aborts if fewer than 12000 bytes have arrived.
    if (elapsed >= static_cast<double>(transfer.min_rate_after_s) &&
        static_cast<double>(received) < static_cast<double>(transfer.min_average_rate) * elapsed) {
      progress->too_slow = true;
      return 1;
    }
  }
  return 0;
}

}  // namespace

Result<HttpsAnswer> https_get(const std::string& url, const UpdateTransfer& transfer) {
  CurlEasy curl(curl_easy_init());
  if (!curl) return fail(fmt::format("{}: the HTTP client could not be created.", transfer.what));
  Sink sink;
  sink.max = transfer.max_body;
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals, which a multi-threaded program needs.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // A development build trusts only its own service's CA for updates; a
  // release build has no such roots and trusts the system's store.
  std::string_view roots = embedded::update_roots();
  curl_blob roots_blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_COPY};
  if (transfer.ca_file) {
    curl_easy_setopt(c, CURLOPT_CAINFO, transfer.ca_file->c_str());
    // Clearing CAPATH leaves the given file as the only source of roots.
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  } else if (!roots.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &roots_blob);
  }
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Velmar CRM/" VELMAR_VERSION);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  // A declared Content-Length over the limit fails at once; bodies without one are caught by
  // on_body.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.max_body));
  if (transfer.total_timeout_s > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, transfer.total_timeout_s);
  if (transfer.stall_timeout_s > 0) {
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, transfer.stall_timeout_s);
    // An average under 1 byte a second over stall_timeout_s seconds times the transfer out.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, transfer.stall_timeout_s);
  }

  Progress progress{&transfer};
  // The progress callback is enabled only when it has something to watch.
  if (transfer.cancelled || transfer.min_rate_after_s > 0) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &progress);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }

  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_ABORTED_BY_CALLBACK && progress.too_slow)
    return fail(fmt::format("{}: the transfer averaged under {} bytes a second after {} seconds.", transfer.what,
                            transfer.min_average_rate, transfer.min_rate_after_s));
  // Any other callback abort comes from the cancellation flag.
  if (rc == CURLE_ABORTED_BY_CALLBACK) return fail(fmt::format("{}: the program is closing.", transfer.what));
  if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    return fail(fmt::format("{}: the answer is larger than {} bytes.", transfer.what, transfer.max_body));
  // The connect, stall and whole-request limits all end in this code; it is reported as the
  // whole-request limit whenever one is set.
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    if (transfer.total_timeout_s > 0)
      return fail(fmt::format("{}: no complete answer within {} seconds.", transfer.what, transfer.total_timeout_s));
    return fail(fmt::format("{}: the transfer stalled for {} seconds.", transfer.what, transfer.stall_timeout_s));
  }
  if (rc != CURLE_OK)
    return fail(fmt::format("{}: {}", transfer.what, error[0] != '\0' ? error : curl_easy_strerror(rc)));
  HttpsAnswer answer;
  // Any HTTP status, 4xx and 5xx included, counts as an answer here; the caller judges it.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.body = std::move(sink.body);
  return answer;
}

}  // namespace velmar
