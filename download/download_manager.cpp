#include "download/download_manager.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <future>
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

// How much of a web page that came instead of a file is read for its title.
constexpr std::size_t kPageReadLimit = std::size_t{64} * 1024;
constexpr std::size_t kTitleBytes = 200;

// One byte range of a download's file and the connection that fetches it: [start, end), `end`
// unknown while the size is. Today a download has one range, the whole file.
struct ByteRange {
  std::uint64_t start = 0;
  std::optional<std::uint64_t> end;
  std::uint64_t at = 0;  // where its next byte goes in the file

  // The connection: its current request and what that request's answer turned out to be.
  int attempt = 0;  // requests made for the download, the current one's number
  RequestHandle handle;
  enum class Answer { kNone, kFile, kPage } answer = Answer::kNone;
  std::uint64_t asked_from = 0;  // the Range's start; 0: the whole file asked for
  // No byte at or past this offset is written: the end of the answer's range, or of the file.
  std::optional<std::uint64_t> limit;
  // What a refused or broken answer asks for next.
  enum class Verdict {
    kNone,
    kRetry,      // other bytes than asked for, a body longer or shorter than its range: ask again
    kStartOver,  // the range cannot go on (416): ask for the whole file
    kChanged,    // another size or validator: the file changed, ask for the whole file again
  } verdict = Verdict::kNone;
  bool is_paused = false;  // by the writer's back-pressure, until the file has room
  long page_status = 0;
  std::string page_status_text;
  std::string retry_after;
  std::string page;  // the first bytes of a page that came in place of the file

  // Bytes received and not yet handed to the writer, and where in the file they go.
  FileWriter::Block block;
  std::uint64_t block_offset = 0;
};

// One download from start() to its end; the engine thread's alone.
struct Job {
  DownloadId id = 0;
  DownloadRequest request;
  DownloadManager::Listener listener;
  DownloadProgress progress;

  bool is_queued = true;
  bool is_cancel_asked = false;
  bool is_finishing = false;  // whole; the writer is giving the file its name
  int retries = 0;            // requests after the first
  std::vector<ByteRange> ranges{ByteRange{}};
  std::optional<DownloadFailure> disk_failure;
  std::optional<DownloadFailure> changed_failure;
  std::optional<HttpResult> last_drop;  // the network failure a resume follows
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
  State(HttpEngine& e, std::size_t most, std::chrono::milliseconds interval,
        FileWriter::Options writer_options)
      : engine(e),
        max_running(std::max<std::size_t>(most, 1)),
        report_interval(interval),
        writer(std::make_unique<FileWriter>(writer_options)) {}

  HttpEngine& engine;
  const std::size_t max_running;
  const std::chrono::milliseconds report_interval;
  const std::unique_ptr<FileWriter> writer;
  std::atomic<DownloadId> last_id{0};
  // The engine thread's figures, for running() and waiting().
  std::atomic<std::size_t> running_seen{0};
  std::atomic<std::size_t> waiting_seen{0};
  std::atomic<std::uint64_t> pauses{0};

  // The engine thread's alone.
  bool is_closed = false;
  std::unordered_map<DownloadId, std::shared_ptr<Job>> jobs;  // those that have not ended
  std::deque<std::shared_ptr<Job>> queue;
  std::size_t running = 0;
  bool is_pump_posted = false;
  bool is_pumping = false;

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

  // The same from the writer's thread, for the job `id`: nothing once the manager has gone or
  // the job has ended.
  std::function<void(std::function<void(State&, Job&)>)> for_job(DownloadId id) {
    return [weak = weak_from_this(), engine = &engine, id](std::function<void(State&, Job&)> task) {
      engine->post([weak, id, task = std::move(task)] {
        const std::shared_ptr<State> self = weak.lock();
        if (!self || self->is_closed) return;
        const auto it = self->jobs.find(id);
        if (it == self->jobs.end()) return;
        const std::shared_ptr<Job> job = it->second;
        task(*self, *job);
      });
    };
  }

  void count() {
    running_seen.store(running);
    waiting_seen.store(queue.size());
  }

  void report(Job& job) {
    job.last_report = Clock::now();
    if (job.listener) job.listener(job.id, job.progress);
  }

  void add(const std::shared_ptr<Job>& job) {
    jobs.emplace(job->id, job);
    queue.push_back(job);
    count();
    pump();
  }

