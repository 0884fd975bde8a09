#include "download/download_manager.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <deque>
#include <future>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "download/download_folder.h"
#include "download/file_naming.h"
#include "download/speed_meter.h"
#include "net/http_headers.h"
#include "net/url_parts.h"
#include "net/web_access.h"
#include "text/encoding.h"
#include "text/html_text.h"
#include "text/path_part.h"
#include "text/text_slicing.h"

namespace quelmarv {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How much of a web page that came instead of a file is read for its title.
constexpr std::size_t kPageReadLimit = std::size_t{64} * 1024;
constexpr std::size_t kTitleBytes = 200;
// After a server refused a connection for its limit, one more is tried at most this often.
constexpr auto kProbeEvery = std::chrono::minutes(1);
constexpr auto kQuietAfterRefusal = milliseconds(250);
// The speed limit's bucket holds at most this long's worth of bytes (and at least kBucketLeast),
// so that a burst after a quiet spell stays short.
constexpr auto kBucketSpan = milliseconds(250);
constexpr double kBucketLeast = 16.0 * 1024;

// One byte range of a download's file, [at, end), and the connection that fetches it (none
// while `attempt` is 0). `end` is unknown while the file's size is.
struct ByteRange {
  std::uint64_t id = 0;  // within its download, never reused
  std::uint64_t at = 0;  // where its next byte goes in the file
  std::optional<std::uint64_t> end;

  // The connection: its current request and what that request's answer turned out to be.
  int attempt = 0;  // the request's number within the download; 0: no connection
  RequestHandle handle;
  bool asks_whole = false;  // the request asks for the whole file (Range: bytes=0-, or none)
  enum class Answer { kNone, kFile, kPage } answer = Answer::kNone;
  std::uint64_t asked_from = 0;  // the Range's start
  // No byte at or past this offset is written: the end of the answer's range.
  std::optional<std::uint64_t> limit;
  // What a refused or broken answer asks for next.
  enum class Verdict {
    kNone,
    kDone,     // the range is whole (a connection whose range was split stops at the split)
    kRetry,    // other bytes than asked for, a body longer or shorter than its range: ask again
    kNoRange,  // a whole-file request refused with 416 (an empty file): ask without a Range
    kChanged,  // another size or validator: the file changed, ask for the whole file again
  } verdict = Verdict::kNone;
  bool is_paused = false;     // by the writer's back-pressure, until the file has room
  bool is_throttled = false;  // by the speed limit, until the bucket refills
  bool has_bytes = false;     // the current answer has given bytes
  long page_status = 0;
  std::string page_status_text;
  std::string retry_after;
  std::string page;  // the first bytes of a page that came in place of the file

  // Bytes received and not yet handed to the writer, and where in the file they go.
  FileWriter::Block block;
  std::uint64_t block_offset = 0;

  // Retries: the waits between them, and when the next one goes (none: not waiting).
  RetryBackoff backoff;
  std::optional<Clock::time_point> retry_at;

  bool is_connected() const { return attempt != 0; }
  bool is_done() const { return end && at >= *end; }
  // Bytes that are still to come, once the end is known.
  std::uint64_t left() const { return end && *end > at ? *end - at : 0; }
};

// One download from start() to its end; the engine thread's alone.
struct Job {
  DownloadId id = 0;
  DownloadRequest request;
  DownloadManager::Listener listener;
  DownloadProgress progress;
  std::string host;  // the host and port its connections count against

  bool is_queued = true;
  bool is_running = false;
  bool is_cancel_asked = false;
  bool is_finishing = false;  // whole; the writer is giving the file its name
  bool is_wait_ticking = false;
  bool skips_range = false;  // the server refused "bytes=0-" (416): ask without a Range
  // The server answered the first request's "bytes=0-" with a 206: it gives ranges, and the
  // file may be fetched on several connections.
  bool takes_ranges = false;
  // The file has its space on disk: it may be fetched on several connections at once.
  bool can_split = false;
  int retries = 0;  // requests made again after a failure
  int last_attempt = 0;
  std::uint64_t last_range_id = 0;
  std::list<ByteRange> ranges;
  std::optional<DownloadFailure> last_failure;  // what the retries of a range follow
  // The version of the file being saved: its size (progress.total) and the validator its first
  // whole answer gave (a strong ETag or Last-Modified; empty: none), sent as If-Range.
  std::string validator;
  int changes = 0;  // times the file changed on the server and the download started over

  std::shared_ptr<FileWriter::File> file;  // once the file's answer has come

  Clock::time_point last_report;
  SpeedMeter meter;

  DownloadFailure failure(DownloadErrorKind kind, std::string message, long status = 0,
                          ErrorKind net_error = ErrorKind::kNone) const {
    return {.kind = kind,
            .net_error = net_error,
            .http_status = status,
            .retry_after = {},
            .url = request.address,
            .message = std::move(message)};
  }

  ByteRange& add_range(std::uint64_t at, std::optional<std::uint64_t> end,
                       const RetryPolicy& policy) {
    ByteRange& range = ranges.emplace_back();
    range.id = ++last_range_id;
    range.at = at;
    range.end = end;
    range.backoff = RetryBackoff(policy);
    return range;
  }

  ByteRange* range_of(int attempt) {
    for (ByteRange& range : ranges) {
      if (range.attempt == attempt) return &range;
    }
    return nullptr;
  }

  ByteRange* range_by_id(std::uint64_t range_id) {
    for (ByteRange& range : ranges) {
      if (range.id == range_id) return &range;
    }
    return nullptr;
  }

  int connections() const {
    int count = 0;
    for (const ByteRange& range : ranges) count += range.is_connected() ? 1 : 0;
    return count;
  }

  // Connections whose answer is the file: those in use.
  int transfers() const {
    int count = 0;
    for (const ByteRange& range : ranges) {
      count += range.is_connected() && range.answer == ByteRange::Answer::kFile ? 1 : 0;
    }
    return count;
  }

