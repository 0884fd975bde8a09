#pragma once

#include <QObject>
#include <memory>
#include <vector>

#include "app/gui_inbox.h"
#include "net/http_engine.h"
#include "site/site_request.h"

namespace quelmarv {

// A window's way of fetching pages: each request runs on the network engine and its result is
// handed to the flow on the GUI thread, so the window never waits. What a flow reads of an
// answer (fetch_then's work: decoding, parsing, a picture's decoding) runs on the worker pool,
// never on the GUI thread. Once the fetcher is closed or gone its requests are cancelled and no
// answer reaches a flow.
class QtPageFetcher final : public QObject, public PageFetcher {
  Q_OBJECT

 public:
  explicit QtPageFetcher(QObject* parent = nullptr);
  ~QtPageFetcher() override;

  void fetch(SiteRequest request, Done done) override;
  void fetch_then(SiteRequest request, Work work) override;

  // The window has closed: the requests in flight are cancelled, and neither their answers
  // nor later fetches reach a flow any more.
  void close();

  // Requests started and not yet answered (or cancelled).
  int requests_in_flight() const { return static_cast<int>(in_flight_.size()); }

 private:
  void deliver(RequestId id, const Done& done, FetchResult result);
  // Submits the request; `answered` runs on the engine thread with the result.
  void submit(SiteRequest request,
              std::function<void(FetchResult result, std::shared_ptr<RequestId> id)> answered);

  GuiInbox inbox_;
  std::vector<RequestHandle> in_flight_;
};

}  // namespace quelmarv