  // Runs waiting downloads while there is room.
  void pump() {
    if (is_pumping || is_closed) return;
    is_pumping = true;
    while (running < max_running && !queue.empty()) {
      std::shared_ptr<Job> job = std::move(queue.front());
      queue.pop_front();
      job->is_queued = false;
      ++running;
      count();
      job->progress.state = DownloadState::kRunning;
      report(*job);
      if (job->is_cancel_asked) {  // by the listener, just now
        end(*job, DownloadState::kCancelled, std::nullopt);
        continue;
      }
      ask(job, job->ranges.front());
    }
    is_pumping = false;
  }

  // Pumps on the engine thread after what is queued there, so that a download ending in a
  // listener's call does not start the next one inside it.
  void schedule_pump() {
    if (is_pump_posted || running >= max_running || queue.empty()) return;
    is_pump_posted = true;
    on_engine([](State& self) {
      self.is_pump_posted = false;
      self.pump();
    });
  }

  // Sends the range's next request: from where it ends when it holds bytes.
  void ask(const std::shared_ptr<Job>& job, ByteRange& range) {
    HttpRequest request;
    request.url = job->request.address;
    request.user_agent = kDefaultUserAgent;
    request.header_lines = {"Accept: */*", "Accept-Language: zh-cn"};
    if (!job->request.referer.empty()) {
      request.header_lines.push_back("Referer: " + escape_url_bytes(job->request.referer));
    }
    // A file whose size is unknown, or that must start over, is asked for whole: a range of a
    // file of unknown length cannot be checked to be of the same file.
    const bool starts_over = range.verdict == ByteRange::Verdict::kStartOver ||
                             range.verdict == ByteRange::Verdict::kChanged || !job->progress.total;
    range.asked_from = starts_over ? range.start : range.at;
    if (range.asked_from > 0) {
      request.header_lines.push_back("Range: bytes=" + std::to_string(range.asked_from) + "-");
      if (!job->validator.empty()) request.header_lines.push_back("If-Range: " + job->validator);
      ++job->progress.resumes;
    }
    request.timeout = std::chrono::milliseconds(0);  // no deadline: stalls end it
    request.cookies = job->request.cookies;
    request.ca_file = job->request.ca_file;
    request.proxy = job->request.proxy;
    const int attempt = range.attempt = next_attempt(*job);
    range.answer = ByteRange::Answer::kNone;
    range.verdict = ByteRange::Verdict::kNone;
    range.limit.reset();
    range.is_paused = false;
    range.page.clear();
    request.sink = std::make_shared<Receiver>(shared_from_this(), job, attempt);
    const RequestHandle handle = engine.submit(
        std::move(request), [self = shared_from_this(), job, attempt](HttpResult result) {
          self->answered(*job, attempt, std::move(result));
        });
    if (range.attempt == attempt) range.handle = handle;
  }

  static int next_attempt(const Job& job) {
    int most = 0;
    for (const ByteRange& range : job.ranges) most = std::max(most, range.attempt);
    return most + 1;
  }

