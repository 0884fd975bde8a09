#include "site/file_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/url_parts.h"
#include "net/web_access.h"
#include "site/download_folder.h"
#include "site/site_texts.h"
#include "text/encoding.h"
#include "text/html_text.h"
#include "text/path_part.h"
#include "text/text_slicing.h"

namespace quelmarv {
namespace {

using Clock = std::chrono::steady_clock;

// A saved name leaves room for its ".part" within the 255 bytes a file system takes.
constexpr std::size_t kMaxNameBytes = 250;
constexpr std::string_view kPartSuffix = ".part";
// How much of a web page that came instead of a file is read for its title.
constexpr std::size_t kPageReadLimit = 64 * 1024;
constexpr std::size_t kTitleBytes = 200;
// Other names tried for one file before giving up ("NAME (1).ext" ...).
constexpr int kMaxOtherNames = 9999;
// The speed is measured over the last few seconds: a sample every half second, eight kept.
constexpr auto kSampleEvery = std::chrono::milliseconds(500);
constexpr std::size_t kSamples = 8;

std::string_view trim_blanks(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

bool is_valid_utf8(std::string_view bytes) {
  return bytes.find('\0') == std::string_view::npos && utf8_text(bytes) == bytes;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" escapes made bytes; any other "%" stays as written.
std::string percent_decoded_bytes(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text += c;
    } else {
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

// Bytes that should be UTF-8 text: as they are when they are, else read as GBK (what older
// servers of the site's kind send).
std::string as_text(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return gbk_to_utf8(bytes);
}

// One parameter of a header value such as Content-Disposition: its name in lower case and its
// value, a quoted string unquoted.
struct HeaderParameter {
  std::string name;
  std::string value;
};

// The value's first word (the disposition type) and its parameters, split at ";" outside
// quoted strings.
std::pair<std::string, std::vector<HeaderParameter>> header_parameters(std::string_view value) {
  std::string type;
  std::vector<HeaderParameter> parameters;
  bool is_first = true;
  std::size_t at = 0;
  while (at <= value.size()) {
    // One piece: up to the next ";" that is not inside quotes.
    std::string name;
    std::string piece_value;
    bool has_equals = false;
    bool in_quotes = false;
    bool was_quoted = false;
    std::string raw;
    for (; at < value.size(); ++at) {
      const char c = value[at];
      if (in_quotes) {
        if (c == '\\' && at + 1 < value.size()) {
          raw += value[++at];
        } else if (c == '"') {
          in_quotes = false;
        } else {
          raw += c;
        }
        continue;
      }
      if (c == ';') break;
      if (c == '=' && !has_equals) {
        has_equals = true;
        name = std::string(trim_blanks(raw));
        raw.clear();
        continue;
      }
      if (c == '"' && has_equals && trim_blanks(raw).empty()) {
        raw.clear();
        in_quotes = true;
        was_quoted = true;
        continue;
      }
      raw += c;
    }
    ++at;  // past the ";"
    piece_value = was_quoted ? raw : std::string(trim_blanks(raw));
    if (is_first && !has_equals) {
      type = std::string(trim_blanks(raw));
    } else if (has_equals && !name.empty()) {
      std::transform(name.begin(), name.end(), name.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      });
      parameters.push_back({.name = std::move(name), .value = std::move(piece_value)});
    }
    is_first = false;
  }
  return {type, parameters};
}

// An RFC 5987 value ("UTF-8'zh'%E4%B8%AD.txt") as UTF-8 text; nullopt for a charset other than
// UTF-8 and ISO-8859-1, or a value that is not of that form.
std::optional<std::string> extended_value(std::string_view value) {
  const std::size_t first = value.find('\'');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = value.find('\'', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view charset = trim_blanks(value.substr(0, first));
  const std::string bytes = percent_decoded_bytes(value.substr(second + 1));
  if (equal_any_case(charset, "UTF-8")) return utf8_text(bytes);
  // Up to a "%00", as utf8_text reads UTF-8.
  if (equal_any_case(charset, "ISO-8859-1"))
    return latin1_to_utf8(bytes.substr(0, bytes.find('\0')));
  return std::nullopt;
}

// A plain `filename`: some servers put percent escapes of UTF-8 there, as older browsers read
// them; others send raw GBK.
std::string plain_file_name(std::string_view value) {
  if (value.find('%') != std::string_view::npos) {
    const std::string decoded = percent_decoded_bytes(value);
    const bool has_non_ascii = std::any_of(decoded.begin(), decoded.end(), [](char c) {
      return static_cast<unsigned char>(c) >= 0x80;
    });
    if (has_non_ascii && is_valid_utf8(decoded)) return decoded;
  }
  return as_text(value);
}

// The last segment of an address's path, without query or fragment, percent-decoded.
std::string last_path_segment(std::string_view address) {
  address = trim_blanks(address);
  address = address.substr(0, address.find('#'));
  address = address.substr(0, address.find('?'));
  if (const std::size_t scheme = address.find("://"); scheme != std::string_view::npos) {
    const std::size_t path = address.find('/', scheme + 3);
    if (path == std::string_view::npos) return {};
    address.remove_prefix(path);
  }
  const std::size_t slash = address.rfind('/');
  if (slash != std::string_view::npos) address.remove_prefix(slash + 1);
  return percent_decode_utf8(address);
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
  return one_line(html_text(as_text(rest)), kTitleBytes);
}

const std::string* field(const std::vector<HeaderField>& fields, std::string_view name) {
  for (const HeaderField& f : fields) {
    if (equal_any_case(f.name, name)) return &f.value;
  }
  return nullptr;
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  text = trim_blanks(text);
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// "Content-Range: bytes FIRST-LAST/TOTAL" ("*" for an unknown total).
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> total;
};

std::optional<ContentRange> content_range(std::string_view value) {
  value = trim_blanks(value);
  if (!starts_with_any_case(value, "bytes ")) return std::nullopt;
  value.remove_prefix(6);
  const std::size_t dash = value.find('-');
  const std::size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  const std::optional<std::uint64_t> first = decimal(value.substr(0, dash));
  const std::optional<std::uint64_t> last = decimal(value.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  ContentRange range{.first = *first, .last = *last, .total = std::nullopt};
  const std::string_view total = trim_blanks(value.substr(slash + 1));
  if (total != "*") {
    range.total = decimal(total);
    if (!range.total || *range.total <= *last) return std::nullopt;
  }
  return range;
}

// Whether an answer is a web page: HTML, and not sent as an attachment.
bool is_web_page(const std::vector<HeaderField>& fields) {
  const std::string* type = field(fields, "Content-Type");
  if (type == nullptr) return false;
  const std::string_view media = trim_blanks(std::string_view(*type).substr(0, type->find(';')));
  if (!equal_any_case(media, "text/html") && !equal_any_case(media, "application/xhtml+xml")) {
    return false;
  }
  const std::string* disposition = field(fields, "Content-Disposition");
  return disposition == nullptr ||
         !equal_any_case(header_parameters(*disposition).first, "attachment");
}

std::string system_reason(int error) {
  return std::generic_category().message(error);
}

std::string joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) {
    if (part.empty()) continue;
    if (!text.empty()) text += ' ';
    text += part;
  }
  return text;
}

// "NAME" split at the extension as shorten_path_part keeps it: "a.tar.gz" gives "a.tar", ".gz".
std::pair<std::string, std::string> stem_and_extension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.size() - dot < 2 || name.size() - dot > 16) {
    return {name, {}};
  }
  return {name.substr(0, dot), name.substr(dot)};
}

// "STEM (N).EXT" within the name limit: the stem loses its end first.
std::string numbered_name(const std::string& name, int number) {
  const auto [stem, extension] = stem_and_extension(name);
  const std::string mark = " (" + std::to_string(number) + ")";
  std::string cut_stem = stem;
  const std::size_t room = kMaxNameBytes - std::min(kMaxNameBytes, mark.size() + extension.size());
  if (cut_stem.size() > room) cut_stem = shorten_path_part(cut_stem, room);
  return cut_stem + mark + extension;
}

bool path_exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

std::string path_in(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.ends_with('/')) return folder + name;
  return folder + "/" + name;
}

// Writes all of `data`; the system's error number when a write fails.
int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

}  // namespace

