#include "net/http_engine.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "net/cookie_jar.h"
#include "net/curl_handle.h"
#include "net/url_parts.h"
#include "text/text_slicing.h"

namespace quelmarv {
namespace {

using Clock = std::chrono::steady_clock;

// libcurl reads up to this much from a socket at a time; larger than its default 16 KiB so that
// a big answer takes fewer calls.
constexpr long kReceiveBufferSize = 64L * 1024;
// Idle connections kept for the next requests.
constexpr long kKeptConnections = 64;
constexpr std::string_view kEngineStopped = "cancelled: the network engine has stopped";
constexpr std::string_view kSinkStopped = "stopped by the receiver";

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view trim_blanks(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

bool line_names(std::string_view line, std::string_view name) {
  const std::size_t colon = line.find(':');
  return colon != std::string_view::npos &&
         equal_any_case(trim_blanks(line.substr(0, colon)), name);
}

std::vector<HeaderField> header_fields(std::string_view raw) {
  std::vector<HeaderField> fields;
  bool status_line = true;
  while (!raw.empty()) {
    const std::size_t end = raw.find("\r\n");
    const std::string_view line = raw.substr(0, end);
    raw.remove_prefix(end == std::string_view::npos ? raw.size() : end + 2);
    if (std::exchange(status_line, false) || line.empty()) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    fields.push_back({.name = std::string(trim_blanks(line.substr(0, colon))),
                      .value = std::string(trim_blanks(line.substr(colon + 1)))});
  }
  return fields;
}

// Whether a Set-Cookie value names the attribute `name` ("Path", "Max-Age"...).
bool names_attribute(std::string_view set_cookie, std::string_view name) {
  for (std::size_t semicolon = set_cookie.find(';'); semicolon != std::string_view::npos;
       semicolon = set_cookie.find(';')) {
    set_cookie.remove_prefix(semicolon + 1);
    const std::string_view attribute = set_cookie.substr(0, set_cookie.find(';'));
    if (equal_any_case(trim_blanks(attribute.substr(0, attribute.find('='))), name)) return true;
  }
  return false;
}

// Whether a header line is the status line of an interim (1xx) answer, after which the real
// answer follows in the same transfer.
bool is_interim_status_line(std::string_view line) {
  if (!line.starts_with("HTTP/")) return false;
  const std::size_t space = line.find(' ');
  return space != std::string_view::npos && space + 1 < line.size() && line[space + 1] == '1';
}

// The reason phrase of a status line ("Not Found"), when it is short readable text.
std::string_view reason_phrase(std::string_view status_line) {
  std::size_t at = status_line.find(' ');  // after "HTTP/1.1"
  if (at == std::string_view::npos) return {};
  at = status_line.find(' ', at + 1);  // after the code
  if (at == std::string_view::npos) return {};
  const std::string_view phrase = trim_blanks(status_line.substr(at + 1));
  const bool readable = std::all_of(phrase.begin(), phrase.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
  });
  return readable && phrase.size() <= 64 ? phrase : std::string_view{};
}

// A time as people write it: "60 s", "0.3 s", "1.25 s" (whole milliseconds).
std::string seconds_text(std::chrono::milliseconds time) {
  const long long ms = std::max<long long>(time.count(), 0);
  std::string text = std::to_string(ms / 1000);
  if (const long long rest = ms % 1000; rest != 0) {
    std::string fraction = std::to_string(rest);
    fraction.insert(0, 3 - fraction.size(), '0');
    while (fraction.ends_with('0')) fraction.pop_back();
    text.append(".").append(fraction);
  }
  return text + " s";
}

// A size in the largest unit that writes it whole: "16 MiB", "64 KiB", "1000 bytes".
std::string size_text(std::size_t bytes) {
  for (const auto& [shift, unit] : {std::pair{30, " GiB"}, {20, " MiB"}, {10, " KiB"}}) {
    const std::size_t one = std::size_t{1} << shift;
    if (bytes >= one && bytes % one == 0) return std::to_string(bytes >> shift) + unit;
  }
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

HttpResult failure(ErrorKind kind, std::string message) {
  HttpResult result;
  result.error = kind;
  result.message = std::move(message);
  return result;
}

HttpResult timed_out(const HttpRequest& request) {
  return failure(ErrorKind::kTimeout, "timed out after " + seconds_text(request.timeout));
}

// Writes one line about an exception that a handler let out, which the engine then drops: the
// engine thread must go on serving every other request.
void report_thrown(std::string_view handler, std::string_view what) {
  const std::string line =
      "quelmarv: engine: " + std::string(handler) + " threw: " + std::string(what) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// One request from submission to its end, owned by the engine thread.
struct Transfer {
  RequestId id = 0;
  HttpRequest request;
  HttpEngine::Callback done;
  bool has_deadline = true;
  Clock::time_point deadline;
  CurlEasy easy;
  bool in_multi = false;
  WebUrl first_url;
  WebUrl url;
  std::vector<std::string> lines;  // the header lines of the current hop
  CurlSlist header_list;
  bool posting = false;
  int hops = 0;
  CookieJar* jar = nullptr;  // where the answers' cookies go; none for CookiePolicy::kNone
  // Cookies that libcurl has read into the transfer's own store and that wait to go into the
  // jar, and the names of those that came without a Path.
  bool cookies_waiting = false;
  std::vector<std::string> pathless_names;

  // The current response.
  Bytes body;
  std::string raw_headers;
  std::size_t header_bytes = 0;
  bool awaiting_status_line = true;  // the next header line starts a response
  bool interim = false;              // the response being read is a 1xx one
  bool body_too_large = false;
  bool headers_too_large = false;
  bool request_sent = false;
  // With a sink: whether it has the final response's head (the body then goes to it), the bytes
  // of a redirect hop's body (counted, not kept), and whether it stopped the transfer.
  bool is_head_given = false;
  std::size_t hop_body_bytes = 0;
  bool has_sink_stopped = false;
  bool is_paused = false;  // by its sink, until resume()
  char error_text[CURL_ERROR_SIZE] = {};
};

// Runs one call of a sink; false when it says stop or throws (what it threw is reported: it
// must not cross into libcurl's loop).
template <typename Call>
bool ask_sink(Transfer& t, Call call) {
  bool goes_on = false;
  try {
    goes_on = call(*t.request.sink);
  } catch (const std::exception& e) {
    report_thrown("a body receiver", e.what());
  } catch (...) {
    report_thrown("a body receiver", "an exception of unknown type");
  }
  // Once stopped, stopped: a later call (libcurl's tick comes after a refused piece) changes
  // nothing.
  if (!goes_on) t.has_sink_stopped = true;
  return goes_on;
}

// libcurl's progress call, made for a request with a sink: its tick, once the sink has the head.
int on_transfer_tick(void* user, curl_off_t /*download_total*/, curl_off_t /*downloaded*/,
                     curl_off_t /*upload_total*/, curl_off_t /*uploaded*/) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->is_head_given) return 0;
  if (t->has_sink_stopped) return 1;
  return ask_sink(*t, [](BodySink& sink) { return sink.on_tick(); }) ? 0 : 1;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::size_t limit = t->request.size_limit;
  if (t->request.sink) {
    if (t->is_head_given) {
      SinkAnswer answer = SinkAnswer::kStop;
      if (!ask_sink(*t, [&](BodySink& sink) {
            answer = sink.on_data(data, n);
            return answer != SinkAnswer::kStop;
          })) {
        return 0;
      }
      if (answer == SinkAnswer::kPause) {
        t->is_paused = true;
        return CURL_WRITEFUNC_PAUSE;
      }
      return n;
    }
    // A redirect hop's body: nobody reads it, but it may not run on for ever either.
    if (n > limit - std::min(limit, t->hop_body_bytes)) {
      t->body_too_large = true;
      return 0;
    }
    t->hop_body_bytes += n;
    return n;
  }
  if (n > limit - std::min(limit, t->body.size())) {
    t->body_too_large = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  const std::size_t needed = t->body.size() + n;
  if (needed > t->body.capacity()) {
    // Grow toward the announced length, never past the limit, so that memory stays within it.
    curl_off_t announced = -1;
    curl_easy_getinfo(t->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    std::size_t want = std::max({needed, t->body.capacity() * 2, std::size_t{16} * 1024});
    if (announced > 0 && static_cast<std::size_t>(announced) >= needed) {
      want = static_cast<std::size_t>(announced);
    }
    t->body.reserve(std::min(want, limit));
  }
  t->body.append(data, n);
  return n;
}

// Moves the cookies that libcurl has read from Set-Cookie lines out of the transfer's own
// cookie store into the jar, and empties the store (libcurl then never sends them itself).
// The site sets its visitor cookie without a Path on a page deep in the site and expects it back
// with a form posted elsewhere on the host, so such a cookie of the host is kept for the whole
// host ("/") rather than for the page's directory (libcurl's default path).
void take_cookies(Transfer& t) {
  t.cookies_waiting = false;
  const std::vector<std::string> pathless = std::exchange(t.pathless_names, {});
  curl_slist* raw = nullptr;
  if (curl_easy_getinfo(t.easy.get(), CURLINFO_COOKIELIST, &raw) != CURLE_OK || raw == nullptr) {
    return;
  }
  const CurlSlist list(raw);
  curl_easy_setopt(t.easy.get(), CURLOPT_COOKIELIST, "ALL");
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  const std::string_view directory =
      std::string_view(t.url.path).substr(0, t.url.path.rfind('/') + 1);
  for (const curl_slist* item = list.get(); item != nullptr; item = item->next) {
    std::optional<JarCookie> cookie = parse_jar_line(item->data);
    if (!cookie) continue;
    if (cookie->domain == t.url.host && cookie->path == directory &&
        std::find(pathless.begin(), pathless.end(), cookie->name) != pathless.end()) {
      cookie->path = "/";
    }
    t.jar->set(std::move(*cookie), now, is_secure_context(t.url));
  }
}

// Notes a Set-Cookie line, which libcurl has already read into the transfer's store.
void note_set_cookie(Transfer& t, std::string_view set_cookie) {
  t.cookies_waiting = true;
  if (!names_attribute(set_cookie, "path")) {
    t.pathless_names.emplace_back(
        trim_blanks(set_cookie.substr(0, set_cookie.find_first_of("=;"))));
  }
  // libcurl drops a cookie that arrived expired as soon as it reads the next one: the jar must
  // see the expiry first to drop its own copy. Only a cookie with a lifetime can have expired.
  if (names_attribute(set_cookie, "expires") || names_attribute(set_cookie, "max-age")) {
    take_cookies(t);
  }
}

// Gives the sink the head of a response whose header block has just ended, unless it is a hop
// that the engine follows; false when the sink says stop.
bool give_head(Transfer& t) {
  long status = 0;
  curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
  std::vector<HeaderField> fields = header_fields(t.raw_headers);
  // libcurl makes the redirect's address only once the hop is over; it makes one from a
  // Location line with a value, which answered() then follows.
  if (t.request.follow_redirects && is_redirect(status) &&
      std::any_of(fields.begin(), fields.end(), [](const HeaderField& field) {
        return equal_any_case(field.name, "Location") && !field.value.empty();
      })) {
    return true;
  }
  t.is_head_given = true;
  const ResponseHead head{.status = status,
                          .raw_headers = t.raw_headers,
                          .headers = std::move(fields),
                          .final_url = t.url.wire};
  return ask_sink(t, [&](BodySink& sink) { return sink.on_head(head); });
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (t->awaiting_status_line) {
    // A response begins: the hop's first, or the real one after an interim (1xx) answer. Only
    // then does the count start again; every other line of the block counts, whatever it reads.
    t->raw_headers.clear();
    t->header_bytes = 0;
    t->awaiting_status_line = false;
    t->interim = is_interim_status_line(line);
  }
  t->header_bytes += n;
  if (t->header_bytes > t->request.header_limit) {
    t->headers_too_large = true;
    return 0;
  }
  // Every line ends in "\r\n", also from a server that ends its lines in a bare "\n".
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  t->raw_headers.append(line).append("\r\n");
  if (line.empty()) {
    if (t->cookies_waiting) take_cookies(*t);
    t->awaiting_status_line = t->interim;
    // Trailers of a chunked body end in a blank line too: the head has been given by then.
    if (!t->interim && t->request.sink && !t->is_head_given && !give_head(*t)) return 0;
  } else if (t->jar != nullptr && line_names(line, "Set-Cookie")) {
    note_set_cookie(*t, trim_blanks(line.substr(line.find(':') + 1)));
  }
  return n;
}

int on_request_ready(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->request_sent = true;
  return CURL_PREREQFUNC_OK;
}

bool is_tls_error(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

// Why libcurl could not connect: "connection refused", or the system's reason.
HttpResult connect_failure(const Transfer& t, const std::string& detail) {
  long os_error = 0;
  curl_easy_getinfo(t.easy.get(), CURLINFO_OS_ERRNO, &os_error);
  if (os_error == ECONNREFUSED) return failure(ErrorKind::kConnect, "connection refused");
  return failure(
      ErrorKind::kConnect,
      "could not connect: " +
          (os_error != 0 ? std::generic_category().message(static_cast<int>(os_error)) : detail));
}

HttpResult failure_of(const Transfer& t, CURLcode code) {
  const HttpRequest& r = t.request;
  const std::string detail = t.error_text[0] != '\0' ? t.error_text : curl_easy_strerror(code);
  if (t.has_sink_stopped) return failure(ErrorKind::kCancelled, std::string(kSinkStopped));
  if (t.body_too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return failure(ErrorKind::kTooLarge, "answer too large: over " + size_text(r.size_limit));
  }
  if (t.headers_too_large) {
    return failure(ErrorKind::kTooLarge,
                   "header block too large: over " + size_text(r.header_limit));
  }
  if (code == CURLE_OPERATION_TIMEDOUT) {
    if (t.has_deadline && Clock::now() + std::chrono::milliseconds(1) >= t.deadline) {
      return timed_out(r);
    }
    if (!t.request_sent) {
      return failure(ErrorKind::kConnect,
                     "could not connect: timed out after " + seconds_text(r.connect_timeout));
    }
    return failure(ErrorKind::kTooSlow, "too slow: under " +
                                            std::to_string(r.low_speed_bytes_per_second) +
                                            " bytes/s for " + seconds_text(r.low_speed_window));
  }
  if (is_tls_error(code)) return failure(ErrorKind::kTls, "TLS failure: " + detail);
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      return connect_failure(t, detail);
    case CURLE_COULDNT_RESOLVE_HOST:
      return failure(ErrorKind::kHostNotFound, "host not found: " + t.url.host);
    case CURLE_COULDNT_RESOLVE_PROXY:
      return failure(ErrorKind::kHostNotFound, "proxy not found: " + r.proxy);
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return failure(ErrorKind::kBadUrl, "bad address: " + detail);
    default:
      return failure(ErrorKind::kOther, "transfer failed: " + detail);
  }
}

}  // namespace

std::string http_status_text(long status, std::string_view raw_headers) {
  std::string text = "HTTP " + std::to_string(status);
  const std::string_view status_line = raw_headers.substr(0, raw_headers.find("\r\n"));
  if (const std::string_view phrase = reason_phrase(status_line); !phrase.empty()) {
    text.append(" ").append(phrase);
  }
  return text;
}

const char* const kDefaultUserAgent =
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727; "
    ".NET CLR 3.0.04506.648; .NET CLR 3.5.21022)";

std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kNone:
      return "none";
    case ErrorKind::kTimeout:
      return "timeout";
    case ErrorKind::kTooLarge:
      return "too-large";
    case ErrorKind::kTooSlow:
      return "too-slow";
    case ErrorKind::kConnect:
      return "connect";
    case ErrorKind::kHostNotFound:
      return "host-not-found";
    case ErrorKind::kTls:
      return "tls";
    case ErrorKind::kCancelled:
      return "cancelled";
    case ErrorKind::kBadUrl:
      return "bad-url";
    case ErrorKind::kHttp:
      return "http";
    case ErrorKind::kOther:
      return "other";
  }
  return "other";
}

void RequestHandle::cancel() const {
  if (engine_ != nullptr) engine_->cancel(id_);
}

void RequestHandle::resume() const {
  if (engine_ != nullptr) engine_->resume(id_);
}

// The engine thread and what it owns. Other threads reach it only through the command queue.
class HttpEngine::Loop {
 public:
  explicit Loop(HttpEngine& owner) : owner_(owner) {
    if (!curl_ready()) return;
    multi_.reset(curl_multi_init());
    tls_share_.reset(curl_share_init());
    cookie_reader_.reset(curl_easy_init());
    if (!multi_ || !tls_share_ || !cookie_reader_) return;
    // Without a set size the connection cache shrinks with the number of transfers running,
    // and a burst of requests closes most of the connections it has just opened.
    curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, kKeptConnections);
    curl_share_setopt(tls_share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_easy_setopt(cookie_reader_.get(), CURLOPT_COOKIEFILE, "");
    usable_ = true;
    thread_ = std::jthread([this] { run(); });
    engine_thread_ = thread_.get_id();
  }