  void measure(Clock::time_point now) {
    const std::optional<double> speed = meter.measure(now, progress.received);
    if (!speed) return;
    progress.bytes_per_second = *speed;
    progress.time_left.reset();
    if (progress.total && progress.bytes_per_second > 0 && *progress.total >= progress.received) {
      progress.time_left = std::chrono::seconds(static_cast<std::int64_t>(std::ceil(
          static_cast<double>(*progress.total - progress.received) / progress.bytes_per_second)));
    }
  }
};

// The connections that run to one host, and what it showed it takes.
struct Host {
  std::size_t open = 0;   // connections asked for or running
  std::size_t limit = 0;  // the most it took at once before it refused one; 0: none seen
  Clock::time_point next_probe;
  // After a refusal, no new connection before this: the server's count of a connection that
  // has just ended may lag behind, and a refused range is not asked for again at once.
  Clock::time_point quiet_until;
};

// The host (and port) of an address, which connections are counted against.
std::string host_of(const std::string& address) {
  const std::optional<WebUrl> url = parse_web_url(address);
  if (!url) return address;
  return url->host + ":" + std::to_string(url->port);
}

// Whitespace and control characters made single spaces, the ends trimmed, cut to `max_bytes`
// on a character boundary.
std::string one_line(std::string_view text, std::size_t max_bytes) {
  std::string line;
  bool in_blank = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool is_c1 = byte == 0xC2 && i + 1 < text.size() &&
                       static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                       static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (byte <= 0x20 || byte == 0x7F || is_c1) {
      in_blank = true;
      if (is_c1) ++i;
      continue;
    }
    if (in_blank && !line.empty()) line += ' ';
    in_blank = false;
    line += static_cast<char>(byte);
  }
  if (line.size() > max_bytes) {
    std::size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line.resize(cut);
  }
  return line;
}

// The text of a page's <title>, empty when it has none.
std::string page_title(std::string_view page) {
  const std::size_t open = find_any_case(page, "<title");
  if (open == std::string_view::npos) return {};
  const std::size_t start = page.find('>', open);
  if (start == std::string_view::npos) return {};
  std::string_view rest = page.substr(start + 1);
  const std::size_t close = find_any_case(rest, "</title");
  if (close != std::string_view::npos) rest = rest.substr(0, close);
  return one_line(html_text(utf8_or_gbk_text(rest)), kTitleBytes);
}

