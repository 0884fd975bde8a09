/*
 * Counts the answers each visitor has open, under one mutex, and caps them. take raises the count
 * and hands out a Slot; the slot's release or destructor calls give_back, which lowers the count,
 * drops the visitor at zero and wakes any thread in wait_for_at_most.
 */
#include "tools/standin-site/connection_cap.h"

namespace quelmarv::standin {

void ConnectionCap::Slot::release() {
  // exchange lets only the first of release() and the destructor give the count back.
  if (!is_released_.exchange(true)) cap_.give_back(visitor_);
}

std::shared_ptr<ConnectionCap::Slot> ConnectionCap::take(const std::string& visitor) {
  {
    std::scoped_lock lock(mutex_);
    // operator[] inserts a zero count for a visitor it has not seen.
    int& count = open_[visitor];
    if (most_ > 0 && count >= most_) return nullptr;
    ++count;
  }
  return std::make_shared<Slot>(*this, visitor);
}

int ConnectionCap::open(std::string_view visitor) const {
  std::scoped_lock lock(mutex_);
  const auto it = open_.find(visitor);
  return it == open_.end() ? 0 : it->second;
}

int ConnectionCap::open_in_all() const {
  std::scoped_lock lock(mutex_);
  int count = 0;
  for (const auto& [visitor, open] : open_) count += open;
  return count;
}

bool ConnectionCap::wait_for_at_most(std::string_view visitor, int count,
                                     std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    const auto it = open_.find(visitor);
    return it == open_.end() || it->second <= count;
  });
}

void ConnectionCap::give_back(const std::string& visitor) {
  {
    std::scoped_lock lock(mutex_);
    const auto it = open_.find(visitor);
    // Erasing at zero keeps open_ limited to visitors with live answers.
    if (it != open_.end() && --it->second <= 0) open_.erase(it);
  }
  // Notifies after unlocking, so woken waiters can take the mutex at once.
  changed_.notify_all();
}

}  // namespace quelmarv::standin
