#include "app/qt_page_fetcher.h"

#include <algorithm>
#include <variant>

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

void QtPageFetcher::fetch(std::string url, WebAccessOptions options, Done done) {
  if (inbox_.is_closed()) return;
  // The outputs of web_access are not for asynchronous callers.
  options.response_headers = nullptr;
  options.response_cookies = nullptr;
  std::variant<HttpRequest, FetchResult> call = site_fetch_request(url, options);
  if (auto* at_once = std::get_if<FetchResult>(&call)) {
    // Answered without a request; still delivered later, as every answer is.
    inbox_.poster().post(
        [this, done = std::move(done), result = std::move(*at_once)] { deliver(0, done, result); });
    return;
  }
  auto id = std::make_shared<RequestId>(0);
  const RequestHandle handle =
      http_engine().submit(std::move(std::get<HttpRequest>(call)),
                           [poster = inbox_.poster(), this, options, url, done = std::move(done),
                            id](const HttpResult& result) {
                             // Decoded here, on the engine thread, not on the GUI thread.
                             FetchResult fetched = site_fetch_result(result, options, url);
                             poster.post([this, done, fetched = std::move(fetched), id] {
                               deliver(*id, done, fetched);
                             });
                           });
  // The delivery reads the id only on the GUI thread, after this assignment.
  *id = handle.id();
  in_flight_.push_back(handle);
}

void QtPageFetcher::deliver(RequestId id, const Done& done, FetchResult result) {
  std::erase_if(in_flight_, [id](const RequestHandle& h) { return h.id() == id; });
  done(std::move(result));
}

}  // namespace quelmarv
