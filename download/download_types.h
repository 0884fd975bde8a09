#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "download/save_folder.h"
#include "net/http_engine.h"

namespace quelmarv {

// What Quelmarv's own downloads are asked for and what they report. The core reports kinds and
// figures; the window and the CLI word them.

// What to download.
struct DownloadRequest {
  std::string address;        // an http or https address (the local link)
  std::string referer = {};   // sent as Referer when not empty
  SaveFolder folder;          // where the file goes: a path, and sub-folders below it
  std::string fallback_name;  // a name to use when the answer names none (empty: none)
  // Whose cookies go with it: the jar's (the site's session) by default.
  CookiePolicy cookies = CookiePolicy::kJar;
  std::string ca_file = {};  // as HttpRequest::ca_file (tests, benchmarks)
  std::string proxy = {};    // as HttpRequest::proxy
};

enum class DownloadState {
  kWaiting,    // queued behind the downloads that run
  kRunning,    // asking, receiving, or waiting to retry (see `retry_in`)
  kPaused,     // paused by the user: the .part and what it holds are kept until it goes on
  kDone,       // saved under `path`
  kFailed,     // see `failure`
  kCancelled,  // cancelled; nothing is left on disk
};

// Why a download failed.
enum class DownloadErrorKind {
  kNetwork,   // the engine's failure (connect, stall, TLS, a dropped connection whose retries
              // have gone on for 5 minutes)
  kNotAFile,  // no file came: an HTML page, or a final status other than 200 and 206 (see
              // `http_status`: 4xx and 5xx, but also 204, 304 ...)
  kDisk,      // the folder cannot be made or written, the disk is full, the file too large
  kChanged,   // the file changed on the server while it downloaded, again after one new start
};

struct DownloadFailure {
  DownloadErrorKind kind = DownloadErrorKind::kNetwork;
  ErrorKind net_error = ErrorKind::kNone;  // for kNetwork: the engine's kind
  long http_status = 0;                    // the answer's status, 0 when none came
  std::string retry_after;                 // the answer's Retry-After as sent; empty: none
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
  int resumes = 0;                                // Range requests made so far, after the first
  int connections = 0;                            // transfers of the file that run now
  // While every connection of a running download waits to try again: the shortest wait left.
  std::optional<std::chrono::seconds> retry_in;
  std::optional<DownloadFailure> failure;  // for kFailed

  // The percentage received, when the size is known.
  std::optional<int> percent() const;
  bool has_ended() const {
    return state == DownloadState::kDone || state == DownloadState::kFailed ||
           state == DownloadState::kCancelled;
  }
};

using DownloadId = std::uint64_t;

}  // namespace quelmarv
