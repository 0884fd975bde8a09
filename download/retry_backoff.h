#pragma once

#include <chrono>
#include <optional>

namespace quelmarv {

// How long a range of a download waits before it is asked for again after a failure (a dropped
// connection, a stall, a busy server): 1, 2, 4 ... seconds, at most `longest` each, for up to
// `give_up_after` since the first failure of a run of them. Bytes that come end the run.
struct RetryPolicy {
  std::chrono::milliseconds first{std::chrono::seconds(1)};
  std::chrono::milliseconds longest{std::chrono::seconds(60)};
  std::chrono::milliseconds give_up_after{std::chrono::minutes(5)};
};

class RetryBackoff {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RetryBackoff(RetryPolicy policy = {}) : policy_(policy) {}

  // A failure at `now`: the wait before the next try, at least `asked` (a server's Retry-After);
  // nullopt when the tries would go past `give_up_after` since the run's first failure.
  std::optional<std::chrono::milliseconds> next(
      Clock::time_point now, std::chrono::milliseconds asked = std::chrono::milliseconds(0));
  // The range made progress: the next failure starts a new run.
  void reset() { failures_ = 0; }
  int failures() const { return failures_; }

 private:
  RetryPolicy policy_;
  int failures_ = 0;
  Clock::time_point first_failure_;
};

}  // namespace quelmarv
