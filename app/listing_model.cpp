#include "app/listing_model.h"

#include <QTextDocument>

#include "app/app_texts.h"
#include "app/qt_text.h"

namespace quelmarv {
namespace {

const std::string_view kTitles[ListingModel::kColumnCount] = {
    kTextColumnId, kTextColumnName, kTextColumnLink, kTextColumnSize, kTextColumnFlag};

Qt::Alignment column_alignment(int column) {
  return (column == 0 ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter;
}

}  // namespace

ListingModel::ListingModel(QObject* parent) : QAbstractTableModel(parent) {}

int ListingModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int ListingModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant ListingModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumnCount) return {};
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
  if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
  if (role == Qt::DisplayRole) return to_qstring(kTitles[section]);
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(column_alignment(section));
  return {};
}

Qt::ItemFlags ListingModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void ListingModel::clear() {
  if (entries_.empty()) return;
  beginResetModel();
  entries_.clear();
  endResetModel();
}

void ListingModel::append(const std::vector<ListingRow>& rows) {
  if (rows.empty()) return;
  const int first = rowCount();
  beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
  entries_.reserve(entries_.size() + rows.size());
  for (const ListingRow& row : rows) {
    Entry entry{.row = row, .shown = {}};
    entry.shown[0] = to_qstring(row.id);
    entry.shown[1] = to_qstring(row.name);
    entry.shown[2] = to_qstring(row.link);
    entry.shown[3] = to_qstring(row.size);
    entry.shown[4] = to_qstring(row.folder_flag);
    entries_.push_back(std::move(entry));
  }
  endInsertRows();
}

std::optional<ListingRow> ListingModel::row_at(int row) const {
  if (row < 0 || row >= rowCount()) return std::nullopt;
  return entries_[static_cast<std::size_t>(row)].row;
}

}  // namespace quelmarv