  static ByteRange* range_of(Job& job, int attempt) {
    for (ByteRange& range : job.ranges) {
      if (range.attempt == attempt) return &range;
    }
    return nullptr;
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
      if (state_->is_closed || job_->is_cancel_asked || job_->progress.has_ended()) return nullptr;
      return range_of(*job_, attempt_);
    }
    std::shared_ptr<State> state_;
    std::shared_ptr<Job> job_;
    int attempt_;
  };

  // The answer to a range's request is no file: nothing of it is written, and the download fails
  // with the status (and Retry-After) and, once the body is in, the page's title.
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
    const bool is_resume = range.asked_from > 0;
    if (is_resume && head.status == 416) return refuse(range, ByteRange::Verdict::kStartOver);
    // Only 200 and 206 bring a file: 204, 304 and any other final status are failures.
    if (head.status != 200 && head.status != 206) return take_page(range, head, true);
    if (is_web_page(head.headers)) return take_page(range, head, false);
    const std::string* length = header_value(head.headers, "Content-Length");
    const std::optional<std::uint64_t> length_value =
        length != nullptr ? decimal_count(*length) : std::nullopt;
    const std::string* range_field = header_value(head.headers, "Content-Range");
    const std::optional<ContentRange> content_range =
        range_field != nullptr ? parse_content_range(*range_field) : std::nullopt;
    if (!is_resume && head.status == 206 &&
        (!content_range || content_range->first != 0 || !content_range->total)) {
      // Part of a file that was asked for whole: nothing to save it as.
      return take_page(range, head, true);
    }
    if (is_resume && head.status == 206) {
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
      range.at = range.asked_from;
      range.limit = given.last + 1;
      return true;
    }
    // The whole file: a first answer, a resume that starts over, or a server that sends the
    // whole file again (200) to a Range.
    const std::optional<std::uint64_t> total =
        head.status == 206 ? content_range->total : length_value;
    if (is_resume && (total != job.progress.total || !is_same_version(job, head.headers))) {
      if (!note_change(job)) return false;
    }
    job.progress.total = total;
    job.validator = if_range_validator(head.headers);
    range.start = 0;
    range.end = total;
    range.limit = total;
    range.at = 0;
    range.answer = ByteRange::Answer::kFile;
    if (!job.file) {
      open_file(job, head);  // the name and the size are reported once it is open
      return true;
    }
    if (job.progress.received > 0 || job.retries > 0) {
      writer->truncate(job.file);
      job.progress.received = 0;
      job.meter.restart();
    }
    report(job);  // the size is known now
    return true;
  }

  // Whether an answer to a range is of the version the download holds: the same validator,
  // where the answer sends the field the download's validator came from.
  static bool is_same_version(const Job& job, const std::vector<HeaderField>& fields) {
    if (job.validator.empty()) return true;
    const bool is_tag = job.validator.front() == '"';
    const std::string* sent = header_value(fields, is_tag ? "ETag" : "Last-Modified");
    return sent == nullptr || *sent == job.validator;
  }

  // The file changed on the server: it starts over once; a second change fails the download.
  // False when it fails.
  bool note_change(Job& job) {
    if (++job.changes <= kMaxChanges) return true;
    job.changed_failure = job.failure(DownloadErrorKind::kChanged,
                                      "the file changed on the server while it downloaded");
    return false;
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
  }

  // The disk failed the download: its transfers stop, and their answers end it.
  void fail_on_disk(Job& job, const std::string& why) {
    if (job.disk_failure || job.is_finishing) return;
    job.disk_failure = job.failure(DownloadErrorKind::kDisk, why);
    for (const ByteRange& range : job.ranges) engine.cancel(range.handle.id());
  }

  SinkAnswer take_data(Job& job, ByteRange& range, const char* data, std::size_t size) {
    if (range.answer == ByteRange::Answer::kPage) {
      range.page.append(data, std::min(size, kPageReadLimit - range.page.size()));
      return range.page.size() < kPageReadLimit ? SinkAnswer::kTaken : SinkAnswer::kStop;
    }
    if (range.answer != ByteRange::Answer::kFile || !job.file || job.disk_failure) {
      return SinkAnswer::kStop;
    }
    if (!writer->has_room(*job.file)) {
      range.is_paused = true;
      pauses.fetch_add(1);
      return SinkAnswer::kPause;
    }
    // A body longer than its range: what lies past the range's end is not of it.
    bool is_too_long = false;
    if (range.limit && size > *range.limit - std::min(*range.limit, range.at)) {
      size = static_cast<std::size_t>(*range.limit - std::min(*range.limit, range.at));
      is_too_long = true;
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
    if (is_too_long) {
      range.verdict = ByteRange::Verdict::kRetry;
      return SinkAnswer::kStop;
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

  void answered(Job& job, int attempt, HttpResult result) {
    if (is_closed || job.progress.has_ended()) return;
    ByteRange* range = range_of(job, attempt);
    if (range == nullptr) return;
    if (range->answer == ByteRange::Answer::kFile) hand_block(job, *range);
    if (job.is_cancel_asked) {
      end(job, DownloadState::kCancelled, std::nullopt);
      return;
    }
    if (job.disk_failure) {
      end(job, DownloadState::kFailed, job.disk_failure);
      return;
    }
    if (range->answer == ByteRange::Answer::kPage) {
      end(job, DownloadState::kFailed, page_failure(job, *range));
      return;
    }
    if (job.changed_failure) {
      end(job, DownloadState::kFailed, job.changed_failure);
      return;
    }
    if (range->verdict == ByteRange::Verdict::kChanged && !note_change(job)) {
      end(job, DownloadState::kFailed, job.changed_failure);
      return;
    }
    if (range->verdict != ByteRange::Verdict::kNone) {
      // A range cut at its end by a body that ran on may be all the file needed.
      if (range->verdict == ByteRange::Verdict::kRetry && job.progress.total &&
          job.progress.received >= *job.progress.total) {
        finish(job);
        return;
      }
      retry(job, *range);
      return;
    }
    if (result.ok() && range->answer == ByteRange::Answer::kFile) {
      // A body cut short that still ended well (a range that stopped early) goes on as a drop.
      if (job.progress.total && job.progress.received < *job.progress.total) {
        retry(job, *range);
        return;
      }
      finish(job);
      return;
    }
    if (result.error == ErrorKind::kCancelled) {  // the engine's own cancel or its shutdown
      end(job, DownloadState::kCancelled, std::nullopt);
      return;
    }
    // A drop once the file's answer began can be made good; a failure before it cannot.
    if (job.file && is_drop(result)) {
      job.last_drop = std::move(result);
      retry(job, *range);
      return;
    }
    end(job, DownloadState::kFailed, network_failure(job, result));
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

  // Asks again after a drop or an answer that did not fit: from where the range ends, or from
  // the start (the range's verdict), at most kMaxResumes times.
  void retry(Job& job, ByteRange& range) {
    if (job.retries >= 3) {
      DownloadFailure failure;
      if (job.last_drop) {
        failure = network_failure(job, *job.last_drop);
        failure.message += " (after " + std::to_string(job.retries) + " resumes)";
      } else {
        failure = job.failure(DownloadErrorKind::kNetwork,
                              "the server did not give the rest of the file", 0, ErrorKind::kOther);
      }
      end(job, DownloadState::kFailed, std::move(failure));
      return;
    }
    ++job.retries;
    job.measure(Clock::now());
    report(job);
    if (const auto it = jobs.find(job.id); it != jobs.end() && !job.is_cancel_asked) {
      ask(it->second, range);
    } else if (!job.progress.has_ended()) {
      end(job, DownloadState::kCancelled, std::nullopt);
    }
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

  // Ends a download: what is left of its .part goes (unless it is done) before the listener
  // hears the end, and a waiting download may run.
  void end(Job& job, DownloadState state, std::optional<DownloadFailure> failure) {
    const auto it = jobs.find(job.id);
    if (it == jobs.end()) return;
    const std::shared_ptr<Job> kept = std::move(it->second);
    jobs.erase(it);
    if (!job.is_queued) --running;
    count();
    job.progress.state = state;
    job.progress.failure = std::move(failure);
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
    if (job.is_queued) {
      std::erase_if(queue,
                    [&](const std::shared_ptr<Job>& queued) { return queued.get() == &job; });
      end(job, DownloadState::kCancelled, std::nullopt);
      return;
    }
    // The answers end as kCancelled and report it, once the .part is gone.
    job.is_cancel_asked = true;
    for (const ByteRange& range : job.ranges) engine.cancel(range.handle.id());
  }

  // The manager goes: every transfer stops and every .part goes, without a report.
  void close() {
    is_closed = true;
    for (auto& [id, job] : jobs) {
      if (!job->is_queued) {
        for (const ByteRange& range : job->ranges) engine.cancel(range.handle.id());
      }
      if (job->file) writer->discard(job->file, nullptr);
    }
    jobs.clear();
    queue.clear();
    running = 0;
    count();
  }
};

DownloadManager::DownloadManager(HttpEngine& engine, Options options)
    : state_(std::make_shared<State>(engine, options.max_files, options.report_interval,
                                     options.writer)) {}

void DownloadManager::pause(DownloadId /*id*/) {}
void DownloadManager::pause_all() {}
void DownloadManager::resume(DownloadId /*id*/) {}
void DownloadManager::resume_all() {}
void DownloadManager::set_speed_limit(std::uint64_t /*bytes_per_second*/) {}
void DownloadManager::set_connections(int /*per_file*/) {}
void DownloadManager::set_max_connections(std::size_t /*most*/) {}
void DownloadManager::set_max_files(std::size_t /*most*/) {}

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
