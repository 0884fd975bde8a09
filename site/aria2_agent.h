#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_engine.h"
#include "site/site_request.h"
#include "text/text_types.h"

namespace quelmarv {

// Where aria2's JSON-RPC interface is and how to reach it.
struct Aria2Config {
  std::string rpc_url = "http://127.0.0.1:6800/jsonrpc";
  std::string secret;  // never printed or logged
  // Empty: download_folder() for an aria2 on this machine; none for one elsewhere, whose
  // own folder is used (this machine's path would mean nothing there).
  std::string download_dir;
};

// Whether the RPC address names this machine (localhost, 127.0.0.0/8 or ::1).
bool is_loopback_rpc(std::string_view rpc_url);
// Whether the secret would cross the network unencrypted: plain http (in any letter case) to
// another machine.
bool sends_secret_in_clear(std::string_view rpc_url);

// The folder aria2 is told to save into: the configured one; else, for an aria2 on this
// machine, download_folder(); else none (empty), and aria2 keeps its own.
std::string aria2_download_dir(const Aria2Config& config);

// Reads the settings file (INI: section [aria2], keys rpc, secret and, optionally, dir) at
// `path`; missing file or keys leave the defaults. The Qt side reads the same file with
// QSettings.
Aria2Config load_aria2_config(const std::string& path);
// The settings file (settings_file_path()), which holds the [aria2] section.
std::string default_aria2_config_path();

// How one hand-off ended.
enum class Aria2Outcome {
  kAdded,        // aria2 took the task; `gid` names it
  kUnreachable,  // aria2 did not answer at the RPC address (or the address is unusable)
  kRefused,      // aria2 answered with an error, or with something that is not its answer
  kUnsafe,       // the address or its cookie was refused here; nothing was sent
};

// Why a call to aria2 did not go through, in more detail than its outcome.
enum class Aria2Problem {
  kNone,
  kNotRunning,          // kUnreachable: no answer at the RPC address (the failure says why)
  kBadRpcAddress,       // kUnreachable: the RPC address is not a plain web address
  kRefusedByAria2,      // kRefused: aria2 answered with an error (its code and message)
  kUnrecognisedAnswer,  // kRefused: an answer that is not aria2's (its HTTP status)
  kLineBreakInAddress,  // kUnsafe: CR, LF, TAB or a zero byte in the address
  kNotAWebAddress,      // kUnsafe: not http, https or ftp
  kUserInfoInAddress,   // kUnsafe: a user name or password in the address
  kLineBreakInCookie,   // kUnsafe: CR, LF, TAB or a zero byte in the cookie line
  kBadThunderLink,      // kUnsafe: a Thunder link that does not decode
  kBadGid,              // kUnsafe: a task number that is not aria2's
};

// The call a result answers.
enum class Aria2Method { kAddUri, kRemove, kPause, kUnpause, kTellStatus };

// The outcome of one call, in kinds and figures; site_texts words it (aria2_result_text).
struct Aria2Result {
  bool ok = false;
  Aria2Outcome outcome = Aria2Outcome::kUnsafe;
  Aria2Method method = Aria2Method::kAddUri;
  std::string gid;  // on success
  Aria2Problem problem = Aria2Problem::kNone;
  // When not ok: the request's failure (the engine's kind, the HTTP status, the RPC address
  // without its user information, the engine's message) or aria2's own error code and message.
  std::optional<FetchFailure> failure = std::nullopt;
};

// Hands `address` to aria2 (aria2.addUri) through the network engine, with the Cookie line the
// engine would send to that address, a Referer of `referer` (the file's own site; empty: the
// site base address), the engine's User-Agent and the download folder. Refuses addresses that
// are not http, https or ftp, addresses with user information, and addresses or cookies holding
// CR, LF, TAB or a zero byte, without sending anything. Returns at once; `done` runs exactly
// once: on the engine thread with aria2's answer (where it must only hand the result on), or at
// once on the calling thread for a refusal. Cancelling the handle ends the call as unreachable.
// Not to be called on the engine thread (the cookie line is asked of the engine).
RequestHandle aria2_add_uri(const Aria2Config& config, std::string_view address,
                            std::string_view referer, std::function<void(Aria2Result)> done);

// The Thunder button's hand-off: a Thunder link's address (see decode_thunder_link), or a plain
// address as it is, to aria2_add_uri.
RequestHandle aria2_hand_off(const Aria2Config& config, std::string_view link,
                             std::string_view referer, std::function<void(Aria2Result)> done);

// Where a task aria2 knows of stands, as aria2.tellStatus names it.
enum class Aria2TaskState { kActive, kWaiting, kPaused, kComplete, kError, kRemoved };

// One task's progress, read from aria2's answer to aria2.tellStatus.
struct Aria2Progress {
  Aria2TaskState state = Aria2TaskState::kWaiting;
  std::uint64_t completed_bytes = 0;
  std::uint64_t total_bytes = 0;  // 0 until aria2 knows the size
  std::uint64_t bytes_per_second = 0;
  std::string path = {};           // the first file's path; empty until aria2 names it
  std::string error_code = {};     // aria2's exit code of the task, "0" or empty when none
  std::string error_message = {};  // aria2's own words for a failed task
  int connections = 0;             // the connections it runs on now

