#pragma once

// The downloads of one `get --save`: each file's download is queued as soon as its links are in
// (the manager runs a few at a time, as its options say, the rest wait), and the command waits
// for them at its end, drawing one progress line while it waits.

#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/terminal.h"
#include "download/download_manager.h"
#include "site/download_texts.h"

namespace quelmarv::cli {

class DownloadSession {
 public:
  // How one download ended; `tag` is what start() was given.
  struct Ended {
    std::size_t tag = 0;
    DownloadProgress progress;
  };

  // `show_progress`: draw the progress line on `terminal` while waiting (standard error is a
  // terminal). `options`: how the downloads run (connections, the speed limit ...).
  DownloadSession(Terminal& terminal, bool show_progress, DownloadManager::Options options = {});
  // Cancels what still runs (its .part files go) and waits until nothing touches the disk.
  ~DownloadSession();
  DownloadSession(const DownloadSession&) = delete;
  DownloadSession& operator=(const DownloadSession&) = delete;

  // Queues one download on the process's engine; false once the session has been interrupted.
  bool start(DownloadRequest request, std::size_t tag);

  // The downloads that have ended since the last call, without waiting (between captchas).
  std::vector<Ended> take_ended();
  // Waits for the next download to end, redrawing the progress line while they run; nullopt
  // once every download has ended and been handed out. The line is cleared before it returns.
  std::optional<Ended> wait_for_next_end();

  // Stops the session for good: no download starts any more, every one is cancelled, and this
  // returns once all have ended, their .part files removed. Safe from any thread.
  void interrupt();

  // One line for the downloads that have not ended (`unfinished`), at most `columns` - 1 columns
  // wide (so that the terminal never wraps it): with one running "[2/5]  NAME  37%  1.2 MB of
  // 3.3 MB  812 KB/s  4 连接  0:03 left", with several "[2/5]  NAME +2 ..." and the sums of
  // those that run; "重试中 0:04" in place of the speed while every one that runs waits to try
  // again (the shortest wait). With none running, the state of the others: "[2/5]  NAME  已暂停"
  // (or 等待中). `done` and `started` count the session's downloads. Empty for no download.
  static std::string progress_line(const std::vector<DownloadProgress>& unfinished,
                                   std::size_t done, std::size_t started, int columns);

 private:
  // What the engine thread and the caller share.
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<DownloadId, DownloadProgress> latest;  // each download's latest report
    std::uint64_t reports = 0;                      // counts the reports, to wait for the next
  };

  // Under `shared_->mutex`: the downloads started, whether each was handed out at its end.
  struct Started {
    DownloadId id = 0;
    std::size_t tag = 0;
    bool handed_out = false;
  };

  std::optional<Ended> next_ended_locked();
  bool all_ended_locked() const;
  void draw_progress_locked();

  Terminal& terminal_;
  bool show_progress_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::vector<Started> started_;
  bool starting_ = false;  // a start() is between its check and its record
  bool interrupted_ = false;
  DownloadManager manager_;  // last: it goes first, before what its listener may touch
};

}  // namespace quelmarv::cli
