#pragma once

#include <string_view>

#include "net/web_access.h"
#include "site/site_base.h"

namespace quelmarv {

// The options every request to the share site starts from: the run's time-out, when one is set.
inline WebAccessOptions site_request_options() {
  WebAccessOptions options;
  options.timeout_seconds = site_request_timeout();
  return options;
}

// What web_access gives when a request brought nothing back: the empty result of a failure, or
// the time-out message.
inline bool is_failed_fetch(std::string_view answer) {
  return answer.empty() || answer == kTimeoutMessage;
}

}  // namespace quelmarv