std::optional<int> DownloadProgress::percent() const {
  if (!total) return std::nullopt;
  if (*total == 0) return 100;
  return static_cast<int>(std::min<std::uint64_t>(received, *total) * 100 / *total);
}

std::optional<std::string> content_disposition_name(std::string_view value) {
  const auto [type, parameters] = header_parameters(value);
  for (const HeaderParameter& p : parameters) {
    if (p.name != "filename*") continue;
    std::optional<std::string> name = extended_value(p.value);
    if (name && !trim_blanks(*name).empty()) return name;
  }
  for (const HeaderParameter& p : parameters) {
    if (p.name != "filename") continue;
    std::string name = plain_file_name(p.value);
    if (!trim_blanks(name).empty()) return name;
  }
  return std::nullopt;
}

std::string download_file_name(std::string_view content_disposition, std::string_view fallback_name,
                               std::string_view address) {
  std::string name;
  if (std::optional<std::string> given = content_disposition_name(content_disposition)) {
    name = std::move(*given);
  }
  if (trim_blanks(name).empty()) name = utf8_text(fallback_name);
  if (trim_blanks(name).empty()) name = last_path_segment(address);
  if (trim_blanks(name).empty()) return "download";
  return shorten_path_part(safe_path_part(trim_blanks(name)), kMaxNameBytes);
}