  ~Loop() {
    stop();
    // Transfers are gone; the handles go before the share they use.
    multi_.reset();
  }

  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  RequestHandle submit(HttpRequest request, Callback done) {
    auto t = std::make_unique<Transfer>();
    t->id = next_id_.fetch_add(1) + 1;
    t->has_deadline = request.timeout.count() != 0;
    if (t->has_deadline) t->deadline = Clock::now() + request.timeout;
    t->request = std::move(request);
    t->done = std::move(done);
    const RequestId id = t->id;
    ++in_flight_;
    Command command{.kind = Command::kSubmit, .transfer = std::move(t), .id = 0, .task = {}};
    if (!post(command)) {
      --in_flight_;
      deliver(*command.transfer, failure(ErrorKind::kCancelled, std::string(kEngineStopped)));
    }
    return {&owner_, id};
  }

  void cancel(RequestId id) {
    Command command{.kind = Command::kCancel, .transfer = nullptr, .id = id, .task = {}};
    post(command);
  }

  void resume(RequestId id) {
    Command command{.kind = Command::kResume, .transfer = nullptr, .id = id, .task = {}};
    post(command);
  }

  void cancel_all() {
    Command command{.kind = Command::kCancelAll, .transfer = nullptr, .id = 0, .task = {}};
    post(command);
  }

