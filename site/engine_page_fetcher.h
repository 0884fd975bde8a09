#pragma once

#include <utility>
#include <variant>

#include "net/http_engine.h"
#include "net/web_access.h"
#include "site/site_request.h"

namespace quelmarv {

// Fetches through the process's network engine without waiting: `done` runs on the engine
// thread when the answer is in (at once, on the calling thread, for a call that needs no
// request). Many fetches may be in flight at once; for callers that wait for their own result
// (the command line's tree walk).
class EnginePageFetcher final : public PageFetcher {
 public:
  void fetch(std::string url, WebAccessOptions options, Done done) override {
    std::variant<HttpRequest, Bytes> request = web_access_request(url, options);
    if (Bytes* whole = std::get_if<Bytes>(&request)) {
      done(std::move(*whole));
      return;
    }
    http_engine().submit(std::move(std::get<HttpRequest>(request)),
                         [options = std::move(options), done = std::move(done)](HttpResult result) {
                           done(web_access_result(result, options));
                         });
  }
};

}  // namespace quelmarv
