#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <optional>
#include <vector>

#include "site/folder_expansion.h"
#include "site/views.h"

namespace quelmarv {

// The rows of 超级列表框1. Keeps the rows as the flows gave them (the hidden "备注" column
// included) next to their display strings, converted once when the rows arrive. An expanded
// folder's files show a sixth column, "所在文件夹", until the list is cleared.
class ListingModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr int kColumnCount = 5;
  static constexpr int kFolderColumn = 5;

  // A row as the flows gave it, with its cells' display strings.
  struct Entry {
    ListingRow row;
    QString shown[kColumnCount + 1];
  };

  explicit ListingModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Rows with their display strings, made ready on any thread: a big page's rows are
  // converted away from the GUI thread, and the list then only takes them.
  using PreparedRows = std::vector<Entry>;
  static PreparedRows prepare(const std::vector<ListingRow>& rows);

  // Empties the list and ends the expanded view.
  void clear();
  void append(const std::vector<ListingRow>& rows);
  // Replaces the rows with prepared ones; what the list held is handed back, to be let go of
  // where its size does not matter.
  PreparedRows replace(PreparedRows rows);
  // Replaces the rows with an expanded folder's files, with their folders in the sixth column.
  void show_expanded(const ExpansionOutcome& expansion);
  bool is_expanded() const { return is_expanded_; }
  std::optional<ListingRow> row_at(int row) const;

 private:
  static Entry entry_of(const ListingRow& row);

  std::vector<Entry> entries_;
  bool is_expanded_ = false;
};

}  // namespace quelmarv