  bool post_task(std::function<void()> task, Clock::duration delay = Clock::duration::zero()) {
    Command command{.kind = delay > Clock::duration::zero() ? Command::kTimer : Command::kTask,
                    .transfer = nullptr,
                    .id = 0,
                    .task =
                        [task = std::move(task)] {
                          try {
                            task();
                          } catch (const std::exception& e) {
                            report_thrown("a posted task", e.what());
                          } catch (...) {
                            report_thrown("a posted task", "an exception of unknown type");
                          }
                        },
                    .due = Clock::now() + delay};
    return post(command);
  }

  // Runs `task` on the engine thread and waits for it; after stop() (or on the engine thread
  // itself) runs it here, which is safe then because nothing else touches the handles.
  void run_on_engine(const std::function<void()>& task) {
    if (is_engine_thread()) {
      task();
      return;
    }
    std::promise<void> ran;
    std::future<void> waited = ran.get_future();
    Command command{.kind = Command::kTask, .transfer = nullptr, .id = 0, .task = [&task, &ran] {
                      try {
                        task();
                      } catch (const std::exception& e) {
                        report_thrown("a cookie jar task", e.what());
                      } catch (...) {
                        report_thrown("a cookie jar task", "an exception of unknown type");
                      }
                      ran.set_value();
                    }};
    if (post(command)) {
      waited.wait();
      return;
    }
    const std::scoped_lock lock(mutex_);
    task();
  }

