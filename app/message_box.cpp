/*
 * Builds a message box from the content and shows it on the heap without waiting, so the caller
 * returns at once.
 */
#include "app/message_box.h"

#include <QMessageBox>

#include "app/qt_text.h"

namespace quelmarv {

void show_message_box(const MessageBoxContent& box) {
  auto* dialog = new QMessageBox(box.stop_icon ? QMessageBox::Critical : QMessageBox::NoIcon,
                                 to_qstring(box.caption), to_qstring(box.text), QMessageBox::Ok);
  dialog->setObjectName(QStringLiteral("信息框"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::ApplicationModal);
  // Plain text shows any markup in the box's text as it stands.
  dialog->setTextFormat(Qt::PlainText);
  dialog->show();
}

}  // namespace quelmarv
