/*
 * Turns aria2 results into the lines the window and CLI show. Each problem kind maps to a fixed
 * phrase, and a failure adds only the figures its kind carries. A successful call gives a verb
 * chosen by its method, followed by the gid. A progress answer gives a line chosen by the task's
 * state, with a percentage or a byte count.
 */
#include "site/aria2_texts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "site/download_texts.h"
#include "site/site_texts.h"

namespace quelmarv {
namespace {

// The share done, rounded down to a tenth of a percent: a task shows 100% only once complete.
std::string percent_text(std::uint64_t done, std::uint64_t total) {
  // The only caller passes a total above 0, so the division below is defined; a done count at or
  // past the total reads as whole.
  if (done >= total) return "100.0%";
  const double tenths = std::floor(static_cast<double>(done) * 1000 / static_cast<double>(total));
  char text[16];
  // 999 of 1000 bytes gives floor(999) = 999 tenths, shown as "99.9%"; the cap at 999 tenths keeps
  // a share short of the total at 99.9% even where double rounding would reach 1000.
  std::snprintf(text, sizeof text, "%.1f%%", std::min(tenths, 999.0) / 10);
  return text;
}

}  // namespace

std::string_view aria2_problem_words(Aria2Problem problem) {
  switch (problem) {
    case Aria2Problem::kNone:
      return {};
    case Aria2Problem::kNotRunning:
      return kTextAria2NotRunning;
    case Aria2Problem::kBadRpcAddress:
      return kTextAria2BadRpcAddress;
    case Aria2Problem::kRefusedByAria2:
      return kTextAria2Refused;
    case Aria2Problem::kUnrecognisedAnswer:
      return kTextAria2Unrecognised;
    case Aria2Problem::kLineBreakInAddress:
      return kTextAria2LineBreakInAddress;
    case Aria2Problem::kNotAWebAddress:
      return kTextAria2NotAWebAddress;
    case Aria2Problem::kUserInfoInAddress:
      return kTextAria2UserInfo;
    case Aria2Problem::kLineBreakInCookie:
      return kTextAria2LineBreakInCookie;
    case Aria2Problem::kBadThunderLink:
      return kTextAria2BadThunderLink;
    case Aria2Problem::kBadGid:
      return kTextAria2BadGid;
  }
  // Reached only for a value outside the listed kinds; it gives no words.
  return {};
}

std::string aria2_failure_text(Aria2Problem problem, const std::optional<FetchFailure>& failure) {
  std::string text(aria2_problem_words(problem));
  if (!failure) return text;
  // Only these four kinds carry figures; any other kind gets its bare words even when a failure is
  // present.
  switch (problem) {
    case Aria2Problem::kNotRunning:
      return text + "：" + failure->url + "（" + failure->message + "）";
    case Aria2Problem::kBadRpcAddress:
      return text + "：" + failure->url;
    case Aria2Problem::kRefusedByAria2:
      return text + "：" + failure->aria2_message;
    case Aria2Problem::kUnrecognisedAnswer:
      return text + "（HTTP " + std::to_string(failure->http_status) + "）";
    default:
      return text;
  }
}

std::string aria2_result_text(const Aria2Result& result) {
  if (!result.ok) return aria2_failure_text(result.problem, result.failure);
  switch (result.method) {
    case Aria2Method::kRemove:
      return std::string(kTextAria2Removing) + result.gid;
    case Aria2Method::kPause:
      return std::string(kTextAria2Pausing) + result.gid;
    case Aria2Method::kUnpause:
      return std::string(kTextAria2Unpausing) + result.gid;
    // A tellStatus result that is ok takes the same added wording as addUri.
    case Aria2Method::kAddUri:
    case Aria2Method::kTellStatus:
      break;
  }
  return std::string(kTextAria2Added) + result.gid;
}

std::string aria2_progress_text(const Aria2StatusAnswer& answer) {
  if (!answer.ok) return aria2_failure_text(answer.problem, answer.failure);
  const Aria2Progress& progress = answer.progress;
  // While aria2 does not know the size, the line shows the bytes fetched so far instead of a
  // share.
  const std::string done = progress.total_bytes > 0
                               ? percent_text(progress.completed_bytes, progress.total_bytes)
                               : byte_text(static_cast<double>(progress.completed_bytes));
  switch (progress.state) {
    case Aria2TaskState::kActive:
      return std::string(kTextAria2Active) + done + "，" +
             speed_text(static_cast<double>(progress.bytes_per_second));
    case Aria2TaskState::kWaiting:
      return std::string(kTextAria2Waiting);
    case Aria2TaskState::kPaused:
      return std::string(kTextAria2Paused) + done;
    case Aria2TaskState::kComplete:
      return std::string(kTextDownloadDone) + progress.path;
    case Aria2TaskState::kError: {
      // The code is bracketed onto the line only when aria2 gave one.
      const std::string code =
          progress.error_code.empty()
              ? std::string()
              : "（" + std::string(kTextAria2ErrorCode) + progress.error_code + "）";
      return std::string(kTextAria2Failed) +
             (progress.error_message.empty() ? std::string(kTextAria2NoReason)
                                             : progress.error_message) +
             code;
    }
    case Aria2TaskState::kRemoved:
      return std::string(kTextAria2Removed);
  }
  // Reached only for a state outside the listed ones; it gives an empty line.
  return {};
}

}  // namespace quelmarv