  bool operator==(const Aria2Progress&) const = default;
};

// The outcome of one progress query.
struct Aria2StatusAnswer {
  bool ok = false;  // `progress` holds aria2's answer
  // kAdded when aria2 answered with the task's status (the task exists); kUnreachable,
  // kRefused or kUnsafe as for a hand-off.
  Aria2Outcome outcome = Aria2Outcome::kUnsafe;
  Aria2Progress progress;
  // Why there is no progress, when not ok, as for a hand-off.
  Aria2Problem problem = Aria2Problem::kNone;
  std::optional<FetchFailure> failure = std::nullopt;

  bool operator==(const Aria2StatusAnswer&) const = default;
};

// Reads aria2's JSON-RPC answer (the body, with its HTTP status) to aria2.tellStatus. Any bytes
// give a value: what is not aria2's answer is a refusal with a reason.
Aria2StatusAnswer read_tell_status_answer(std::string_view body, long http_status);

// Asks aria2 (aria2.tellStatus, with the configured secret) how the task `gid` stands, through
// the network engine, bounded like a hand-off. Returns at once; `done` runs exactly once on the
// engine thread, where it must only hand the answer on (to the GUI thread through a queued
// call). A gid that is not 1 to 16 hexadecimal digits, or an unusable RPC address, is answered
// at once on the calling thread without sending anything. Cancelling the handle (a window that
// closes) makes `done` run with an unreachable answer.
RequestHandle aria2_tell_status(const Aria2Config& config, std::string_view gid,
                                std::function<void(Aria2StatusAnswer)> done);

// Asks aria2 to remove the task `gid` (aria2.remove): aria2 stops its transfer and the task then
// stands as removed, which the next progress query tells. `done` runs exactly once, on the engine
// thread as for aria2_tell_status, or at once on the calling thread for a gid or RPC address that
// can't be used (nothing is sent). It is ok when aria2 took the request; otherwise it says why
// (aria2 refuses a task that has already ended).
RequestHandle aria2_remove(const Aria2Config& config, std::string_view gid,
                           std::function<void(Aria2Result)> done);

// Pauses the task `gid` (aria2.pause: an active or waiting task stops and stands as paused), or
// lets a paused one go on (aria2.unpause: it waits for its turn again). Answered as for
// aria2_remove; aria2 refuses a task in another state.
RequestHandle aria2_pause(const Aria2Config& config, std::string_view gid,
                          std::function<void(Aria2Result)> done);
RequestHandle aria2_unpause(const Aria2Config& config, std::string_view gid,
                            std::function<void(Aria2Result)> done);

// Whether asking again can change the text: false while the task may still move and while aria2
// does not answer (it may be starting); true once the task is complete, failed or removed, or
// aria2 refused the query (an unknown task, a wrong secret).
bool aria2_task_has_ended(const Aria2StatusAnswer& answer);

// The address inside a Thunder link ("thunder://" and the Base64 of "AA", the address and
// "ZZ"); nullopt when `link` is not such a link. The result may hold any bytes.
std::optional<Bytes> decode_thunder_link(std::string_view link);

}  // namespace quelmarv
