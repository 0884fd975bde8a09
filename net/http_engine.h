#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/text_types.h"

namespace quelmarv {

// The network engine: one thread that owns a libcurl multi handle and runs every transfer of
// the process. Any thread submits an HttpRequest and gets an HttpResult back, by callback or by
// future; nothing here blocks the submitting thread. Connections and DNS answers are kept in
// the multi handle for the next request; TLS sessions and the one cookie jar of the process
// live in a share object that only the engine thread touches.

// How a request ended. Every failure is one of these values with a message; a failed request
// never passes for a page. HttpResult::message is a short English text that names the cause
// with its figures, e.g.:
//   kTimeout       "timed out after 60 s" (the request's time-out: "0.3 s", "1.25 s")
//   kTooLarge      "answer too large: over 16 MiB", "header block too large: over 64 KiB"
//   kTooSlow       "too slow: under 1024 bytes/s for 20 s"
//   kConnect       "connection refused", "could not connect: Network is unreachable",
//                  "could not connect: timed out after 10 s"
//   kHostNotFound  "host not found: NAME", "proxy not found: HOST:PORT"
//   kTls           "TLS failure: " and libcurl's text
//   kCancelled     "cancelled", "cancelled: the network engine has stopped",
//                  "stopped by the receiver" (a BodySink's on_head or on_data said stop)
//   kBadUrl        "bad address: WHY", "bad address in a redirect: WHY"
//   kHttp          "HTTP 404 Not Found" (the reason phrase when the server sent a readable one)
//   kOther         "too many redirects (over 10)", "transfer failed: " and libcurl's text...
enum class ErrorKind {
  kNone,
  kTimeout,       // the request's deadline passed
  kTooLarge,      // the body or the header block went over its limit
  kTooSlow,       // fewer bytes per second than the low-speed limit, for the whole window
  kConnect,       // no connection: refused, unreachable, or the connect time-out
  kHostNotFound,  // the host's (or the proxy's) name did not resolve
  kTls,           // the TLS handshake or the certificate check failed
  kCancelled,     // cancelled through its handle, cancel_all() or shutdown, or stopped by
                  // the request's BodySink
  kBadUrl,        // not an http/https address, or one with user information
  kHttp,          // a 4xx/5xx status, for a request that asked for it to count as a failure
  kOther,         // anything else (a broken transfer, too many redirects, out of memory)
};

// The kind's stable machine name, fit for JSON and scripts; these never change:
//   kNone "none", kTimeout "timeout", kTooLarge "too-large", kTooSlow "too-slow",
//   kConnect "connect", kHostNotFound "host-not-found", kTls "tls", kCancelled "cancelled",
//   kBadUrl "bad-url", kHttp "http", kOther "other".
std::string_view error_kind_name(ErrorKind kind);

// "HTTP 404 Not Found": a status with the reason phrase of `raw_headers`' status line when that
// is short readable text, else "HTTP 404".
std::string http_status_text(long status, std::string_view raw_headers);

// The browser the program's requests present themselves as: its User-Agent, and the value of
// its Accept line.
extern const char* const kDefaultUserAgent;
inline constexpr std::string_view kBrowserAccept =
    "image/gif, image/bmp, image/x-xbitmap, image/jpeg, image/pjpeg, "
    "application/x-shockwave-flash, application/vnd.ms-excel, application/vnd.ms-powerpoint, "
    "application/msword, */*";

// Size limits for the body of an answer, by what is asked for.
inline constexpr std::size_t kPageSizeLimit = std::size_t{16} << 20;
inline constexpr std::size_t kPictureSizeLimit = std::size_t{4} << 20;
// The whole header block of one response.
inline constexpr std::size_t kHeaderSizeLimit = std::size_t{64} << 10;

// Whose cookies a request sends.
enum class CookiePolicy {
  kJar,         // the jar's cookies for the address; what the answers set goes into the jar
  kCallerOnly,  // only a Cookie line the caller put in `header_lines`; what the answers set
                // still goes into the jar
  kNone,        // no cookies either way (the aria2 call: nothing of the site goes there)
};

// One header line of a response, split at its first ":"; the value without surrounding blanks.
struct HeaderField {
  std::string name;
  std::string value;
};

// The head of the response whose body a BodySink receives.
struct ResponseHead {
  long status = 0;
  // The header block as it came (status line first, every line ending in "\r\n", the blank
  // line last), and its fields.
  std::string raw_headers;
  std::vector<HeaderField> headers;
  std::string final_url;  // the address that gave this response
};

// What a BodySink does with a piece of the body.
enum class SinkAnswer {
  kTaken,  // the piece is the sink's; the transfer goes on
  kStop,   // the transfer stops (kCancelled, "stopped by the receiver")
  // The sink cannot take the piece yet: the transfer is paused, and the engine keeps the piece
  // and offers it again (in one or more calls, perhaps with what follows it) after the request's
  // RequestHandle::resume(). Nothing more is read from the server meanwhile. A paused transfer
  // is exempt from the low-speed limit; ticks go on.
  kPause,
};

// Takes the body of a request's final response as it arrives, in place of HttpResult::body: the
// response after the last redirect hop and after any interim (1xx) answer; a hop's body never
// reaches it. Both calls run on the engine thread, in the middle of the transfer: they must be
// quick (a write of the piece to a file is fine) and must not wait for the engine. Returning
// false stops the transfer, which then ends as kCancelled with "stopped by the receiver". An
// exception must not leave them.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // The final response's header block is complete (whatever its status), before its first body
  // byte. Called at most once per request.
  virtual bool on_head(const ResponseHead& head) = 0;
  // The next piece of the body.
  virtual SinkAnswer on_data(const char* data, std::size_t size) = 0;
  // Called after the head, between pieces and, while no byte comes, about once a second (with a
  // low-speed limit, which every sink's request has unless it sets its window to zero): for a
  // receiver that keeps a clock of its own, such as a speed that falls while nothing comes.
  // False stops the request as on_data's false does.
  virtual bool on_tick() { return true; }
};