std::string free_file_name(const std::string& folder, const std::string& name) {
  const auto is_free = [&](const std::string& candidate) {
    const std::string path = path_in(folder, candidate);
    return !path_exists(path) && !path_exists(path + std::string(kPartSuffix));
  };
  if (is_free(name)) return name;
  for (int number = 1; number <= kMaxOtherNames; ++number) {
    std::string candidate = numbered_name(name, number);
    if (is_free(candidate)) return candidate;
  }
  return numbered_name(name, kMaxOtherNames + 1);
}

std::string clock_text(std::chrono::seconds time) {
  const auto total = std::max<std::int64_t>(time.count(), 0);
  const auto two_digits = [](std::int64_t value) {
    return (value < 10 ? "0" : "") + std::to_string(value);
  };
  std::string text = total >= 3600
                         ? std::to_string(total / 3600) + ":" + two_digits(total / 60 % 60)
                         : std::to_string(total / 60);
  return text + ":" + two_digits(total % 60);
}

std::string time_left_text(const std::optional<std::chrono::seconds>& time_left,
                           double bytes_per_second) {
  if (!time_left || !(bytes_per_second > 0)) return {};
  return std::string(kTextOwnDownloadTimeLeft) + " " + clock_text(*time_left);
}

std::string speed_text(double bytes_per_second) {
  if (!(bytes_per_second > 0)) bytes_per_second = 0;
  if (bytes_per_second < 1024) {
    return std::to_string(static_cast<long long>(bytes_per_second)) + " B/s";
  }
  static constexpr std::array<const char*, 4> kUnits = {"KB", "MB", "GB", "TB"};
  double value = bytes_per_second / 1024;
  std::size_t unit = 0;
  // Shown with one decimal: a value that would round up to 1024.0 takes the next unit.
  while (value >= 1023.95 && unit + 1 < kUnits.size()) {
    value /= 1024;
    ++unit;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %s/s", value, kUnits[unit]);
  return text;
}

std::string download_status_text(const DownloadProgress& progress) {
  switch (progress.state) {
    case DownloadState::kWaiting:
      return joined({kTextOwnDownloadWaiting, progress.name});
    case DownloadState::kRunning: {
      const std::optional<int> percent = progress.percent();
      const std::string percent_text = percent ? std::to_string(*percent) + "%" : std::string();
      return joined({kTextOwnDownloadRunning, progress.name, percent_text,
                     speed_text(progress.bytes_per_second),
                     time_left_text(progress.time_left, progress.bytes_per_second)});
    }
    case DownloadState::kDone:
      return std::string(kTextDownloadDone) + progress.path;
    case DownloadState::kFailed:
      return std::string(kTextOwnDownloadFailed) +
             (progress.failure ? progress.failure->message : std::string());
    case DownloadState::kCancelled:
      return joined({kTextOwnDownloadCancelled, progress.name});
  }
  return {};
}

// ---- The manager ----

namespace {

// One download from start() to its end. Every field is guarded by the manager's mutex.
struct Job {
  DownloadId id = 0;
  DownloadRequest request;
  DownloadManager::Listener listener;
  DownloadProgress progress;

  bool is_queued = true;
  bool is_cancel_asked = false;
  RequestHandle handle;
  int attempt = 0;  // requests made, the current one's number
  int retries = 0;  // requests after the first

  // What the current request's answer turned out to be.
  enum class Answer { kNone, kFile, kPage };
  Answer answer = Answer::kNone;
  std::uint64_t asked_from = 0;  // the Range's start; 0: the whole file asked for
  bool must_start_over = false;  // a resume was answered with other bytes than asked for
  long page_status = 0;
  std::string page_status_text;
  std::string page;  // the first bytes of a page that came in place of the file
  std::optional<DownloadFailure> disk_failure;
  std::optional<HttpResult> last_drop;  // the network failure a resume follows

  // The file on disk.
  std::string name;  // as chosen when the .part was made
  std::string part_path;
  int fd = -1;

  // Reporting.
  Clock::time_point last_report;
  std::array<std::pair<Clock::time_point, std::uint64_t>, kSamples> samples{};
  std::size_t sample_count = 0;
  std::size_t next_sample = 0;

  DownloadFailure failure(DownloadErrorKind kind, std::string message, long status = 0,
                          ErrorKind net_error = ErrorKind::kNone) const {
    return {.kind = kind,
            .net_error = net_error,
            .http_status = status,
            .url = request.address,
            .message = std::move(message)};
  }

  // Closes and removes the .part, when there is one.
  void drop_part() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (!part_path.empty()) ::unlink(part_path.c_str());
    part_path.clear();
  }

  void restart_speed() {
    sample_count = 0;
    next_sample = 0;
  }

  void note_speed(Clock::time_point now) {
    const std::size_t newest = (next_sample + kSamples - 1) % kSamples;
    if (sample_count > 0 && now - samples[newest].first < kSampleEvery) return;
    samples[next_sample] = {now, progress.received};
    next_sample = (next_sample + 1) % kSamples;
    sample_count = std::min(sample_count + 1, kSamples);
  }

  void measure(Clock::time_point now) {
    note_speed(now);
    // The oldest sample of the last few seconds: while nothing comes, samples come only with the
    // engine's ticks, and older ones would keep a speed that is gone.
    const std::size_t first = sample_count < kSamples ? 0 : next_sample;
    std::size_t oldest = first;
    for (std::size_t i = 0; i + 1 < sample_count; ++i) {
      oldest = (first + i) % kSamples;
      if (now - samples[oldest].first <= kSampleEvery * kSamples) break;
    }
    const auto& [then, bytes] = samples[oldest];
    const double seconds = std::chrono::duration<double>(now - then).count();
    if (sample_count == 0 || seconds < 0.2) return;  // too soon to tell
    progress.bytes_per_second = static_cast<double>(progress.received - bytes) / seconds;
    progress.time_left.reset();
    if (progress.total && progress.bytes_per_second > 0 && *progress.total >= progress.received) {
      progress.time_left = std::chrono::seconds(static_cast<std::int64_t>(std::ceil(
          static_cast<double>(*progress.total - progress.received) / progress.bytes_per_second)));
    }
  }
};

}  // namespace

