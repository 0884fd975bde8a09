#include "app/qt_page_fetcher.h"

#include <QMetaObject>
#include <algorithm>
#include <mutex>
#include <variant>

namespace quelmarv {

// The engine thread posts under the lock, and the fetcher clears the target under it before it
// goes, so a post never reaches a destroyed object. Posted calls still queued when it goes are
// dropped by Qt along with the object.
struct QtPageFetcher::Mailbox {
  std::mutex mutex;
  QtPageFetcher* target = nullptr;
};

QtPageFetcher::QtPageFetcher(QObject* parent)
    : QObject(parent), mailbox_(std::make_shared<Mailbox>()) {
  mailbox_->target = this;
}

QtPageFetcher::~QtPageFetcher() {
  close();
}

void QtPageFetcher::close() {
  is_closed_ = true;
  {
    const std::scoped_lock lock(mailbox_->mutex);
    mailbox_->target = nullptr;
  }
  cancel_all();
  in_flight_.clear();
}

void QtPageFetcher::fetch(std::string url, WebAccessOptions options, Done done) {
  if (is_closed_) return;
  // The outputs of web_access are not for asynchronous callers.
  options.response_headers = nullptr;
  options.response_cookies = nullptr;
  std::variant<HttpRequest, Bytes> call = web_access_request(url, options);
  if (auto* at_once = std::get_if<Bytes>(&call)) {
    // Answered without a request; still delivered later, as every answer is.
    QMetaObject::invokeMethod(
        this, [this, done = std::move(done), answer = *at_once] { deliver(0, done, answer); },
        Qt::QueuedConnection);
    return;
  }
  auto id = std::make_shared<RequestId>(0);
  const RequestHandle handle = http_engine().submit(
      std::move(std::get<HttpRequest>(call)),
      [mailbox = mailbox_, options, done = std::move(done), id](const HttpResult& result) {
        Bytes answer = web_access_result(result, options);
        const std::scoped_lock lock(mailbox->mutex);
        QtPageFetcher* target = mailbox->target;
        if (target == nullptr) return;
        QMetaObject::invokeMethod(
            target,
            [target, done, answer = std::move(answer), id] { target->deliver(*id, done, answer); },
            Qt::QueuedConnection);
      });
  // The callback reads the id only on the GUI thread, after this assignment.
  *id = handle.id();
  in_flight_.push_back(handle);
}

void QtPageFetcher::deliver(RequestId id, const Done& done, Bytes answer) {
  if (is_closed_) return;
  std::erase_if(in_flight_, [id](const RequestHandle& h) { return h.id() == id; });
  done(std::move(answer));
}

void QtPageFetcher::cancel_all() {
  for (const RequestHandle& handle : in_flight_) handle.cancel();
}

}  // namespace quelmarv
