#pragma once

// The site's count of the download answers each visitor has open at once, and its cap on them,
// as share sites limit the connections of a session.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace quelmarv::standin {

class ConnectionCap {
 public:
  // One open answer. The count goes down once: at release() or when the slot goes, whichever
  // comes first. The cap must outlive its slots.
  class Slot {
   public:
    Slot(ConnectionCap& cap, std::string visitor) : cap_(cap), visitor_(std::move(visitor)) {}
    ~Slot() { release(); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    void release();

   private:
    ConnectionCap& cap_;
    std::string visitor_;
    std::atomic<bool> is_released_{false};
  };

  // `most` answers at once per visitor; 0: no cap (the answers are still counted).
  explicit ConnectionCap(int most) : most_(most) {}

  // A slot for one more answer of `visitor`; nullptr when it already has `most` open.
  std::shared_ptr<Slot> take(const std::string& visitor);
  int open(std::string_view visitor) const;
  int open_in_all() const;  // over every visitor
  // Waits until `visitor` has at most `count` answers open; false when `limit` passes first.
  bool wait_for_at_most(std::string_view visitor, int count, std::chrono::milliseconds limit) const;

 private:
  void give_back(const std::string& visitor);

  const int most_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, int, std::less<>> open_;  // visitors with at least one open answer
};

}  // namespace quelmarv::standin