  void stop() {
    {
      const std::scoped_lock lock(mutex_);
      if (closed_) return;
      closed_ = true;
      if (multi_) curl_multi_wakeup(multi_.get());
    }
    if (thread_.joinable() && !is_engine_thread()) thread_.join();
  }

  std::size_t in_flight() const { return in_flight_.load(); }
  bool is_engine_thread() const { return std::this_thread::get_id() == engine_thread_; }

  // The jar and a handle whose own cookie store reads cookie lines the way libcurl reads them
  // (nullptr when libcurl could not start); engine thread only, as run_on_engine gives it.
  CookieJar& jar() { return jar_; }
  CURL* cookie_reader() const { return cookie_reader_.get(); }

 private:
  struct Command {
    enum Kind { kSubmit, kCancel, kResume, kCancelAll, kTask, kTimer } kind;
    std::unique_ptr<Transfer> transfer;
    RequestId id;
    std::function<void()> task;
    Clock::time_point due = {};  // for kTimer
  };

  // False when the engine has stopped (or never started); the command is then left as it was.
  bool post(Command& command) {
    const std::scoped_lock lock(mutex_);
    if (closed_ || !usable_) return false;
    queue_.push_back(std::move(command));
    curl_multi_wakeup(multi_.get());
    return true;
  }

