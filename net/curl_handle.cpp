/*
 * Sets up libcurl's global state once, and appends lines to an owned curl_slist without losing the
 * list when appending fails.
 */
#include "net/curl_handle.h"

namespace quelmarv {

bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

bool append_to(CurlSlist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  // Released first because grown still links the old nodes, and reset alone would free them.
  static_cast<void>(list.release());
  list.reset(grown);
  return true;
}

}  // namespace quelmarv
