#pragma once

#include <QObject>
#include <QString>

namespace quelmarv {

// Watches the clipboard for a share or file link copied in any program (copied_share_link
// decides what is one, on the site configured when the clipboard changes) and says so, once
// for each distinct link: the same link copied again gives no second signal. Off until turned
// on. The program's own copies (set_program_clipboard_text) are never taken for one. It only
// emits a signal: it never raises or activates a window, so focus stays where the user has it.
// GUI thread.
class ClipboardWatcher final : public QObject {
  Q_OBJECT

 public:
  explicit ClipboardWatcher(QObject* parent = nullptr);

  bool is_watching() const { return is_watching_; }
  void set_watching(bool on);

 Q_SIGNALS:
  // A link, trimmed, for the link box.
  void link_copied(const QString& link);

 private:
  void on_clipboard_changed();

  bool is_watching_ = false;
  QString last_link_;
};

// Puts `text` on the clipboard marked as the program's own copy, which the watcher passes over.
// Every copy the program makes goes through here.
void set_program_clipboard_text(const QString& text);

}  // namespace quelmarv