  void run() {
    for (;;) {
      std::vector<Command> commands;
      bool closing = false;
      {
        const std::scoped_lock lock(mutex_);
        commands.swap(queue_);
        closing = closed_;
      }
      for (Command& command : commands) handle(command);
      if (closing) break;
      run_due_timers();
      int running = 0;
      curl_multi_perform(multi_.get(), &running);
      take_finished();
      curl_multi_poll(multi_.get(), nullptr, 0, poll_wait_ms(), nullptr);
    }
    end_all(kEngineStopped);
  }

  void handle(Command& command) {
    switch (command.kind) {
      case Command::kSubmit: {
        Transfer& t = *command.transfer;
        transfers_.emplace(t.id, std::move(command.transfer));
        begin(t);
        break;
      }
      case Command::kCancel:
        if (const auto it = transfers_.find(command.id); it != transfers_.end()) {
          finish(*it->second, failure(ErrorKind::kCancelled, "cancelled"));
        }
        break;
      case Command::kResume:
        if (const auto it = transfers_.find(command.id); it != transfers_.end()) {
          unpause(*it->second);
        }
        break;
      case Command::kCancelAll:
        end_all("cancelled");
        break;
      case Command::kTask:
        command.task();
        break;
      case Command::kTimer:
        timers_.emplace(command.due, std::move(command.task));
        break;
    }
  }

