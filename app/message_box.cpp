#include "app/message_box.h"

#include <QMessageBox>

#include "app/qt_text.h"

namespace quelmarv {

void show_message_box(const MessageBoxContent& box) {
  QMessageBox dialog(box.stop_icon ? QMessageBox::Critical : QMessageBox::NoIcon,
                     to_qstring(box.caption), to_qstring(box.text), QMessageBox::Ok);
  dialog.setObjectName(QStringLiteral("信息框"));
  dialog.setWindowModality(Qt::ApplicationModal);
  dialog.setTextFormat(Qt::PlainText);
  dialog.exec();
}

}  // namespace quelmarv
