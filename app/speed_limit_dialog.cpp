/*
 * Builds a dialog with one spin box for a speed limit in KiB/s, where 0 means none, and reads the
 * value back for the caller once the dialog has run. The value starts at the given limit, clamped
 * to DownloadSettings::kHighestLimit. The OK and Cancel buttons only accept or reject the dialog,
 * and nothing is applied or saved here.
 */
#include "app/speed_limit_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

#include "app/app_texts.h"
#include "app/qt_text.h"
#include "site/settings_file.h"

namespace quelmarv {

SpeedLimitDialog::SpeedLimitDialog(std::uint64_t kib_per_second, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("限速对话框"));
  setWindowTitle(to_qstring(kTextSpeedLimitCaption));

  auto* label = new QLabel(to_qstring(kTextSpeedLimitLabel), this);
  label->setObjectName(QStringLiteral("标签_限速"));
  value_box_ = new QSpinBox(this);
  value_box_->setObjectName(QStringLiteral("数值框_限速"));
  value_box_->setRange(0, static_cast<int>(DownloadSettings::kHighestLimit));
  value_box_->setSuffix(to_qstring(kTextSpeedLimitUnit));
  // Shown in place of 0.
  value_box_->setSpecialValueText(to_qstring(kTextNoSpeedLimit));
  // Clamped before the int cast, so a stored limit above the highest one (say a very large saved
  // number) shows as kHighestLimit and is not cut down by the conversion.
  value_box_->setValue(static_cast<int>(std::min(kib_per_second, DownloadSettings::kHighestLimit)));
  // Selected so that typing replaces the old number straight away.
  value_box_->selectAll();
  label->setBuddy(value_box_);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(to_qstring(kTextOkButton), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("按钮_确定"));
  ok->setDefault(true);
  QPushButton* cancel =
      buttons->addButton(to_qstring(kTextCancelButton), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("按钮_取消"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* column = new QVBoxLayout(this);
  column->addWidget(label);
  column->addWidget(value_box_);
  column->addWidget(buttons);
}

// The box's minimum is 0, so its value is never negative and converts to uint64 unchanged.
std::uint64_t SpeedLimitDialog::kib_per_second() const {
  return static_cast<std::uint64_t>(value_box_->value());
}

}  // namespace quelmarv
