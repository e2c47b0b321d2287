#pragma once
// Owners of what libcurl hands out to be freed by its own functions: a URL
// handle (curl_url_cleanup) and a text it allocated (curl_free).
#include <curl/curl.h>

#include <memory>

namespace qel {

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlFree>;

}  // namespace qel
