#pragma once

// The site's visitor sessions, in bounded memory: a session unused for the idle limit expires,
// and when a new one would pass the cap, the least recently used goes.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace quelmarv::standin {

struct SessionState {
  std::string code{};                         // the latest captcha code; empty before the first
  std::vector<std::string> unlocked_files{};  // file IDs whose login this session passed
};

class SessionTable {
 public:
  using Clock = std::chrono::steady_clock;

  using Now = std::function<Clock::time_point()>;

  // `now` tells the time (tests pass a clock they move by hand).
  SessionTable(std::size_t max_sessions, Clock::duration idle_limit, Now now = &Clock::now);

  struct Ensured {
    std::string id;
    bool is_new = false;
  };
  // The live session named `id`, or a new one when there is none; `update` runs on it under
  // the table's lock.
  Ensured ensure(std::string_view id, const std::function<void(SessionState&)>& update = {});
  // Runs `use` on the live session named `id` under the table's lock; false when there is none.
  bool with_session(std::string_view id, const std::function<void(SessionState&)>& use);
  std::size_t size() const;

 private:
  struct Entry {
    SessionState state{};
    Clock::time_point last_used{};
  };
  using Map = std::map<std::string, Entry, std::less<>>;

  Map::iterator find_live(std::string_view id, Clock::time_point now);
  std::string new_id();
  void make_room(Clock::time_point now);

  const std::size_t max_sessions_;
  const Clock::duration idle_limit_;
  const Now now_;
  mutable std::mutex mutex_;
  Map sessions_;
  std::mt19937_64 id_source_;
};

// Keeps the list of unlocked files short: the oldest unlock goes past this many.
inline constexpr std::size_t kMaxUnlockedFiles = 64;

}  // namespace quelmarv::standin