struct HttpRequest {
  bool is_post = false;
  // An absolute http or https address, UTF-8; what may not stand in a request line is
  // percent-encoded on the way out, a fragment is dropped.
  std::string url;
  // Header lines ("Name: value", no line end) sent as given, in this order. libcurl adds only
  // Host, the User-Agent below (unless a line names one) and, for a POST, Content-Length
  // (unless a line gives it): no Accept, Expect, Pragma, Content-Type or Proxy-Connection of
  // its own.
  std::vector<std::string> header_lines;
  std::string user_agent;  // empty: no User-Agent line unless `header_lines` has one
  Bytes body;              // sent with a POST
  // The whole request, redirects included, must end within this time; zero: no deadline (the
  // connect time-out and the low-speed limit still apply); below zero: timed out at once.
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  // An answer slower than this many bytes per second over a whole window fails as too slow.
  std::size_t low_speed_bytes_per_second = 1024;
  std::chrono::seconds low_speed_window{20};
  // Of the body; with a sink, only of a redirect hop's body (the final one has none).
  std::size_t size_limit = kPageSizeLimit;
  std::size_t header_limit = kHeaderSizeLimit;
  // Redirects: at most `max_redirects` hops, never from https to http. A POST answered with
  // 301, 302 or 303 goes on as a GET without its body and without its Content-Type and
  // Content-Length lines; the caller's Cookie and Referer lines stay behind when a hop leads
  // to another host or port.
  bool follow_redirects = true;
  int max_redirects = 10;
  CookiePolicy cookies = CookiePolicy::kJar;
  // An HTTP proxy ("host:port") for plain-HTTP addresses; empty: none, whatever the
  // environment says.
  std::string proxy;
  // Whether a 4xx or 5xx status counts as a failure (kHttp); by default it is an answer.
  bool http_error_fails = false;
  // A CA bundle to verify servers with in place of the system's (tests, benchmarks).
  std::string ca_file;
  // The most bytes read from the connection at once, and so the largest piece a sink gets (at
  // least 1 KiB; 0: 64 KiB). A receiver that holds a transfer to a low rate asks for small ones.
  std::size_t receive_buffer = 0;
  // Where the final response's body goes; none: into HttpResult::body.
  std::shared_ptr<BodySink> sink;
};

struct HttpResult {
  ErrorKind error = ErrorKind::kNone;
  std::string message;  // empty when error is kNone
  long status = 0;      // of the last response (kHttp keeps it too); 0 when none came
  // The last response's header block as it came (status line first, every line ending in
  // "\r\n", the blank line last), its fields, and its Set-Cookie values in order.
  std::string raw_headers;
  std::vector<HeaderField> headers;
  std::vector<std::string> set_cookies;
  Bytes body;             // empty for a request with a sink
  std::string final_url;  // the address of the last response

