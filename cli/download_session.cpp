#include "cli/download_session.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <utility>

#include "net/http_engine.h"
#include "text/terminal_text.h"

namespace quelmarv::cli {
namespace {

std::string amount_text(std::uint64_t bytes) {
  return byte_text(static_cast<double>(bytes));
}

// The columns `text` may take on a terminal, never fewer than it takes: a character beyond
// ASCII counts as two (the width of CJK characters and emoji; a narrower one only leaves room).
std::size_t columns_at_most(std::string_view text) {
  std::size_t columns = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      ++columns;
    } else if (byte >= 0xC0) {
      columns += 2;  // a lead byte; continuation bytes add nothing
    }
  }
  return columns;
}

// `text` cut on a character boundary to at most `columns` (as counted above).
std::string fit_to_columns(std::string_view text, std::size_t columns) {
  std::size_t used = 0;
  std::size_t end = 0;
  while (end < text.size()) {
    const auto byte = static_cast<unsigned char>(text[end]);
    const std::size_t width = byte < 0x80 ? 1 : 2;
    std::size_t next = end + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    if (used + width > columns) break;
    used += width;
    end = next;
  }
  return std::string(text.substr(0, end));
}

// The same with "..." marking the cut, when there is one.
std::string cut_to_columns(std::string_view text, std::size_t columns) {
  if (columns_at_most(text) <= columns) return std::string(text);
  if (columns < 4) return {};
  return fit_to_columns(text, columns - 3) + "...";
}

}  // namespace

DownloadSession::DownloadSession(Terminal& terminal, bool show_progress,
                                 DownloadManager::Options options)
    : terminal_(terminal), show_progress_(show_progress), manager_(http_engine(), options) {}

DownloadSession::~DownloadSession() = default;

bool DownloadSession::start(DownloadRequest request, std::size_t tag) {
  {
    const std::scoped_lock lock(shared_->mutex);
    if (interrupted_) return false;
    starting_ = true;
  }
  // The listener may run before start() returns (here, for a download that ends at once): it
  // only records, and the download is matched to its tag below.
  const DownloadId id =
      manager_.start(std::move(request),
                     [shared = shared_](DownloadId download, const DownloadProgress& progress) {
                       const std::scoped_lock lock(shared->mutex);
                       shared->latest[download] = progress;
                       ++shared->reports;
                       shared->changed.notify_all();
                     });
  const std::scoped_lock lock(shared_->mutex);
  started_.push_back({.id = id, .tag = tag});
  starting_ = false;
  shared_->changed.notify_all();
  return true;
}

std::optional<DownloadSession::Ended> DownloadSession::next_ended_locked() {
  for (Started& download : started_) {
    if (download.handed_out) continue;
    const auto report = shared_->latest.find(download.id);
    if (report == shared_->latest.end() || !report->second.has_ended()) continue;
    download.handed_out = true;
    return Ended{.tag = download.tag, .progress = report->second};
  }
  return std::nullopt;
}

bool DownloadSession::all_ended_locked() const {
  return std::ranges::all_of(started_, [this](const Started& download) {
    const auto report = shared_->latest.find(download.id);
    return report != shared_->latest.end() && report->second.has_ended();
  });
}

std::vector<DownloadSession::Ended> DownloadSession::take_ended() {
  const std::scoped_lock lock(shared_->mutex);
  std::vector<Ended> ended;
  if (interrupted_) return ended;
  while (std::optional<Ended> next = next_ended_locked()) ended.push_back(std::move(*next));
  return ended;
}

std::optional<DownloadSession::Ended> DownloadSession::wait_for_next_end() {
  std::unique_lock lock(shared_->mutex);
  for (;;) {
    // Once interrupted, the program ends by its signal: nothing more is handed out.
    shared_->changed.wait(lock, [this] { return !interrupted_; });
    if (std::optional<Ended> next = next_ended_locked()) {
      if (show_progress_) terminal_.clear_progress();
      return next;
    }
    if (std::ranges::all_of(started_, &Started::handed_out)) {
      if (show_progress_) terminal_.clear_progress();
      return std::nullopt;
    }
    if (show_progress_) draw_progress_locked();
    const std::uint64_t seen = shared_->reports;
    shared_->changed.wait(lock, [&] { return shared_->reports != seen; });
  }
}

void DownloadSession::draw_progress_locked() {
  std::vector<DownloadProgress> unfinished;
  std::size_t done = 0;
  for (const Started& download : started_) {
    const auto report = shared_->latest.find(download.id);
    if (report == shared_->latest.end()) continue;
    if (report->second.has_ended()) {
      ++done;
    } else {
      unfinished.push_back(report->second);
    }
  }
  const std::string line = progress_line(unfinished, done, started_.size(), terminal_columns());
  if (!line.empty()) terminal_.progress(line);
}

