#include "net/web_access.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "net/cookie_store.h"
#include "net/curl_handle.h"
#include "net/request_waiter.h"
#include "net/url_parts.h"
#include "net/web_request.h"
#include "text/encoding.h"

namespace quelmarv {

const GbkText kTimeoutMessage =
    "超时返回，指定网站不能访问，或者你的网络出现问题，你可以把参数中的＂超时返回＂的值设置长一些"
    "。";

const char* const kDefaultUserAgent =
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727; "
    ".NET CLR 3.0.04506.648; .NET CLR 3.5.21022)";

namespace {

using Clock = Completion::Clock;

constexpr double kDefaultTimeoutMs = 60000.0;
constexpr double kLongestTimeoutMs = 1e12;  // about 30 years; keeps the deadline in range
constexpr auto kLookBeforeSleep = std::chrono::microseconds(500);

// What a call and its worker share: the record, the worker's completion and its cancel flag.
struct PendingRequest {
  WebRequest record;
  std::shared_ptr<Completion> done = std::make_shared<Completion>();
  std::stop_source stop;
};

// The worker threads. Each call's request runs on a thread of its own for as long as it takes;
// a thread whose request is done waits a few seconds for the next call before it ends, because
// a thread started afresh for every call waits behind every busy process on a loaded machine
// before it first runs. A call that times out leaves its request running here, cancelled.
class WorkerRegistry {
 public:
  ~WorkerRegistry() { cancel_and_join_all(); }

  // Starts `request` on an idle worker or a new one; false when no thread could be started.
  bool start(const std::shared_ptr<PendingRequest>& request) {
    std::list<Worker> ended;  // joined as this goes, outside the lock
    const std::scoped_lock lock(mutex_);
    take_ended_locked(ended);
    in_flight_.push_back(request);
    if (!idle_.empty()) {
      Worker* worker = idle_.back();
      idle_.pop_back();
      worker->request = request;
      worker->wake.notify_one();
      return true;
    }
    Worker& worker = workers_.emplace_back();
    worker.request = request;
    try {
      worker.thread = std::jthread([this, &worker] { serve(worker); });
    } catch (const std::system_error&) {
      workers_.pop_back();
      in_flight_.pop_back();
      return false;
    }
    return true;
  }

  std::size_t unfinished() {
    const std::scoped_lock lock(mutex_);
    return in_flight_.size();
  }

  // Cancels every request in flight and joins every worker thread.
  void cancel_and_join_all() {
    std::list<Worker> all;
    {
      const std::scoped_lock lock(mutex_);
      for (const auto& request : in_flight_) request->stop.request_stop();
      closing_ = true;
      for (Worker* worker : idle_) worker->wake.notify_one();
      all.swap(workers_);  // the entries stay where they are, in `all`
    }
    for (Worker& worker : all) {
      if (worker.thread.joinable()) worker.thread.join();
    }
    const std::scoped_lock lock(mutex_);
    closing_ = false;
  }

 private:
  struct Worker {
    std::jthread thread;
    std::shared_ptr<PendingRequest> request;  // the one to run next
    std::condition_variable wake;
    bool ended = false;
  };

  static constexpr auto kIdleLifetime = std::chrono::seconds(5);

  void serve(Worker& worker) {
    std::unique_lock lock(mutex_);
    for (;;) {
      const std::shared_ptr<PendingRequest> request = std::move(worker.request);
      worker.request = nullptr;
      lock.unlock();
      run(*request);
      lock.lock();
      std::erase(in_flight_, request);
      if (closing_) break;
      idle_.push_back(&worker);
      worker.wake.wait_for(lock, kIdleLifetime,
                           [&] { return worker.request != nullptr || closing_; });
      if (worker.request == nullptr) {  // idle too long, or told to end
        std::erase(idle_, &worker);
        break;
      }
    }
    worker.ended = true;
  }

  static void run(PendingRequest& request) {
    try {
      request_worker(request.record, request.stop.get_token());
    } catch (const std::exception&) {
      request.record.slot(kSlotBody).clear();
    }
    request.done->set();
  }