  bool ok() const { return error == ErrorKind::kNone; }
};

using RequestId = std::uint64_t;

class HttpEngine;

// Names one submitted request. Copyable; cancel() may be called from any thread, any number of
// times, also after the request ended (it then does nothing), but not after the engine itself
// is gone.
class RequestHandle {
 public:
  RequestHandle() = default;
  RequestHandle(HttpEngine* engine, RequestId id) : engine_(engine), id_(id) {}
  RequestId id() const { return id_; }
  // Removes the transfer at once; the request ends as kCancelled unless it had already ended.
  void cancel() const;
  // Goes on with a transfer that its sink paused (SinkAnswer::kPause); nothing for one that is
  // not paused or has ended.
  void resume() const;

 private:
  HttpEngine* engine_ = nullptr;
  RequestId id_ = 0;
};

// A request submitted for its future.
struct PendingRequest {
  RequestHandle handle;
  std::future<HttpResult> result;
};

class HttpEngine {
 public:
  // Runs on the engine thread once the request has ended. It must only hand the result on
  // (set a promise, post to another thread): it must not block and must not wait for the
  // engine. An exception it lets out is caught by the engine, named in one line on standard
  // error ("quelmarv: engine: an answer handler threw: WHAT") and dropped; the engine goes on.
  // A caller whose flow must fail when handling throws catches in its own handler and hands
  // that failure on.
  using Callback = std::function<void(HttpResult)>;

  // Starts the engine thread.
  HttpEngine();
  // shutdown().
  ~HttpEngine();
  HttpEngine(const HttpEngine&) = delete;
  HttpEngine& operator=(const HttpEngine&) = delete;

  // Queues `request`; `done` runs exactly once with its result, on the engine thread (after
  // shutdown: at once, on the calling thread, with kCancelled).
  RequestHandle submit(HttpRequest request, Callback done);
  PendingRequest submit(HttpRequest request);

  // Ends the request named by `id` as kCancelled, if it is still running.
  void cancel(RequestId id);
  // Unpauses the request named by `id`, if its sink paused it (RequestHandle::resume).
  void resume(RequestId id);
  // Runs `task` on the engine thread after what is already queued there, without waiting for
  // it; false (and `task` not run) once the engine has stopped. `task` must only hand work on,
  // as a Callback does; what it lets out is reported and dropped as a Callback's is.
  bool post(std::function<void()> task);
  // The same, `delay` from now at the earliest (about a millisecond late at most, unless the
  // engine thread is busy). A timer that has not run when the engine stops never runs.
  bool post_after(std::chrono::milliseconds delay, std::function<void()> task);
  // Ends every request in flight as kCancelled; later submissions run as usual.
  void cancel_all();
  // Cancels everything, refuses later submissions (kCancelled) and joins the engine thread.
  // Never waits on a server.
  void shutdown();

  // How many requests are submitted and not yet ended.
  std::size_t in_flight() const;
  // Whether the calling thread is the engine thread (where a blocking wait would never end).
  bool is_engine_thread() const;

  // The cookie jar (CookieJar, with its limits). libcurl reads the cookies that answers set;
  // the jar keeps them and gives each request its Cookie line. Each call runs on the engine
  // thread and waits for it.
  // The value of the Cookie header for `url` from the jar, as a request of the engine to `url`
  // sends it (CookieJar::header_for); empty for an address that is not http or https or that
  // has user information.
  std::string cookie_header_for(std::string_view url);
  // Every cookie of the jar as a Netscape cookie-file line (libcurl's own form).
  std::vector<std::string> cookie_lines();
  // Puts cookies into the jar: Netscape cookie-file lines, or "Set-Cookie: ..." lines with
  // a Domain attribute, each read by libcurl.
  void add_cookie_lines(const std::vector<std::string>& lines);
  void clear_cookies();

 private:
  class Loop;
  std::unique_ptr<Loop> loop_;
};

// The engine of the process, created on first use and shut down at exit (requests in flight
// are cancelled, nothing waits on a server).
HttpEngine& http_engine();

// The process engine's cookie jar, for the hand-offs (aria2) and tests.
inline std::string cookie_header_for(std::string_view url) {
  return http_engine().cookie_header_for(url);
}
inline std::vector<std::string> stored_cookie_lines() {
  return http_engine().cookie_lines();
}
inline void clear_cookie_store() {
  http_engine().clear_cookies();
}

}  // namespace quelmarv
