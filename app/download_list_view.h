#pragma once

#include <QStyledItemDelegate>
#include <QWidget>

#include "app/download_list_model.h"

class QAction;
class QDockWidget;
class QMainWindow;
class QMenu;
class QTableView;

namespace quelmarv {

class DownloadList;

// Paints a download's progress cell as a progress bar with its text; a cell without a known
// size as its text alone.
class ProgressBarDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
};

// 下载列表: the table of every download of this run, with its actions on the selected row, as
// buttons under the table and in the table's context menu, where 全部暂停 and 全部继续 act on
// every row.
class DownloadListView final : public QWidget {
  Q_OBJECT

 public:
  explicit DownloadListView(DownloadList& downloads, QWidget* parent = nullptr);

  QTableView& table() { return *table_; }
  QMenu& context_menu() { return *context_menu_; }
  // The selected row's download; 0 for none (keys start at 1).
  DownloadKey selected() const;

 private:
  void update_actions();

  DownloadList& downloads_;
  QTableView* table_ = nullptr;
  QMenu* context_menu_ = nullptr;
  QAction* open_folder_ = nullptr;
  QAction* pause_ = nullptr;
  QAction* resume_ = nullptr;
  QAction* pause_all_ = nullptr;
  QAction* resume_all_ = nullptr;
  QAction* cancel_ = nullptr;
  QAction* retry_ = nullptr;
  QAction* remove_ = nullptr;
};

// Puts 下载列表 in a dock at the bottom of `window`, hidden until the first download comes (and
// shown again by each new one); the dock's toggle action shows and hides it.
QDockWidget* add_download_list_dock(QMainWindow& window, DownloadList& downloads);

}  // namespace quelmarv
