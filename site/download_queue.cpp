/*
 * Runs a DownloadQueue's files one at a time. start picks the first file and loads its captcha.
 * submit_code retrieves that file's links, and apply_result then either asks again for the same
 * file or calls move_on for the next waiting one. Each request carries a fresh request_serial_,
 * and its callback acts only while the queue is not stopped and that serial is still the latest,
 * so reloads, skips and stop drop answers still on their way. Every state change goes through
 * set_state, which tells the window only when the state really changes.
 */
#include "site/download_queue.h"

#include <utility>

#include "site/site_texts.h"

namespace quelmarv {

std::string_view queued_file_state_text(QueuedFileState state) {
  switch (state) {
    case QueuedFileState::kWaiting:
      return kTextQueueWaiting;
    case QueuedFileState::kCaptchaShown:
      return kTextQueueCaptcha;
    case QueuedFileState::kFetchingLinks:
      return kTextQueueFetching;
    case QueuedFileState::kDone:
      return kTextQueueDone;
    case QueuedFileState::kFailed:
      return kTextQueueFailed;
    case QueuedFileState::kSkipped:
      return kTextQueueSkipped;
    case QueuedFileState::kStopped:
      return kTextQueueStopped;
  }
  // Reached only for a value outside the listed enumerators.
  return {};
}

DownloadQueue::DownloadQueue(std::vector<QueueEntry> files, PageFetcher& fetcher,
                             DownloadQueueEvents events)
    : fetcher_(fetcher), events_(std::move(events)) {
  // Each entry becomes a QueuedFile that starts kWaiting with no links.
  files_.reserve(files.size());
  for (QueueEntry& entry : files)
    files_.push_back({.row = std::move(entry.row), .file = std::move(entry.file)});
}

void DownloadQueue::start() {
  if (started_ || stopped_) return;
  started_ = true;
  current_ = 0;
  // An empty queue still finishes inside start: move_on searches from index 1 of nothing, clears
  // current_ and calls `finished`.
  if (files_.empty()) {
    move_on();
    return;
  }
  load_current_captcha();
}

void DownloadQueue::reload_captcha() {
  // Refused while the code is on its way: a new serial would make the retrieval's answer stale,
  // and the file would stay kFetchingLinks.
  if (stopped_ || !current_ || files_[*current_].state == QueuedFileState::kFetchingLinks) {
    return;
  }
  load_current_captcha();
}

void DownloadQueue::load_current_captcha() {
  const std::size_t index = *current_;
  // For example, two reloads take serials 3 and 4; when 3's picture comes, 3 != 4 and it is
  // dropped.
  const std::uint64_t serial = ++request_serial_;
  load_captcha(files_[index].file, fetcher_, [this, index, serial](const CaptchaResult& captcha) {
    if (stopped_ || serial != request_serial_) return;
    // A captcha that did not come still waits for the user: a click on the picture asks again.
    set_state(index, QueuedFileState::kCaptchaShown);
    // The code goes to the site that showed the captcha.
    if (const auto* shown = std::get_if<Captcha>(&captcha)) files_[index].file.site = shown->site;
    // Failures reach show_captcha too, so the window can say why no picture came.
    if (events_.show_captcha) events_.show_captcha(captcha);
  });
}

bool DownloadQueue::submit_code(const std::string& code) {
  if (stopped_ || !current_ || files_[*current_].state != QueuedFileState::kCaptchaShown) {
    return false;
  }
  const std::size_t index = *current_;
  const std::uint64_t serial = ++request_serial_;
  // Set before the request goes, so a fetcher that answers within retrieve_links finds the file
  // already fetching when apply_result moves it on.
  set_state(index, QueuedFileState::kFetchingLinks);
  retrieve_links(files_[index].file, fetcher_, code,
                 [this, index, serial](const RetrievalResult& result) {
                   if (stopped_ || serial != request_serial_) return;
                   apply_result(index, result);
                 });
  return true;
}

void DownloadQueue::apply_result(std::size_t index, const RetrievalResult& result) {
  const bool wrong_code = std::holds_alternative<WrongCode>(result);
  if (const auto* links = std::get_if<FileLinks>(&result)) {
    // The links stay with their own row, for local_links_text and the hand-off buttons of a
    // selected row.
    files_[index].links = *links;
    set_state(index, QueuedFileState::kDone);
  } else if (wrong_code) {
    // The site wants a new captcha for the same file before it takes another code.
    set_state(index, QueuedFileState::kWaiting);
  } else {
    set_state(index, QueuedFileState::kFailed);
  }
  // Sent after the state is set, so the window reads the row's new state and links.
  if (events_.show_result) events_.show_result(index, result);
  // The window may have closed while it showed the outcome.
  if (stopped_) return;
  // A wrong code reloads the captcha of the same index, because current_ is unchanged; a failure
  // goes on like a success.
  if (wrong_code) {
    load_current_captcha();
  } else {
    move_on();
  }
}

void DownloadQueue::move_on() {
  // Only files after the current one are searched, and any that is not kWaiting is passed over.
  // For example, when file 2 of 5 is skipped, only 3 and 4 are checked.
  const std::size_t from = current_ ? *current_ + 1 : 0;
  for (std::size_t next = from; next < files_.size(); ++next) {
    if (files_[next].state == QueuedFileState::kWaiting) {
      current_ = next;
      load_current_captcha();
      return;
    }
  }
  // No waiting file is left: with current_ cleared, submit_code, skip_current and reload_captcha
  // all refuse.
  current_.reset();
  if (events_.finished) events_.finished();
}

bool DownloadQueue::skip_current() {
  if (stopped_ || !current_ || files_[*current_].state == QueuedFileState::kFetchingLinks) {
    return false;
  }
  ++request_serial_;  // its captcha, if still on its way, is no longer wanted
  set_state(*current_, QueuedFileState::kSkipped);
  move_on();
  return true;
}

void DownloadQueue::stop() {
  if (stopped_) return;
  stopped_ = true;
  // Rows with an outcome keep it; waiting, captcha-shown and fetching rows become kStopped.
  current_.reset();
  for (std::size_t index = 0; index < files_.size(); ++index) {
    const QueuedFileState state = files_[index].state;
    if (state != QueuedFileState::kDone && state != QueuedFileState::kFailed &&
        state != QueuedFileState::kSkipped) {
      set_state(index, QueuedFileState::kStopped);
    }
  }
}

void DownloadQueue::set_state(std::size_t index, QueuedFileState state) {
  QueuedFile& shown = files_[index];
  // An unchanged state sends no file_changed, so the window is not told twice.
  if (shown.state == state) return;
  shown.state = state;
  if (events_.file_changed) events_.file_changed(index);
}

std::string DownloadQueue::local_links_text() const {
  std::string text;
  for (const QueuedFile& file : files_) {
    // Files with no links or an empty local link add nothing; the newline goes only between
    // entries, so there is none at the end.
    if (!file.links || file.links->local.empty()) continue;
    if (!text.empty()) text += '\n';
    text += file.links->local;
  }
  return text;
}

}  // namespace quelmarv
