#include "app/main_window.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>
#include <utility>

#include "app/app_texts.h"
#include "app/link_intake.h"
#include "app/message_box.h"
#include "app/qt_text.h"
#include "site/site_base.h"
#include "site/site_texts.h"

namespace quelmarv {
namespace {

constexpr int kColumnWidths[ListingModel::kColumnCount] = {38, 360, 260, 100, 0};
// "所在文件夹" shows right after "ID" while the list holds an expanded folder's files.
constexpr int kFolderColumnWidth = 180;

}  // namespace

MainWindow::MainWindow(OutsideWorld& world, Hooks hooks, QWidget* parent)
    : QMainWindow(parent), hooks_(std::move(hooks)), world_(world) {
  browser_ = std::make_unique<ShareBrowser>(&fetcher_);
  build_controls();
}

MainWindow::~MainWindow() {
  stop_expansion();
}

void MainWindow::build_controls() {
  setObjectName(QStringLiteral("主窗口"));
  setWindowTitle(to_qstring(kTextMainCaption));
  setWindowIcon(QIcon(QStringLiteral(":/quelmarv.svg")));

  auto* area = new QWidget(this);
  area->setObjectName(QStringLiteral("窗口区"));
  setCentralWidget(area);

  // The link group: the label, the link box (which takes the spare width), the parse button,
  // and the go-up button at its right end.
  auto* link_group = new QGroupBox(area);
  link_group->setObjectName(QStringLiteral("分组框1"));
  auto* link_label = new QLabel(to_qstring(kTextLinkLabel), link_group);
  link_label->setObjectName(QStringLiteral("标签1"));
  link_box_ = new QLineEdit(link_group);
  link_box_->setObjectName(QStringLiteral("编辑框_链接"));
  link_box_->setMaxLength(std::numeric_limits<int>::max());
  link_box_->setMinimumWidth(200);
  parse_button_ = new QPushButton(to_qstring(kTextParseButton), link_group);
  parse_button_->setObjectName(QStringLiteral("按钮_解析"));
  parse_button_->setMinimumHeight(32);
  go_up_button_ = new QPushButton(to_qstring(kTextGoUpButton), link_group);
  go_up_button_->setObjectName(QStringLiteral("按钮_返回最上级"));
  go_up_button_->setMinimumHeight(32);
  go_up_button_->setCursor(Qt::UpArrowCursor);
  auto* menu_button = new QToolButton(link_group);
  menu_button->setObjectName(QStringLiteral("按钮_菜单"));
  menu_button->setText(to_qstring(kTextMenuButton));
  menu_button->setMinimumHeight(32);
  menu_button->setPopupMode(QToolButton::InstantPopup);
  auto* link_row = new QHBoxLayout(link_group);
  link_row->setContentsMargins(16, 8, 16, 8);
  link_row->addWidget(link_label);
  link_row->addWidget(link_box_, 1);
  link_row->addSpacing(10);
  link_row->addWidget(parse_button_);
  link_row->addSpacing(16);
  link_row->addWidget(go_up_button_);
  link_row->addSpacing(4);
  link_row->addWidget(menu_button);

  // The site's own page, under the group at the right.
  auto* site_link = new QLabel(area);
  site_link->setObjectName(QStringLiteral("超级链接框1"));
  const QString site = to_qstring(site_base()) + QLatin1Char('/');
  site_link->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                         .arg(site.toHtmlEscaped(), to_qstring(kTextSiteLink).toHtmlEscaped()));
  site_link->setTextFormat(Qt::RichText);
  site_link->setOpenExternalLinks(true);
  site_link->setToolTip(site);

  model_.setObjectName(QStringLiteral("超级列表框1_行"));
  list_ = new QTableView(area);
  list_->setObjectName(QStringLiteral("超级列表框1"));
  list_->setModel(&model_);
  list_->setShowGrid(true);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Ctrl and Shift pick several rows for the queue; the single-row flows take the current row.
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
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

  // The list takes whatever the window grows by.
  auto* column = new QVBoxLayout(area);
  column->setContentsMargins(8, 0, 8, 8);
  column->setSpacing(2);
  column->addWidget(link_group);
  column->addWidget(site_link, 0, Qt::AlignRight);
  column->addWidget(list_, 1);

