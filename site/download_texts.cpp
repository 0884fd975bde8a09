/*
 * Words a download's figures for people: a failure by its kind and HTTP status, clock times, byte
 * counts and speeds, a state in a word, and the one-line status. The texts come from the
 * site_texts constants. joined puts single spaces between the pieces and drops empty ones, so a
 * piece that is not known leaves no double space. Examples of such pieces are the percentage of a
 * file whose size is unknown and a time left that is empty.
 */
#include "site/download_texts.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "site/site_texts.h"

namespace quelmarv {
namespace {

// For example, {"A", "", "B"} gives "A B", and all-empty parts give "".
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) {
    if (part.empty()) continue;
    if (!text.empty()) text += ' ';
    text += part;
  }
  return text;
}

// `words` with its "{}" replaced by the HTTP status.
std::string with_status(std::string_view words, long status) {
  // Only the first "{}" is replaced; words without one come back as they are.
  std::string text(words);
  if (const std::size_t at = text.find("{}"); at != std::string::npos) {
    text.replace(at, 2, std::to_string(status));
  }
  return text;
}

}  // namespace

DownloadFailureText download_failure_text(const DownloadFailure& failure) {
  const auto text = [&](std::string_view words) {
    // Every result keeps the failure's message as its cause.
    return DownloadFailureText{.words = std::string(words), .cause = failure.message};
  };
  // Network, disk and changed failures are worded by their kind alone; only kNotAFile goes on to
  // the status.
  switch (failure.kind) {
    case DownloadErrorKind::kNetwork:
      return text(kTextNetworkError);
    case DownloadErrorKind::kDisk:
      return text(kTextDiskError);
    case DownloadErrorKind::kChanged:
      return text(kTextFileChanged);
    case DownloadErrorKind::kNotAFile:
      break;
  }
  const long status = failure.http_status;
  switch (status) {
    // A kNotAFile with no status or 200 means a page came in place of the file, so it counts as an
    // expired link just like the refusals.
    case 0:
    case 200:
    case 401:
    case 403:
    case 404:
    case 410: {
      DownloadFailureText expired = text(kTextLinkExpired);
      expired.link_expired = true;
      return expired;
    }
    case 429:
    case 503: {
      DownloadFailureText busy = text(kTextServerBusy);
      // The Retry-After goes into the cause, so the words stay the same for every busy answer.
      if (!failure.retry_after.empty()) busy.cause += " (Retry-After: " + failure.retry_after + ")";
      return busy;
    }
    default:
      // For example, 502 gives the server-error words with "502" in place of "{}", while 204 or
      // 418 gives the plain HTTP-failed words.
      return text(with_status(
          status >= 500 && status <= 599 ? kTextServerError : kTextDownloadHttpFailed, status));
  }
}

std::string clock_text(std::chrono::seconds time) {
  // A negative time shows as 0:00. For example, 3723 s gives hours 1, minutes 62 % 60 = 2 → "02"
  // and seconds 3 → "03", so "1:02:03". Under an hour the minutes are not padded: 725 s gives
  // "12:05".
  const auto total = std::max<std::int64_t>(time.count(), 0);
  const auto two_digits = [](std::int64_t value) {
    return (value < 10 ? "0" : "") + std::to_string(value);
  };
  std::string text = total >= 3600
                         ? std::to_string(total / 3600) + ":" + two_digits(total / 60 % 60)
                         : std::to_string(total / 60);
  return text + ":" + two_digits(total % 60);
}

std::string time_left_text(const std::optional<std::chrono::seconds>& time_left,
                           double bytes_per_second) {
  // The negated test also counts a NaN speed as not receiving.
  if (!time_left || !(bytes_per_second > 0)) return {};
  return std::string(kTextOwnDownloadTimeLeft) + " " + clock_text(*time_left);
}

std::string byte_text(double bytes) {
  // Negative and NaN counts show as "0 B".
  if (!(bytes > 0)) bytes = 0;
  if (bytes < 1024) return std::to_string(static_cast<long long>(bytes)) + " B";
  static constexpr std::array<const char*, 4> kUnits = {"KB", "MB", "GB", "TB"};
  double value = bytes / 1024;
  std::size_t unit = 0;
  // Shown with one decimal: a value that would round up to 1024.0 takes the next unit.
  while (value >= 1023.95 && unit + 1 < kUnits.size()) {
    value /= 1024;
    ++unit;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string speed_text(double bytes_per_second) {
  return byte_text(bytes_per_second) + "/s";
}

std::string retry_wait_text(std::chrono::seconds wait) {
  return std::string(kTextStateRetrying) + " " + clock_text(wait);
}

std::string connections_text(int connections) {
  // Zero or a negative count gives empty text.
  if (connections <= 0) return {};
  return std::to_string(connections) + " " + std::string(kTextConnections);
}

std::string state_words(DownloadState state, const std::optional<std::chrono::seconds>& retry_in) {
  switch (state) {
    case DownloadState::kWaiting:
      return std::string(kTextStateWaiting);
    case DownloadState::kRunning:
      // While every connection waits to try again, the wait takes the place of the running word.
      return retry_in ? retry_wait_text(*retry_in) : std::string(kTextStateRunning);
    case DownloadState::kPaused:
      return std::string(kTextStatePaused);
    case DownloadState::kDone:
      return std::string(kTextStateDone);
    case DownloadState::kFailed:
      return std::string(kTextStateFailed);
    case DownloadState::kCancelled:
      return std::string(kTextStateCancelled);
  }
  return {};
}

std::string download_status_text(const DownloadProgress& progress) {
  switch (progress.state) {
    case DownloadState::kWaiting:
      return joined({kTextOwnDownloadWaiting, progress.name});
    case DownloadState::kRunning: {
      const std::optional<int> percent = progress.percent();
      const std::string percent_text = percent ? std::to_string(*percent) + "%" : std::string();
      // While waiting to retry, nothing comes, so the wait replaces the speed and the time left.
      if (progress.retry_in) {
        return joined({kTextOwnDownloadRunning, progress.name, percent_text,
                       retry_wait_text(*progress.retry_in)});
      }
      return joined({kTextOwnDownloadRunning, progress.name, percent_text,
                     speed_text(progress.bytes_per_second),
                     time_left_text(progress.time_left, progress.bytes_per_second)});
    }
    case DownloadState::kPaused:
      return joined({kTextStatePaused, progress.name});
    case DownloadState::kDone:
      return std::string(kTextDownloadDone) + progress.path;
    case DownloadState::kFailed: {
      // A failed download with no failure record gets the generic failed words alone.
      if (!progress.failure) return std::string(kTextOwnDownloadFailed);
      const DownloadFailureText failed = download_failure_text(*progress.failure);
      return failed.words + "：" + failed.cause;
    }
    case DownloadState::kCancelled:
      return joined({kTextOwnDownloadCancelled, progress.name});
  }
  return {};
}

}  // namespace quelmarv
