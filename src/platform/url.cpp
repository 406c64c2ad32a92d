/*
 * Wraps libcurl's URL API to split a URL into lower-cased scheme and host plus its optional parts,
 * and to resolve a reference against a base. It also encodes and decodes
 * application/x-www-form-urlencoded text. Each libcurl handle is owned by a unique_ptr, so it is
 * cleaned up on every return path. Every string that libcurl hands back is copied into a
 * std::string and then freed with curl_free.
 */
#include "platform/url.h"

#include <curl/curl.h>

#include <memory>

#include "base/text.h"

namespace velmar {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// With this flag, URLs of schemes that libcurl cannot fetch still parse.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME;

Result<UrlHandle> new_handle() {
  UrlHandle handle(curl_url());
  if (!handle) return fail(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
  return handle;
}

std::optional<std::string> get_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  // An absent part and an error both give none, so callers cannot tell them apart.
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

// Only A to Z are lowered; all other bytes, non-ASCII ones included, stay as they are.
std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  // Decoded escapes can form bytes that are not UTF-8, so the result is checked for UTF-8
  // afterwards.
  return utf8_with_replacement(bytes);
}

}  // namespace

Result<ParsedUrl> parse_url(std::string_view text) {
  UrlHandle url = TRY(new_handle());
  std::string input(text);
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, input.c_str(), kParseFlags); rc != CURLUE_OK)
    return fail(curl_url_strerror(rc));
  ParsedUrl out;
  out.scheme = ascii_lower(get_part(url.get(), CURLUPART_SCHEME).value_or(""));
  out.user = get_part(url.get(), CURLUPART_USER);
  out.password = get_part(url.get(), CURLUPART_PASSWORD);
  out.host = ascii_lower(get_part(url.get(), CURLUPART_HOST).value_or(""));
  out.port = get_part(url.get(), CURLUPART_PORT);
  // A URL without a path reads as "/".
  out.path = get_part(url.get(), CURLUPART_PATH).value_or("/");
  out.query = get_part(url.get(), CURLUPART_QUERY);
  // Normalise the scheme and host before serialising.
  curl_url_set(url.get(), CURLUPART_SCHEME, out.scheme.c_str(), kParseFlags);
  curl_url_set(url.get(), CURLUPART_HOST, out.host.c_str(), 0);
  out.serialized = get_part(url.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT).value_or("");
  return out;
}

Result<std::string> resolve_url(std::string_view base, std::string_view reference) {
  UrlHandle url = TRY(new_handle());
  std::string base_text(base), reference_text(reference);
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, base_text.c_str(), kParseFlags); rc != CURLUE_OK)
    return fail(curl_url_strerror(rc));
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, reference_text.c_str(), kParseFlags); rc != CURLUE_OK)
    return fail(curl_url_strerror(rc));
  char* value = nullptr;
  if (CURLUcode rc = curl_url_get(url.get(), CURLUPART_URL, &value, 0); rc != CURLUE_OK)
    return fail(curl_url_strerror(rc));
  std::string out(value);
  curl_free(value);
  return out;
}

std::string form_urlencode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Three bytes per input byte is the worst case: every byte percent-encoded.
  out.reserve(bytes.size() * 3);
  for (unsigned char c : bytes) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
                c == '.' || c == '_';
    if (keep) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // `c` is unsigned, so c >> 4 is always between 0 and 15. The byte 0xC3, for example, becomes
      // "%C3".
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (true) {
    std::size_t amp = text.find('&');
    std::string_view sequence = text.substr(0, amp);
    if (!sequence.empty()) {
      std::size_t eq = sequence.find('=');
      std::string_view name = sequence.substr(0, eq);
      // A sequence without "=" is a name with an empty value: "a=1&&b" gives ("a", "1") and ("b",
      // "").
      std::string_view value = eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1);
      pairs.emplace_back(form_decode(name), form_decode(value));
    }
    // The last sequence has no "&" after it, and it ends the loop.
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return pairs;
}

}  // namespace velmar