struct DownloadManager::State : std::enable_shared_from_this<DownloadManager::State> {
  State(HttpEngine& e, std::size_t most, std::chrono::milliseconds interval)
      : engine(e), max_running(std::max<std::size_t>(most, 1)), report_interval(interval) {}

  HttpEngine& engine;
  const std::size_t max_running;
  const std::chrono::milliseconds report_interval;

  // Held around every change, every disk access and every listener call. Recursive, so that a
  // listener may start or cancel a download, and so that a request the engine refuses at once
  // (its answer comes on the submitting thread) ends its download within the same call.
  std::recursive_mutex mutex;
  bool is_closed = false;
  DownloadId last_id = 0;
  std::unordered_map<DownloadId, std::shared_ptr<Job>> jobs;  // those that have not ended
  std::deque<std::shared_ptr<Job>> queue;
  std::size_t running = 0;
  bool is_pump_posted = false;
  bool is_pumping = false;

  void report(Job& job) {
    job.last_report = Clock::now();
    if (job.listener) job.listener(job.id, job.progress);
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
      job->progress.state = DownloadState::kRunning;
      report(*job);
      if (job->is_cancel_asked) {  // by the listener, just now
        end(*job, DownloadState::kCancelled, std::nullopt);
        continue;
      }
      ask(job);
    }
    is_pumping = false;
  }

  // Posts a pump to the engine thread, so that downloads begin (and are told so) there; on an
  // engine that has stopped, pumps here, where each request then fails at once.
  void schedule_pump() {
    if (is_pump_posted || running >= max_running) return;
    is_pump_posted = true;
    const bool posted = engine.post([weak = weak_from_this()] {
      if (const std::shared_ptr<State> self = weak.lock()) {
        const std::scoped_lock lock(self->mutex);
        self->is_pump_posted = false;
        self->pump();
      }
    });
    if (!posted) {
      is_pump_posted = false;
      pump();
    }
  }

  // Sends the download's next request: from where the .part ends when it holds bytes.
  void ask(const std::shared_ptr<Job>& job) {
    HttpRequest request;
    request.url = job->request.address;
    request.user_agent = kDefaultUserAgent;
    request.header_lines = {"Accept: */*", "Accept-Language: zh-cn"};
    if (!job->request.referer.empty()) {
      request.header_lines.push_back("Referer: " + escape_url_bytes(job->request.referer));
    }
    job->asked_from = job->must_start_over ? 0 : job->progress.received;
    if (job->asked_from > 0) {
      request.header_lines.push_back("Range: bytes=" + std::to_string(job->asked_from) + "-");
      ++job->progress.resumes;
    }
    request.timeout = std::chrono::milliseconds(0);  // no deadline: stalls end it
    request.cookies = job->request.cookies;
    request.ca_file = job->request.ca_file;
    request.proxy = job->request.proxy;
    const int attempt = ++job->attempt;
    job->answer = Job::Answer::kNone;
    job->must_start_over = false;
    job->page.clear();
    request.sink = std::make_shared<Receiver>(shared_from_this(), job, attempt);
    const RequestHandle handle = engine.submit(
        std::move(request), [self = shared_from_this(), job, attempt](HttpResult result) {
          self->answered(*job, attempt, std::move(result));
        });
    if (job->attempt == attempt) job->handle = handle;
  }

  // Takes one request's answer for its download, on the engine thread.
  class Receiver final : public BodySink {
   public:
    Receiver(std::shared_ptr<State> state, std::shared_ptr<Job> job, int attempt)
        : state_(std::move(state)), job_(std::move(job)), attempt_(attempt) {}

    bool on_head(const ResponseHead& head) override {
      const std::scoped_lock lock(state_->mutex);
      return is_current() && state_->take_head(*job_, head);
    }
    bool on_data(const char* data, std::size_t size) override {
      const std::scoped_lock lock(state_->mutex);
      return is_current() && state_->take_data(*job_, data, size);
    }

    bool on_tick() override {
      const std::scoped_lock lock(state_->mutex);
      return is_current() && state_->take_tick(*job_);
    }

   private:
    bool is_current() const {
      return !state_->is_closed && !job_->is_cancel_asked && job_->attempt == attempt_ &&
             !job_->progress.has_ended();
    }
    std::shared_ptr<State> state_;
    std::shared_ptr<Job> job_;
    int attempt_;
  };

  bool take_head(Job& job, const ResponseHead& head) {
    const bool is_resume = job.asked_from > 0;
    if (head.status < 200 || head.status > 299) {
      if (is_resume && head.status == 416) {
        job.must_start_over = true;
        return false;
      }
      job.answer = Job::Answer::kPage;
      job.page_status = head.status;
      job.page_status_text = http_status_text(head.status, head.raw_headers);
      return true;
    }
    if (is_web_page(head.headers)) {
      job.answer = Job::Answer::kPage;
      job.page_status = head.status;
      job.page_status_text.clear();
      return true;
    }
    const std::string* length = field(head.headers, "Content-Length");
    const std::optional<std::uint64_t> length_value =
        length != nullptr ? decimal(*length) : std::nullopt;
    const std::string* range_field = field(head.headers, "Content-Range");
    const std::optional<ContentRange> range =
        range_field != nullptr ? content_range(*range_field) : std::nullopt;
    if (!is_resume && head.status == 206 && (!range || range->first != 0)) {
      // Part of a file that was asked for whole: nothing to save it as.
      job.answer = Job::Answer::kPage;
      job.page_status = head.status;
      job.page_status_text = http_status_text(head.status, head.raw_headers);
      return true;
    }
    if (is_resume && head.status == 206) {
      const bool fits = range && range->first == job.asked_from &&
                        (!job.progress.total || range->total == job.progress.total);
      if (!fits) {
        job.must_start_over = true;
        return false;
      }
      if (range->total) job.progress.total = range->total;
      job.answer = Job::Answer::kFile;
      return true;
    }
    // The whole file: a first answer, or an answer to a resume that starts over.
    job.progress.total = head.status == 206 ? range->total : length_value;
    if (job.fd < 0) {
      if (!make_part(job, head)) return false;
    } else if (job.progress.received > 0 || job.attempt > 1) {
      if (::ftruncate(job.fd, 0) != 0 || ::lseek(job.fd, 0, SEEK_SET) != 0) {
        job.disk_failure = job.failure(DownloadErrorKind::kDisk, "cannot write " + job.part_path +
                                                                     ": " + system_reason(errno));
        return false;
      }
      job.progress.received = 0;
      job.restart_speed();
    }
    job.answer = Job::Answer::kFile;
    report(job);  // the name and the size are known now
    return true;
  }

  // Chooses the name and makes the folder and the .part; false with the failure noted.
  bool make_part(Job& job, const ResponseHead& head) {
    const std::string& folder = job.request.folder;
    if (folder.empty()) {
      job.disk_failure = job.failure(DownloadErrorKind::kDisk, "no folder to save in");
      return false;
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
      job.disk_failure = job.failure(DownloadErrorKind::kDisk,
                                     "cannot make the folder " + folder + ": " + error.message());
      return false;
    }
    const std::string* disposition = field(head.headers, "Content-Disposition");
    const std::string wanted =
        download_file_name(disposition ? std::string_view(*disposition) : std::string_view(),
                           job.request.fallback_name, head.final_url);
    // Another program may take the name between the look and the open: O_EXCL never opens a
    // file that is there, and the next free name is tried.
    for (int tries = 0; tries <= kMaxOtherNames; ++tries) {
      const std::string name = free_file_name(folder, wanted);
      const std::string part = path_in(folder, name) + std::string(kPartSuffix);
      const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        job.fd = fd;
        job.name = name;
        job.part_path = part;
        job.progress.name = name;
        job.progress.path = part;
        return true;
      }
      if (errno != EEXIST) {
        job.disk_failure = job.failure(DownloadErrorKind::kDisk,
                                       "cannot create " + part + ": " + system_reason(errno));
        return false;
      }
    }
    job.disk_failure = job.failure(DownloadErrorKind::kDisk, "no free name for " + wanted);
    return false;
  }

  bool take_data(Job& job, const char* data, std::size_t size) {
    if (job.answer == Job::Answer::kPage) {
      job.page.append(data, std::min(size, kPageReadLimit - job.page.size()));
      return job.page.size() < kPageReadLimit;  // enough for its title
    }
    if (job.answer != Job::Answer::kFile || job.fd < 0) return false;
    if (const int error = write_all(job.fd, data, size); error != 0) {
      job.disk_failure = job.failure(DownloadErrorKind::kDisk,
                                     "cannot write " + job.part_path + ": " + system_reason(error));
      return false;
    }
    job.progress.received += size;
    report_on_pace(job);
    return true;
  }

  // While nothing comes, the reports go on at their pace: the speed falls as the samples of the
  // last few seconds age, and the time left goes with it.
  bool take_tick(Job& job) {
    if (job.answer == Job::Answer::kFile) report_on_pace(job);
    return true;
  }

  // Reports a running file's bytes and speed once `report_interval` has passed since the last
  // report; in between, only notes a speed sample.
  void report_on_pace(Job& job) {
    const Clock::time_point now = Clock::now();
    if (now - job.last_report >= report_interval) {
      job.measure(now);
      report(job);
    } else {
      job.note_speed(now);
    }
  }

  // Whether a failed request is a drop that a new request may make good.
  static bool is_drop(const HttpResult& result) {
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

  void answered(Job& job, int attempt, HttpResult result) {
    const std::scoped_lock lock(mutex);
    if (is_closed || job.attempt != attempt || job.progress.has_ended()) return;
    if (job.is_cancel_asked) {
      end(job, DownloadState::kCancelled, std::nullopt);
      return;
    }
    if (job.disk_failure) {
      end(job, DownloadState::kFailed, job.disk_failure);
      return;
    }
    if (job.answer == Job::Answer::kPage) {
      end(job, DownloadState::kFailed, page_failure(job));
      return;
    }
    if (job.must_start_over) {
      retry(job);
      return;
    }
    if (result.ok() && job.answer == Job::Answer::kFile) {
      // A body cut short that still ended well (a range that stopped early) goes on as a drop.
      if (job.progress.total && job.progress.received < *job.progress.total) {
        retry(job);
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
    if (job.fd >= 0 && is_drop(result)) {
      job.last_drop = std::move(result);
      retry(job);
      return;
    }
    end(job, DownloadState::kFailed, network_failure(job, result));
  }

  DownloadFailure network_failure(const Job& job, const HttpResult& result) const {
    std::string message = result.message;
    if (message.empty()) message = result.ok() ? "no answer" : error_kind_name(result.error);
    return job.failure(DownloadErrorKind::kNetwork, std::move(message), result.status,
                       result.ok() ? ErrorKind::kOther : result.error);
  }

  static DownloadFailure page_failure(const Job& job) {
    const std::string title = page_title(job.page);
    if (job.page_status_text.empty()) {
      std::string message = "a web page came instead of the file";
      if (!title.empty()) message += ": " + title;
      return job.failure(DownloadErrorKind::kNotAFile, std::move(message), job.page_status);
    }
    std::string message = job.page_status_text;
    // A title that only repeats the status ("404", "404 Not Found") adds nothing.
    if (!title.empty() && message.find(title) == std::string::npos) message += ": " + title;
    return job.failure(DownloadErrorKind::kNotAFile, std::move(message), job.page_status);
  }

  // Asks again after a drop or an answer that did not fit: from where the .part ends, or from
  // the start (must_start_over), at most kMaxResumes times.
  void retry(Job& job) {
    if (job.retries >= DownloadManager::kMaxResumes) {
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
      ask(it->second);
    } else if (!job.progress.has_ended()) {
      end(job, DownloadState::kCancelled, std::nullopt);
    }
  }

  // Closes the .part and gives it its name, never replacing a file: a hard link fails when the
  // name is taken, and only then is the .part removed. Where the file system has no hard links,
  // a rename to a name that was free a moment ago.
  void finish(Job& job) {
    const int fd = std::exchange(job.fd, -1);
    if (::close(fd) != 0) {
      job.disk_failure = job.failure(DownloadErrorKind::kDisk,
                                     "cannot write " + job.part_path + ": " + system_reason(errno));
      end(job, DownloadState::kFailed, job.disk_failure);
      return;
    }
    const std::string& folder = job.request.folder;
    std::string name = job.name;
    for (int tries = 0; tries <= kMaxOtherNames; ++tries) {
      const std::string path = path_in(folder, name);
      if (::link(job.part_path.c_str(), path.c_str()) == 0) {
        ::unlink(job.part_path.c_str());
        done(job, name, path);
        return;
      }
      const int link_error = errno;
      if (link_error == EEXIST) {
        name = free_file_name(folder, job.name);
        continue;
      }
      const bool has_no_links = link_error == EPERM || link_error == ENOTSUP ||
                                link_error == EOPNOTSUPP || link_error == EXDEV ||
                                link_error == EMLINK || link_error == ENOSYS;
      if (has_no_links && !path_exists(path) &&
          ::rename(job.part_path.c_str(), path.c_str()) == 0) {
        done(job, name, path);
        return;
      }
      if (has_no_links && path_exists(path)) {
        name = free_file_name(folder, job.name);
        continue;
      }
      const int error = has_no_links ? errno : link_error;
      end(job, DownloadState::kFailed,
          job.failure(DownloadErrorKind::kDisk,
                      "cannot rename " + job.part_path + ": " + system_reason(error)));
      return;
    }
    end(job, DownloadState::kFailed,
        job.failure(DownloadErrorKind::kDisk, "no free name for " + job.name));
  }

  void done(Job& job, const std::string& name, const std::string& path) {
    job.part_path.clear();  // nothing of it is left to remove
    job.progress.name = name;
    job.progress.path = path;
    job.measure(Clock::now());
    job.progress.time_left = std::chrono::seconds(0);
    end(job, DownloadState::kDone, std::nullopt);
  }

  // Ends a download: what is left of its .part goes (unless it is done), the listener hears
  // the end, and a waiting download may run.
  void end(Job& job, DownloadState state, std::optional<DownloadFailure> failure) {
    if (state != DownloadState::kDone) {
      job.drop_part();
      job.progress.path.clear();
    }
    job.progress.state = state;
    job.progress.failure = std::move(failure);
    if (state != DownloadState::kDone) job.progress.time_left.reset();
    const auto it = jobs.find(job.id);
    if (it == jobs.end()) return;
    const std::shared_ptr<Job> keep = std::move(it->second);  // lives through the listener's call
    jobs.erase(it);
    if (!job.is_queued) --running;
    report(job);
    schedule_pump();
  }

  void cancel(Job& job) {
    if (job.is_cancel_asked || job.progress.has_ended()) return;
    if (job.is_queued) {
      std::erase_if(queue,
                    [&](const std::shared_ptr<Job>& queued) { return queued.get() == &job; });
      end(job, DownloadState::kCancelled, std::nullopt);
      return;
    }
    // The answer ends as kCancelled and reports it; the .part goes now.
    job.is_cancel_asked = true;
    job.drop_part();
    job.progress.path.clear();
    engine.cancel(job.handle.id());
  }
};

DownloadManager::DownloadManager(HttpEngine& engine, std::size_t max_running,
                                 std::chrono::milliseconds report_interval)
    : state_(std::make_shared<State>(engine, max_running, report_interval)) {}

DownloadManager::~DownloadManager() {
  const std::scoped_lock lock(state_->mutex);
  state_->is_closed = true;
  for (auto& [id, job] : state_->jobs) {
    if (!job->is_queued) state_->engine.cancel(job->handle.id());
    job->drop_part();
  }
  state_->jobs.clear();
  state_->queue.clear();
}

DownloadId DownloadManager::start(DownloadRequest request, Listener listener) {
  const std::scoped_lock lock(state_->mutex);
  auto job = std::make_shared<Job>();
  job->id = ++state_->last_id;
  job->request = std::move(request);
  job->listener = std::move(listener);
  job->progress.name =
      job->request.fallback_name.empty()
          ? std::string()
          : shorten_path_part(safe_path_part(job->request.fallback_name), kMaxNameBytes);
  state_->jobs.emplace(job->id, job);
  state_->queue.push_back(job);
  state_->schedule_pump();
  return job->id;
}

void DownloadManager::cancel(DownloadId id) {
  const std::scoped_lock lock(state_->mutex);
  if (const auto it = state_->jobs.find(id); it != state_->jobs.end()) {
    const std::shared_ptr<Job> job = it->second;
    state_->cancel(*job);
  }
}

void DownloadManager::cancel_all() {
  const std::scoped_lock lock(state_->mutex);
  std::vector<std::shared_ptr<Job>> all;
  // Waiting ones first, so that cancelling a running one lets none of them start.
  for (const std::shared_ptr<Job>& job : state_->queue) all.push_back(job);
  for (const auto& [id, job] : state_->jobs) {
    if (!job->is_queued) all.push_back(job);
  }
  for (const std::shared_ptr<Job>& job : all) state_->cancel(*job);
}

std::size_t DownloadManager::running() const {
  const std::scoped_lock lock(state_->mutex);
  return state_->running;
}

std::size_t DownloadManager::waiting() const {
  const std::scoped_lock lock(state_->mutex);
  return state_->queue.size();
}

}  // namespace quelmarv
