#include "net/curl_handle.h"

namespace quelmarv {

bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

CurlEasy make_curl_easy() {
  if (!curl_ready()) return nullptr;
  return CurlEasy(curl_easy_init());
}

bool append_to(CurlSlist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  static_cast<void>(list.release());
  list.reset(grown);
  return true;
}

std::vector<std::string> cookie_lines_of(CURL* handle) {
  curl_slist* raw = nullptr;
  std::vector<std::string> lines;
  if (curl_easy_getinfo(handle, CURLINFO_COOKIELIST, &raw) != CURLE_OK) return lines;
  const CurlSlist list(raw);
  for (const curl_slist* item = list.get(); item != nullptr; item = item->next) {
    lines.emplace_back(item->data);
  }
  return lines;
}

}  // namespace quelmarv
