#include "app/download_window.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/app_texts.h"
#include "app/download_list.h"
#include "app/message_box.h"
#include "app/qt_outside_world.h"
#include "app/qt_text.h"
#include "download/file_naming.h"
#include "site/aria2_texts.h"
#include "site/download_flows.h"
#include "site/site_base.h"
#include "site/site_request.h"
#include "site/site_texts.h"

namespace quelmarv {
namespace {

bool is_file_id_char(QChar c) {
  return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-');
}

// Keys typed into the file-ID box: digits and "-" pass, and so does anything that is not a
// printable character (Backspace, arrows, shortcuts).
bool is_refused_file_id_key(const QKeyEvent& key) {
  const QString text = key.text();
  if (text.isEmpty()) return false;
  for (const QChar c : text) {
    if (!c.isPrint()) return false;
    if (!is_file_id_char(c)) return true;
  }
  return false;
}

void set_cell(QStandardItemModel& model, int row, int column, const QString& text) {
  if (QStandardItem* item = model.item(row, column)) {
    item->setText(text);
  } else {
    model.setItem(row, column, new QStandardItem(text));
  }
}

constexpr std::string_view kQueueColumnTitles[DownloadWindow::kQueueColumnCount] = {
    kTextQueueColumnName, kTextQueueColumnState, kTextQueueColumnLink, kTextQueueColumnProgress};

}  // namespace

// ---- DownloadWindow ----

DownloadWindow::DownloadWindow(SiteFile file, std::string name, QtOutsideWorld& world,
                               QWidget* parent)
    : QDialog(parent), file_(std::move(file)), name_(std::move(name)), world_(world) {
  build_controls();
}

DownloadWindow::DownloadWindow(std::vector<QueueEntry> files, QtOutsideWorld& world,
                               QWidget* parent)
    : QDialog(parent), world_(world) {
  DownloadQueueEvents events{
      .show_captcha =
          [this](const CaptchaResult& captcha) {
            show_title();
            show_captcha(captcha);
            code_box_->clear();
          },
      .file_changed =
          [this](std::size_t index) {
            show_queued_file(index);
            show_title();
          },
      .show_result = [this](std::size_t /*index*/,
                            const RetrievalResult& result) { show_retrieval(result); },
      // Nothing waits for a code any more.
      .finished =
          [this] {
            set_get_address_enabled(false);
            show_title();
          },
  };
  queue_ = std::make_unique<DownloadQueue>(std::move(files), fetcher_, std::move(events));
  build_controls();
}

// The fetcher goes with the window: its requests in flight are cancelled and their answers
// dropped. The downloads go on in the program's list.
DownloadWindow::~DownloadWindow() = default;

// Closing the window stops the queue and everything it has on its way, at once.
void DownloadWindow::done(int result) {
  if (queue_) queue_->stop();
  fetcher_.close();
  followed_.clear();
  QDialog::done(result);
}

void DownloadWindow::build_controls() {
  setObjectName(QStringLiteral("下载窗口"));
  show_title();
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  // Buttons at least as tall as the window was drawn with; as wide as their texts need.
  const auto make_button = [this](const char* name, std::string_view text) {
    auto* button = new QPushButton(to_qstring(text), this);
    button->setObjectName(QString::fromUtf8(name));
    button->setMinimumHeight(32);
    // Enter in the code box is handled by the box itself, not by a dialog default button.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
  };

  // The captcha group: the picture with its hint under it, the code label over the code box,
  // and the get-address button beside the box.
  auto* captcha_group = new QGroupBox(to_qstring(kTextCodeGroup), this);
  captcha_group->setObjectName(QStringLiteral("分组框1"));

  picture_ = new QLabel(captcha_group);
  picture_->setObjectName(QStringLiteral("图片框1"));
  picture_->setFixedSize(96, 53);
  picture_->setAlignment(Qt::AlignCenter);
  picture_->setCursor(Qt::PointingHandCursor);
  picture_->installEventFilter(this);

  auto* picture_hint = new QLabel(to_qstring(kTextPictureHint), captcha_group);
  picture_hint->setObjectName(QStringLiteral("标签4"));

  auto* code_label = new QLabel(to_qstring(kTextCodeLabel), captcha_group);
  code_label->setObjectName(QStringLiteral("标签3"));

  code_box_ = new QLineEdit(captcha_group);
  code_box_->setObjectName(QStringLiteral("编辑框_验证码"));
  code_box_->setMinimumHeight(28);

  get_address_button_ = make_button("按钮_解析", kTextGetAddressButton);
  get_address_button_->setEnabled(false);

  auto* captcha_grid = new QGridLayout(captcha_group);
  captcha_grid->setContentsMargins(8, 4, 8, 4);
  captcha_grid->setHorizontalSpacing(10);
  captcha_grid->addWidget(picture_, 0, 0, 2, 1, Qt::AlignLeft | Qt::AlignTop);
  captcha_grid->addWidget(picture_hint, 2, 0);
  captcha_grid->addWidget(code_label, 0, 1, Qt::AlignBottom);
  captcha_grid->addWidget(code_box_, 1, 1);
  captcha_grid->addWidget(get_address_button_, 1, 2);
  if (queue_) {
    // A file the site does not know takes no code at all: without this the queue would ask
    // for it until the window closes.
    skip_button_ = make_button("按钮_跳过", kTextSkipFileButton);
    skip_button_->setEnabled(false);
    captcha_grid->addWidget(skip_button_, 2, 1, Qt::AlignLeft);
    connect(skip_button_, &QPushButton::clicked, this, [this] { queue_->skip_current(); });
  }
  captcha_grid->setColumnStretch(2, 1);

  // The links group: the links box over the four hand-off buttons.
  auto* links_group = new QGroupBox(to_qstring(kTextLinksGroup), this);
  links_group->setObjectName(QStringLiteral("分组框2"));

  links_box_ = new QPlainTextEdit(links_group);
  links_box_->setObjectName(QStringLiteral("编辑框_下载地址"));
  links_box_->setMinimumHeight(80);
  links_box_->setReadOnly(true);
  // Read-only, yet the caret moves and selects with the keyboard, as in any read-only edit box.
  links_box_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  links_box_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  links_box_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  links_box_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  links_box_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  QPushButton* copy_button = make_button("按钮_复制迅雷", kTextCopyButton);
  QPushButton* local_download_button = make_button("按钮_复制快车", kTextEmbeddedButton);
  QPushButton* thunder_button = make_button("按钮_迅雷下载", kTextThunderButton);
  QPushButton* browser_button = make_button("按钮_复制本地下载", kTextBrowserButton);

  auto* hand_off_row = new QHBoxLayout;
  hand_off_row->setSpacing(4);
  for (QPushButton* button : {copy_button, local_download_button, thunder_button, browser_button})
    hand_off_row->addWidget(button);
  auto* links_column = new QVBoxLayout(links_group);
  links_column->setContentsMargins(6, 2, 6, 6);
  links_column->addWidget(links_box_, 1);
  links_column->addLayout(hand_off_row);

  // Outside the window's area (placed in resizeEvent), so the user does not see them: the
  // file-ID box is reachable only with the Tab key.
  file_id_label_ = new QLabel(to_qstring(kTextIdLabel), this);
  file_id_label_->setObjectName(QStringLiteral("标签1"));
  file_id_label_->resize(48, 25);

  file_id_box_ = new QLineEdit(this);
  file_id_box_->setObjectName(QStringLiteral("编辑框_地址"));
  file_id_box_->resize(75, 21);
  file_id_box_->installEventFilter(this);

  usage_note_ = new QLabel(this);
  usage_note_->setObjectName(QStringLiteral("标签5"));
  usage_note_->resize(144, 55);
  usage_note_->setTextFormat(Qt::PlainText);
  usage_note_->setText(to_qstring(kTextUsageHead) + to_qstring(site_base()) +
                       to_qstring(kTextUsageTail));

  auto* bar = new QStatusBar(this);
  bar->setObjectName(QStringLiteral("状态条1"));
  bar->setSizeGripEnabled(false);
  auto* label_pane = new QLabel(to_qstring(kTextStatusLabel), bar);
  label_pane->setObjectName(QStringLiteral("状态条1_窗格0"));
  label_pane->setMinimumWidth(50);
  bar->addWidget(label_pane);
  status_pane_ = new QLabel(bar);
  status_pane_->setObjectName(QStringLiteral("状态条1_窗格1"));
  status_pane_->setTextFormat(Qt::PlainText);
  bar->addWidget(status_pane_, 1);
  cause_pane_ = new QLabel(bar);
  cause_pane_->setObjectName(QStringLiteral("状态条1_原因"));
  cause_pane_->setTextFormat(Qt::PlainText);
  bar->addPermanentWidget(cause_pane_);

  // The groups, top to bottom, with room above the captcha for more; the status bar under them.
  auto* groups = new QVBoxLayout;
  groups->setContentsMargins(6, 6, 6, 6);
  if (queue_) {
    build_queue_table();
    groups->addWidget(queue_table_, 2);
  }
  groups->addWidget(captcha_group);
  groups->addWidget(links_group, 1);
  auto* window_column = new QVBoxLayout(this);
  window_column->setContentsMargins(0, 0, 0, 0);
  window_column->setSpacing(0);
  window_column->addLayout(groups, 1);
  window_column->addWidget(bar);

  // Tab order: the visible controls top to bottom, then the file-ID box outside the area.
  if (queue_) setTabOrder(queue_table_, code_box_);
  setTabOrder(code_box_, get_address_button_);
  setTabOrder(get_address_button_, links_box_);
  setTabOrder(links_box_, copy_button);
  setTabOrder(copy_button, local_download_button);
  setTabOrder(local_download_button, thunder_button);
  setTabOrder(thunder_button, browser_button);
  setTabOrder(browser_button, file_id_box_);

  connect(code_box_, &QLineEdit::returnPressed, this, [this] {
    if (get_address_button_->isEnabled()) start_retrieval();
  });
  connect(get_address_button_, &QPushButton::clicked, this, &DownloadWindow::start_retrieval);
  // The file-ID box names the window's one file; the queue's files have their own.
  if (!queue_) {
    connect(file_id_box_, &QLineEdit::textChanged, this,
            [this](const QString& text) { file_.id = to_utf8(text); });
    // An ID the user types is a bare file ID: it belongs to the configured site, not to the
    // site of the link that opened this window.
    connect(file_id_box_, &QLineEdit::textEdited, this, [this] { file_.site.clear(); });
  }
  connect(thunder_button, &QPushButton::clicked, this, [this] {
    if (queue_) {
      hand_all_to_aria2();
      return;
    }
    on_thunder_button(links_ ? &*links_ : nullptr, *this, [this](const std::string& thunder) {
      hand_to_aria2(thunder, file_, std::nullopt, download_file_name({}, {}, links_->local));
    });
  });
  connect(browser_button, &QPushButton::clicked, this, [this] {
    bool chosen = false;
    const FileLinks* links = selected_links(chosen);
    if (chosen) on_browser_button(links, *this, world_);
  });
  connect(local_download_button, &QPushButton::clicked, this, [this] {
    if (queue_) {
      download_queued_files();
      return;
    }
    on_local_download_button(links_ ? &*links_ : nullptr, *this, [this](const std::string& local) {
      download(local, file_, std::nullopt, {});
    });
  });
  connect(copy_button, &QPushButton::clicked, this, [this] {
    if (queue_) {
      copy_all_local_links();
    } else {
      on_copy_button(links_ ? &*links_ : nullptr, *this, world_);
    }
  });

  // Only the downloads this window started; the list says which one changed.
  connect(&world_.downloads(), &DownloadList::changed, this, [this](DownloadKey key) {
    if (followed_.contains(key)) show_download(key);
  });

  move(50, 50);
  window_column->activate();
  resize((queue_ ? QSize(620, 600) : QSize(365, 418)).expandedTo(minimumSizeHint()));
}

void DownloadWindow::show_title() {
  std::string about;
  if (!queue_) {
    about = name_.empty() ? file_.id : name_;
  } else if (const std::optional<std::size_t> current = queue_->current()) {
    const QueuedFile& file = queue_->file(*current);
    about = file.row.name().empty() ? file.file.id : std::string(file.row.name());
  }
  std::string title(kTextDownloadCaption);
  if (!about.empty()) title += " - " + about;
  setWindowTitle(to_qstring(title));
}

void DownloadWindow::build_queue_table() {
  queue_model_ = new QStandardItemModel(static_cast<int>(queue_->size()), kQueueColumnCount, this);
  for (int column = 0; column < kQueueColumnCount; ++column)
    queue_model_->setHorizontalHeaderItem(
        column, new QStandardItem(to_qstring(kQueueColumnTitles[column])));
  queue_table_ = new QTableView(this);
  queue_table_->setObjectName(QStringLiteral("超级列表框_队列"));
  queue_table_->setModel(queue_model_);
  queue_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  queue_table_->setSelectionMode(QAbstractItemView::SingleSelection);
  queue_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  queue_table_->setWordWrap(false);
  queue_table_->setTabKeyNavigation(false);
  queue_table_->setMinimumHeight(100);
  queue_table_->verticalHeader()->hide();
  queue_table_->horizontalHeader()->setStretchLastSection(true);
  queue_table_->setColumnWidth(kQueueName, 180);
  queue_table_->setColumnWidth(kQueueState, 80);
  queue_table_->setColumnWidth(kQueueLink, 200);
  for (std::size_t index = 0; index < queue_->size(); ++index) show_queued_file(index);
}

void DownloadWindow::show_queued_file(std::size_t index) {
  if (queue_model_ == nullptr) return;  // the table is made after the queue
  const QueuedFile& file = queue_->file(index);
  const int row = static_cast<int>(index);
  set_cell(*queue_model_, row, kQueueName, to_qstring(file.row.name()));
  set_cell(*queue_model_, row, kQueueState, to_qstring(queued_file_state_text(file.state)));
  set_cell(*queue_model_, row, kQueueLink, file.links ? to_qstring(file.links->local) : QString());
}

void DownloadWindow::copy_all_local_links() {
  world_.set_clipboard_text(queue_->local_links_text());
  set_status(std::string(kTextLinkCopied));
}

void DownloadWindow::hand_all_to_aria2() {
  std::size_t handed = 0;
  for (std::size_t index = 0; index < queue_->size(); ++index) {
    const QueuedFile& file = queue_->file(index);
    if (!file.links) continue;
    hand_to_aria2(file.links->thunder, file.file, index, std::string(file.row.name()));
    ++handed;
  }
  if (handed == 0) {
    show_message({.text = std::string(kTextNoAddress),
                  .caption = std::string(kTextNoAddressCaption),
                  .stop_icon = true});
  }
}

// The window's links for one file; the table's selected row's in queue mode (none selected:
// the box a file without a web address gets).
const FileLinks* DownloadWindow::selected_links(bool& chosen) {
  chosen = true;
  if (!queue_) return links_ ? &*links_ : nullptr;
  const QModelIndexList rows = queue_table_->selectionModel()->selectedRows();
  if (!rows.isEmpty()) {
    const QueuedFile& file = queue_->file(static_cast<std::size_t>(rows.front().row()));
    return file.links ? &*file.links : nullptr;
  }
  chosen = false;
  show_message({.text = std::string(kTextNotWebAddress),
                .caption = std::string(kTextInfoCaption),
                .stop_icon = true});
  return nullptr;
}

// 本地下载 in queue mode: the selected row's file or, with none selected, every file that has
// its links and no download on its way from this window.
void DownloadWindow::download_queued_files() {
  std::vector<std::size_t> rows;
  const QModelIndexList selected = queue_table_->selectionModel()->selectedRows();
  if (!selected.isEmpty()) {
    rows.push_back(static_cast<std::size_t>(selected.front().row()));
  } else {
    for (std::size_t index = 0; index < queue_->size(); ++index) {
      if (queue_->file(index).links && !is_downloading(index)) rows.push_back(index);
    }
    // Nothing to download: the box a file without links gets.
    if (rows.empty()) rows.push_back(queue_->size());
  }
  for (const std::size_t index : rows) {
    const QueuedFile* file = index < queue_->size() ? &queue_->file(index) : nullptr;
    const FileLinks* links = file != nullptr && file->links ? &*file->links : nullptr;
    on_local_download_button(links, *this, [&](const std::string& local) {
      download(local, file->file, index, std::string(file->row.name()));
    });
  }
}

// ---- the downloads ----

// The call goes on when the window closes (aria2 may already have the task); the program's list
// follows the task, and this window shows it while it is open. The file is fetched with the
// Referer of its own site.
void DownloadWindow::hand_to_aria2(const std::string& link, const SiteFile& file,
                                   std::optional<std::size_t> row, const std::string& name) {
  world_.downloads().hand_to_aria2(
      link, file_site_of(file.site), name,
      [window = QPointer(this), row](const Aria2Result& result, std::optional<DownloadKey> key) {
        if (!window) return;
        window->show_progress(row, to_qstring(aria2_result_text(result)));
        if (key) window->followed_[*key] = row;
      });
}

// The file goes into the download folder with the site's cookies and the Referer of its site,
// as aria2 would fetch it; a file already on its way from this window is not asked for twice.
void DownloadWindow::download(const std::string& address, const SiteFile& file,
                              std::optional<std::size_t> row, const std::string& name) {
  if (is_downloading(row)) return;
  const DownloadKey key = world_.downloads().start(address, file_site_of(file.site), name);
  if (key == 0) return;
  followed_[key] = row;
  show_download(key);
}

bool DownloadWindow::is_downloading(std::optional<std::size_t> row) const {
  return std::ranges::any_of(followed_, [this, row](const auto& followed) {
    const DownloadEntry* entry = world_.downloads().entry(followed.first);
    return followed.second == row && entry != nullptr && !entry->has_ended();
  });
}

// The download's status line; for a failure of the single file, its cause beside it.
void DownloadWindow::show_download(DownloadKey key) {
  const DownloadEntry* entry = world_.downloads().entry(key);
  const auto followed = followed_.find(key);
  if (entry == nullptr || followed == followed_.end()) return;
  show_progress(followed->second, to_qstring(entry->status));
  if (!followed->second && !entry->cause.empty()) {
    cause_pane_->setText(to_qstring(entry->cause));
    cause_pane_->setToolTip(to_qstring(entry->cause_address));
    cause_is_captchas_ = false;
  }
}

void DownloadWindow::show_progress(std::optional<std::size_t> row, const QString& text) {
  if (!row || queue_model_ == nullptr) {
    show_status(text);
    return;
  }
  set_cell(*queue_model_, static_cast<int>(*row), kQueueProgress, text);
  queue_model_->item(static_cast<int>(*row), kQueueProgress)->setToolTip(text);
}

void DownloadWindow::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  const int right = width();
  const int bottom = height();
  file_id_label_->move(right + 92, 9);
  file_id_box_->move(right + 94, 51);
  usage_note_->move(136, bottom + 47);
}

void DownloadWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (activated_) return;
  activated_ = true;
  // Once the window is up and running its own loop.
  QTimer::singleShot(0, this, &DownloadWindow::on_first_activation);
}

void DownloadWindow::on_first_activation() {
  if (queue_) {
    queue_->start();
    set_get_address_enabled(true);
    code_box_->setFocus(Qt::OtherFocusReason);
    return;
  }
  file_id_box_->setText(to_qstring(file_.id));
  start_captcha();
  get_address_button_->setEnabled(true);
  code_box_->setFocus(Qt::OtherFocusReason);
}

bool DownloadWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == picture_ && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    start_captcha();
    return true;
  }
  if (watched == file_id_box_ && event->type() == QEvent::KeyPress &&
      is_refused_file_id_key(*static_cast<QKeyEvent*>(event))) {
    return true;
  }
  // What an input method commits is typed as well (a pinyin method turns letters into Chinese
  // characters): only its digits and "-" reach the box.
  if (watched == file_id_box_ && event->type() == QEvent::InputMethod) {
    const auto& input = *static_cast<QInputMethodEvent*>(event);
    QString kept = input.commitString();
    kept.removeIf([](QChar c) { return !is_file_id_char(c); });
    if (kept.size() != input.commitString().size()) {
      QInputMethodEvent filtered(input.preeditString(), input.attributes());
      filtered.setCommitString(kept, input.replacementStart(), input.replacementLength());
      QCoreApplication::sendEvent(file_id_box_, &filtered);
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void DownloadWindow::start_captcha() {
  if (queue_) {
    queue_->reload_captcha();
    return;
  }
  // The fetcher answers only while the window is open.
  load_captcha(file_, fetcher_, [this](const CaptchaResult& captcha) { show_captcha(captcha); });
}

// A picture that did not come leaves the box empty, and the cause beside the status.
void DownloadWindow::show_captcha(const CaptchaResult& captcha) {
  if (const auto* picture = std::get_if<Captcha>(&captcha)) {
    // The code goes to the site that showed the captcha.
    if (!queue_) file_.site = picture->site;
    set_picture(picture->jpeg);
    if (cause_is_captchas_) {
      cause_pane_->clear();
      cause_pane_->setToolTip(QString());
      cause_is_captchas_ = false;
    }
    return;
  }
  set_picture({});
  show_cause(std::get<FetchFailure>(captcha));
  cause_is_captchas_ = true;
}

void DownloadWindow::start_retrieval() {
  if (queue_) {
    // Only while a captcha waits for its code; the result comes through the queue's events.
    const std::string code = code_text();
    if (queue_->submit_code(code)) show_retrieval_start();
    return;
  }
  show_retrieval_start();
  retrieve_links(file_, fetcher_, code_text(),
                 [this](const RetrievalResult& result) { show_retrieval(result); });
}

// The links box is emptied (and the links it showed are forgotten) and the get-address button
// disabled, so a second click cannot post the code twice.
void DownloadWindow::show_retrieval_start() {
  if (!queue_) links_.reset();
  set_address_text({});
  set_get_address_enabled(false);
  set_status(std::string(kTextPreparing));
}

// In this order: the links box, the message box, the status, the button enabled again.
void DownloadWindow::show_retrieval(const RetrievalResult& result) {
  if (const auto* links = std::get_if<FileLinks>(&result)) {
    if (!queue_) links_ = *links;
    set_address_text(links_box_text(*links));
    set_status(std::string(kTextParseDone));
  } else if (std::holds_alternative<WrongCode>(result)) {
    show_message({.text = std::string(kTextWrongCodeMessage),
                  .caption = std::string(kTextInfoCaption),
                  .stop_icon = true});
    set_status(std::string(kTextWrongCodeStatus));
  } else {
    set_status(std::string(kTextParseFailed));
    show_cause(std::get<FetchFailure>(result));
  }
  set_get_address_enabled(true);
}

// Only what re-encoded as JPEG arrives here; anything else empties the box.
void DownloadWindow::set_picture(const Bytes& image) {
  QPixmap pixmap;
  if (image.empty() || !pixmap.loadFromData(reinterpret_cast<const uchar*>(image.data()),
                                            static_cast<uint>(image.size()), "JPEG")) {
    picture_->clear();
    return;
  }
  picture_->setPixmap(
      pixmap.scaled(picture_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

std::string DownloadWindow::code_text() const {
  return to_utf8(code_box_->text());
}

void DownloadWindow::set_address_text(const std::string& text) {
  QString shown = to_qstring(text);
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  links_box_->setPlainText(shown);
}

void DownloadWindow::set_get_address_enabled(bool enabled) {
  get_address_button_->setEnabled(enabled);
  // A file can be skipped when, and only when, a code could be typed for it.
  if (skip_button_ != nullptr) skip_button_->setEnabled(enabled);
}

void DownloadWindow::set_status(const std::string& text) {
  show_status(to_qstring(text));
}

void DownloadWindow::show_message(const MessageBoxContent& box) {
  show_message_box(box);
}

void DownloadWindow::show_status(const QString& text) {
  status_pane_->setText(text);
  cause_pane_->clear();
  cause_pane_->setToolTip(QString());
  cause_is_captchas_ = false;
}

QString DownloadWindow::status_text() const {
  return status_pane_->text();
}

void DownloadWindow::show_cause(const FetchFailure& failure) {
  cause_pane_->setText(to_qstring(failure.message));
  cause_pane_->setToolTip(to_qstring(failure.url));
  cause_is_captchas_ = false;
}

QString DownloadWindow::cause_text() const {
  return cause_pane_->text();
}

}  // namespace quelmarv
