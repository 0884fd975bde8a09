#include "app/qt_page_fetcher.h"

#include <QThreadPool>
#include <algorithm>

namespace quelmarv {

QtPageFetcher::QtPageFetcher(QObject* parent) : QObject(parent), inbox_(this) {}

QtPageFetcher::~QtPageFetcher() {
  close();
}

void QtPageFetcher::close() {
  inbox_.close();
  for (const RequestHandle& handle : in_flight_) handle.cancel();
  in_flight_.clear();
}

void QtPageFetcher::submit(
    SiteRequest request,
    std::function<void(FetchResult result, std::shared_ptr<RequestId> id)> answered) {
  auto id = std::make_shared<RequestId>(0);
  HttpRequest http = site_http_request(request);
  const RequestHandle handle = http_engine().submit(
      std::move(http),
      [request = std::move(request), answered = std::move(answered), id](HttpResult result) {
        answered(site_fetch_result(std::move(result), request), id);
      });
  // The delivery reads the id only on the GUI thread, after this assignment.
  *id = handle.id();
  in_flight_.push_back(handle);
}

void QtPageFetcher::fetch(SiteRequest request, Done done) {
  if (inbox_.is_closed()) return;
  submit(std::move(request), [poster = inbox_.poster(), this, done = std::move(done)](
                                 FetchResult fetched, const std::shared_ptr<RequestId>& id) {
    poster.post([this, done, fetched = std::move(fetched), id] { deliver(*id, done, fetched); });
  });
}

// The answer goes from the engine thread to the worker pool, is read there, and what the work
// gives back comes to the GUI thread; nothing of it waits for the GUI thread but that last step.
void QtPageFetcher::fetch_then(SiteRequest request, Work work) {
  if (inbox_.is_closed()) return;
  submit(std::move(request), [poster = inbox_.poster(), this, work = std::move(work)](
                                 FetchResult fetched, const std::shared_ptr<RequestId>& id) {
    auto shared = std::make_shared<FetchResult>(std::move(fetched));
    QThreadPool::globalInstance()->start([poster, this, work, shared, id] {
      std::function<void()> next = run_work(work, std::move(*shared));
      poster.post([this, next = std::move(next), id] {
        deliver(*id,
                [next](const FetchResult&) {
                  if (next) next();
                },
                {});
      });
    });
  });
}

void QtPageFetcher::deliver(RequestId id, const Done& done, FetchResult result) {
  std::erase_if(in_flight_, [id](const RequestHandle& h) { return h.id() == id; });
  done(std::move(result));
}

}  // namespace quelmarv