  // 右键1: never shown as a menu bar entry, only as the list's popup menu.
  context_menu_ = new QMenu(QStringLiteral("右键1"), this);
  context_menu_->setObjectName(QStringLiteral("右键1"));
  QAction* copy_name = context_menu_->addAction(to_qstring(kTextCopyNameItem));
  copy_name->setObjectName(QStringLiteral("复制资源名称"));
  QAction* copy_link = context_menu_->addAction(to_qstring(kTextCopyLinkItem));
  copy_link->setObjectName(QStringLiteral("复制资源链接"));
  QAction* batch = context_menu_->addAction(to_qstring(kTextBatchItem));
  batch->setObjectName(QStringLiteral("批量获取下载地址"));
  expand_row_action_ = context_menu_->addAction(to_qstring(kTextExpandItem));
  expand_row_action_->setObjectName(QStringLiteral("展开全部子文件夹"));
  // One check item, in the context menu and behind the menu button.
  watch_clipboard_ = new QAction(to_qstring(kTextWatchClipboardItem), this);
  watch_clipboard_->setObjectName(QStringLiteral("监视剪贴板"));
  watch_clipboard_->setCheckable(true);
  context_menu_->addSeparator();
  context_menu_->addAction(watch_clipboard_);
  button_menu_ = new QMenu(menu_button);
  button_menu_->setObjectName(QStringLiteral("按钮_菜单_菜单"));
  // 展开全部子文件夹 for the top level.
  expand_top_action_ = button_menu_->addAction(to_qstring(kTextExpandItem));
  expand_top_action_->setObjectName(QStringLiteral("展开全部子文件夹_最上级"));
  button_menu_->addAction(watch_clipboard_);
  menu_button->setMenu(button_menu_);
  connect(button_menu_, &QMenu::aboutToShow, this,
          [this] { expand_top_action_->setEnabled(parse_button_->isEnabled()); });

  QStatusBar* bar = statusBar();
  bar->setObjectName(QStringLiteral("状态条1"));
  auto* label_pane = new QLabel(to_qstring(kTextStatusLabel), bar);
  label_pane->setObjectName(QStringLiteral("状态条1_窗格0"));
  label_pane->setMinimumWidth(38);
  bar->addWidget(label_pane);
  status_pane_ = new QLabel(bar);
  status_pane_->setObjectName(QStringLiteral("状态条1_窗格1"));
  status_pane_->setTextFormat(Qt::PlainText);
  bar->addWidget(status_pane_, 1);
  cause_pane_ = new QLabel(bar);
  cause_pane_->setObjectName(QStringLiteral("状态条1_原因"));
  cause_pane_->setTextFormat(Qt::PlainText);
  bar->addPermanentWidget(cause_pane_);

  connect(parse_button_, &QPushButton::clicked, this, [this] {
    // While a tree is walked the button stops the walk instead.
    if (is_expanding_) {
      expansion_->cancel();
      return;
    }
    parse_link_box();
  });
  connect(batch, &QAction::triggered, this, &MainWindow::open_selected_files);
  // Only the user's choice is remembered.
  connect(watch_clipboard_, &QAction::triggered, this, [this](bool on) {
    watcher_.set_watching(on);
    if (!on) forget_waiting_links();
    if (hooks_.clipboard_watching_changed) hooks_.clipboard_watching_changed(on);
  });
  connect(&watcher_, &ClipboardWatcher::link_copied, this,
          [this](const QString& link) { open_links({link}); });
  connect(go_up_button_, &QPushButton::clicked, this, [this] {
    stop_expansion();
    clear_rows();
    append_rows(browser_->show_top_folders());
  });
  connect(list_, &QWidget::customContextMenuRequested, this,
          &MainWindow::on_context_menu_requested);
  connect(copy_name, &QAction::triggered, this,
          [this] { copy_from_selected_row(copy_row_name(selected_row())); });
  connect(copy_link, &QAction::triggered, this,
          [this] { copy_from_selected_row(copy_row_link(selected_row())); });
  connect(expand_row_action_, &QAction::triggered, this, &MainWindow::expand_selected_folder);
  connect(expand_top_action_, &QAction::triggered, this, &MainWindow::expand_top_folder);

  move(50, 50);
  resize(QSize(792, 533).expandedTo(minimumSizeHint()));
  link_box_->setFocus();
}

