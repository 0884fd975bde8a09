#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_engine.h"

namespace quelmarv {

// Quelmarv's own downloads: a file's answer streamed through the network engine into
// `NAME.part` in a folder, renamed to NAME once whole. Used by the download window's 本地下载,
// the queue, and `quelmarv-cli get --save`.
//
// - The name: Content-Disposition's `filename*` (RFC 5987, UTF-8) first, then its `filename`,
//   then the request's `fallback_name`, then the address's last path segment, percent-decoded
//   (the address that answered, after redirects); always made one safe path part
//   (safe_path_part: no "/", no leading ".", no control characters), at most 250 bytes so that
//   the name with ".part" still fits in the 255 a file system takes.
// - It never overwrites: when NAME (or NAME.part) is taken, "NAME (1).ext", "NAME (2).ext" ...
//   The final rename never replaces a file that appeared meanwhile either.
// - After a dropped connection or a stall it goes on from the .part with a Range request, up to
//   3 tries, but only when the server answers 206 with the Content-Range that starts where the
//   .part ends (and the same total, when one was known); any other answer starts over.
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

// What to download.
struct DownloadRequest {
  std::string address;        // an http or https address (the local link)
  std::string referer = {};   // sent as Referer when not empty
  std::string folder;         // where the file goes; created (with its parents) when missing
  std::string fallback_name;  // a name to use when the answer names none (empty: none)
  // Whose cookies go with it: the jar's (the site's session) by default.
  CookiePolicy cookies = CookiePolicy::kJar;
  std::string ca_file = {};  // as HttpRequest::ca_file (tests, benchmarks)
  std::string proxy = {};    // as HttpRequest::proxy
};

enum class DownloadState {
  kWaiting,    // queued behind the downloads that run
  kRunning,    // asking, receiving, or waiting to resume
  kDone,       // saved under `path`
  kFailed,     // see `failure`
  kCancelled,  // cancelled; nothing is left on disk
};

// Why a download failed.
enum class DownloadErrorKind {
  kNetwork,   // the engine's failure (connect, stall, TLS, a dropped connection after 3 resumes)
  kNotAFile,  // a web page came instead of the file (an error status or an HTML answer)
  kDisk,      // the folder cannot be made or written, the disk is full, the file too large
};

struct DownloadFailure {
  DownloadErrorKind kind = DownloadErrorKind::kNetwork;
  ErrorKind net_error = ErrorKind::kNone;  // for kNetwork: the engine's kind
  long http_status = 0;                    // the answer's status, 0 when none came
  std::string url;                         // the address asked for
  // A short English cause: "connection refused", "HTTP 403 Forbidden: 请先输入验证码" (with the
  // page's title when it has one), "a web page came instead of the file: TITLE",
  // "cannot write /path/NAME.part: No space left on device".
  std::string message;

  bool operator==(const DownloadFailure&) const = default;
};

// Where a download stands. `name` is known once the answer's head has come; `path` is the
// .part's path while it runs and the file's once it is done.
struct DownloadProgress {
  DownloadState state = DownloadState::kWaiting;
  std::string name;
  std::string path;
  std::uint64_t received = 0;                     // bytes in the file so far, resumed ones included
  std::optional<std::uint64_t> total;             // when the answer gives the size
  double bytes_per_second = 0;                    // over the last few seconds
  std::optional<std::chrono::seconds> time_left;  // when the size and a speed are known
  int resumes = 0;                                // Range requests made so far
  std::optional<DownloadFailure> failure;         // for kFailed

  // The percentage received, when the size is known.
  std::optional<int> percent() const;
  bool has_ended() const {
    return state == DownloadState::kDone || state == DownloadState::kFailed ||
           state == DownloadState::kCancelled;
  }
};

using DownloadId = std::uint64_t;

// Runs the downloads of a process (or of a test) on an engine: at most `max_running` at once,
// the rest wait their turn in the order they came.
class DownloadManager {
 public:
  // Told how a download stands: at every change of state and, while it runs, at most every
  // `report_interval` with the bytes and the speed, about once a second while no byte comes (so
  // that a stalled download's speed falls), and once the answer has given the name and size. Runs
  // on the engine thread (or at once, on the calling thread, for a download that ends before it
  // starts: a waiting one cancelled, one on an engine that has stopped); it must only hand the
  // progress on. It may start or cancel downloads. A download starts out kWaiting without a
  // call; the first call is kRunning, or its end. The last call for a download is the one with
  // an ended state, unless the manager is destroyed first.
  using Listener = std::function<void(DownloadId, const DownloadProgress&)>;

  static constexpr std::size_t kMaxRunning = 3;
  static constexpr int kMaxResumes = 3;

  explicit DownloadManager(
      HttpEngine& engine, std::size_t max_running = kMaxRunning,
      std::chrono::milliseconds report_interval = std::chrono::milliseconds(250));
  // Cancels every download (their .part files are removed) and waits until none touches the
  // disk or calls a listener any more; the downloads it ends are not reported. Never waits on a
  // server. The engine must outlive the manager.
  ~DownloadManager();
  DownloadManager(const DownloadManager&) = delete;
  DownloadManager& operator=(const DownloadManager&) = delete;

  // Queues a download; `listener` is told of it until it has ended.
  DownloadId start(DownloadRequest request, Listener listener);
  // Cancels one download (waiting or running); it ends as kCancelled and its .part is removed.
  // Nothing happens for a download that has already ended.
  void cancel(DownloadId id);
  void cancel_all();

  // How many downloads run, and how many wait.
  std::size_t running() const;
  std::size_t waiting() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The file's name that an answer's Content-Disposition value gives (`filename*` in UTF-8 first,
// then `filename`), before it is made safe; nullopt when it gives none.
std::optional<std::string> content_disposition_name(std::string_view value);

// The name a download saves under: from `content_disposition` (the header's value, empty when
// none), else `fallback_name`, else the address's last path segment percent-decoded, made one
// safe path part; "download" when all are empty.
std::string download_file_name(std::string_view content_disposition, std::string_view fallback_name,
                               std::string_view address);

// The first free name for `name` in `folder`: `name` itself, else "STEM (1).EXT", "STEM (2).EXT"
// ... where neither the name nor its ".part" exists.
std::string free_file_name(const std::string& folder, const std::string& name);

// The status line of a download, as the window and the list show it: "等待下载 NAME" while it
// waits, "正在下载 NAME 37% 1.2 MB/s 剩余 0:35" while it runs (the percentage when the size is
// known, the time left when it is known and something comes), "下载完成：PATH" once saved,
// "下载失败：CAUSE" and "已取消下载 NAME".
std::string download_status_text(const DownloadProgress& progress);

// A speed for people: "812 B/s", "1.2 MB/s" (1024-based, one decimal above bytes).
std::string speed_text(double bytes_per_second);

// A time left as a clock shows it: "0:35", "12:05", "1:02:03".
std::string clock_text(std::chrono::seconds time);
// "剩余 0:35" for a running download whose time left is known and that is receiving; else empty.
std::string time_left_text(const std::optional<std::chrono::seconds>& time_left,
                           double bytes_per_second);

}  // namespace quelmarv
