#include "app/main_window.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <limits>

#include "app/app_texts.h"
#include "app/message_box.h"
#include "app/qt_text.h"
#include "site/site_base.h"

namespace quelmarv {
namespace {

constexpr int kColumnWidths[ListingModel::kColumnCount] = {38, 360, 260, 100, 0};

}  // namespace

MainWindow::MainWindow(AppState& state, OutsideWorld& world, Hooks hooks, QWidget* parent)
    : QMainWindow(parent), hooks_(std::move(hooks)) {
  browser_ = std::make_unique<ShareBrowser>(state, *this, world, &fetcher_);
  build_controls();
}

MainWindow::~MainWindow() = default;

void MainWindow::build_controls() {
  setObjectName(QStringLiteral("主窗口"));
  setWindowTitle(to_qstring(kTextMainCaption));
  setWindowIcon(QIcon(QStringLiteral(":/quelmarv.svg")));
  move(50, 50);
  setFixedSize(792, 533);

  auto* area = new QWidget(this);
  area->setObjectName(QStringLiteral("窗口区"));
  setCentralWidget(area);

  auto* link_label = new QLabel(QStringLiteral("超级链接框1"), area);
  link_label->setObjectName(QStringLiteral("超级链接框1"));
  link_label->setGeometry(648, 66, 128, 16);
  const QString site = to_qstring(site_base()) + QLatin1Char('/');
  link_label->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                          .arg(site.toHtmlEscaped(), to_qstring(kTextSiteLink).toHtmlEscaped()));
  link_label->setTextFormat(Qt::RichText);
  link_label->setOpenExternalLinks(true);
  link_label->setToolTip(site);

  go_up_button_ = new QPushButton(to_qstring(kTextGoUpButton), area);
  go_up_button_->setObjectName(QStringLiteral("按钮_返回最上级"));
  go_up_button_->setGeometry(664, 16, 80, 32);
  go_up_button_->setCursor(Qt::UpArrowCursor);

  auto* group = new QGroupBox(area);
  group->setObjectName(QStringLiteral("分组框1"));
  group->setGeometry(8, 0, 768, 64);

  auto* label = new QLabel(to_qstring(kTextLinkLabel), group);
  label->setObjectName(QStringLiteral("标签1"));
  label->setGeometry(16, 21, 80, 24);

  link_box_ = new QLineEdit(group);
  link_box_->setObjectName(QStringLiteral("编辑框_链接"));
  link_box_->setGeometry(100, 21, 428, 27);
  link_box_->setMaxLength(std::numeric_limits<int>::max());

  parse_button_ = new QPushButton(to_qstring(kTextParseButton), group);
  parse_button_->setObjectName(QStringLiteral("按钮_解析"));
  parse_button_->setGeometry(546, 16, 94, 32);

  model_.setObjectName(QStringLiteral("超级列表框1_行"));
  list_ = new QTableView(area);
  list_->setObjectName(QStringLiteral("超级列表框1"));
  list_->setGeometry(8, 88, 768, 392);
  list_->setModel(&model_);
  list_->setShowGrid(true);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setSortingEnabled(false);
  list_->setWordWrap(false);
  list_->setTabKeyNavigation(false);
  list_->verticalHeader()->hide();
  // Uniform rows: the view then lays out thousands of rows without measuring each.
  list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
  list_->horizontalHeader()->setSectionsClickable(false);
  list_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  list_->horizontalHeader()->setStretchLastSection(false);
  list_->horizontalHeader()->setMinimumSectionSize(0);
  for (int column = 0; column < ListingModel::kColumnCount; ++column)
    list_->setColumnWidth(column, kColumnWidths[column]);
  // "备注" keeps its texts but never shows.
  list_->setColumnHidden(4, true);
  // The selection shows only while the list has the focus.
  list_palette_ = list_->palette();
  show_selection(false);
  list_->installEventFilter(this);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  list_->viewport()->installEventFilter(this);

