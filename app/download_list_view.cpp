/*
 * Shows the program's download list as a table with a progress-bar column, and offers the selected
 * row's actions both as tool buttons under the table and in a right-click menu. Every action
 * starts disabled; update_actions judges them again from the DownloadList whenever the selection
 * changes, the selected row's state changes, rows go or the menu is about to show. A triggered
 * action reads the selected key, calls the list, then judges the actions again.
 * add_download_list_dock wraps the view in a hidden bottom dock that the list's added signal
 * shows.
 */
#include "app/download_list_view.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QStyleOptionProgressBar>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>

#include "app/app_texts.h"
#include "app/download_list.h"
#include "app/qt_text.h"

namespace quelmarv {

void ProgressBarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  const int percent = index.data(DownloadListModel::kPercentRole).toInt();
  // Other columns, and progress cells whose percent is missing or negative, keep the default text
  // painting.
  if (index.column() != DownloadListModel::kProgress ||
      index.data(DownloadListModel::kPercentRole).isNull() || percent < 0) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  QStyleOptionProgressBar bar;
  bar.initFrom(option.widget);
  // Inset 2 pixels on each side, so the bar sits inside the cell rather than on its grid lines.
  bar.rect = option.rect.adjusted(2, 2, -2, -2);
  bar.minimum = 0;
  bar.maximum = 100;
  bar.progress = percent;
  // The bar carries the cell's display text, centred, so the user reads the model's text and not
  // the raw percent.
  bar.text = index.data().toString();
  bar.textVisible = true;
  bar.textAlignment = Qt::AlignCenter;
  bar.state |= QStyle::State_Horizontal;
  // With no widget in the option, the application style draws the bar.
  QStyle* style = option.widget != nullptr ? option.widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);
}

DownloadListView::DownloadListView(DownloadList& downloads, QWidget* parent)
    : QWidget(parent), downloads_(downloads) {
  setObjectName(QStringLiteral("下载列表_区"));
  table_ = new QTableView(this);
  table_->setObjectName(QStringLiteral("下载列表"));
  // The model belongs to the list, not to the view; downloads_ is a reference, so the list must
  // outlive the view.
  table_->setModel(&downloads_.model());
  // Parented to the table, the delegate is deleted with it; only the progress column uses it.
  table_->setItemDelegateForColumn(DownloadListModel::kProgress, new ProgressBarDelegate(table_));
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setWordWrap(false);
  table_->setTabKeyNavigation(false);
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Rows have a fixed height of the font's height plus 8 pixels, e.g. a 16-pixel font gives
  // 24-pixel rows.
  table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 8);
  table_->horizontalHeader()->setSectionsClickable(false);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setColumnWidth(DownloadListModel::kName, 300);
  // Wide enough for the widest size the list shows.
  table_->setColumnWidth(DownloadListModel::kSize,
                         table_->fontMetrics().horizontalAdvance(QStringLiteral("1023.9 MB")) + 16);
  table_->setColumnWidth(DownloadListModel::kProgress, 150);
  // Wide enough for a speed and its time left.
  const std::string widest_speed =
      speed_text(888.8 * 1024 * 1024) + " " + time_left_text(std::chrono::seconds(5999), 1);
  // Measured from sample text (888.8 MiB per second and 5999 seconds left) plus 16 pixels of
  // padding.
  table_->setColumnWidth(DownloadListModel::kSpeed,
                         table_->fontMetrics().horizontalAdvance(to_qstring(widest_speed)) + 16);
  table_->setColumnWidth(
      DownloadListModel::kConnections,
      table_->fontMetrics().horizontalAdvance(to_qstring(connections_text(16))) + 16);
  table_->setContextMenuPolicy(Qt::CustomContextMenu);
  // At least three rows show under the header.
  table_->setMinimumHeight(table_->verticalHeader()->defaultSectionSize() * 3 +
                           table_->horizontalHeader()->sizeHint().height());

  // Each action is parented to the view and starts disabled until update_actions judges it; its
  // object name also names its tool button.
  const auto make_action = [this](const char* name, std::string_view text) {
    auto* action = new QAction(to_qstring(text), this);
    action->setObjectName(QString::fromUtf8(name));
    action->setEnabled(false);
    return action;
  };
  open_folder_ = make_action("打开文件夹", kTextOpenFolderAction);
  pause_ = make_action("暂停下载", kTextPauseAction);
  resume_ = make_action("继续下载", kTextResumeAction);
  pause_all_ = make_action("全部暂停", kTextPauseAllAction);
  resume_all_ = make_action("全部继续", kTextResumeAllAction);
  cancel_ = make_action("取消下载", kTextCancelAction);
  retry_ = make_action("重试下载", kTextRetryAction);
  remove_ = make_action("从列表中移除", kTextRemoveAction);

  context_menu_ = new QMenu(this);
  context_menu_->setObjectName(QStringLiteral("下载列表_菜单"));
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(4);
  // A button and its menu entry share one QAction, so enabling or triggering the action acts on
  // both.
  for (QAction* action : {open_folder_, pause_, resume_, cancel_, retry_, remove_}) {
    context_menu_->addAction(action);
    auto* button = new QToolButton(this);
    button->setObjectName(QStringLiteral("按钮_") + action->objectName());
    button->setDefaultAction(action);
    buttons->addWidget(button);
  }
  buttons->addStretch(1);
  // Every row's: only in the menu.
  context_menu_->addSeparator();
  context_menu_->addAction(pause_all_);
  context_menu_->addAction(resume_all_);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(4, 2, 4, 4);
  column->setSpacing(2);
  column->addWidget(table_, 1);
  column->addLayout(buttons);

  // Wraps a call on the list: a key of 0 means nothing is selected and skips the call, but the
  // actions are judged again either way, because the call may have changed the row's state.
  const auto on_selected = [this](auto act) {
    return [this, act] {
      if (const DownloadKey key = selected(); key != 0) act(downloads_, key);
      update_actions();
    };
  };
  connect(open_folder_, &QAction::triggered, this,
          on_selected([](DownloadList& list, DownloadKey key) { list.open_folder(key); }));
  connect(pause_, &QAction::triggered, this,
          on_selected([](DownloadList& list, DownloadKey key) { list.pause(key); }));
  connect(resume_, &QAction::triggered, this,
          on_selected([](DownloadList& list, DownloadKey key) { list.resume(key); }));
  connect(pause_all_, &QAction::triggered, this, [this] {
    downloads_.pause_all();
    update_actions();
  });
  connect(resume_all_, &QAction::triggered, this, [this] {
    downloads_.resume_all();
    update_actions();
  });
  connect(cancel_, &QAction::triggered, this,
          on_selected([](DownloadList& list, DownloadKey key) { list.cancel(key); }));
  connect(retry_, &QAction::triggered, this,
          on_selected([](DownloadList& list, DownloadKey key) { list.retry(key); }));
  connect(remove_, &QAction::triggered, this,
          on_selected([](DownloadList& list, DownloadKey key) { list.remove(key); }));
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &DownloadListView::update_actions);
  // A change of state enables and disables the actions; only the selected row's matters.
  connect(&downloads_, &DownloadList::changed, this, [this](DownloadKey key) {
    if (selected() == key) update_actions();
  });
  // A removed row can take the selection with it, so the actions are judged again after rows go.
  connect(&downloads_.model(), &QAbstractItemModel::rowsRemoved, this,
          &DownloadListView::update_actions);
  // 全部暂停 and 全部继续 hang on every row, so they are judged when the menu shows.
  connect(context_menu_, &QMenu::aboutToShow, this, &DownloadListView::update_actions);
  // A right-click outside every row shows no menu; on a row, that row is selected first, so the
  // menu acts on it.
  connect(table_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    const QModelIndex index = table_->indexAt(at);
    if (!index.isValid()) return;
    table_->selectRow(index.row());
    // `at` is in viewport coordinates, so the menu is placed at the cursor's global position
    // instead.
    context_menu_->popup(QCursor::pos());
  });
  connect(table_, &QAbstractItemView::doubleClicked, this, [this] {
    // The click has already selected the row, so the selected key is the clicked row's.
    if (const DownloadKey key = selected(); key != 0) downloads_.open_folder(key);
  });
}

