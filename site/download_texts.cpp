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

std::string joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) {
    if (part.empty()) continue;
    if (!text.empty()) text += ' ';
    text += part;
  }
  return text;
}

}  // namespace

std::string clock_text(std::chrono::seconds time) {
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
  if (!time_left || !(bytes_per_second > 0)) return {};
  return std::string(kTextOwnDownloadTimeLeft) + " " + clock_text(*time_left);
}

std::string speed_text(double bytes_per_second) {
  if (!(bytes_per_second > 0)) bytes_per_second = 0;
  if (bytes_per_second < 1024) {
    return std::to_string(static_cast<long long>(bytes_per_second)) + " B/s";
  }
  static constexpr std::array<const char*, 4> kUnits = {"KB", "MB", "GB", "TB"};
  double value = bytes_per_second / 1024;
  std::size_t unit = 0;
  // Shown with one decimal: a value that would round up to 1024.0 takes the next unit.
  while (value >= 1023.95 && unit + 1 < kUnits.size()) {
    value /= 1024;
    ++unit;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %s/s", value, kUnits[unit]);
  return text;
}

std::string download_status_text(const DownloadProgress& progress) {
  switch (progress.state) {
    case DownloadState::kWaiting:
      return joined({kTextOwnDownloadWaiting, progress.name});
    case DownloadState::kRunning: {
      const std::optional<int> percent = progress.percent();
      const std::string percent_text = percent ? std::to_string(*percent) + "%" : std::string();
      return joined({kTextOwnDownloadRunning, progress.name, percent_text,
                     speed_text(progress.bytes_per_second),
                     time_left_text(progress.time_left, progress.bytes_per_second)});
    }
    case DownloadState::kDone:
      return std::string(kTextDownloadDone) + progress.path;
    case DownloadState::kFailed:
      return std::string(kTextOwnDownloadFailed) +
             (progress.failure ? progress.failure->message : std::string());
    case DownloadState::kCancelled:
      return joined({kTextOwnDownloadCancelled, progress.name});
  }
  return {};
}

}  // namespace quelmarv