  void take_ended_locked(std::list<Worker>& ended) {
    for (auto it = workers_.begin(); it != workers_.end();) {
      const auto next = std::next(it);
      if (it->ended) ended.splice(ended.end(), workers_, it);
      it = next;
    }
  }

  std::mutex mutex_;
  std::list<Worker> workers_;  // a list: each thread holds a reference to its own entry
  std::vector<Worker*> idle_;  // workers waiting for their next request
  std::vector<std::shared_ptr<PendingRequest>> in_flight_;
  bool closing_ = false;
};

WorkerRegistry& registry() {
  // libcurl's global state and the cookie store come first, so that they are still there
  // when the registry cancels and joins the last workers at exit.
  [[maybe_unused]] static const bool others_first =
      (curl_ready(), static_cast<void>(stored_cookie_lines()), true);
  static WorkerRegistry the_registry;
  return the_registry;
}

Clock::duration timeout_of(const std::optional<double>& seconds) {
  double ms = kDefaultTimeoutMs;
  if (seconds) {
    ms = std::trunc(*seconds * 1000.0);
    if (!(ms > 0.0)) ms = 0.0;  // zero, negative or not a number: out of time at once
    ms = std::min(ms, kLongestTimeoutMs);
  }
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
}

}  // namespace

Bytes web_access(std::string_view url, const WebAccessOptions& options) {
  if (trim_url(url).empty()) return {};

  auto request = std::make_shared<PendingRequest>();
  WebRequest& record = request->record;
  record.slot(kSlotUrl) = normalise_url(url);
  record.slot(kSlotMethod) = options.method == 1 ? "POST" : "GET";
  record.slot(kSlotProxy) = options.proxy.value_or(GbkText{});
  record.slot(kSlotHeaders) = options.extra_headers.value_or(GbkText{});
  record.slot(kSlotPostData) = options.post_data.value_or(Bytes{});
  record.slot(kSlotCookies) = options.cookies.value_or(GbkText{});
  record.slot(kSlotAllowRedirect) = options.allow_redirect.value_or(true) ? kTrueWord : kFalseWord;

  // The clock starts before the worker does, so that a time-out of zero always wins.
  WorkerRegistry& workers = registry();
  const Clock::time_point deadline = Clock::now() + timeout_of(options.timeout_seconds);
  if (!workers.start(request)) return {};

  // One deadline for the whole call: a waiter that returns early (an event came) is asked
  // again with the same deadline, never a fresh time-out.
  Completion& done = *request->done;
  RequestWaiter* waiter = installed_request_waiter();
  do {
    if (waiter != nullptr) {
      waiter->wait(done, deadline);
    } else {
      // A nearby server answers within a fraction of a millisecond, less than it takes a
      // sleeping thread to be woken on a busy machine: look for a moment before sleeping.
      const Clock::time_point look_until = std::min(deadline, Clock::now() + kLookBeforeSleep);
      while (!done.is_set() && Clock::now() < look_until) std::this_thread::yield();
      done.wait_until(deadline);
    }
  } while (!done.is_set() && Clock::now() < deadline);

  // A worker that finished only after the deadline (seen late, because a nested call held
  // this one up) counts as timed out all the same.
  if (!done.is_set() || done.finished_at() >= deadline) {
    request->stop.request_stop();
    return kTimeoutMessage;
  }

  if (options.response_headers != nullptr) {
    *options.response_headers = bytes_as_text(record.slot(kSlotResponseHeaders));
  }
  if (options.response_cookies != nullptr) {
    *options.response_cookies = bytes_as_text(record.slot(kSlotResponseCookies));
  }
  const Bytes& body = record.slot(kSlotBody);
  switch (options.decoding.value_or(0)) {
    case 1:
      return utf8_text(body);
    case 2:
      return big5_to_utf8_simplified(body);
    default:
      return body;
  }
}

void cancel_all_requests() {
  registry().cancel_and_join_all();
}

std::size_t requests_in_flight() {
  return registry().unfinished();
}

}  // namespace quelmarv
