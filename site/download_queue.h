#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "site/download_flows.h"
#include "site/listing_row.h"
#include "site/site_file.h"
#include "site/site_request.h"
#include "site/views.h"

namespace quelmarv {

// A file chosen for the queue: its row and the file it names, on the site of the page it was
// listed on.
struct QueueEntry {
  ListingRow row;
  SiteFile file;
};

enum class QueuedFileState {
  kWaiting,        // its turn has not come (or its captcha is on its way)
  kCaptchaShown,   // the captcha is shown and waits for a code
  kFetchingLinks,  // the code is on its way to the site
  kDone,           // its links came
  kFailed,         // the site gave no links; the queue went on without it
  kSkipped,        // the user went on without it
  kStopped,        // the queue was stopped before its links came
};

// The state column's text.
std::string_view queued_file_state_text(QueuedFileState state);

// What the queue's table shows of one file.
struct QueuedFile {
  ListingRow row;
  QueuedFileState state = QueuedFileState::kWaiting;
  SiteFile file = {};
  std::optional<FileLinks> links = std::nullopt;  // once done
};

// What the queue tells the window, on the thread its fetcher answers on (the window's: the GUI
// thread). Any of them may be empty.
struct DownloadQueueEvents {
  // The current file's captcha, or why it did not come.
  std::function<void(const CaptchaResult& captcha)> show_captcha;
  std::function<void(std::size_t index)> file_changed;  // a row's state or links changed
  // One retrieval's result for the file at `index`.
  std::function<void(std::size_t index, const RetrievalResult& result)> show_result;
  std::function<void()> finished;  // every file has had its turn
};

// The download window's queue of several files: one captcha after another, each typed code
// getting that file's links before the next file's captcha is loaded. A wrong code asks again
// for the same file; a file the site gives no links for is marked failed and the queue goes on;
// the user may skip a file.
//
// Each file keeps its own links: an answer that comes late, after the queue has moved on or
// stopped, is dropped, and the hand-off buttons of a selected row act on that row's links.
//
// Lives on the thread `fetcher` answers on. `fetcher` must outlive the queue and must not answer
// once the queue is gone (the window's fetcher drops the answers of a closed window).
class DownloadQueue {
 public:
  DownloadQueue(std::vector<QueueEntry> files, PageFetcher& fetcher, DownloadQueueEvents events);
  DownloadQueue(const DownloadQueue&) = delete;
  DownloadQueue& operator=(const DownloadQueue&) = delete;

  // Loads the first file's captcha (once; later calls do nothing).
  void start();
  // Loads the current file's captcha again (a click on the picture); an earlier picture still
  // on its way is dropped when it comes.
  void reload_captcha();
  // Posts `code` for the current file. False, and nothing sent, when no captcha waits for a
  // code (a retrieval on its way, the queue stopped or finished).
  bool submit_code(const std::string& code);
  // Goes on to the next file without the current one's links (a file the site keeps refusing
  // the code for, as it does for a file it does not know). False when there is no current file
  // or its code is on its way.
  bool skip_current();
  // Stops the queue (the window closes): files without links are marked stopped and answers
  // still on their way are dropped.
  void stop();

  std::size_t size() const { return files_.size(); }
  const QueuedFile& file(std::size_t index) const { return files_.at(index); }
  // The file whose captcha is shown or loading; nullopt before start, after stop or at the end.
  std::optional<std::size_t> current() const { return current_; }
  bool is_stopped() const { return stopped_; }

  // Every file's local link, in queue order, one a line (files without one are left out).
  std::string local_links_text() const;

 private:
  void load_current_captcha();
  void apply_result(std::size_t index, const RetrievalResult& result);
  void move_on();
  void set_state(std::size_t index, QueuedFileState state);

  PageFetcher& fetcher_;
  DownloadQueueEvents events_;
  std::vector<QueuedFile> files_;
  std::optional<std::size_t> current_;
  bool started_ = false;
  bool stopped_ = false;
  // Names the latest request of the current file; an answer with another number is stale.
  std::uint64_t request_serial_ = 0;
};

}  // namespace quelmarv
