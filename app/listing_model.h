#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <optional>
#include <vector>

#include "site/views.h"

namespace quelmarv {

// The rows of 超级列表框1. Keeps the rows as the flows gave them (the hidden "备注" column
// included) next to their display strings, converted once when the rows arrive.
class ListingModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr int kColumnCount = 5;

  explicit ListingModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  void clear();
  void append(const std::vector<ListingRow>& rows);
  std::optional<ListingRow> row_at(int row) const;

 private:
  struct Entry {
    ListingRow row;
    QString shown[kColumnCount];
  };
  std::vector<Entry> entries_;
};

}  // namespace quelmarv
