/*
 * Sends one HTTPS POST through a libcurl easy handle and collects its reply. https_post builds the
 * header list, configures the handle, and points both callbacks at a stack Exchange that lives
 * through curl_easy_perform. on_header marks the end of the final header block and on_body appends
 * the body up to the limit. After the transfer, headers_done decides between a no_answer failure
 * and a reply that carries the status, with the body kept only when it was read to its end.
 */
#include "platform/https_client.h"

#include <curl/curl.h>

#include <memory>

#include "platform/curl_handle.h"

namespace velmar {
namespace {

struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Shared by both callbacks for one transfer; curl lets on_header read the status code, and limit
// is the caller's body_limit.
struct Exchange {
  CURL* curl = nullptr;
  std::size_t limit = 0;
  std::string body;
  bool headers_done = false;
  bool overflow = false;
};

// Notes the end of a final (non-1xx) header block: a failure after it still
// has a status.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::size_t length = size * count;
  std::string_view line(data, length);
  // Interim 1xx responses also end with a blank line, so the status check keeps them from counting
  // as the final headers.
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(exchange->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) exchange->headers_done = true;
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::size_t length = size * count;
  // The test includes the incoming chunk: with a limit of 1024 and 1000 bytes held, a 100-byte
  // chunk sets overflow and none of it is kept, so body never exceeds the limit.
  if (exchange->body.size() + length > exchange->limit) {
    exchange->overflow = true;
    return 0;  // ends the transfer with a write error
  }
  exchange->body.append(data, length);
  return length;
}

}  // namespace

void http_global_init() { curl_global_init(CURL_GLOBAL_DEFAULT); }

Result<HttpsReply> https_post(const HttpsClientSettings& settings, const std::string& url, const std::string& body,
                              const std::vector<std::string>& headers) {
  auto client_error = [](CURLcode rc) { return fail(curl_easy_strerror(rc)); };
  CurlEasy curl(curl_easy_init());
  if (!curl) return client_error(CURLE_FAILED_INIT);

  // curl_slist_append returns the list's head, which after the first header is the pointer already
  // held; reset() with that same pointer would free the live list, so release() comes first. If an
  // append fails, the list is left unchanged and the unique_ptr frees it.
  std::unique_ptr<curl_slist, ListDeleter> list;
  for (const std::string& header : headers) {
    curl_slist* next = curl_slist_append(list.get(), header.c_str());
    if (!next) return client_error(CURLE_OUT_OF_MEMORY);
    (void)list.release();
    list.reset(next);
  }
  // No "Expect: 100-continue" round trip for large bodies.
  curl_slist* next = curl_slist_append(list.get(), "Expect:");
  if (!next) return client_error(CURLE_OUT_OF_MEMORY);
  (void)list.release();
  list.reset(next);

  Exchange exchange{curl.get(), settings.body_limit};
  // Clearing CAINFO and CAPATH below drops libcurl's default bundle, so only this PEM is trusted;
  // CURL_BLOB_COPY makes libcurl keep its own copy.
  curl_blob roots{const_cast<char*>(settings.trusted_roots.data()), settings.trusted_roots.size(), CURL_BLOB_COPY};
  CURL* c = curl.get();
  CURLcode rc = CURLE_OK;
  // Once an option fails, the later ones are skipped and rc keeps the first error.
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(c, option, value);
  };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROXY, "");  // never a proxy from the environment
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(settings.timeout.count()));
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_CAINFO_BLOB, &roots);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_POST, 1L);
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  set(CURLOPT_POSTFIELDS, body.data());
  set(CURLOPT_HTTPHEADER, list.get());
  set(CURLOPT_HEADERFUNCTION, on_header);
  set(CURLOPT_HEADERDATA, &exchange);
  set(CURLOPT_WRITEFUNCTION, on_body);
  set(CURLOPT_WRITEDATA, &exchange);
  if (rc != CURLE_OK) return client_error(rc);

  rc = curl_easy_perform(c);
  if (!exchange.headers_done) {
    // A transfer that ends cleanly without a final status would otherwise report the text of
    // CURLE_OK.
    if (rc == CURLE_OK) rc = CURLE_GOT_NOTHING;
    return fail(curl_easy_strerror(rc), ErrorKind::no_answer);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  HttpsReply reply;
  reply.status = static_cast<std::uint16_t>(status);
  reply.too_large = exchange.overflow;
  // After a time-out or broken connection past the headers, the reply still has its status but no
  // body.
  if (rc == CURLE_OK && !exchange.overflow) reply.body = std::move(exchange.body);
  return reply;
}

}  // namespace velmar