// The parse button stays disabled until the flow has ended, its download window included.
void MainWindow::parse_link_box() {
  clear_rows();
  if (!is_file_link(link_text())) set_status(std::string(kTextFetchingLink));
  set_parse_enabled(false);
  browser_->open_share_link(
      [window = QPointer(this)] { return window ? window->link_text() : std::string(); },
      shown_here(true));
}

// The running parse reads the link box before each of its requests, so links that come
// meanwhile wait outside the box. Nothing here raises or activates the window: the user stays
// in the program they copied from.
void MainWindow::open_links(const QStringList& links) {
  for (const QString& link : links) {
    if (!is_file_link(to_utf8(link))) {
      waiting_share_link_ = link;
    } else if (!waiting_files_.contains(link) && waiting_files_.size() < kMaxOutsideLinks) {
      waiting_files_ << link;
    }
  }
  open_waiting_links();
}

void MainWindow::open_waiting_links() {
  if (!parse_button_->isEnabled()) return;
  if (waiting_share_link_.isEmpty() && waiting_files_.isEmpty()) return;
  // Links the user gave now outweigh a tree still being walked.
  stop_expansion();
  // The files first: a file's parse empties the list, which the folder's listing then fills.
  if (waiting_files_.size() > 1) {
    std::vector<QueueEntry> files = queue_of_file_links(std::exchange(waiting_files_, {}));
    if (!files.empty() && hooks_.open_queue_window) {
      open_queue(std::move(files));
      return;
    }
    if (waiting_share_link_.isEmpty()) return;
  }
  link_box_->setText(waiting_files_.isEmpty() ? std::exchange(waiting_share_link_, QString())
                                              : waiting_files_.takeFirst());
  parse_link_box();
}

void MainWindow::forget_waiting_links() {
  waiting_share_link_.clear();
  waiting_files_.clear();
}

void MainWindow::set_clipboard_watching(bool on) {
  watch_clipboard_->setChecked(on);
  watcher_.set_watching(on);
}