  // Runs the timers whose time has come, in the order of their times; one that a timer sets
  // for now runs in the next round.
  void run_due_timers() {
    const Clock::time_point now = Clock::now();
    std::vector<std::function<void()>> due;
    while (!timers_.empty() && timers_.begin()->first <= now) {
      due.push_back(std::move(timers_.begin()->second));
      timers_.erase(timers_.begin());
    }
    for (const std::function<void()>& task : due) task();
  }

  // How long the loop may sleep: at most a second, and never past the next timer.
  int poll_wait_ms() const {
    constexpr int kLongest = 1000;
    if (timers_.empty()) return kLongest;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(timers_.begin()->first - Clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, kLongest));
  }

  // libcurl hands the piece it kept to the sink within this call; the sink may pause again.
  static void unpause(Transfer& t) {
    if (!t.is_paused) return;
    t.is_paused = false;
    curl_easy_pause(t.easy.get(), CURLPAUSE_CONT);
  }

  void end_all(std::string_view why) {
    std::vector<Transfer*> all;
    for (auto& [id, t] : transfers_) all.push_back(t.get());
    for (Transfer* t : all) finish(*t, failure(ErrorKind::kCancelled, std::string(why)));
  }

  void begin(Transfer& t) {
    const HttpRequest& r = t.request;
    if (r.timeout < std::chrono::milliseconds(0)) {
      finish(t, timed_out(r));
      return;
    }
    UrlRefusal why;
    std::optional<WebUrl> url = parse_web_url(r.url, &why);
    if (!url) {
      finish(t, failure(ErrorKind::kBadUrl, "bad address: " + why.reason));
      return;
    }
    t.first_url = *url;
    t.url = std::move(*url);
    t.lines = r.header_lines;
    t.posting = r.is_post;
    t.easy.reset(curl_easy_init());
    if (!t.easy) {
      finish(t, failure(ErrorKind::kOther, "out of memory"));
      return;
    }
    CURL* h = t.easy.get();
    curl_easy_setopt(h, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(
        h, CURLOPT_BUFFERSIZE,
        r.receive_buffer == 0
            ? kReceiveBufferSize
            : std::clamp(static_cast<long>(std::min<std::size_t>(r.receive_buffer, 1 << 20)), 1024L,
                         kReceiveBufferSize));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t.error_text);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_request_ready);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
    curl_easy_setopt(h, CURLOPT_SHARE, tls_share_.get());
    // An empty file name turns libcurl's cookie engine on without reading a file, so that it
    // reads the answers' Set-Cookie lines. The transfer's own store is emptied into the jar at
    // the end of every header block (take_cookies), so libcurl never adds a cookie of its own to
    // a request: the jar's line goes as CURLOPT_COOKIE, which libcurl sends where it would send
    // its own.
    if (r.cookies != CookiePolicy::kNone) {
      curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
      t.jar = &jar_;
    }
    if (!r.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, r.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connect_timeout.count()));
    if (r.low_speed_window.count() > 0) {
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(r.low_speed_bytes_per_second));
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(r.low_speed_window.count()));
    }
    // A sink's body has no limit; a hop's body is counted in on_body.
    if (!r.sink) {
      curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r.size_limit));
    } else {
      curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_transfer_tick);
      curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
      curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }
    if (!r.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, r.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");  // no host bypasses a given proxy
    start_hop(t);
  }

  void start_hop(Transfer& t) {
    CURL* h = t.easy.get();
    long left = 0;  // libcurl's "no time-out"
    if (t.has_deadline) {
      left = static_cast<long>(
          std::chrono::ceil<std::chrono::milliseconds>(t.deadline - Clock::now()).count());
      if (left <= 0) {
        finish(t, timed_out(t.request));
        return;
      }
    }
    t.header_list.reset();
    bool listed = true;
    for (const std::string& line : t.lines) listed = listed && append_to(t.header_list, line);
    // libcurl's own lines that the wire must not carry; a caller's line of the same name still
    // goes.
    for (const char* removal :
         {"Accept:", "Expect:", "Pragma:", "Content-Type:", "Proxy-Connection:"}) {
      listed = listed && append_to(t.header_list, removal);
    }
    if (!listed) {
      finish(t, failure(ErrorKind::kOther, "out of memory"));
      return;
    }
    curl_easy_setopt(h, CURLOPT_URL, t.url.wire.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY, t.url.is_secure ? "" : t.request.proxy.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, t.header_list.get());
    if (t.request.cookies == CookiePolicy::kJar) {
      const std::string cookie_line =
          jar_.header_for(t.url, static_cast<std::int64_t>(std::time(nullptr)));
      curl_easy_setopt(h, CURLOPT_COOKIE, cookie_line.empty() ? nullptr : cookie_line.c_str());
    }
    if (t.posting) {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(t.request.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, t.request.body.data());
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, left);
    t.body.clear();
    t.hop_body_bytes = 0;
    t.raw_headers.clear();
    t.header_bytes = 0;
    t.awaiting_status_line = true;
    t.interim = false;
    t.request_sent = false;
    t.error_text[0] = '\0';
    if (curl_multi_add_handle(multi_.get(), h) != CURLM_OK) {
      finish(t, failure(ErrorKind::kOther, "libcurl refused the transfer"));
      return;
    }
    t.in_multi = true;
  }

  void take_finished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
      const CURLcode code = message->data.result;
      curl_multi_remove_handle(multi_.get(), message->easy_handle);
      t->in_multi = false;
      answered(*t, code);
    }
  }

  void answered(Transfer& t, CURLcode code) {
    if (code != CURLE_OK) {
      HttpResult result = failure_of(t, code);
      // A response may have come before the failure (an endless page's 200): its status counts.
      curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &result.status);
      finish(t, std::move(result));
      return;
    }
    long status = 0;
    curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    if (t.request.follow_redirects && is_redirect(status) &&
        curl_easy_getinfo(t.easy.get(), CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location != nullptr) {
      redirect(t, status, location);
      return;
    }
    if (t.request.sink && !t.is_head_given) {
      // A hop whose Location libcurl could not make an address of: its body went nowhere.
      finish(t, failure(ErrorKind::kBadUrl, "bad address in a redirect: not a valid address"));
      return;
    }
    if (t.request.http_error_fails && status >= 400) {
      HttpResult failed = failure(ErrorKind::kHttp, http_status_text(status, t.raw_headers));
      failed.status = status;
      finish(t, std::move(failed));
      return;
    }
    HttpResult result;
    result.status = status;
    result.headers = header_fields(t.raw_headers);
    for (const HeaderField& field : result.headers) {
      if (equal_any_case(field.name, "Set-Cookie")) result.set_cookies.push_back(field.value);
    }
    result.raw_headers = std::move(t.raw_headers);
    result.body = std::move(t.body);
    result.final_url = t.url.wire;
    finish(t, std::move(result));
  }

  void redirect(Transfer& t, long status, const char* location) {
    if (t.hops >= t.request.max_redirects) {
      finish(t, failure(ErrorKind::kOther, "too many redirects (over " +
                                               std::to_string(t.request.max_redirects) + ")"));
      return;
    }
    UrlRefusal why;
    std::optional<WebUrl> next = parse_web_url(location, &why);
    if (!next) {
      finish(t, failure(ErrorKind::kBadUrl, "bad address in a redirect: " + why.reason));
      return;
    }
    if (t.url.is_secure && !next->is_secure) {
      finish(t, failure(ErrorKind::kOther, "refused a redirect from https to http"));
      return;
    }
    ++t.hops;
    if (t.posting && status <= 303) {
      t.posting = false;  // goes on as a GET, as browsers do, without the body's lines
      std::erase_if(t.lines, [](const std::string& line) {
        return line_names(line, "Content-Type") || line_names(line, "Content-Length");
      });
    }
    if (!same_host(t.first_url, *next)) {
      std::erase_if(t.lines, [](const std::string& line) {
        return line_names(line, "Cookie") || line_names(line, "Referer");
      });
    }
    t.url = std::move(*next);
    start_hop(t);
  }

  void finish(Transfer& t, HttpResult result) {
    const auto it = transfers_.find(t.id);
    std::unique_ptr<Transfer> owned;
    if (it != transfers_.end()) {
      owned = std::move(it->second);
      transfers_.erase(it);
    }
    if (t.in_multi) {
      curl_multi_remove_handle(multi_.get(), t.easy.get());
      t.in_multi = false;
    }
    if (t.cookies_waiting) take_cookies(t);  // an answer cut off within its header block
    if (result.final_url.empty()) result.final_url = t.url.wire;
    --in_flight_;
    deliver(t, std::move(result));
  }

  static void deliver(Transfer& t, HttpResult result) {
    if (!t.done) return;
    // A handler's exception must not end the engine thread nor cross into libcurl's loop; it
    // is named on standard error so that it is not lost without a trace.
    try {
      std::exchange(t.done, nullptr)(std::move(result));
    } catch (const std::exception& e) {
      report_thrown("an answer handler", e.what());
    } catch (...) {
      report_thrown("an answer handler", "an exception of unknown type");
    }
  }

  HttpEngine& owner_;
  CurlMulti multi_;
  CurlShare tls_share_;  // TLS sessions, for every transfer
  CookieJar jar_;        // the process's cookies (engine thread only)
  CurlEasy cookie_reader_;
  bool usable_ = false;

  std::mutex mutex_;
  std::vector<Command> queue_;
  bool closed_ = false;

  std::atomic<RequestId> next_id_{0};
  std::atomic<std::size_t> in_flight_{0};
  std::unordered_map<RequestId, std::unique_ptr<Transfer>> transfers_;  // engine thread only
  std::multimap<Clock::time_point, std::function<void()>> timers_;      // engine thread only
  std::jthread thread_;
  std::thread::id engine_thread_;  // set once, before any other thread sees the engine
};

