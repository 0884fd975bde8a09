#pragma once

#include <utility>
#include <variant>

#include "net/http_engine.h"
#include "site/site_request.h"

namespace quelmarv {

// Fetches through the process's network engine without waiting: `done` runs on the engine
// thread when the answer is in (at once, on the calling thread, for a call that needs no
// request). Many fetches may be in flight at once; for callers that wait for their own result
// (the command line's tree walk).
class EnginePageFetcher final : public PageFetcher {
 public:
  void fetch(std::string url, WebAccessOptions options, Done done) override {
    std::variant<HttpRequest, FetchResult> request = site_fetch_request(url, options);
    if (FetchResult* whole = std::get_if<FetchResult>(&request)) {
      done(std::move(*whole));
      return;
    }
    http_engine().submit(
        std::move(std::get<HttpRequest>(request)),
        [options = std::move(options), url = std::move(url), done = std::move(done)](
            HttpResult result) { done(site_fetch_result(std::move(result), options, url)); });
  }
};

}  // namespace quelmarv
