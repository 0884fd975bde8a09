#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/download_list_model.h"
#include "app/gui_inbox.h"
#include "download/download_manager.h"
#include "site/aria2_agent.h"
#include "site/download_texts.h"

class QTimer;

namespace quelmarv {

// Every download of this run, for 下载列表 and the download windows: Quelmarv's own (a few at
// once on the network engine, as the settings say, the rest waiting their turn) and the tasks
// handed to aria2, followed once a second until they end. It belongs to the program, not to a
// window, so a download goes on when its window closes.
//
// The engine reports a download's progress on its thread, a few times a second at most; the
// latest report of each download is kept there and one post carries whatever has come to the GUI
// thread, so the GUI thread does the same small work whatever the transfer's speed.
class DownloadList final : public QObject {
  Q_OBJECT

 public:
  // `options`: how Quelmarv's own downloads run (the [download] settings).
  explicit DownloadList(Aria2Config aria2, DownloadManager::Options options = {},
                        QObject* parent = nullptr);
  // Cancels Quelmarv's own downloads (their .part files go) and waits until none touches the disk.
  ~DownloadList() override;
  DownloadList(const DownloadList&) = delete;
  DownloadList& operator=(const DownloadList&) = delete;

  DownloadListModel& model() { return model_; }
  const DownloadEntry* entry(DownloadKey key) const { return model_.find(key); }

  // Where Quelmarv's own downloads go: the user's download folder (else the home folder), or
  // `folder` when not empty (tests).
  void set_folder(std::string folder) { folder_ = std::move(folder); }
  std::string folder() const;
  // How the downloads' writer behaves (benchmarks slow it down); before the first download.
  void set_writer_options(FileWriter::Options options) { options_.writer = options; }
  // The speed limit of all of Quelmarv's own downloads together, in bytes per second (0: none);
  // it applies at once to those that run.
  void set_speed_limit(std::uint64_t bytes_per_second);
  std::uint64_t speed_limit() const { return options_.speed_limit; }

  // Starts Quelmarv's own download of `address`, with the site's cookies and `referer` as its
  // Referer; `name` shows until the answer names the file (empty: the address's last part).
  // After shutdown() nothing starts and 0 comes back.
  DownloadKey start(const std::string& address, const std::string& referer,
                    const std::string& name);

  // Hands `link` (a Thunder link or an address) to aria2. `done` runs on the GUI thread with
  // aria2's answer and, when aria2 took the task, the key of its new row; never after shutdown().
  using HandOffDone = std::function<void(const Aria2Result& result, std::optional<DownloadKey>)>;
  void hand_to_aria2(const std::string& link, const std::string& referer, const std::string& name,
                     HandOffDone done);
  const Aria2Config& aria2() const { return aria2_; }

  // The actions of the list. Cancel: a download waiting or running; aria2 is asked to remove
  // its task, and the row says cancelled once aria2 tells it has gone. Retry: one that failed or
  // was cancelled, with the same link (handed to aria2 again for aria2's, which then follows the
  // new task in the same row). Remove: the row goes (a download of Quelmarv's own still running
  // is cancelled; aria2's task is no longer followed but goes on). Open folder: the folder the
  // file went to, in the desktop's file manager.
  // Pause: a download of Quelmarv's own waiting or running keeps its .part and what it holds
  // and stops (the row says 已暂停 once the transfers have ended); aria2 is asked to pause its
  // task (aria2.pause) and the next progress query shows it. Resume: a paused one goes on from
  // where it stopped (aria2.unpause for aria2's). Cancel works on a paused one too. The "all"
  // forms act on every row they apply to.
  bool can_pause(DownloadKey key) const;
  bool can_resume(DownloadKey key) const;
  bool can_pause_any() const;
  bool can_resume_any() const;
  void pause(DownloadKey key);
  void resume(DownloadKey key);
  void pause_all();
  void resume_all();
  bool can_cancel(DownloadKey key) const;
  bool can_retry(DownloadKey key) const;
  bool can_open_folder(DownloadKey key) const;
  void cancel(DownloadKey key);
  void retry(DownloadKey key);
  void remove(DownloadKey key);
  void open_folder(DownloadKey key);

  // Cancels every download of Quelmarv's own that has not ended.
  void cancel_all();
  // Quelmarv's own downloads waiting, running or paused.
  int unfinished() const;
  // Whether any of Quelmarv's own downloads waits or runs (a paused one does not).
  bool is_active() const { return is_active_; }

  // Cancels Quelmarv's own downloads and the aria2 queries on their way, and follows nothing
  // any more; later starts are refused. Never waits on a server.
  void shutdown();

  // aria2 tasks still followed, and their progress queries on their way.
  int followed_tasks() const { return static_cast<int>(followed_.size()); }
  int progress_queries_in_flight() const;

 Q_SIGNALS:
  // A row came (the download window that started it follows it by its key).
  void added(DownloadKey key);
  // Its entry changed: state, progress, status.
  void changed(DownloadKey key);
  // It has ended (saved, failed or cancelled), after the `changed` that says so; once a try.
  void ended(DownloadKey key);
  // is_active() changed: a download of Quelmarv's own began to wait or run while none did, or
  // the last one that did ended, was paused or removed.
  void active_changed(bool active);

 private:
  struct Reports;
  struct FollowedTask {
    DownloadKey key = 0;
    RequestHandle query = {};
    bool query_in_flight = false;
  };

  DownloadManager& manager();
  DownloadManager::Listener listener();
  void launch(DownloadEntry& entry);
  // Takes the reports that came from the engine thread since the last time.
  void apply_reports();
  void apply(DownloadEntry& entry, const DownloadProgress& progress);
  void on_hand_off(const Aria2Result& result, const std::string& link, const std::string& referer,
                   const std::string& name, const HandOffDone& done);
  // What the list asked aria2 to do with a row's task.
  enum class Aria2Call { kCancel, kRetry, kPause, kResume };
  void call_aria2(DownloadEntry& entry, Aria2Call call);
  // aria2's answer to a call about the row `key`.
  void on_aria2_call(DownloadKey key, const Aria2Result& result, Aria2Call call);
  bool can_call_aria2(const DownloadEntry& entry) const;
  void update_activity();
  void follow(DownloadKey key, const std::string& gid);
  void poll_tasks();
  void on_task_status(const std::string& gid, const Aria2StatusAnswer& answer);

  Aria2Config aria2_;
  std::string folder_;
  DownloadManager::Options options_;
  DownloadListModel model_;
  std::shared_ptr<Reports> reports_;
  // Where the engine's reports and aria2's answers land; closed at shutdown.
  GuiInbox inbox_{this};
  // Made on the first download; declared after the inbox, so it goes (and stops reporting) first.
  std::unique_ptr<DownloadManager> manager_;
  // The latest try of each of Quelmarv's own downloads.
  std::map<DownloadId, DownloadKey> keys_;
  // aria2's tasks, by gid.
  std::map<std::string, FollowedTask> followed_;
  QTimer* poll_timer_ = nullptr;
  bool is_shut_down_ = false;
  bool is_active_ = false;
};

}  // namespace quelmarv