HttpEngine::HttpEngine() : loop_(std::make_unique<Loop>(*this)) {}

HttpEngine::~HttpEngine() {
  shutdown();
}

RequestHandle HttpEngine::submit(HttpRequest request, Callback done) {
  return loop_->submit(std::move(request), std::move(done));
}

PendingRequest HttpEngine::submit(HttpRequest request) {
  auto promise = std::make_shared<std::promise<HttpResult>>();
  std::future<HttpResult> future = promise->get_future();
  RequestHandle handle = loop_->submit(
      std::move(request), [promise](HttpResult result) { promise->set_value(std::move(result)); });
  return {.handle = handle, .result = std::move(future)};
}

void HttpEngine::cancel(RequestId id) {
  loop_->cancel(id);
}

void HttpEngine::resume(RequestId id) {
  loop_->resume(id);
}

void HttpEngine::cancel_all() {
  loop_->cancel_all();
}

bool HttpEngine::post(std::function<void()> task) {
  return loop_->post_task(std::move(task));
}

bool HttpEngine::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  return loop_->post_task(std::move(task), delay);
}

void HttpEngine::shutdown() {
  loop_->stop();
}

std::size_t HttpEngine::in_flight() const {
  return loop_->in_flight();
}

bool HttpEngine::is_engine_thread() const {
  return loop_->is_engine_thread();
}

