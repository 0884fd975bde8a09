#include "download/speed_meter.h"

#include <algorithm>

namespace quelmarv {

void SpeedMeter::note(Clock::time_point now, std::uint64_t received) {
  const std::size_t newest = (next_ + kSamples - 1) % kSamples;
  if (count_ > 0 && now - samples_[newest].first < kSampleEvery) return;
  samples_[next_] = {now, received};
  next_ = (next_ + 1) % kSamples;
  count_ = std::min(count_ + 1, kSamples);
}

std::optional<double> SpeedMeter::measure(Clock::time_point now, std::uint64_t received) {
  note(now, received);
  // The oldest sample of the last few seconds: older ones would keep a speed that is gone.
  const std::size_t first = count_ < kSamples ? 0 : next_;
  std::size_t oldest = first;
  for (std::size_t i = 0; i + 1 < count_; ++i) {
    oldest = (first + i) % kSamples;
    if (now - samples_[oldest].first <= kSampleEvery * kSamples) break;
  }
  const auto& [then, bytes] = samples_[oldest];
  const double seconds = std::chrono::duration<double>(now - then).count();
  if (count_ == 0 || seconds < 0.2) return std::nullopt;  // too soon to tell
  return static_cast<double>(received - std::min(received, bytes)) / seconds;
}

}  // namespace quelmarv
