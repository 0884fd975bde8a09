/*
 * Serves a flat table of listing rows to a view, each row kept with its cell strings converted
 * once. Rows arrive by append, by replace with rows already converted through prepare, or by
 * show_expanded, which fills the sixth column and sets is_expanded_. clear and replace end that
 * state. columnCount, headerData and data all bound themselves by the current column count, so the
 * folder column exists only while is_expanded_ is set.
 */
#include "app/listing_model.h"

#include <QTextDocument>

#include "app/app_texts.h"
#include "app/qt_text.h"

namespace quelmarv {
namespace {

// Six titles, the last for the folder column; headerData reaches it only while columnCount is six.
const std::string_view kTitles[ListingModel::kColumnCount + 1] = {
    kTextColumnId,   kTextColumnName, kTextColumnLink,
    kTextColumnSize, kTextColumnFlag, kTextColumnFolder};

// A folder path reads from its start, as the ID does.
Qt::Alignment column_alignment(int column) {
  const bool left = column == 0 || column == ListingModel::kFolderColumn;
  return (left ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter;
}

}  // namespace

ListingModel::ListingModel(QObject* parent) : QAbstractTableModel(parent) {}

int ListingModel::rowCount(const QModelIndex& parent) const {
  // A valid parent would be a row's child, which a flat table has none of.
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int ListingModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return is_expanded_ ? kColumnCount + 1 : kColumnCount;
}

QVariant ListingModel::data(const QModelIndex& index, int role) const {
  // Bounded by the current counts, so the sixth column answers nothing outside the expanded view.
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
  switch (role) {
    case Qt::DisplayRole:
      return entries_[static_cast<std::size_t>(index.row())].shown[index.column()];
    case Qt::ToolTipRole:
      // A tooltip that looks like markup is rendered as HTML; the site's text is shown as text.
      return Qt::convertFromPlainText(
          entries_[static_cast<std::size_t>(index.row())].shown[index.column()], Qt::WhiteSpacePre);
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(column_alignment(index.column()));
    default:
      return {};
  }
}

QVariant ListingModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
  if (role == Qt::DisplayRole) return to_qstring(kTitles[section]);
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(column_alignment(section));
  return {};
}

Qt::ItemFlags ListingModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void ListingModel::clear() {
  // Nothing to clear skips the reset, sparing the view a needless one.
  if (entries_.empty() && !is_expanded_) return;
  beginResetModel();
  entries_.clear();
  is_expanded_ = false;
  endResetModel();
}

ListingModel::Entry ListingModel::entry_of(const ListingRow& row) {
  // Only the first five cells are filled; the folder cell stays empty unless show_expanded sets
  // it.
  Entry entry{.row = row, .shown = {}};
  entry.shown[0] = to_qstring(row.id());
  entry.shown[1] = to_qstring(row.name());
  entry.shown[2] = to_qstring(row.link());
  entry.shown[3] = to_qstring(row.size());
  entry.shown[4] = to_qstring(row.folder_flag());
  return entry;
}

ListingModel::PreparedRows ListingModel::prepare(const std::vector<ListingRow>& rows) {
  PreparedRows prepared;
  prepared.reserve(rows.size());
  for (const ListingRow& row : rows) prepared.push_back(entry_of(row));
  return prepared;
}

ListingModel::PreparedRows ListingModel::replace(PreparedRows rows) {
  beginResetModel();
  // The swap leaves the old rows in the argument, returned so the caller chooses where they are
  // freed.
  std::swap(entries_, rows);
  is_expanded_ = false;
  endResetModel();
  return rows;
}

void ListingModel::append(const std::vector<ListingRow>& rows) {
  // An empty batch would give beginInsertRows a last row before its first; appending 3 rows to 10
  // inserts rows 10 to 12.
  if (rows.empty()) return;
  const int first = rowCount();
  beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
  entries_.reserve(entries_.size() + rows.size());
  for (const ListingRow& row : rows) entries_.push_back(entry_of(row));
  endInsertRows();
}

void ListingModel::show_expanded(const ExpansionOutcome& expansion) {
  beginResetModel();
  entries_.clear();
  entries_.reserve(expansion.files.size());
  // Each folder's path once; its files share it.
  QStringList folders;
  folders.reserve(static_cast<qsizetype>(expansion.folders.size()));
  for (const std::string& folder : expansion.folders) folders << to_qstring(folder);
  for (const ExpandedFile& file : expansion.files) {
    Entry entry = entry_of(file.row);
    // A folder index past the folder list leaves that file's folder cell empty.
    if (file.folder < expansion.folders.size())
      entry.shown[kFolderColumn] = folders[static_cast<qsizetype>(file.folder)];
    entries_.push_back(std::move(entry));
  }
  is_expanded_ = true;
  endResetModel();
}

std::optional<ListingRow> ListingModel::row_at(int row) const {
  // Negative or too-large rows give nullopt; a valid one returns a copy of the stored row.
  if (row < 0 || row >= rowCount()) return std::nullopt;
  return entries_[static_cast<std::size_t>(row)].row;
}

}  // namespace quelmarv
