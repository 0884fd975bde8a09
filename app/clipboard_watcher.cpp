/*
 * Turns clipboard changes into link_copied signals while watching is on, reporting each distinct
 * share link once, and marks the program's own copies with an extra empty format that the watcher
 * skips.
 */
#include "app/clipboard_watcher.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <memory>

#include "app/qt_text.h"
#include "site/copied_link.h"
#include "site/site_base.h"

namespace quelmarv {
namespace {

// Carried next to the text of every copy the program makes itself.
const QString kOwnCopyFormat = QStringLiteral("application/x-quelmarv-own-copy");

}  // namespace

ClipboardWatcher::ClipboardWatcher(QObject* parent) : QObject(parent) {
  connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this,
          &ClipboardWatcher::on_clipboard_changed);
}

void ClipboardWatcher::set_watching(bool on) {
  is_watching_ = on;
}

void ClipboardWatcher::on_clipboard_changed() {
  if (!is_watching_) return;
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  // The own-copy mark is checked first, so a copy made through set_program_clipboard_text is never
  // read as a link.
  if (data == nullptr || data->hasFormat(kOwnCopyFormat) || !data->hasText()) return;
  const auto link = copied_share_link(to_utf8(data->text()), site_base());
  if (!link) return;
  const QString copied = to_qstring(*link);
  // last_link_ survives turning watching off and on, so the same link is still not reported twice.
  if (copied == last_link_) return;
  last_link_ = copied;
  Q_EMIT link_copied(copied);
}

void set_program_clipboard_text(const QString& text) {
  auto data = std::make_unique<QMimeData>();
  data->setText(text);
  // The format carries no data; only its presence marks the copy.
  data->setData(kOwnCopyFormat, QByteArray());
  QGuiApplication::clipboard()->setMimeData(data.release());  // the clipboard owns it now
}

}  // namespace quelmarv
