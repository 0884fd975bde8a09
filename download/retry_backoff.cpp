/*
 * Doubles the first wait for each earlier failure of the run, caps it at the longest, then raises
 * it to the server's asked wait.
 */
#include "download/retry_backoff.h"

#include <algorithm>

namespace quelmarv {

std::optional<std::chrono::milliseconds> RetryBackoff::next(Clock::time_point now,
                                                            std::chrono::milliseconds asked) {
  if (failures_ == 0) first_failure_ = now;
  std::chrono::milliseconds wait = policy_.first;
  for (int i = 0; i < failures_ && wait < policy_.longest; ++i) wait *= 2;
  wait = std::max(std::min(wait, policy_.longest), asked);
  // The coming wait counts toward the give-up limit, not only the time already spent.
  if (now + wait - first_failure_ > policy_.give_up_after) return std::nullopt;
  ++failures_;
  return wait;
}

}  // namespace quelmarv