DownloadKey DownloadListView::selected() const {
  const QModelIndexList rows = table_->selectionModel()->selectedRows();
  // Single selection leaves at most one row; its key comes from the model's entry at that row.
  return rows.isEmpty() ? 0 : downloads_.model().at(rows.front().row()).key;
}

// Nothing selected: a key no row has, which no action takes.
void DownloadListView::update_actions() {
  const DownloadKey key = selected();
  open_folder_->setEnabled(downloads_.can_open_folder(key));
  pause_->setEnabled(downloads_.can_pause(key));
  resume_->setEnabled(downloads_.can_resume(key));
  cancel_->setEnabled(downloads_.can_cancel(key));
  retry_->setEnabled(downloads_.can_retry(key));
  // Removing needs only a selection: key 0 disables it.
  remove_->setEnabled(key != 0);
  // These two are judged over every row, whatever is selected.
  pause_all_->setEnabled(downloads_.can_pause_any());
  resume_all_->setEnabled(downloads_.can_resume_any());
}

QDockWidget* add_download_list_dock(QMainWindow& window, DownloadList& downloads) {
  auto* dock = new QDockWidget(to_qstring(kTextDownloadListTitle), &window);
  dock->setObjectName(QStringLiteral("下载列表_面板"));
  dock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                    QDockWidget::DockWidgetFloatable);
  dock->setWidget(new DownloadListView(downloads, dock));
  dock->toggleViewAction()->setObjectName(QStringLiteral("显示下载列表"));
  window.addDockWidget(Qt::BottomDockWidgetArea, dock);
  // Stays hidden until the list's added signal fires.
  dock->hide();
  // The dock is the connection's context, so the connection ends when the dock is destroyed.
  QObject::connect(&downloads, &DownloadList::added, dock, [dock] { dock->show(); });
  return dock;
}

}  // namespace quelmarv