// Whether a failed request is a drop that a new request may make good.
bool is_drop(const HttpResult& result) {
  switch (result.error) {
    case ErrorKind::kTooSlow:
    case ErrorKind::kOther:
    case ErrorKind::kConnect:
    case ErrorKind::kTimeout:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<int> DownloadProgress::percent() const {
  if (!total) return std::nullopt;
  if (*total == 0) return 100;
  return static_cast<int>(std::min<std::uint64_t>(received, *total) * 100 / *total);
}

struct DownloadManager::State : std::enable_shared_from_this<DownloadManager::State> {
  State(HttpEngine& e, const Options& options)
      : engine(e),
        report_interval(options.report_interval),
        stall_window(options.stall_window),
        retry_policy(options.retries),
        writer(std::make_unique<FileWriter>(options.writer)) {
    set_options(options);
  }

  HttpEngine& engine;
  const std::chrono::milliseconds report_interval;
  const std::chrono::seconds stall_window;
  const RetryPolicy retry_policy;
  const std::unique_ptr<FileWriter> writer;
  std::atomic<DownloadId> last_id{0};
  // The engine thread's figures, for running() and waiting().
  std::atomic<std::size_t> running_seen{0};
  std::atomic<std::size_t> waiting_seen{0};
  std::atomic<std::uint64_t> pauses{0};

  // The engine thread's alone.
  std::size_t max_files = 3;
  int connections_per_file = 4;
  std::size_t max_connections = 16;
  bool is_closed = false;
  std::unordered_map<DownloadId, std::shared_ptr<Job>> jobs;  // those that have not ended
  std::deque<std::shared_ptr<Job>> queue;
  std::size_t running = 0;
  std::size_t open_connections = 0;
  std::unordered_map<std::string, Host> hosts;
  bool is_pump_posted = false;
  bool is_pumping = false;

  // The speed limit: a bucket of bytes, refilled at `rate` per second, and the transfers that
  // wait for it (download, range).
  std::uint64_t rate = 0;
  double tokens = 0;
  Clock::time_point refilled_at;
  bool is_refill_posted = false;
  std::deque<std::pair<DownloadId, std::uint64_t>> throttled;

  void set_options(const Options& options) {
    max_files = std::max<std::size_t>(options.max_files, 1);
    connections_per_file = std::clamp(options.connections, 1, kMaxConnections);
    max_connections = std::max<std::size_t>(options.max_connections, 1);
    set_rate(options.speed_limit);
  }

  // Runs `task` on the engine thread, later; on an engine that has stopped, here and now (no
  // transfer runs there any more to share the state with).
  void on_engine(const std::function<void(State&)>& task) {
    if (engine.post([self = shared_from_this(), task] {
          if (!self->is_closed) task(*self);
        })) {
      return;
    }
    if (!is_closed) task(*this);
  }

  // Runs `task` for the download `id` on the engine thread, from another thread or later (after
  // `delay`): nothing once the manager has gone or the download has ended.
  std::function<void(std::function<void(State&, Job&)>)> for_job(
      DownloadId id, milliseconds delay = milliseconds(0)) {
    return [weak = weak_from_this(), engine = &engine, id,
            delay](std::function<void(State&, Job&)> task) {
      auto run = [weak, id, task = std::move(task)] {
        const std::shared_ptr<State> self = weak.lock();
        if (!self || self->is_closed) return;
        const auto it = self->jobs.find(id);
        if (it == self->jobs.end()) return;
        const std::shared_ptr<Job> job = it->second;
        task(*self, *job);
      };
      if (delay.count() > 0) {
        engine->post_after(delay, std::move(run));
      } else {
        engine->post(std::move(run));
      }
    };
  }

  void count() {
    running_seen.store(running);
    waiting_seen.store(queue.size());
  }

  void report(Job& job) {
    const Clock::time_point now = Clock::now();
    job.last_report = now;
    job.progress.connections = job.transfers();
    job.progress.retry_in.reset();
    if (job.progress.state == DownloadState::kRunning && job.connections() == 0) {
      for (const ByteRange& range : job.ranges) {
        if (!range.retry_at) continue;
        const auto left = std::chrono::ceil<std::chrono::seconds>(
            std::max(*range.retry_at - now, Clock::duration::zero()));
        if (!job.progress.retry_in || left < *job.progress.retry_in) job.progress.retry_in = left;
      }
    }
    if (job.listener) job.listener(job.id, job.progress);
  }

  void add(const std::shared_ptr<Job>& job) {
    jobs.emplace(job->id, job);
    queue.push_back(job);
    count();
    pump();
  }

  // Whether one more connection to `host` may go now: below what it showed it takes, or, once a
  // minute, one over it to learn whether it takes more.
  bool host_allows(const std::string& host, Clock::time_point now) {
    Host& known = hosts[host];
    if (now < known.quiet_until) return false;
    if (known.limit == 0 || known.open < known.limit) return true;
    if (now < known.next_probe) return false;
    known.next_probe = now + kProbeEvery;
    return true;
  }

  bool has_connection_room() const { return open_connections < max_connections; }

  // Runs waiting downloads while there is room, then gives the running ones the connections they
  // may have. A download whose host takes no more connections now stays waiting; those behind
  // it may run.
  void pump() {
    if (is_pumping || is_closed) return;
    is_pumping = true;
    const Clock::time_point now = Clock::now();
    for (auto it = queue.begin(); it != queue.end() && running < max_files;) {
      if (!has_connection_room()) break;
      const std::shared_ptr<Job> job = *it;
      if (!job->is_cancel_asked && !host_allows(job->host, now)) {
        ++it;
        continue;
      }
      it = queue.erase(it);
      job->is_queued = false;
      job->is_running = true;
      ++running;
      count();
      job->progress.state = DownloadState::kRunning;
      report(*job);
      if (job->is_cancel_asked) {  // by the listener, just now
        end(*job, DownloadState::kCancelled, std::nullopt);
        it = queue.begin();
        continue;
      }
      run(job);
      it = queue.begin();  // the queue may have changed under the calls
    }
    std::vector<std::shared_ptr<Job>> runs;
    for (const auto& [id, job] : jobs) {
      if (job->is_running) runs.push_back(job);
    }
    for (const std::shared_ptr<Job>& job : runs) {
      if (job->is_running) spread(job);
    }
    is_pumping = false;
  }

  // Pumps on the engine thread after what is queued there, so that a download ending in a
  // listener's call does not start the next one inside it.
  void schedule_pump() {
    if (is_pump_posted) return;
    is_pump_posted = true;
    on_engine([](State& self) {
      self.is_pump_posted = false;
      self.pump();
    });
  }

  // A download's turn has come: a new one asks for the whole file; one that was paused asks for
  // the ranges it lacks.
  void run(const std::shared_ptr<Job>& job) {
    if (job->ranges.empty()) job->add_range(0, std::nullopt, retry_policy);
    if (!job->progress.total) {
      // A file of unknown size can only start again: its one range asks for it whole.
      while (job->ranges.size() > 1) job->ranges.pop_back();
      ask(job, job->ranges.front(), true);
      return;
    }
    spread(job);
  }

  // Gives a running download the connections it may have: each takes a range that waits for
  // one, else the second half of the largest range that runs.
  void spread(const std::shared_ptr<Job>& job) {
    if (!job->is_running || job->is_finishing || job->is_cancel_asked) return;
    const Clock::time_point now = Clock::now();
    const int wanted = job->can_split ? connections_per_file : 1;
    while (job->connections() < wanted && has_connection_room()) {
      ByteRange* idle = nullptr;
      for (ByteRange& range : job->ranges) {
        if (!range.is_connected() && !range.retry_at && !range.is_done()) {
          idle = &range;
          break;
        }
      }
      if (idle == nullptr && !can_split_one(*job)) return;
      if (job->connections() > 0 && !host_allows(job->host, now)) return;
      if (idle == nullptr) idle = &split_largest(*job);
      ask(job, *idle, false);
    }
  }

  // The largest range with a connection, its answer come or on the way (the ranges asked for
  // in one go are split in turn, into even parts).
  static ByteRange* largest_running(Job& job) {
    ByteRange* largest = nullptr;
    for (ByteRange& range : job.ranges) {
      if (range.is_connected() && range.answer != ByteRange::Answer::kPage && range.end &&
          (largest == nullptr || range.left() > largest->left())) {
        largest = &range;
      }
    }
    return largest;
  }

  static bool can_split_one(Job& job) {
    if (!job.can_split) return false;
    const ByteRange* largest = largest_running(job);
    return largest != nullptr && largest->left() >= 2 * kMinSplit;
  }

  // Cuts the largest running range in two; the new second half waits for a connection.
  ByteRange& split_largest(Job& job) {
    ByteRange& largest = *largest_running(job);
    const std::uint64_t middle = largest.at + largest.left() / 2;
    const std::optional<std::uint64_t> end = largest.end;
    largest.end = middle;
    return job.add_range(middle, end, retry_policy);
  }

  void connect(Job& job, ByteRange& range) {
    range.attempt = ++job.last_attempt;
    ++open_connections;
    ++hosts[job.host].open;
  }

  // The range's connection ends: what it holds goes to the writer, its transfer is cancelled
  // (a no-op for one that has ended), and the range waits for another.
  void disconnect(Job& job, ByteRange& range) {
    hand_block(job, range);
    if (!range.is_connected()) return;
    engine.cancel(range.handle.id());
    range.attempt = 0;
    range.handle = {};
    range.is_paused = false;
    range.is_throttled = false;
    --open_connections;
    Host& host = hosts[job.host];
    if (host.open > 0) --host.open;
    schedule_pump();  // the connection may go to another range or download
  }

  void disconnect_all(Job& job) {
    for (ByteRange& range : job.ranges) {
      disconnect(job, range);
      range.retry_at.reset();
    }
  }

  // Sends the range's next request: the whole file (`whole`), or the range from where it
  // stands.
  void ask(const std::shared_ptr<Job>& job, ByteRange& range, bool whole) {
    HttpRequest request;
    request.url = job->request.address;
    request.user_agent = kDefaultUserAgent;
    request.header_lines = {"Accept: */*", "Accept-Language: zh-cn"};
    if (!job->request.referer.empty()) {
      request.header_lines.push_back("Referer: " + escape_url_bytes(job->request.referer));
    }
    range.asks_whole = whole;
    range.asked_from = whole ? 0 : range.at;
    if (whole) {
      // "bytes=0-" asks for all of it, and a 206 to it shows that the server takes ranges.
      if (!job->skips_range) request.header_lines.emplace_back("Range: bytes=0-");
    } else {
      std::string line = "Range: bytes=" + std::to_string(range.at) + "-";
      if (range.end) line += std::to_string(*range.end - 1);
      request.header_lines.push_back(std::move(line));
      if (!job->validator.empty()) request.header_lines.push_back("If-Range: " + job->validator);
      ++job->progress.resumes;
    }
    request.timeout = std::chrono::milliseconds(0);  // no deadline: stalls end it
    request.low_speed_window = stall_window;
    // Under a low speed limit, small pieces: the bucket hands out bytes a piece at a time.
    if (rate > 0) {
      request.receive_buffer = static_cast<std::size_t>(
          std::clamp<std::uint64_t>(rate / 16, 1024, std::uint64_t{64} << 10));
    }
    request.cookies = job->request.cookies;
    request.ca_file = job->request.ca_file;
    request.proxy = job->request.proxy;
    connect(*job, range);
    const int attempt = range.attempt;
    range.answer = ByteRange::Answer::kNone;
    range.verdict = ByteRange::Verdict::kNone;
    range.limit.reset();
    range.is_paused = false;
    range.is_throttled = false;
    range.has_bytes = false;
    range.retry_at.reset();
    range.page.clear();
    range.retry_after.clear();
    request.sink = std::make_shared<Receiver>(shared_from_this(), job, attempt);
    const RequestHandle handle = engine.submit(
        std::move(request), [self = shared_from_this(), job, attempt](const HttpResult& result) {
          self->answered(*job, attempt, result);
        });
    if (range.attempt == attempt) range.handle = handle;
  }

  // Takes one request's answer for its download, on the engine thread.
  class Receiver final : public BodySink {
   public:
    Receiver(std::shared_ptr<State> state, std::shared_ptr<Job> job, int attempt)
        : state_(std::move(state)), job_(std::move(job)), attempt_(attempt) {}

    bool on_head(const ResponseHead& head) override {
      ByteRange* range = current();
      return range != nullptr && state_->take_head(*job_, *range, head);
    }
    SinkAnswer on_data(const char* data, std::size_t size) override {
      ByteRange* range = current();
      return range == nullptr ? SinkAnswer::kStop : state_->take_data(*job_, *range, data, size);
    }
    bool on_tick() override {
      ByteRange* range = current();
      return range != nullptr && state_->take_tick(*job_, *range);
    }

   private:
    ByteRange* current() const {
      if (state_->is_closed || !job_->is_running || job_->progress.has_ended()) return nullptr;
      return job_->range_of(attempt_);
    }
    std::shared_ptr<State> state_;
    std::shared_ptr<Job> job_;
    int attempt_;
  };

  // The answer to a range's request is no file: nothing of it is written; its status (and
  // Retry-After) and, once the body is in, the page's title decide what follows.
  static bool take_page(ByteRange& range, const ResponseHead& head, bool with_status) {
    range.answer = ByteRange::Answer::kPage;
    range.page_status = head.status;
    range.page_status_text = with_status ? http_status_text(head.status, head.raw_headers) : "";
    const std::string* retry_after = header_value(head.headers, "Retry-After");
    range.retry_after = retry_after != nullptr ? *retry_after : std::string();
    return true;
  }

  // Stops the range's transfer before a byte of it is written; its answer then decides.
  static bool refuse(ByteRange& range, ByteRange::Verdict verdict) {
    range.verdict = verdict;
    return false;
  }

  bool take_head(Job& job, ByteRange& range, const ResponseHead& head) {
    if (head.status == 416) {
      // A whole file refused as a range is an empty one, on some servers; a range refused is of
      // a file that is no longer as long.
      return refuse(range, range.asks_whole && !job.skips_range ? ByteRange::Verdict::kNoRange
                                                                : ByteRange::Verdict::kChanged);
    }
    // Only 200 and 206 bring a file: 204, 304 and any other final status are failures.
    if (head.status != 200 && head.status != 206) return take_page(range, head, true);
    if (is_web_page(head.headers)) return take_page(range, head, false);
    const std::string* length = header_value(head.headers, "Content-Length");
    const std::optional<std::uint64_t> length_value =
        length != nullptr ? decimal_count(*length) : std::nullopt;
    const std::string* range_field = header_value(head.headers, "Content-Range");
    const std::optional<ContentRange> content_range =
        range_field != nullptr ? parse_content_range(*range_field) : std::nullopt;
    if (range.asks_whole && head.status == 206 &&
        (!content_range || content_range->first != 0 || !content_range->total)) {
      // Part of a file that was asked for whole, and not its start: nothing to save it as.
      return take_page(range, head, true);
    }
    if (!range.asks_whole && head.status == 206) {
      // The same file, or none of it: its size and, where the server sends one, its validator.
      if (!content_range) return refuse(range, ByteRange::Verdict::kRetry);  // no range to check
      const ContentRange given = *content_range;
      if (given.total != job.progress.total || !is_same_version(job, head.headers)) {
        return refuse(range, ByteRange::Verdict::kChanged);
      }
      // Other bytes than asked for, or a body that is not its range's length.
      if (given.first != range.asked_from ||
          (length_value && *length_value != given.last - given.first + 1)) {
        return refuse(range, ByteRange::Verdict::kRetry);
      }
      range.answer = ByteRange::Answer::kFile;
      range.limit = given.last + 1;
      note_host_took(job);
      return true;
    }
    // The whole file: a first answer, a start over, or a server that sends the whole file (200)
    // to a Range.
    const std::optional<std::uint64_t> total =
        head.status == 206 ? content_range->total : length_value;
    if (!range.asks_whole) {
      if (total != job.progress.total || !is_same_version(job, head.headers)) {
        return refuse(range, ByteRange::Verdict::kChanged);
      }
      // The same file, whole, where a range was asked for: the server no longer gives ranges
      // (a pause or a drop went on elsewhere). It goes on as the one connection, from the start.
      for (ByteRange& other : job.ranges) {
        if (&other != &range) disconnect(job, other);
      }
      std::erase_if(job.ranges, [&](const ByteRange& other) { return &other != &range; });
    }
    job.takes_ranges = head.status == 206;
    job.can_split = false;
    job.progress.total = total;
    job.validator = if_range_validator(head.headers);
    range.asks_whole = true;
    range.at = 0;
    range.end = total;
    range.limit = total;
    range.answer = ByteRange::Answer::kFile;
    note_host_took(job);
    if (!job.file) {
      open_file(job, head);  // the name and the size are reported once it is open
      return true;
    }
    if (job.progress.received > 0 || job.retries > 0 || job.changes > 0) {
      writer->truncate(job.file);
      job.progress.received = 0;
      job.meter.restart();
    }
    allocate(job);
    report(job);  // the size is known now
    return true;
  }

  // A connection to the host got its file: the host takes at least as many as are open.
  void note_host_took(const Job& job) {
    Host& host = hosts[job.host];
    if (host.limit == 0) return;
    host.limit = std::max(host.limit, taken_by(job.host));
  }

  // Whether an answer to a range is of the version the download holds: the same validator,
  // where the answer sends the field the download's validator came from.
  static bool is_same_version(const Job& job, const std::vector<HeaderField>& fields) {
    if (job.validator.empty()) return true;
    const bool is_tag = job.validator.front() == '"';
    const std::string* sent = header_value(fields, is_tag ? "ETag" : "Last-Modified");
    return sent == nullptr || *sent == job.validator;
  }

  // Asks the writer for the .part; the name is chosen on its thread.
  void open_file(Job& job, const ResponseHead& head) {
    const std::string* disposition = header_value(head.headers, "Content-Disposition");
    const std::string wanted =
        download_file_name(disposition ? std::string_view(*disposition) : std::string_view(),
                           job.request.fallback_name, head.final_url);
    const auto post = for_job(job.id);
    FileWriter::FileEvents events{
        .opened =
            [post](const FileWriter::Outcome& outcome) {
              post([outcome](State& self, Job& job) {
                if (!outcome.ok()) {
                  self.fail_on_disk(job, outcome.failure);
                  return;
                }
                job.progress.name = outcome.name;
                job.progress.path = outcome.path;
                self.report(job);
              });
            },
        .failed =
            [post](const FileWriter::Outcome& outcome) {
              post([outcome](State& self, Job& job) { self.fail_on_disk(job, outcome.failure); });
            },
        .room =
            [post] {
              post([](State& self, Job& job) {
                for (ByteRange& range : job.ranges) {
                  if (std::exchange(range.is_paused, false)) self.engine.resume(range.handle.id());
                }
              });
            },
    };
    job.file = writer->open(job.request.folder, wanted, std::move(events), job.progress.total);
    allocate(job);
  }

  // A file that the server gives in ranges and that is worth more than one connection gets its
  // space on disk; once it has it, more connections come.
  void allocate(Job& job) {
    if (!job.takes_ranges || !job.progress.total || *job.progress.total < 2 * kMinSplit ||
        connections_per_file < 2) {
      return;
    }
    const int changes = job.changes;
    writer->allocate(job.file, *job.progress.total,
                     [post = for_job(job.id), changes](bool is_allocated) {
                       post([is_allocated, changes](State& self, Job& job) {
                         if (!is_allocated || job.changes != changes) return;
                         job.can_split = true;
                         self.schedule_pump();
                       });
                     });
  }

  // The disk failed the download: it ends at once.
  void fail_on_disk(Job& job, const std::string& why) {
    if (job.is_finishing || job.progress.has_ended()) return;
    end(job, DownloadState::kFailed, job.failure(DownloadErrorKind::kDisk, why));
  }

  SinkAnswer take_data(Job& job, ByteRange& range, const char* data, std::size_t size) {
    if (range.answer == ByteRange::Answer::kPage) {
      range.page.append(data, std::min(size, kPageReadLimit - range.page.size()));
      return range.page.size() < kPageReadLimit ? SinkAnswer::kTaken : SinkAnswer::kStop;
    }
    if (range.answer != ByteRange::Answer::kFile || !job.file) return SinkAnswer::kStop;
    if (!writer->has_room(*job.file)) {
      range.is_paused = true;
      pauses.fetch_add(1);
      return SinkAnswer::kPause;
    }
    if (!take_tokens(job, range, size)) return SinkAnswer::kPause;
    // A body longer than its range (or than what is left of it after a split): what lies past
    // the end is not of it, or is another connection's.
    std::uint64_t stop_at = range.limit.value_or(UINT64_MAX);
    if (range.end) stop_at = std::min(stop_at, *range.end);
    bool is_at_end = false;
    if (size >= stop_at - std::min(stop_at, range.at)) {
      size = static_cast<std::size_t>(stop_at - std::min(stop_at, range.at));
      is_at_end = true;
    }
    if (size > 0 && !range.has_bytes) {
      range.has_bytes = true;
      range.backoff.reset();
    }
    while (size > 0) {
      if (range.block.capacity() == 0) {
        range.block = writer->take_block();
        range.block_offset = range.at;
      }
      const std::size_t n = std::min(size, FileWriter::kBlockSize - range.block.size());
      range.block.insert(range.block.end(), data, data + n);
      data += n;
      size -= n;
      range.at += n;
      job.progress.received += n;
      if (range.block.size() >= FileWriter::kBlockSize) hand_block(job, range);
    }
    report_on_pace(job);
    if (is_at_end) {
      range.verdict = range.is_done() ? ByteRange::Verdict::kDone : ByteRange::Verdict::kRetry;
      // An answer that ends where its range does ends by itself, and its connection is kept for
      // the next request; one that runs on is cut.
      const bool ends_here = range.limit && *range.limit <= stop_at;
      return ends_here ? SinkAnswer::kTaken : SinkAnswer::kStop;
    }
    return SinkAnswer::kTaken;
  }

  // Gives the writer what the range holds.
  void hand_block(Job& job, ByteRange& range) {
    if (range.block.empty() || !job.file) return;
    writer->write(job.file, range.block_offset, std::exchange(range.block, {}));
  }

  // While nothing comes, the reports go on at their pace: the speed falls as the samples of the
  // last few seconds age, and the time left goes with it.
  bool take_tick(Job& job, const ByteRange& range) {
    if (range.answer == ByteRange::Answer::kFile) report_on_pace(job);
    return true;
  }

  // Reports a running file's bytes and speed once `report_interval` has passed since the last
  // report; in between, only notes a speed sample.
  void report_on_pace(Job& job) {
    const Clock::time_point now = Clock::now();
    // Until the .part is open, its path is not known: the open's report gives the bytes too.
    if (now - job.last_report >= report_interval && !job.progress.path.empty()) {
      job.measure(now);
      report(job);
    } else {
      job.meter.note(now, job.progress.received);
    }
  }

  // The speed limit: takes `size` bytes' worth from the bucket, or, when it is empty, holds the
  // range back (its transfer pauses, which the engine's stall limit does not count) until it
  // has refilled. The bucket may go below zero by one piece: the next ones wait the longer.
  bool take_tokens(Job& job, ByteRange& range, std::size_t size) {
    if (rate == 0) return true;
    refill(Clock::now());
    if (tokens <= 0) {
      range.is_throttled = true;
      throttled.emplace_back(job.id, range.id);
      schedule_refill();
      return false;
    }
    tokens -= static_cast<double>(size);
    return true;
  }

  double bucket_size() const {
    return std::max(kBucketLeast,
                    static_cast<double>(rate) * std::chrono::duration<double>(kBucketSpan).count());
  }

  void refill(Clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now - refilled_at).count();
    refilled_at = now;
    tokens = std::min(bucket_size(), tokens + seconds * static_cast<double>(rate));
  }

  void set_rate(std::uint64_t bytes_per_second) {
    rate = bytes_per_second;
    refilled_at = Clock::now();
    tokens = std::min(tokens, rate == 0 ? 0.0 : bucket_size());
    if (rate == 0) release_throttled();
  }

  // When the bucket holds bytes again, the transfers held back go on, the longest held first.
  void schedule_refill() {
    if (is_refill_posted || rate == 0) return;
    is_refill_posted = true;
    const double wait_s = tokens < 0 ? -tokens / static_cast<double>(rate) : 0.0;
    const auto wait = std::max(milliseconds(5),
                               milliseconds(static_cast<std::int64_t>(std::ceil(wait_s * 1000.0))));
    engine.post_after(wait, [weak = weak_from_this()] {
      const std::shared_ptr<State> self = weak.lock();
      if (!self || self->is_closed) return;
      self->is_refill_posted = false;
      self->refill(Clock::now());
      if (self->tokens > 0 || self->rate == 0) {
        self->release_throttled();
      } else {
        self->schedule_refill();
      }
    });
  }

  void release_throttled() {
    std::deque<std::pair<DownloadId, std::uint64_t>> held;
    held.swap(throttled);
    for (const auto& [id, range_id] : held) {
      const auto it = jobs.find(id);
      if (it == jobs.end()) continue;
      ByteRange* range = it->second->range_by_id(range_id);
      if (range == nullptr || !range->is_connected() ||
          !std::exchange(range->is_throttled, false)) {
        continue;
      }
      engine.resume(range->handle.id());
    }
  }

  void answered(Job& job, int attempt, const HttpResult& result) {
    if (is_closed || job.progress.has_ended()) return;
    ByteRange* found = job.range_of(attempt);
    if (found == nullptr) return;  // a connection already let go (a pause, a restart)
    ByteRange& range = *found;
    const bool has_bytes = range.has_bytes;
    disconnect(job, range);
    if (range.answer == ByteRange::Answer::kPage) {
      take_refusal(job, range);
      return;
    }
    switch (range.verdict) {
      case ByteRange::Verdict::kDone:
        range_done(job, range);
        return;
      case ByteRange::Verdict::kChanged:
        start_over(job);
        return;
      case ByteRange::Verdict::kNoRange:
        job.skips_range = true;
        ask(shared(job), range, true);
        return;
      case ByteRange::Verdict::kRetry:
        job.last_failure =
            job.failure(DownloadErrorKind::kNetwork, "the server did not give the bytes asked for",
                        0, ErrorKind::kOther);
        retry_later(job, range, std::chrono::seconds(0));
        return;
      case ByteRange::Verdict::kNone:
        break;
    }
    if (result.ok() && range.answer == ByteRange::Answer::kFile) {
      if (range.is_done() || !range.end) {  // whole, or a file of unknown size that has ended
        range.end = range.at;
        range_done(job, range);
        return;
      }
      // A body that ended well short of its range: the rest is asked for at once, as long as
      // each answer brings bytes.
      job.last_failure =
          job.failure(DownloadErrorKind::kNetwork, "the server did not give the rest of the file",
                      0, ErrorKind::kOther);
      if (has_bytes) {
        ++job.retries;
        ask(shared(job), range, !job.progress.total);
      } else {
        retry_later(job, range, std::chrono::seconds(0));
      }
      return;
    }
    if (result.error == ErrorKind::kCancelled) {  // the engine's own cancel or its shutdown
      end(job, DownloadState::kCancelled, std::nullopt);
      return;
    }
    // A drop once the file's answer began can be made good; a failure before it cannot. A
    // connection refused while others of the download run is the server's limit.
    if (job.file && result.error == ErrorKind::kConnect && job.connections() > 0) {
      learn_limit(job, range, std::chrono::seconds(0));
      return;
    }
    if (job.file && is_drop(result)) {
      job.last_failure = network_failure(job, result);
      retry_later(job, range, std::chrono::seconds(0));
      return;
    }
    end(job, DownloadState::kFailed, network_failure(job, result));
  }

  std::shared_ptr<Job> shared(const Job& job) { return jobs.at(job.id); }

  // A page came in place of the range: a busy server's limit, a wait, or the end.
  void take_refusal(Job& job, ByteRange& range) {
    const long status = range.page_status;
    const bool is_busy = status == 503 || status == 429;
    std::chrono::seconds asked{0};
    if (!range.retry_after.empty()) {
      asked = retry_after_wait(range.retry_after, static_cast<std::int64_t>(std::time(nullptr)))
                  .value_or(std::chrono::seconds(0));
    }
    if (is_busy && hosts[job.host].open > 0) {
      // Other connections to the host run: it takes no more now. The range (or the download,
      // before its file came) waits for one of them to end.
      if (!job.file) {
        wait_for_host(job, range, asked);
        return;
      }
      learn_limit(job, range, asked);
      return;
    }
    // Before the file's answer, a page is the answer: the download fails with it.
    if (!job.file || !(is_busy || status >= 500)) {
      end(job, DownloadState::kFailed, page_failure(job, range));
      return;
    }
    job.last_failure = page_failure(job, range);
    retry_later(job, range, asked);
  }

  // The host refused one more connection: it takes as many as it gave files to, for this run;
  // a later refusal never lowers that (the server's count of a connection that just ended may
  // lag behind). One more is tried again in a minute, or after the wait it asked for, and no
  // new connection goes to it for a moment.
  void learn_limit(Job& job, ByteRange& range, std::chrono::seconds asked) {
    note_refusal(job, asked);
    range.answer = ByteRange::Answer::kNone;
    // The range waits for a connection of the download that ends its own; with none, it is
    // the download's own wait.
    if (job.connections() == 0) retry_later(job, range, asked);
  }

  void note_refusal(const Job& job, std::chrono::seconds asked) {
    // A server's wait beyond what a download would wait for its retries holds up no other one.
    asked = std::min<std::chrono::seconds>(
        asked, std::chrono::ceil<std::chrono::seconds>(retry_policy.give_up_after));
    Host& host = hosts[job.host];
    if (host.limit == 0) host.limit = std::max<std::size_t>(taken_by(job.host), 1);
    const Clock::time_point now = Clock::now();
    host.next_probe =
        std::max(host.next_probe, now + std::max<Clock::duration>(kProbeEvery, asked));
    const auto quiet = std::max<Clock::duration>(kQuietAfterRefusal, asked);
    host.quiet_until = std::max(host.quiet_until, now + quiet);
    on_engine_after(std::chrono::ceil<milliseconds>(quiet), [](State& self) { self.pump(); });
  }

  // The connections to `host` whose answer is the file.
  std::size_t taken_by(const std::string& host) const {
    std::size_t count = 0;
    for (const auto& [id, job] : jobs) {
      if (job->host != host) continue;
      for (const ByteRange& range : job->ranges) {
        count += range.is_connected() && range.answer == ByteRange::Answer::kFile ? 1 : 0;
      }
    }
    return count;
  }

  void on_engine_after(milliseconds delay, std::function<void(State&)> task) {
    engine.post_after(delay, [weak = weak_from_this(), task = std::move(task)] {
      const std::shared_ptr<State> self = weak.lock();
      if (self && !self->is_closed) task(*self);
    });
  }

  // A download refused before its file came, while others run to the host: it waits in the
  // queue, first in line, until a connection to the host ends.
  void wait_for_host(Job& job, ByteRange& range, std::chrono::seconds asked) {
    note_refusal(job, asked);
    range.answer = ByteRange::Answer::kNone;
    job.is_running = false;
    job.is_queued = true;
    --running;
    queue.push_front(shared(job));
    count();
    job.progress.state = DownloadState::kWaiting;
    report(job);
    schedule_pump();
  }

  // The range is asked for again after a wait that grows with each failure in a row, for up to
  // the policy's time; then the download fails with the last cause.
  void retry_later(Job& job, ByteRange& range, std::chrono::seconds asked) {
    const Clock::time_point now = Clock::now();
    const std::optional<milliseconds> wait = range.backoff.next(now, asked);
    if (!wait) {
      DownloadFailure failure = job.last_failure
                                    ? *job.last_failure
                                    : job.failure(DownloadErrorKind::kNetwork,
                                                  "the transfer failed", 0, ErrorKind::kOther);
      failure.message += " (after " + std::to_string(job.retries) + " retries)";
      end(job, DownloadState::kFailed, std::move(failure));
      return;
    }
    ++job.retries;
    range.retry_at = now + *wait;
    range.answer = ByteRange::Answer::kNone;
    for_job(job.id, *wait)([range_id = range.id](State& self, Job& job) {
      ByteRange* waiting = job.range_by_id(range_id);
      if (waiting == nullptr || !waiting->retry_at) return;
      waiting->retry_at.reset();
      if (!job.is_running || waiting->is_connected()) return;
      if (job.connections() == 0) {
        // The download's only hope: it goes now, limits or not.
        self.ask(self.shared(job), *waiting, !job.progress.total);
      } else {
        self.spread(self.shared(job));  // when a connection is free
      }
    });
    job.measure(now);
    report(job);
    tick_while_waiting(job);
  }

  // While every connection of a download waits, its report comes each second with the wait.
  void tick_while_waiting(Job& job) {
    if (job.is_wait_ticking) return;
    job.is_wait_ticking = true;
    for_job(job.id, std::chrono::seconds(1))([](State& self, Job& job) {
      job.is_wait_ticking = false;
      if (!job.is_running || job.connections() > 0) return;
      const bool waits = std::ranges::any_of(
          job.ranges, [](const ByteRange& range) { return range.retry_at.has_value(); });
      if (!waits) return;
      job.measure(Clock::now());
      self.report(job);
      self.tick_while_waiting(job);
    });
  }

  // A range is whole: its connection takes another, or the file is.
  void range_done(Job& job, ByteRange& range) {
    const std::uint64_t id = range.id;
    std::erase_if(job.ranges, [id](const ByteRange& done) { return done.id == id; });
    if (job.ranges.empty()) {
      finish(job);
      return;
    }
    spread(shared(job));
  }

  // The file changed on the server: every connection ends and it starts over from its first
  // byte, once; a second change fails the download.
  void start_over(Job& job) {
    if (++job.changes > kMaxChanges) {
      end(job, DownloadState::kFailed,
          job.failure(DownloadErrorKind::kChanged,
                      "the file changed on the server while it downloaded"));
      return;
    }
    disconnect_all(job);
    job.ranges.clear();
    job.can_split = false;
    ++job.retries;
    ByteRange& range = job.add_range(0, std::nullopt, retry_policy);
    ask(shared(job), range, true);
  }

  static DownloadFailure network_failure(const Job& job, const HttpResult& result) {
    std::string message = result.message;
    if (message.empty()) message = result.ok() ? "no answer" : error_kind_name(result.error);
    return job.failure(DownloadErrorKind::kNetwork, std::move(message), result.status,
                       result.ok() ? ErrorKind::kOther : result.error);
  }

  static DownloadFailure page_failure(const Job& job, const ByteRange& range) {
    const std::string title = page_title(range.page);
    if (range.page_status_text.empty()) {
      std::string message = "a web page came instead of the file";
      if (!title.empty()) message += ": " + title;
      return job.failure(DownloadErrorKind::kNotAFile, std::move(message), range.page_status);
    }
    std::string message = range.page_status_text;
    // A title that only repeats the status ("404", "404 Not Found") adds nothing.
    if (!title.empty() && message.find(title) == std::string::npos) message += ": " + title;
    DownloadFailure failure =
        job.failure(DownloadErrorKind::kNotAFile, std::move(message), range.page_status);
    failure.retry_after = range.retry_after;
    return failure;
  }

  // The file is whole: the writer writes what it holds, then gives it its name.
  void finish(Job& job) {
    job.is_finishing = true;
    writer->finish(job.file, [post = for_job(job.id)](const FileWriter::Outcome& outcome) {
      post([outcome](State& self, Job& job) {
        if (!outcome.ok()) {
          self.end(job, DownloadState::kFailed,
                   job.failure(DownloadErrorKind::kDisk, outcome.failure));
          return;
        }
        job.progress.name = outcome.name;
        job.progress.path = outcome.path;
        job.measure(Clock::now());
        job.progress.time_left = std::chrono::seconds(0);
        self.end(job, DownloadState::kDone, std::nullopt);
      });
    });
  }

  // Ends a download: its connections end, what is left of its .part goes (unless it is done)
  // before the listener hears the end, and a waiting download may run.
  void end(Job& job, DownloadState state, std::optional<DownloadFailure> failure) {
    const auto it = jobs.find(job.id);
    if (it == jobs.end()) return;
    const std::shared_ptr<Job> kept = std::move(it->second);
    jobs.erase(it);
    disconnect_all(job);
    if (job.is_queued) std::erase(queue, kept);
    if (job.is_running) --running;
    job.is_queued = false;
    job.is_running = false;
    count();
    job.progress.state = state;
    job.progress.failure = std::move(failure);
    job.progress.bytes_per_second =
        state == DownloadState::kDone ? job.progress.bytes_per_second : 0;
    if (state != DownloadState::kDone) {
      job.progress.path.clear();
      job.progress.time_left.reset();
    }
    if (state != DownloadState::kDone && job.file) {
      writer->discard(job.file, [weak = weak_from_this(), engine = &engine, kept] {
        engine->post([weak, kept] {
          const std::shared_ptr<State> self = weak.lock();
          if (self && !self->is_closed) self->report(*kept);
        });
      });
    } else {
      report(job);
    }
    schedule_pump();
  }

  void cancel(Job& job) {
    if (job.is_cancel_asked || job.is_finishing || job.progress.has_ended()) return;
    job.is_cancel_asked = true;
    end(job, DownloadState::kCancelled, std::nullopt);
  }

  // Its transfers end at once; what they received goes to the writer, and the ranges keep where
  // they stand.
  void pause(Job& job) {
    if (job.is_finishing || job.progress.has_ended() ||
        job.progress.state == DownloadState::kPaused) {
      return;
    }
    disconnect_all(job);
    if (job.is_queued) std::erase(queue, shared(job));
    if (job.is_running) --running;
    job.is_queued = false;
    job.is_running = false;
    count();
    for (ByteRange& range : job.ranges) range.backoff.reset();
    job.progress.state = DownloadState::kPaused;
    job.progress.bytes_per_second = 0;
    job.progress.time_left.reset();
    job.meter.restart();
    report(job);
    schedule_pump();
  }

  void resume(Job& job) {
    if (job.progress.state != DownloadState::kPaused) return;
    job.is_queued = true;
    queue.push_back(shared(job));
    count();
    job.progress.state = DownloadState::kWaiting;
    report(job);
    schedule_pump();
  }

  // The manager goes: every transfer stops and every .part goes, without a report.
  void close() {
    for (auto& [id, job] : jobs) {
      disconnect_all(*job);
      if (job->file) writer->discard(job->file, nullptr);
    }
    is_closed = true;
    jobs.clear();
    queue.clear();
    throttled.clear();
    running = 0;
    count();
  }
};

DownloadManager::DownloadManager(HttpEngine& engine, Options options)
    : state_(std::make_shared<State>(engine, options)) {}

DownloadManager::~DownloadManager() {
  const std::shared_ptr<State>& state = state_;
  if (state->engine.is_engine_thread()) {
    state->close();
  } else {
    std::promise<void> closed;
    std::future<void> waited = closed.get_future();
    if (state->engine.post([state, &closed] {
          state->close();
          closed.set_value();
        })) {
      waited.wait();
    } else {
      state->close();
    }
  }
  // What the writer has queued (the discards among it) is done before this returns.
  state->writer->stop();
}

DownloadId DownloadManager::start(DownloadRequest request, Listener listener) {
  auto job = std::make_shared<Job>();
  job->id = ++state_->last_id;
  job->request = std::move(request);
  job->listener = std::move(listener);
  job->host = host_of(job->request.address);
  job->progress.name =
      job->request.fallback_name.empty()
          ? std::string()
          : shorten_path_part(safe_path_part(job->request.fallback_name), kMaxFileNameBytes);
  const DownloadId id = job->id;
  state_->on_engine([job](State& self) { self.add(job); });
  return id;
}

void DownloadManager::cancel(DownloadId id) {
  state_->on_engine([id](State& self) {
    if (const auto it = self.jobs.find(id); it != self.jobs.end()) {
      const std::shared_ptr<Job> job = it->second;
      self.cancel(*job);
    }
  });
}

void DownloadManager::cancel_all() {
  state_->on_engine([](State& self) {
    std::vector<std::shared_ptr<Job>> all;
    // Waiting ones first, so that cancelling a running one lets none of them start.
    for (const std::shared_ptr<Job>& job : self.queue) all.push_back(job);
    for (const auto& [id, job] : self.jobs) {
      if (!job->is_queued) all.push_back(job);
    }
    for (const std::shared_ptr<Job>& job : all) self.cancel(*job);
  });
}

void DownloadManager::pause(DownloadId id) {
  state_->on_engine([id](State& self) {
    if (const auto it = self.jobs.find(id); it != self.jobs.end()) {
      const std::shared_ptr<Job> job = it->second;
      self.pause(*job);
    }
  });
}

void DownloadManager::pause_all() {
  state_->on_engine([](State& self) {
    std::vector<std::shared_ptr<Job>> all;
    // Waiting ones first, so that pausing a running one lets none of them start.
    for (const std::shared_ptr<Job>& job : self.queue) all.push_back(job);
    for (const auto& [id, job] : self.jobs) {
      if (!job->is_queued) all.push_back(job);
    }
    for (const std::shared_ptr<Job>& job : all) self.pause(*job);
  });
}

void DownloadManager::resume(DownloadId id) {
  state_->on_engine([id](State& self) {
    if (const auto it = self.jobs.find(id); it != self.jobs.end()) {
      const std::shared_ptr<Job> job = it->second;
      self.resume(*job);
    }
  });
}

void DownloadManager::resume_all() {
  state_->on_engine([](State& self) {
    std::vector<std::shared_ptr<Job>> paused;
    for (const auto& [id, job] : self.jobs) {
      if (job->progress.state == DownloadState::kPaused) paused.push_back(job);
    }
    // In the order they were started.
    std::ranges::sort(paused, {}, [](const std::shared_ptr<Job>& job) { return job->id; });
    for (const std::shared_ptr<Job>& job : paused) self.resume(*job);
  });
}

void DownloadManager::set_speed_limit(std::uint64_t bytes_per_second) {
  state_->on_engine([bytes_per_second](State& self) { self.set_rate(bytes_per_second); });
}

void DownloadManager::set_connections(int per_file) {
  state_->on_engine([per_file](State& self) {
    self.connections_per_file = std::clamp(per_file, 1, kMaxConnections);
    self.schedule_pump();
  });
}

void DownloadManager::set_max_connections(std::size_t most) {
  state_->on_engine([most](State& self) {
    self.max_connections = std::max<std::size_t>(most, 1);
    self.schedule_pump();
  });
}

void DownloadManager::set_max_files(std::size_t most) {
  state_->on_engine([most](State& self) {
    self.max_files = std::max<std::size_t>(most, 1);
    self.schedule_pump();
  });
}

std::size_t DownloadManager::running() const {
  return state_->running_seen.load();
}

std::size_t DownloadManager::waiting() const {
  return state_->waiting_seen.load();
}

DownloadManager::WriterFigures DownloadManager::writer_figures() const {
  return {.pauses = state_->pauses.load(), .peak_queued = state_->writer->peak_queued()};
}

}  // namespace quelmarv
