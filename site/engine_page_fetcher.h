#pragma once

#include <utility>

#include "net/http_engine.h"
#include "site/site_request.h"

namespace quelmarv {

// Fetches through the process's network engine without waiting: `done` runs on the engine
// thread when the answer is in. Many fetches may be in flight at once; for callers that wait for
// their own result (the command line's tree walk).
class EnginePageFetcher final : public PageFetcher {
 public:
  void fetch(SiteRequest request, Done done) override {
    HttpRequest http = site_http_request(request);
    http_engine().submit(std::move(http),
                         [request = std::move(request), done = std::move(done)](HttpResult result) {
                           done(site_fetch_result(std::move(result), request));
                         });
  }
};

}  // namespace quelmarv
