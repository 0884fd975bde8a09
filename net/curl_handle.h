#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <vector>

namespace quelmarv {

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// libcurl's global set-up, run once (thread-safe); false when it failed.
bool curl_ready();

// A fresh easy handle, or null.
CurlEasy make_curl_easy();

// Appends `line` to `list`; false when libcurl could not.
bool append_to(CurlSlist& list, const std::string& line);

// Every cookie the handle's cookie engine holds, as Netscape cookie-file lines.
std::vector<std::string> cookie_lines_of(CURL* handle);

}  // namespace quelmarv