void DownloadSession::interrupt() {
  {
    std::unique_lock lock(shared_->mutex);
    interrupted_ = true;
    // A start() under way finishes first, so that the cancel below reaches its download.
    shared_->changed.wait(lock, [this] { return !starting_; });
  }
  manager_.cancel_all();
  std::unique_lock lock(shared_->mutex);
  shared_->changed.wait(lock, [this] { return all_ended_locked(); });
}

std::string DownloadSession::progress_line(const std::vector<DownloadProgress>& unfinished,
                                           std::size_t done, std::size_t started, int columns) {
  if (unfinished.empty()) return {};
  std::vector<DownloadProgress> running;
  std::ranges::copy_if(unfinished, std::back_inserter(running), [](const DownloadProgress& d) {
    return d.state == DownloadState::kRunning;
  });
  // The figures, the most telling first.
  std::vector<std::string> figures;
  // The downloads the line is about: those that run, else the others with their state.
  const std::vector<DownloadProgress>& shown = running.empty() ? unfinished : running;
  if (running.empty()) {
    const bool any_paused = std::ranges::any_of(
        unfinished, [](const DownloadProgress& d) { return d.state == DownloadState::kPaused; });
    figures.push_back(state_words(any_paused ? DownloadState::kPaused : DownloadState::kWaiting));
  } else {
    std::uint64_t received = 0;
    std::uint64_t total = 0;
    double speed = 0;
    int connections = 0;
    bool sizes_known = true;
    // The downloads run side by side: the last to end sets the time left.
    bool time_left_known = true;
    std::chrono::seconds time_left{0};
    // Only while none of them is receiving: the first try to come.
    std::optional<std::chrono::seconds> retry_in;
    bool all_retrying = true;
    for (const DownloadProgress& download : running) {
      received += download.received;
      speed += download.bytes_per_second;
      connections += download.connections;
      if (download.total) {
        total += *download.total;
      } else {
        sizes_known = false;
      }
      if (download.time_left) {
        time_left = std::max(time_left, *download.time_left);
      } else {
        time_left_known = false;
      }
      if (download.retry_in) {
        retry_in = std::min(retry_in.value_or(*download.retry_in), *download.retry_in);
      } else {
        all_retrying = false;
      }
    }
    if (sizes_known && total > 0) figures.push_back(std::to_string(received * 100 / total) + "%");
    figures.push_back(amount_text(received) + (sizes_known ? " of " + amount_text(total) : ""));
    if (all_retrying && retry_in) {
      figures.push_back(retry_wait_text(*retry_in));
    } else {
      if (speed > 0) figures.push_back(speed_text(speed));
      if (connections > 0) figures.push_back(connections_text(connections));
      if (time_left_known && speed > 0) figures.push_back(clock_text(time_left) + " left");
    }
  }

  const std::string head =
      started > 1 ? "[" + std::to_string(done) + "/" + std::to_string(started) + "]" : "";
  // The first name known (a download's name comes with its answer's head), and how many more
  // are shown beside it.
  const auto named = std::ranges::find_if(
      shown, [](const DownloadProgress& download) { return !download.name.empty(); });
  std::string more;
  if (named == shown.end() && shown.size() > 1) {
    more = std::to_string(shown.size()) + " downloads";
  } else if (shown.size() > 1) {
    more = "+" + std::to_string(shown.size() - 1);
  }
  constexpr std::string_view kGap = "  ";
  const std::size_t width = static_cast<std::size_t>(std::max(columns - 1, 0));
  // Everything but the name, in columns, with the gaps around the name.
  const auto fixed_width = [&] {
    std::size_t size = (head.empty() ? 0 : head.size() + kGap.size()) + more.size() + 1;
    for (const std::string& figure : figures) size += kGap.size() + columns_at_most(figure);
    return size;
  };
  // Figures that would leave the name too little room go, the least telling first.
  constexpr std::size_t kNameRoom = 12;
  while (figures.size() > 1 && fixed_width() + kNameRoom > width) figures.pop_back();
  const std::size_t fixed = fixed_width();

  std::vector<std::string> parts;
  if (!head.empty()) parts.push_back(head);
  std::string name;
  if (named != shown.end())
    name = cut_to_columns(terminal_safe(named->name), width - std::min(width, fixed));
  if (!name.empty() && !more.empty()) name += ' ';
  if (!name.empty() || !more.empty()) parts.push_back(name + more);
  parts.insert(parts.end(), figures.begin(), figures.end());
  std::string line;
  for (const std::string& part : parts) line += (line.empty() ? "" : std::string(kGap)) + part;
  // Only when even the figures do not fit is the name gone: the line is cut, on a character.
  if (name.empty()) line = fit_to_columns(line, width);
  return line;
}

}  // namespace quelmarv::cli
