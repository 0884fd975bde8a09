#include "app/gui_inbox.h"

#include <QMetaObject>
#include <utility>

namespace quelmarv {

// The receiver is cleared under the lock before it goes, so a post never reaches a destroyed
// object; a post already queued checks again when it runs.
struct GuiInbox::Poster::Box {
  std::mutex mutex;
  QObject* receiver = nullptr;
};

GuiInbox::GuiInbox(QObject* receiver) {
  poster_.box_ = std::make_shared<Poster::Box>();
  poster_.box_->receiver = receiver;
}

void GuiInbox::close() {
  const std::scoped_lock lock(poster_.box_->mutex);
  poster_.box_->receiver = nullptr;
}

bool GuiInbox::is_closed() const {
  const std::scoped_lock lock(poster_.box_->mutex);
  return poster_.box_->receiver == nullptr;
}

void GuiInbox::Poster::post(std::function<void()> work) const {
  const std::scoped_lock lock(box_->mutex);
  if (box_->receiver == nullptr) return;
  QMetaObject::invokeMethod(
      box_->receiver,
      [box = box_, work = std::move(work)] {
        bool open = false;
        {
          const std::scoped_lock still(box->mutex);
          open = box->receiver != nullptr;
        }
        if (open) work();
      },
      Qt::QueuedConnection);
}

}  // namespace quelmarv
