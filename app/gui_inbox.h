#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <mutex>

namespace quelmarv {

// The one way results from other threads (the engine's) land on the GUI thread: a receiver owns
// an inbox, hands its poster to whatever answers later, and closes the inbox when it goes or
// closes. A post made before then runs on the receiver's thread; one made or still queued after
// it is dropped, so a closed window never sees a late answer.
class GuiInbox {
 public:
  explicit GuiInbox(QObject* receiver);
  ~GuiInbox() { close(); }
  GuiInbox(const GuiInbox&) = delete;
  GuiInbox& operator=(const GuiInbox&) = delete;

  // Copyable; usable from any thread, also after the inbox is gone.
  class Poster {
   public:
    void post(std::function<void()> work) const;

   private:
    friend class GuiInbox;
    struct Box;
    std::shared_ptr<Box> box_;
  };

  Poster poster() const { return poster_; }
  // On the receiver's thread. Later and queued posts are dropped.
  void close();
  bool is_closed() const;

 private:
  Poster poster_;
};

}  // namespace quelmarv
