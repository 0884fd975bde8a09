#pragma once

#include <QDialog>
#include <cstdint>

class QSpinBox;

namespace quelmarv {

// 限速…: the speed limit of all of Quelmarv's own downloads together, in KiB/s (0: none). It
// says nothing itself; whoever opened it applies and saves the value once it is accepted.
class SpeedLimitDialog final : public QDialog {
  Q_OBJECT

 public:
  SpeedLimitDialog(std::uint64_t kib_per_second, QWidget* parent = nullptr);

  std::uint64_t kib_per_second() const;

 private:
  QSpinBox* value_box_ = nullptr;
};

}  // namespace quelmarv
