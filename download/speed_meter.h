#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace quelmarv {

// A download's speed over the last few seconds: a sample of the byte count every half second,
// eight kept. While nothing comes, samples come only with the engine's ticks, and the speed falls
// as the samples age.
class SpeedMeter {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr auto kSampleEvery = std::chrono::milliseconds(500);
  static constexpr std::size_t kSamples = 8;

  // Forgets every sample (the count starts again from another figure).
  void restart() {
    count_ = 0;
    next_ = 0;
  }
  // Notes `received` at `now`, unless the newest sample is younger than kSampleEvery.
  void note(Clock::time_point now, std::uint64_t received);
  // Notes, then the bytes per second since the oldest sample of the last few seconds; nullopt
  // while too little time has passed to tell.
  std::optional<double> measure(Clock::time_point now, std::uint64_t received);

 private:
  std::array<std::pair<Clock::time_point, std::uint64_t>, kSamples> samples_{};
  std::size_t count_ = 0;
  std::size_t next_ = 0;
};

}  // namespace quelmarv