std::string HttpEngine::cookie_header_for(std::string_view url) {
  const std::optional<WebUrl> address = parse_web_url(url);
  if (!address) return {};
  std::string header;
  loop_->run_on_engine([&] {
    header = loop_->jar().header_for(*address, static_cast<std::int64_t>(std::time(nullptr)));
  });
  return header;
}

std::vector<std::string> HttpEngine::cookie_lines() {
  std::vector<std::string> lines;
  loop_->run_on_engine(
      [&] { lines = loop_->jar().lines(static_cast<std::int64_t>(std::time(nullptr))); });
  return lines;
}

void HttpEngine::add_cookie_lines(const std::vector<std::string>& lines) {
  loop_->run_on_engine([&] {
    CURL* reader = loop_->cookie_reader();
    if (reader == nullptr) return;
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    // Read by libcurl, as the cookies of an answer are, one line at a time (an expired line
    // is then still there to be seen).
    for (const std::string& line : lines) {
      curl_easy_setopt(reader, CURLOPT_COOKIELIST, line.c_str());
      curl_slist* raw = nullptr;
      if (curl_easy_getinfo(reader, CURLINFO_COOKIELIST, &raw) != CURLE_OK) continue;
      const CurlSlist read(raw);
      curl_easy_setopt(reader, CURLOPT_COOKIELIST, "ALL");
      for (const curl_slist* item = read.get(); item != nullptr; item = item->next) {
        if (std::optional<JarCookie> cookie = parse_jar_line(item->data)) {
          loop_->jar().set(std::move(*cookie), now);
        }
      }
    }
  });
}

void HttpEngine::clear_cookies() {
  loop_->run_on_engine([&] { loop_->jar().clear(); });
}

HttpEngine& http_engine() {
  static HttpEngine engine;
  return engine;
}

}  // namespace quelmarv
