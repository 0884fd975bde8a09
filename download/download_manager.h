#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "download/download_types.h"
#include "download/file_writer.h"
#include "download/retry_backoff.h"
#include "net/http_engine.h"

namespace quelmarv {

// Quelmarv's own downloads: a file's answer streamed through the network engine into
// `NAME.part` in a folder, renamed to NAME once whole. Used by the download window's 本地下载,
// the queue, and `quelmarv-cli get --save`.
//
// - The name: Content-Disposition's `filename*` (RFC 5987, UTF-8) first, then its `filename`,
//   then the request's `fallback_name`, then the address's last path segment, percent-decoded
//   (the address that answered, after redirects); always made one safe path part, at most 250
//   bytes so that the name with ".part" still fits in the 255 a file system takes.
// - It never overwrites: when NAME (or NAME.part) is taken, "NAME (1).ext", "NAME (2).ext" ...
//   up to kMaxOtherNames; past that the download fails ("no free name for NAME"). The final
//   rename never replaces a file that appeared meanwhile either.
// - A download is a set of byte ranges of the file, each fetched on a connection of its own.
//   The first request asks for "bytes=0-". A 206 with the file's size shows that the server
//   gives ranges: once the .part has its full size on disk (fallocate; a file system without
//   sparse files, such as vfat, keeps one connection), up to `connections` ranges run at once.
//   A connection whose range is whole takes a range that waits, else the second half of the
//   largest one that runs, as long as both halves are at least kMinSplit. A 200 gives one
//   connection. Every range after the first asks "bytes=AT-END" with If-Range (the first
//   answer's strong validator), and is written only when the answer is 206 with the
//   Content-Range asked for, of the same size and version. Another version starts the file
//   over once (kMaxChanges); a second change fails it.
// - A host that refuses a connection (503, 429, or a reset on connect) while others run is
//   taken at its word: it gets no more connections than it gave files to, for the run, and one
//   more is tried at most once a minute (or after its Retry-After). A download refused so before
//   its file came waits in the queue. `max_connections` caps the connections of all downloads.
// - A dropped connection, a stall, a 5xx or a 429 on a range is retried from where the range
//   stands after 1, 2, 4 ... 60 s (RetryPolicy), for up to 5 minutes without a byte coming; then
//   the download fails with the last cause. While every connection waits, the progress gives
//   the wait (`retry_in`).
// - pause() ends the transfers and keeps the .part with what it holds; resume() queues it again.
// - The speed limit is for all downloads together: a bucket refilled at the limit's rate, which
//   holds a transfer back (libcurl's pause, which the stall limit does not count) while empty.
// - A web page where a file was expected (an HTML answer without an attachment
//   Content-Disposition, or a 4xx/5xx answer) saves nothing and fails with the page's title.
// - A write that fails (a full disk, a file too large, an unwritable folder) fails with the
//   system's reason, and the .part is removed. So does a cancel, and so does every other
//   failure: a download that does not end kDone leaves nothing on disk.
// - No size limit; the engine's connect time-out and stall limit apply, no overall deadline.
// - Requests go as the site's pages do: the jar's cookies (by default), the User-Agent of
//   web_access, the Referer when given.
// - A write over the process's file size limit (RLIMIT_FSIZE) raises SIGXFSZ, which ends a
//   process that has not set it to be ignored: the programs ignore it, so that the write fails
//   with "File too large" instead.
//
// Threads: the scheduler's state belongs to the engine thread. The calls below hand it a
// message and return; nothing is shared with the caller under a lock. The disk is the
// FileWriter's thread's: a slow disk pauses the transfers that write to it (libcurl's pause),
// and memory stays bounded.
class DownloadManager {
 public:
  // Told how a download stands: at every change of state and, while it runs, at most every
  // `report_interval` with the bytes and the speed, about once a second while no byte comes (so
  // that a stalled download's speed falls), and once the answer has given the name and size. Runs
  // on the engine thread (or at once, on the calling thread, for a download on an engine that
  // has stopped); it must only hand the progress on. It may start or cancel downloads. A
  // download starts out kWaiting without a call; the first call is kRunning, or its end. The last
  // call for a download is the one with an ended state, unless the manager is destroyed first.
  using Listener = std::function<void(DownloadId, const DownloadProgress&)>;

  struct Options {
    std::size_t max_files = 3;         // downloads that run at once; the others wait
    int connections = 4;               // connections per file, 1 to 16
    std::size_t max_connections = 16;  // connections over all downloads
    std::uint64_t speed_limit = 0;     // bytes per second over all downloads; 0: none
    std::chrono::milliseconds report_interval{250};
    // A connection slower than 1,024 bytes/s over this long is dropped (and retried); one held
    // back by the speed limit is not counted as slow.
    std::chrono::seconds stall_window{20};
    RetryPolicy retries = {};
    FileWriter::Options writer = {};
  };
  static constexpr int kMaxConnections = 16;  // the most `connections` takes
  // A file that changes on the server while it downloads starts over this many times.
  static constexpr int kMaxChanges = 1;
  // Ranges are split only into halves of at least this many bytes: a file under 2 MiB is
  // fetched on one connection.
  static constexpr std::uint64_t kMinSplit = std::uint64_t{1} << 20;

  explicit DownloadManager(HttpEngine& engine, Options options);
  explicit DownloadManager(HttpEngine& engine) : DownloadManager(engine, Options{}) {}
  // Cancels every download (their .part files are removed) and waits until none touches the
  // disk or calls a listener any more; the downloads it ends are not reported. Never waits on a
  // server. The engine must outlive the manager.
  ~DownloadManager();
  DownloadManager(const DownloadManager&) = delete;
  DownloadManager& operator=(const DownloadManager&) = delete;

  // Queues a download; `listener` is told of it until it has ended.
  DownloadId start(DownloadRequest request, Listener listener);
  // Cancels one download (waiting, running or paused); it ends as kCancelled and its .part is
  // removed before that is reported. Nothing happens for a download that has already ended.
  void cancel(DownloadId id);
  void cancel_all();
  // Pauses a waiting or running download: its transfers end, what they received is written,
  // and the .part stays with the ranges it holds. It reports kPaused and lets a waiting one run.
  void pause(DownloadId id);
  void pause_all();
  // A paused download waits again for its turn, then asks for the ranges it lacks (If-Range).
  void resume(DownloadId id);
  void resume_all();

  // The settings, changed while downloads run: they apply from the next connection (the speed
  // limit at once). Out-of-range values are brought into range.
  void set_speed_limit(std::uint64_t bytes_per_second);
  void set_connections(int per_file);
  void set_max_connections(std::size_t most);
  void set_max_files(std::size_t most);

  // How many downloads run, and how many wait (as the engine thread last left them).
  std::size_t running() const;
  std::size_t waiting() const;

  // What the disk's pace did to the transfers: how often one was paused because the writer had
  // no room, and the most bytes its buffers held at once.
  struct WriterFigures {
    std::uint64_t pauses = 0;
    std::size_t peak_queued = 0;
  };
  WriterFigures writer_figures() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quelmarv
