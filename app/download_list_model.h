#pragma once

#include <QAbstractTableModel>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "download/download_manager.h"
#include "site/download_texts.h"

namespace quelmarv {

// Names one row of the download list for the whole run (rows move when one is removed).
using DownloadKey = std::uint64_t;

// One download of this run as the list keeps it: Quelmarv's own, or a task handed to aria2.
struct DownloadEntry {
  DownloadKey key = 0;
  bool is_aria2 = false;
  std::string name;
  DownloadState state = DownloadState::kWaiting;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  std::optional<int> percent;
  double bytes_per_second = 0;
  std::optional<std::chrono::seconds> time_left;  // Quelmarv's own, while it runs
  int connections = 0;                            // transfers running now
  std::optional<std::chrono::seconds> retry_in;   // Quelmarv's own, while it waits to retry
  std::string path;    // the file (the .part while it runs) once it has a name
  std::string folder;  // where it goes; empty when not known here (an aria2 elsewhere)
  // The line the download window shows for it, and why it failed (with the address asked for).
  std::string status;
  std::string cause;
  std::string cause_address;
  // Quelmarv's own that failed: the words for how (download_failure_text), shown as its state.
  std::string failure_words;
  // The site refused its link or answered a page instead of the file: its link no longer
  // serves it.
  bool link_expired = false;

  // Quelmarv's own: what a retry asks again, and the manager's id of the latest try.
  DownloadRequest request;
  DownloadId id = 0;
  // aria2's task, and what a retry hands to aria2 again.
  std::string gid;
  std::string link;
  std::string referer;
  // A cancel or a retry has gone to aria2 and its answer has not come back.
  bool aria2_call_pending = false;

  // A new try: waiting, with nothing received and no cause.
  void start_over() {
    state = DownloadState::kWaiting;
    received = 0;
    total.reset();
    percent.reset();
    bytes_per_second = 0;
    time_left.reset();
    connections = 0;
    retry_in.reset();
    path.clear();
    failure_words.clear();
    link_expired = false;
    cause.clear();
    cause_address.clear();
  }

  // Quelmarv's own download failed: its words, its cause and whether its link has expired, as
  // download_failure_text has them.
  void set_failure(const DownloadFailure& failure) {
    state = DownloadState::kFailed;
    DownloadFailureText text = download_failure_text(failure);
    failure_words = std::move(text.words);
    cause = std::move(text.cause);
    link_expired = text.link_expired;
    cause_address = failure.url;
  }

  bool has_ended() const {
    return state == DownloadState::kDone || state == DownloadState::kFailed ||
           state == DownloadState::kCancelled;
  }
  // Quelmarv's own, waiting, running or paused: what closing the program would cut off.
  bool is_unfinished_own() const { return !is_aria2 && !has_ended(); }
  // Quelmarv's own, waiting or running: what keeps the machine from sleeping.
  bool is_active_own() const {
    return !is_aria2 && (state == DownloadState::kWaiting || state == DownloadState::kRunning);
  }
};

// The rows of 下载列表: name, size, a progress bar, speed, connections ("4 连接" while it runs)
// and state. Holds the entries;
// DownloadList changes them and says which one changed, so a report repaints one row, never the
// list.
class DownloadListModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kName, kSize, kProgress, kSpeed, kConnections, kState, kColumnCount };
  // In kProgress's cells: the percentage for the bar (an int), -1 when the size is not known.
  static constexpr int kPercentRole = Qt::UserRole + 1;

  explicit DownloadListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Adds `entry` as the last row under a new key, which it returns.
  DownloadKey append(DownloadEntry entry);
  void remove(DownloadKey key);
  // Null for a key no longer (or never) in the list.
  DownloadEntry* find(DownloadKey key);
  const DownloadEntry* find(DownloadKey key) const;
  // Repaints the row of `key` after its entry changed.
  void changed(DownloadKey key);
  // -1 when not in the list.
  int row_of(DownloadKey key) const;
  const DownloadEntry& at(int row) const { return entries_.at(static_cast<std::size_t>(row)); }
  const std::vector<DownloadEntry>& entries() const { return entries_; }

 private:
  std::vector<DownloadEntry> entries_;
  DownloadKey next_key_ = 1;
};

// The state column's text of an entry: as state_words has it (等待中, 下载中, "重试中 0:04",
// 已暂停, 已完成, 已取消), or once failed the words for how (download_failure_text; 下载失败 when
// there are none, as for aria2's tasks); "aria2 " in front for aria2's tasks.
std::string download_state_text(const DownloadEntry& entry);

}  // namespace quelmarv