  // 右键1: never shown as a menu bar entry, only as the list's popup menu.
  context_menu_ = new QMenu(QStringLiteral("右键1"), this);
  context_menu_->setObjectName(QStringLiteral("右键1"));
  QAction* copy_name = context_menu_->addAction(to_qstring(kTextCopyNameItem));
  copy_name->setObjectName(QStringLiteral("复制资源名称"));
  QAction* copy_link = context_menu_->addAction(to_qstring(kTextCopyLinkItem));
  copy_link->setObjectName(QStringLiteral("复制资源链接"));

  QStatusBar* bar = statusBar();
  bar->setObjectName(QStringLiteral("状态条1"));
  bar->setSizeGripEnabled(false);
  auto* pane0 = new QLabel(to_qstring(kTextStatusLabel), bar);
  pane0->setObjectName(QStringLiteral("状态条1_窗格0"));
  pane0->setFixedWidth(38);
  bar->addWidget(pane0);
  status_pane_ = new QLabel(bar);
  status_pane_->setObjectName(QStringLiteral("状态条1_窗格1"));
  status_pane_->setTextFormat(Qt::PlainText);
  bar->addWidget(status_pane_, 1);

  connect(parse_button_, &QPushButton::clicked, this, [this] { browser_->open_share_link(); });
  connect(go_up_button_, &QPushButton::clicked, this, [this] { browser_->show_top_folders(); });
  connect(list_, &QWidget::customContextMenuRequested, this,
          &MainWindow::on_context_menu_requested);
  connect(copy_name, &QAction::triggered, this, [this] { browser_->copy_selected_name(); });
  connect(copy_link, &QAction::triggered, this, [this] { browser_->copy_selected_link(); });

  link_box_->setFocus();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
    show_selection(event->type() == QEvent::FocusIn);
  // A press on the list's blank area (below the rows) clears the selection, so a double-click
  // or a right-click there acts on no row rather than on the last one selected.
  if (watched == list_->viewport() &&
      (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (!list_->indexAt(mouse->position().toPoint()).isValid()) {
      list_->clearSelection();
      list_->setCurrentIndex(QModelIndex());
    }
  }
  // A left double-click on the list opens the selected row; on the blank area, no row.
  if (watched == list_->viewport() && event->type() == QEvent::MouseButtonDblClick &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    browser_->open_listing_row();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::show_selection(bool shown) {
  // Without the focus the selected row is painted in the colours of any other row.
  QPalette palette = list_palette_;
  if (!shown) {
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
      palette.setColor(group, QPalette::Highlight, palette.color(group, QPalette::Base));
      palette.setColor(group, QPalette::HighlightedText, palette.color(group, QPalette::Text));
    }
  }
  list_->setPalette(palette);
}

void MainWindow::on_context_menu_requested() {
  if (!browser_->context_menu_allowed()) return;
  context_menu_->popup(QCursor::pos());
}

std::string MainWindow::link_text() const {
  return to_utf8(link_box_->text());
}

void MainWindow::set_parse_enabled(bool enabled) {
  parse_button_->setEnabled(enabled);
}

void MainWindow::clear_rows() {
  model_.clear();
}

void MainWindow::append_rows(const std::vector<ListingRow>& rows) {
  model_.append(rows);
}

std::optional<ListingRow> MainWindow::selected_row() const {
  const QModelIndexList rows = list_->selectionModel()->selectedRows();
  if (rows.isEmpty()) return std::nullopt;
  return model_.row_at(rows.front().row());
}

void MainWindow::set_status(const std::string& text) {
  show_status(to_qstring(text));
}

void MainWindow::show_status(const QString& text) {
  status_pane_->setText(text);
}

QString MainWindow::status_text() const {
  return status_pane_->text();
}

void MainWindow::show_message(const MessageBoxContent& box) {
  show_message_box(box);
}

void MainWindow::open_download_window() {
  if (hooks_.open_download_window) hooks_.open_download_window();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  QMainWindow::closeEvent(event);
  if (!event->isAccepted()) return;
  fetcher_.close();
  if (hooks_.closed) hooks_.closed();
}

}  // namespace quelmarv
