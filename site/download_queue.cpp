#include "site/download_queue.h"

#include <utility>

#include "site/share_browser.h"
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
  return {};
}

DownloadQueue::DownloadQueue(std::vector<QueueEntry> files, PageFetcher& fetcher,
                             DownloadQueueEvents events)
    : fetcher_(fetcher), events_(std::move(events)) {
  files_.reserve(files.size());
  for (QueueEntry& entry : files) {
    auto state = std::make_unique<AppState>();
    // The file ID comes out of the row's link the same way as for a double-clicked row.
    extract_file_id(*state, entry.row.link());
    state->set_file_site(std::move(entry.site));
    files_.push_back({.shown = {.row = std::move(entry.row)}, .state = std::move(state)});
  }
}

void DownloadQueue::start() {
  if (started_ || stopped_) return;
  started_ = true;
  current_ = 0;
  if (files_.empty()) {
    move_on();
    return;
  }
  load_current_captcha();
}

void DownloadQueue::reload_captcha() {
  if (stopped_ || !current_ || files_[*current_].shown.state == QueuedFileState::kFetchingLinks) {
    return;
  }
  load_current_captcha();
}

void DownloadQueue::load_current_captcha() {
  const std::size_t index = *current_;
  const std::uint64_t serial = ++request_serial_;
  load_captcha(*files_[index].state, fetcher_, [this, index, serial](Bytes picture) {
    if (stopped_ || serial != request_serial_) return;
    set_state(index, QueuedFileState::kCaptchaShown);
    if (events_.show_picture) events_.show_picture(picture);
  });
}

bool DownloadQueue::submit_code(const std::string& code) {
  if (stopped_ || !current_ || files_[*current_].shown.state != QueuedFileState::kCaptchaShown) {
    return false;
  }
  const std::size_t index = *current_;
  const std::uint64_t serial = ++request_serial_;
  set_state(index, QueuedFileState::kFetchingLinks);
  retrieve_links(*files_[index].state, fetcher_, code,
                 [this, index, serial](const RetrievalOutcome& outcome) {
                   if (stopped_ || serial != request_serial_) return;
                   apply_outcome(index, outcome);
                 });
  return true;
}

void DownloadQueue::apply_outcome(std::size_t index, const RetrievalOutcome& outcome) {
  Slot& slot = files_[index];
  slot.shown.status = outcome.status;
  const bool wrong_code = outcome.box.has_value();
  if (outcome.address_text) {
    slot.shown.thunder_link = slot.state->thunder_link();
    slot.shown.local_link = slot.state->local_link();
    set_state(index, QueuedFileState::kDone);
  } else if (wrong_code) {
    // The site wants a new captcha for the same file before it takes another code.
    set_state(index, QueuedFileState::kWaiting);
  } else {
    set_state(index, QueuedFileState::kFailed);
  }
  if (events_.show_outcome) events_.show_outcome(outcome);
  // The window may have closed while it showed the outcome.
  if (stopped_) return;
  if (wrong_code) {
    load_current_captcha();
  } else {
    move_on();
  }
}

void DownloadQueue::move_on() {
  const std::size_t from = current_ ? *current_ + 1 : 0;
  for (std::size_t next = from; next < files_.size(); ++next) {
    if (files_[next].shown.state == QueuedFileState::kWaiting) {
      current_ = next;
      load_current_captcha();
      return;
    }
  }
  current_.reset();
  if (events_.finished) events_.finished();
}

bool DownloadQueue::skip_current() {
  if (stopped_ || !current_ || files_[*current_].shown.state == QueuedFileState::kFetchingLinks) {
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
  current_.reset();
  for (std::size_t index = 0; index < files_.size(); ++index) {
    const QueuedFileState state = files_[index].shown.state;
    if (state != QueuedFileState::kDone && state != QueuedFileState::kFailed &&
        state != QueuedFileState::kSkipped) {
      set_state(index, QueuedFileState::kStopped);
    }
  }
}

void DownloadQueue::set_state(std::size_t index, QueuedFileState state) {
  QueuedFile& shown = files_[index].shown;
  if (shown.state == state) return;
  shown.state = state;
  if (events_.file_changed) events_.file_changed(index);
}

std::string DownloadQueue::local_links_text() const {
  std::string text;
  for (const Slot& slot : files_) {
    if (slot.shown.local_link.empty()) continue;
    if (!text.empty()) text += '\n';
    text += slot.shown.local_link;
  }
  return text;
}

}  // namespace quelmarv
