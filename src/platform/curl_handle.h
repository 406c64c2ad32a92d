// A libcurl easy handle owned like any other resource.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace velmar {

struct CurlEasyCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;

}  // namespace velmar
