/*
 * Shows the download list's entries as a six-column Qt table. DownloadList appends, finds, changes
 * and removes entries through it, and each change repaints only that row. Rows are found by key
 * with a linear search, so a row number holds only until a removal shifts the rows after it. Cell
 * text comes from the shared byte, speed and state words. The progress column also gives a clamped
 * percentage under kPercentRole for its bar, and tooltips are turned into plain text so names are
 * never read as markup.
 */
#include "app/download_list_model.h"

#include <QTextDocument>
#include <algorithm>

#include "app/app_texts.h"
#include "app/qt_text.h"
#include "site/download_texts.h"
#include "site/site_texts.h"

namespace quelmarv {
namespace {

// Indexed by Column, so its order must follow kName through kState; headerData reads it by
// section.
constexpr std::string_view kTitles[DownloadListModel::kColumnCount] = {
    kTextListColumnName,  kTextListColumnSize,        kTextListColumnProgress,
    kTextListColumnSpeed, kTextListColumnConnections, kTextListColumnState};

// The same words as the CLI's and the speed's ("240.0 KB").
QString bytes_text(std::uint64_t bytes) {
  return to_qstring(byte_text(static_cast<double>(bytes)));
}

// The file's size once known: from the answer, or what a finished download received.
QString size_text(const DownloadEntry& entry) {
  // A known total wins; without one, a finished download's received bytes stand for its size, and
  // an unfinished one shows nothing.
  if (entry.total) return bytes_text(*entry.total);
  if (entry.state == DownloadState::kDone && entry.received > 0) return bytes_text(entry.received);
  return {};
}

// What the progress cell says over (or without) its bar.
QString progress_text(const DownloadEntry& entry) {
  // Done always says 100%, even with no percent reported; otherwise the percent, else the bytes so
  // far (240.0 KB when the size is unknown), else nothing.
  if (entry.state == DownloadState::kDone) return QStringLiteral("100%");
  if (entry.percent) return QStringLiteral("%1%").arg(*entry.percent);
  if (entry.received > 0) return bytes_text(entry.received);
  return {};
}

// "1.2 MB/s", with "剩余 0:35" after it when the time left is known.
QString speed_cell_text(const DownloadEntry& entry) {
  // When time_left_text gives nothing, the cell is the speed alone, with no trailing space.
  const std::string left = time_left_text(entry.time_left, entry.bytes_per_second);
  return to_qstring(speed_text(entry.bytes_per_second) + (left.empty() ? "" : " " + left));
}

// A tooltip that looks like markup would be rendered as HTML: names and causes are text.
QString plain_tooltip(const std::string& text) {
  // Empty text gives a null QString, so no tooltip shows; WhiteSpacePre keeps the text's spaces
  // and line breaks.
  return text.empty() ? QString() : Qt::convertFromPlainText(to_qstring(text), Qt::WhiteSpacePre);
}

}  // namespace

std::string download_state_text(const DownloadEntry& entry) {
  // A failed entry with failure words shows them; any other entry, such as an aria2 failure with
  // none, takes state_words, which gets retry_in for the countdown.
  const std::string state = entry.state == DownloadState::kFailed && !entry.failure_words.empty()
                                ? entry.failure_words
                                : state_words(entry.state, entry.retry_in);
  return (entry.is_aria2 ? std::string(kTextStateAria2Prefix) : std::string()) + state;
}

DownloadListModel::DownloadListModel(QObject* parent) : QAbstractTableModel(parent) {}

int DownloadListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int DownloadListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant DownloadListModel::data(const QModelIndex& index, int role) const {
  // Turns away rows a removal has just taken away.
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumnCount) return {};
  const DownloadEntry& entry = at(index.row());
  const bool running = entry.state == DownloadState::kRunning;
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      case kName:
        return to_qstring(entry.name);
      case kSize:
        return size_text(entry);
      case kProgress:
        return progress_text(entry);
      case kSpeed:
        // Speed shows only for a running row that moves bytes; a stalled or stopped one leaves the
        // cell empty.
        return running && entry.bytes_per_second > 0 ? speed_cell_text(entry) : QString();
      case kConnections:
        return running ? to_qstring(connections_text(entry.connections)) : QString();
      case kState:
        return to_qstring(download_state_text(entry));
      default:
        return {};
    }
  }
  if (role == kPercentRole && index.column() == kProgress) {
    if (entry.state == DownloadState::kDone) return 100;
    // A reported percent outside 0..100 is clamped for the bar; -1 means no percent is known.
    return entry.percent ? std::clamp(*entry.percent, 0, 100) : -1;
  }
  if (role == Qt::ToolTipRole) {
    // Once the download has a file, its full path is the tooltip.
    if (index.column() == kName) return plain_tooltip(entry.path.empty() ? entry.name : entry.path);
    // Why it failed, else the status line.
    if (index.column() == kState)
      return plain_tooltip(entry.cause.empty() ? entry.status : entry.cause);
    if (index.column() == kProgress && entry.total) {
      return QStringLiteral("%1 / %2").arg(bytes_text(entry.received), bytes_text(*entry.total));
    }
    return {};
  }
  if (role == Qt::TextAlignmentRole) {
    return QVariant::fromValue(Qt::AlignVCenter |
                               (index.column() == kName ? Qt::AlignLeft : Qt::AlignHCenter));
  }
  return {};
}

QVariant DownloadListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
  if (role == Qt::DisplayRole) return to_qstring(kTitles[section]);
  return {};
}

Qt::ItemFlags DownloadListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

DownloadKey DownloadListModel::append(DownloadEntry entry) {
  // Keys start at 1 and only grow, so 0 never names a row and a removed row's key is never handed
  // out again.
  entry.key = next_key_++;
  const int row = rowCount();
  // Rows are only added at the end, so the view is told of one new row at the bottom.
  beginInsertRows({}, row, row);
  entries_.push_back(std::move(entry));
  endInsertRows();
  return entries_.back().key;
}

void DownloadListModel::remove(DownloadKey key) {
  const int row = row_of(key);
  if (row < 0) return;
  beginRemoveRows({}, row, row);
  // The rows after it move up by one; keys, not row numbers, stay valid.
  entries_.erase(entries_.begin() + row);
  endRemoveRows();
}

int DownloadListModel::row_of(DownloadKey key) const {
  // A linear search, so find, remove and changed each cost one pass over the rows.
  const auto found = std::ranges::find(entries_, key, &DownloadEntry::key);
  return found == entries_.end() ? -1 : static_cast<int>(found - entries_.begin());
}

DownloadEntry* DownloadListModel::find(DownloadKey key) {
  const int row = row_of(key);
  // The pointer holds only until the next append or remove, which can move the vector's entries.
  return row < 0 ? nullptr : &entries_[static_cast<std::size_t>(row)];
}

const DownloadEntry* DownloadListModel::find(DownloadKey key) const {
  const int row = row_of(key);
  return row < 0 ? nullptr : &entries_[static_cast<std::size_t>(row)];
}

void DownloadListModel::changed(DownloadKey key) {
  const int row = row_of(key);
  if (row < 0) return;
  // Repaints all six cells of the row, since one report can change several of them; a key not in
  // the list is ignored.
  Q_EMIT dataChanged(index(row, 0), index(row, kColumnCount - 1));
}

}  // namespace quelmarv
