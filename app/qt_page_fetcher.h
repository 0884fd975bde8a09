#pragma once

#include <QObject>
#include <memory>
#include <vector>

#include "net/http_engine.h"
#include "site/site_request.h"

namespace quelmarv {

// The main window's way of fetching pages: each request runs on the network engine and its
// answer is handed to the flow on the GUI thread, so the window never waits. Once the fetcher
// is gone its requests are cancelled and no answer reaches a flow.
class QtPageFetcher final : public QObject, public PageFetcher {
  Q_OBJECT

 public:
  explicit QtPageFetcher(QObject* parent = nullptr);
  ~QtPageFetcher() override;

  void fetch(std::string url, WebAccessOptions options, Done done) override;

  // The window has closed: the requests in flight are cancelled, and neither their answers
  // nor later fetches reach a flow any more.
  void close();

  // Requests started and not yet answered (or cancelled).
  int requests_in_flight() const { return static_cast<int>(in_flight_.size()); }

 private:
  // What the engine thread posts to: the fetcher while it lives, null afterwards.
  struct Mailbox;

  void deliver(RequestId id, const Done& done, Bytes answer);

  void cancel_all();

  std::shared_ptr<Mailbox> mailbox_;
  bool is_closed_ = false;
  std::vector<RequestHandle> in_flight_;
};

}  // namespace quelmarv