std::vector<ListingRow> MainWindow::selected_rows() const {
  QModelIndexList indexes = list_->selectionModel()->selectedRows();
  std::sort(indexes.begin(), indexes.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  std::vector<ListingRow> rows;
  for (const QModelIndex& index : indexes) {
    if (auto row = model_.row_at(index.row())) rows.push_back(std::move(*row));
  }
  return rows;
}

void MainWindow::open_selected_files() {
  // Not while a parse runs: its answer would replace the rows under the queue.
  if (!parse_button_->isEnabled()) return;
  std::vector<QueueEntry> files = browser_->queue_entries(selected_rows());
  if (files.empty()) return;
  if (files.size() == 1) {
    show_result(FileChosen{.file = std::move(files.front().file),
                           .name = std::string(files.front().row.name())},
                false);
    return;
  }
  open_queue(std::move(files));
}

void MainWindow::open_queue(std::vector<QueueEntry> files) {
  if (files.empty() || !hooks_.open_queue_window) return;
  // As for one file, parsing waits until the window has closed.
  set_parse_enabled(false);
  hooks_.open_queue_window(std::move(files), [window = QPointer(this)] {
    if (window) window->set_parse_enabled(true);
  });
}

// A listing this long has its rows made ready for the list on the worker pool: converting them
// would hold the GUI thread.
constexpr std::size_t kRowsPreparedAside = 2000;

ShareBrowser::Done MainWindow::shown_here(bool ends_parse) {
  return [window = QPointer(this), generation = list_generation_, ends_parse](BrowseResult result) {
    if (!window) return;
    if (window->list_generation_ != generation) {
      if (ends_parse) window->set_parse_enabled(true);
      return;
    }
    auto* listing = std::get_if<FolderListing>(&result);
    if (listing == nullptr || listing->rows.size() < kRowsPreparedAside) {
      window->show_result(result, ends_parse);
      return;
    }
    auto shown = std::make_shared<FolderListing>(std::move(*listing));
    QThreadPool::globalInstance()->start(
        [poster = window->inbox_.poster(), window, shown, generation, ends_parse] {
          auto prepared =
              std::make_shared<ListingModel::PreparedRows>(ListingModel::prepare(shown->rows));
          shown->rows.clear();
          poster.post([window, shown, prepared, generation, ends_parse] {
            if (!window) return;
            if (window->list_generation_ != generation) {
              if (ends_parse) window->set_parse_enabled(true);
              return;
            }
            window->show_listing(*shown, std::move(*prepared), ends_parse);
          });
        });
  };
}

void MainWindow::show_listing(const FolderListing& listing, ListingModel::PreparedRows rows,
                              bool ends_parse) {
  clear_rows();
  // What the list held goes on the pool too: letting go of many rows takes its time as well.
  auto old = std::make_shared<ListingModel::PreparedRows>(model_.replace(std::move(rows)));
  if (!old->empty()) QThreadPool::globalInstance()->start([old] { old->clear(); });
  if (listing.is_sub_folder) {
    set_status(std::string(kTextDecodingSub));
    set_status(std::string(kTextSubParseDone));
  } else {
    set_status(std::string(kTextParseDone));
  }
  if (ends_parse) set_parse_enabled(true);
}

// What each result shows, in the order the user sees it. A flow started by the parse button
// ends with the button enabled again; for a file, once its download window has closed.
void MainWindow::show_result(const BrowseResult& result, bool ends_parse) {
  if (const auto* listing = std::get_if<FolderListing>(&result)) {
    clear_rows();
    append_rows(listing->rows);
    if (listing->is_sub_folder) {
      set_status(std::string(kTextDecodingSub));
      set_status(std::string(kTextSubParseDone));
    } else {
      set_status(std::string(kTextParseDone));
    }
  } else if (std::holds_alternative<NotSharedFolder>(result)) {
    show_message(MessageBoxContent{.text = std::string(kTextNotShared),
                                   .caption = std::string(kTextNotSharedCaption),
                                   .stop_icon = true});
  } else if (const auto* chosen = std::get_if<FileChosen>(&result)) {
    if (hooks_.open_download_window) {
      std::function<void()> closed;
      if (ends_parse) {
        closed = [window = QPointer(this)] {
          if (window) window->set_parse_enabled(true);
        };
      }
      hooks_.open_download_window(chosen->file, chosen->name, std::move(closed));
      return;
    }
  } else if (std::holds_alternative<NoFileId>(result)) {
    set_status(std::string(kTextNoFileId));
  } else if (const auto* failure = std::get_if<FetchFailure>(&result)) {
    show_failure(*failure);
  }
  if (ends_parse) set_parse_enabled(true);
}

void MainWindow::show_failure(const FetchFailure& failure) {
  clear_rows();
  set_status(std::string(kTextParseFailed));
  show_cause(failure);
}

// A double-click on no row (the list's blank area) does nothing and sends nothing.
void MainWindow::open_selected_row() {
  // The list is empty while a tree is walked: a double-click there opens nothing.
  if (is_expanding_) return;
  const std::optional<ListingRow> row = selected_row();
  if (!row) return;
  if (row->is_folder()) {
    set_status(std::string(kTextFetchingSub));
    clear_rows();
  }
  browser_->open_listing_row(*row, shown_here(false));
}

void MainWindow::expand_selected_folder() {
  if (!parse_button_->isEnabled()) return;
  if (std::optional<std::string> address = browser_->folder_row_address(selected_row()))
    expand_folder(*address, false);
}

void MainWindow::expand_top_folder() {
  if (!parse_button_->isEnabled()) return;
  if (std::optional<std::string> address = browser_->top_folder_address(link_text())) {
    expand_folder(*address, true);
  } else {
    stop_expansion();
    clear_rows();
    set_status(std::string(kTextParseFailed));
  }
}

void MainWindow::expand_folder(const std::string& address, bool is_shared_folder) {
  stop_expansion();
  ++list_generation_;
  clear_rows();
  set_status(expansion_progress(0));
  expansion_fetcher_ = std::make_unique<QtPageFetcher>();
  expansion_ = std::make_unique<FolderExpansion>(*expansion_fetcher_, is_shared_folder);
  is_expanding_ = true;
  parse_button_->setToolTip(to_qstring(kTextCancelExpandHint));
  const QPointer window(this);
  expansion_->start(
      address,
      [window](const std::string& status) {
        if (window) window->set_status(status);
      },
      [window, address](const ExpansionOutcome& outcome) {
        if (window) window->show_expansion(address, outcome);
      });
}

void MainWindow::show_expansion(const std::string& address, const ExpansionOutcome& outcome) {
  is_expanding_ = false;
  parse_button_->setToolTip(QString());
  // Nothing more is to come; a stopped walk's requests still on their way are cancelled.
  expansion_fetcher_->close();
  if (outcome.folders_listed == 0) {
    clear_rows();
  } else {
    browser_->show_expanded(address);
    model_.show_expanded(outcome);
    list_->setColumnWidth(ListingModel::kFolderColumn, kFolderColumnWidth);
    QHeaderView* header = list_->horizontalHeader();
    if (header->visualIndex(ListingModel::kFolderColumn) != 1)
      header->moveSection(header->visualIndex(ListingModel::kFolderColumn), 1);
  }
  set_status(outcome.status);
  if (outcome.cause) show_cause(*outcome.cause);
}

void MainWindow::stop_expansion() {
  is_expanding_ = false;
  parse_button_->setToolTip(QString());
  expansion_.reset();
  if (expansion_fetcher_) expansion_fetcher_->close();
  expansion_fetcher_.reset();
}

int MainWindow::expansion_requests_in_flight() const {
  return expansion_fetcher_ ? expansion_fetcher_->requests_in_flight() : 0;
}

void MainWindow::copy_from_selected_row(const CopyOutcome& outcome) {
  world_.set_clipboard_text(outcome.clipboard_text);
  show_message(outcome.box);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
    show_selection(event->type() == QEvent::FocusIn);
  // Enter on several selected rows queues their files.
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) &&
        list_->selectionModel()->selectedRows().size() > 1) {
      open_selected_files();
      return true;
    }
  }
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
    open_selected_row();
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
  const std::optional<ListingRow> selected = selected_row();
  if (!context_menu_allowed(selected)) return;
  expand_row_action_->setEnabled(browser_->folder_row_address(selected).has_value());
  context_menu_->popup(QCursor::pos());
}

