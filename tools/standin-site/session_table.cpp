/*
 * Keeps visitor sessions in an ordered map keyed by random IDs, each with its state and last-use
 * time, all behind one mutex. Both ensure and with_session lock and then go through find_live,
 * which drops an entry idle past the limit and refreshes a live one's time; only ensure creates
 * entries, after make_room has cleared space.
 */
#include "tools/standin-site/session_table.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace quelmarv::standin {

SessionTable::SessionTable(std::size_t max_sessions, Clock::duration idle_limit, Now now)
    : max_sessions_(std::max<std::size_t>(max_sessions, 1)),
      idle_limit_(idle_limit),
      now_(std::move(now)),
      id_source_(std::random_device{}()) {}

SessionTable::Map::iterator SessionTable::find_live(std::string_view id, Clock::time_point now) {
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return it;
  // Strictly greater: an entry idle for exactly the limit is still live.
  if (now - it->second.last_used > idle_limit_) {
    sessions_.erase(it);
    return sessions_.end();
  }
  it->second.last_used = now;
  return it;
}

std::string SessionTable::new_id() {
  char text[33];
  // Two 64-bit draws, each as 16 zero-padded hex digits, make a 32-character ID; the buffer adds
  // the terminator.
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(id_source_()),
                static_cast<unsigned long long>(id_source_()));
  return text;
}

void SessionTable::make_room(Clock::time_point now) {
  std::erase_if(sessions_,
                [&](const auto& item) { return now - item.second.last_used > idle_limit_; });
  // With a cap of 3 and 3 live entries, one eviction leaves 2, so the table holds 3 after the
  // insert.
  while (sessions_.size() >= max_sessions_) {
    auto oldest = std::min_element(
        sessions_.begin(), sessions_.end(),
        [](const auto& a, const auto& b) { return a.second.last_used < b.second.last_used; });
    sessions_.erase(oldest);
  }
}

SessionTable::Ensured SessionTable::ensure(std::string_view id,
                                           const std::function<void(SessionState&)>& update) {
  std::scoped_lock lock(mutex_);
  const auto now = now_();
  Ensured result;
  auto it = find_live(id, now);
  if (it == sessions_.end()) {
    make_room(now);
    result.is_new = true;
    std::string fresh = new_id();
    while (sessions_.contains(fresh)) fresh = new_id();
    it = sessions_.emplace(std::move(fresh), Entry{.last_used = now}).first;
  }
  result.id = it->first;
  if (update) update(it->second.state);
  return result;
}

bool SessionTable::with_session(std::string_view id,
                                const std::function<void(SessionState&)>& use) {
  std::scoped_lock lock(mutex_);
  auto it = find_live(id, now_());
  if (it == sessions_.end()) return false;
  if (use) use(it->second.state);
  return true;
}

std::size_t SessionTable::size() const {
  std::scoped_lock lock(mutex_);
  return sessions_.size();
}

}  // namespace quelmarv::standin