std::string MainWindow::link_text() const {
  return to_utf8(link_box_->text());
}

void MainWindow::set_parse_enabled(bool enabled) {
  parse_button_->setEnabled(enabled);
  // Links that came while the parse ran are opened now (once the event loop has it: the flow
  // that enabled the button finishes first).
  if (enabled && (!waiting_share_link_.isEmpty() || !waiting_files_.isEmpty()))
    QTimer::singleShot(0, this, [this] { open_waiting_links(); });
}

void MainWindow::clear_rows() {
  // "所在文件夹" goes back to the end before it goes: the header would otherwise hand its width
  // to the column that takes its place.
  if (model_.is_expanded()) {
    QHeaderView* header = list_->horizontalHeader();
    header->moveSection(header->visualIndex(ListingModel::kFolderColumn),
                        ListingModel::kFolderColumn);
  }
  model_.clear();
}

void MainWindow::append_rows(const std::vector<ListingRow>& rows) {
  model_.append(rows);
}

// The current row when it is selected (the row the user clicked last), else the first selected.
std::optional<ListingRow> MainWindow::selected_row() const {
  const QItemSelectionModel& selection = *list_->selectionModel();
  const QModelIndex current = list_->currentIndex();
  if (current.isValid() && selection.isRowSelected(current.row(), QModelIndex()))
    return model_.row_at(current.row());
  std::vector<ListingRow> rows = selected_rows();
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

void MainWindow::set_status(const std::string& text) {
  show_status(to_qstring(text));
}

void MainWindow::show_status(const QString& text) {
  status_pane_->setText(text);
  cause_pane_->clear();
  cause_pane_->setToolTip(QString());
}

QString MainWindow::status_text() const {
  return status_pane_->text();
}

void MainWindow::show_cause(const FetchFailure& failure) {
  cause_pane_->setText(to_qstring(failure.message));
  cause_pane_->setToolTip(to_qstring(failure.url));
}

QString MainWindow::cause_text() const {
  return cause_pane_->text();
}

void MainWindow::show_message(const MessageBoxContent& box) {
  show_message_box(box);
}

void MainWindow::add_menu_action(QAction* action) {
  button_menu_->addAction(action);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (hooks_.may_close && !hooks_.may_close()) {
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
  if (!event->isAccepted()) return;
  fetcher_.close();
  inbox_.close();
  // A closed window parses nothing more; the setting stays as the user left it.
  watcher_.set_watching(false);
  forget_waiting_links();
  stop_expansion();
  if (hooks_.closed) hooks_.closed();
}

}  // namespace quelmarv
