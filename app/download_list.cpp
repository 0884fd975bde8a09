/*
 * Keeps the download rows of two kinds: Quelmarv's own downloads, run by a DownloadManager over
 * the HTTP engine, and tasks handed to aria2. Own downloads report on the engine thread through
 * listener(), which stores the newest report per id in the shared Reports under a mutex and posts
 * one apply_reports to the GUI thread; keys_ maps manager ids to row keys. aria2 tasks are
 * followed by gid in followed_ and polled each second by poll_timer_, with every answer posted
 * back through inbox_. After shutdown, is_shut_down_ turns starts, hand-offs and late answers into
 * no-ops.
 */
#include "app/download_list.h"

#include <QDesktopServices>
#include <QDir>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <utility>

#include "app/qt_text.h"
#include "download/download_folder.h"
#include "download/file_naming.h"
#include "net/http_engine.h"
#include "site/aria2_texts.h"

namespace quelmarv {

// The latest report of each download since the GUI thread last took them, and whether a post
// to take them is on its way.
struct DownloadList::Reports {
  std::mutex mutex;
  // Only the newest report per id is kept; older ones from the same round are overwritten.
  std::map<DownloadId, DownloadProgress> latest;
  // Set by the first report after a take; it stops a second post until apply_reports runs.
  bool is_posted = false;
};

namespace {

std::string waiting_status(const std::string& name) {
  // A progress that carries only the name gives the status text of a row not yet started.
  DownloadProgress waiting;
  waiting.name = name;
  return download_status_text(waiting);
}

}  // namespace

DownloadList::DownloadList(Aria2Config aria2, DownloadManager::Options options, QObject* parent)
    : QObject(parent),
      aria2_(std::move(aria2)),
      options_(options),
      reports_(std::make_shared<Reports>()) {
  model_.setObjectName(QStringLiteral("下载列表_行"));
  // Parented to the list; it runs only while some aria2 task is followed.
  poll_timer_ = new QTimer(this);
  poll_timer_->setInterval(1000);
  connect(poll_timer_, &QTimer::timeout, this, &DownloadList::poll_tasks);
}

DownloadList::~DownloadList() {
  // Shutdown cancels first; then the inbox is closed and the manager released.
  shutdown();
  inbox_.close();
  manager_.reset();
}

std::string DownloadList::folder() const {
  // An explicit folder wins; then the configured download folder; then the home directory.
  if (!folder_.empty()) return folder_;
  std::string folder = download_folder();
  return folder.empty() ? to_utf8(QDir::homePath()) : folder;
}

DownloadManager& DownloadList::manager() {
  // Created on first use, which is why the bulk calls check manager_ instead of calling manager().
  if (!manager_) {
    manager_ = std::make_unique<DownloadManager>(http_engine(), options_);
  }
  return *manager_;
}

// Runs on the engine thread (or at once inside DownloadManager::start): keeps the report and
// posts once until the GUI thread has taken what came.
DownloadManager::Listener DownloadList::listener() {
  // The lambda holds the Reports by shared pointer, so the engine thread writes into storage that
  // stays alive alongside the lambda.
  return [reports = reports_, poster = inbox_.poster(), this](DownloadId id,
                                                              const DownloadProgress& progress) {
    bool post = false;
    {
      const std::scoped_lock lock(reports->mutex);
      reports->latest.insert_or_assign(id, progress);
      // exchange returns the old flag, so only the first report of a round posts: three reports
      // before the GUI thread runs still make one post.
      post = !std::exchange(reports->is_posted, true);
    }
    if (post) poster.post([this] { apply_reports(); });
  };
}

void DownloadList::apply_reports() {
  std::map<DownloadId, DownloadProgress> latest;
  {
    const std::scoped_lock lock(reports_->mutex);
    // Emptying the map and clearing the flag under the same lock means a report arriving
    // afterwards posts again.
    latest.swap(reports_->latest);
    reports_->is_posted = false;
  }
  for (const auto& [id, progress] : latest) {
    const auto key = keys_.find(id);
    // An id missing from keys_ belongs to a removed row or a superseded run.
    if (key == keys_.end()) continue;  // removed from the list, or tried again since
    DownloadEntry* entry = model_.find(key->second);
    if (entry == nullptr) continue;
    apply(*entry, progress);
    // An ended download leaves keys_, so any later report for its id is ignored.
    if (progress.has_ended()) keys_.erase(key);
    model_.changed(entry->key);
    Q_EMIT changed(entry->key);
    if (progress.has_ended()) Q_EMIT ended(entry->key);
  }
  update_activity();
}

void DownloadList::update_activity() {
  // Only own downloads count; aria2 tasks never keep the machine awake.
  const bool active = std::ranges::any_of(model_.entries(), &DownloadEntry::is_active_own);
  // The signal fires only on a change between idle and active.
  if (std::exchange(is_active_, active) != active) Q_EMIT active_changed(active);
}

void DownloadList::set_speed_limit(std::uint64_t bytes_per_second) {
  // Kept in options_ as well, so a manager created later starts with this limit.
  options_.speed_limit = bytes_per_second;
  if (manager_) manager_->set_speed_limit(bytes_per_second);
}

void DownloadList::apply(DownloadEntry& entry, const DownloadProgress& progress) {
  entry.state = progress.state;
  // An empty name or path in a report keeps what the row already shows.
  if (!progress.name.empty()) entry.name = progress.name;
  if (!progress.path.empty()) entry.path = progress.path;
  entry.received = progress.received;
  entry.total = progress.total;
  entry.percent = progress.percent();
  entry.bytes_per_second = progress.bytes_per_second;
  entry.time_left = progress.time_left;
  entry.connections = progress.connections;
  entry.retry_in = progress.retry_in;
  // Failure details are cleared on every report, so a resumed row loses its old cause.
  entry.failure_words.clear();
  entry.link_expired = false;
  entry.cause.clear();
  entry.cause_address.clear();
  if (progress.state == DownloadState::kFailed && progress.failure) {
    entry.set_failure(*progress.failure);
    // The window puts the cause beside this, as it does for every failure.
    entry.status = download_state_text(entry);
    return;
  }
  // The status text uses the row's name, which may be filled in when the report's is empty.
  DownloadProgress named = progress;
  named.name = entry.name;
  entry.status = download_status_text(named);
}

DownloadKey DownloadList::start(const std::string& address, const std::string& referer,
                                const std::string& name) {
  // Key 0 is returned after shutdown, and no row is added.
  if (is_shut_down_) return 0;
  DownloadEntry entry;
  entry.folder = folder();
  entry.request = {
      .address = address, .referer = referer, .folder = entry.folder, .fallback_name = name};
  entry.name = download_file_name({}, name, address);
  entry.status = waiting_status(entry.name);
  const DownloadKey key = model_.append(std::move(entry));
  // Launched after appending, so the row already has its key when the manager starts.
  launch(*model_.find(key));
  Q_EMIT added(key);
  update_activity();
  return key;
}

void DownloadList::launch(DownloadEntry& entry) {
  entry.id = manager().start(entry.request, listener());
  // keys_ routes this run's reports back to the row.
  keys_[entry.id] = entry.key;
}

// Only a task still followed (its end shows in the row), with no other call on its way.
bool DownloadList::can_call_aria2(const DownloadEntry& entry) const {
  // A pending call blocks a second one, so each row has at most one aria2 call out at a time.
  return entry.is_aria2 && !entry.has_ended() && !entry.aria2_call_pending &&
         followed_.contains(entry.gid);
}

bool DownloadList::can_cancel(DownloadKey key) const {
  const DownloadEntry* entry = model_.find(key);
  if (entry == nullptr || is_shut_down_) return false;
  if (!entry->is_aria2) return entry->is_unfinished_own();
  return can_call_aria2(*entry);
}

bool DownloadList::can_pause(DownloadKey key) const {
  const DownloadEntry* entry = model_.find(key);
  if (entry == nullptr || is_shut_down_) return false;
  if (!entry->is_aria2) return entry->is_active_own();
  // aria2 tasks can be paused only while running or waiting.
  return can_call_aria2(*entry) &&
         (entry->state == DownloadState::kRunning || entry->state == DownloadState::kWaiting);
}

bool DownloadList::can_resume(DownloadKey key) const {
  const DownloadEntry* entry = model_.find(key);
  if (entry == nullptr || is_shut_down_ || entry->state != DownloadState::kPaused) return false;
  return !entry->is_aria2 || can_call_aria2(*entry);
}

bool DownloadList::can_pause_any() const {
  return std::ranges::any_of(model_.entries(),
                             [this](const DownloadEntry& entry) { return can_pause(entry.key); });
}

bool DownloadList::can_resume_any() const {
  return std::ranges::any_of(model_.entries(),
                             [this](const DownloadEntry& entry) { return can_resume(entry.key); });
}

// The row says 已暂停 once the manager (or aria2's next progress query) tells it is.
void DownloadList::pause(DownloadKey key) {
  if (!can_pause(key)) return;
  DownloadEntry& entry = *model_.find(key);
  if (entry.is_aria2) {
    call_aria2(entry, Aria2Call::kPause);
    return;
  }
  manager().pause(entry.id);
}

void DownloadList::resume(DownloadKey key) {
  if (!can_resume(key)) return;
  DownloadEntry& entry = *model_.find(key);
  if (entry.is_aria2) {
    call_aria2(entry, Aria2Call::kResume);
    return;
  }
  manager().resume(entry.id);
}

// aria2 is asked task by task: aria2.pauseAll would stop tasks that are not this list's.
void DownloadList::pause_all() {
  if (is_shut_down_) return;
  // Own downloads pause in one manager call; aria2 tasks are asked one at a time below.
  if (manager_) manager_->pause_all();
  for (const auto& [gid, task] : followed_) {
    DownloadEntry* entry = model_.find(task.key);
    if (entry != nullptr && can_pause(entry->key)) call_aria2(*entry, Aria2Call::kPause);
  }
}

void DownloadList::resume_all() {
  if (is_shut_down_) return;
  if (manager_) manager_->resume_all();
  for (const auto& [gid, task] : followed_) {
    DownloadEntry* entry = model_.find(task.key);
    if (entry != nullptr && can_resume(entry->key)) call_aria2(*entry, Aria2Call::kResume);
  }
}

bool DownloadList::can_retry(DownloadKey key) const {
  const DownloadEntry* entry = model_.find(key);
  if (entry == nullptr || is_shut_down_) return false;
  const bool has_failed =
      entry->state == DownloadState::kFailed || entry->state == DownloadState::kCancelled;
  // A failed or cancelled row can be retried; an aria2 one also needs its link and no call
  // pending.
  if (!entry->is_aria2) return has_failed;
  return has_failed && !entry->link.empty() && !entry->aria2_call_pending;
}

bool DownloadList::can_open_folder(DownloadKey key) const {
  const DownloadEntry* entry = model_.find(key);
  return entry != nullptr && !entry->folder.empty();
}

void DownloadList::cancel(DownloadKey key) {
  if (!can_cancel(key)) return;
  DownloadEntry& entry = *model_.find(key);
  if (entry.is_aria2) {
    call_aria2(entry, Aria2Call::kCancel);
    return;
  }
  // The download ends as cancelled through its listener; its .part is removed there.
  manager().cancel(entry.id);
}

void DownloadList::retry(DownloadKey key) {
  if (!can_retry(key)) return;
  DownloadEntry& entry = *model_.find(key);
  if (entry.is_aria2) {
    call_aria2(entry, Aria2Call::kRetry);
    return;
  }
  // The old run's id goes first, so its late reports cannot touch the restarted row.
  keys_.erase(entry.id);
  entry.start_over();
  entry.status = waiting_status(entry.name);
  launch(entry);
  model_.changed(key);
  Q_EMIT changed(key);
  update_activity();
}

void DownloadList::remove(DownloadKey key) {
  const DownloadEntry* entry = model_.find(key);
  if (entry == nullptr) return;
  if (entry->is_aria2) {
    const auto task = followed_.find(entry->gid);
    if (task != followed_.end()) {
      // An answer to a cancelled query is dropped, and any that still comes finds no followed
      // task.
      if (task->second.query_in_flight) task->second.query.cancel();
      followed_.erase(task);
    }
  } else if (entry->is_unfinished_own() && manager_) {
    manager_->cancel(entry->id);
  }
  // Reports still coming for the removed row are then ignored.
  if (!entry->is_aria2) keys_.erase(entry->id);
  model_.remove(key);
  update_activity();
}

void DownloadList::open_folder(DownloadKey key) {
  if (!can_open_folder(key)) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(to_qstring(model_.find(key)->folder)));
}

void DownloadList::cancel_all() {
  // Only own downloads are cancelled; tasks handed to aria2 keep running there.
  if (manager_) manager_->cancel_all();
}

int DownloadList::unfinished() const {
  int count = 0;
  // Counts own downloads only, which is the number the close question shows.
  for (const DownloadEntry& entry : model_.entries()) count += entry.is_unfinished_own() ? 1 : 0;
  return count;
}

void DownloadList::shutdown() {
  is_shut_down_ = true;
  // The flag is set first, so nothing cancelled here can start anything new.
  cancel_all();
  // The downloads end now: nothing of this list keeps the machine awake any more.
  if (std::exchange(is_active_, false)) Q_EMIT active_changed(false);
  for (const auto& [gid, task] : followed_) {
    if (task.query_in_flight) task.query.cancel();
  }
  followed_.clear();
  poll_timer_->stop();
}

// ---- aria2 ----

// The call goes on when the window that asked closes (aria2 may already have the task); the
// list takes the answer while the program runs.
void DownloadList::hand_to_aria2(const std::string& link, const std::string& referer,
                                 const std::string& name, HandOffDone done) {
  if (is_shut_down_) return;
  // The answer comes on another thread and is posted to the GUI thread with copies of the strings.
  aria2_hand_off(aria2_, link, referer,
                 [poster = inbox_.poster(), this, link, referer, name,
                  done = std::move(done)](Aria2Result result) {
                   poster.post([this, link, referer, name, done, result = std::move(result)] {
                     on_hand_off(result, link, referer, name, done);
                   });
                 });
}

void DownloadList::on_hand_off(const Aria2Result& result, const std::string& link,
                               const std::string& referer, const std::string& name,
                               const HandOffDone& done) {
  if (is_shut_down_) return;
  std::optional<DownloadKey> key;
  // A row is made only when aria2 accepted the link and gave a gid.
  if (result.ok && !result.gid.empty()) {
    DownloadEntry entry;
    entry.is_aria2 = true;
    entry.gid = result.gid;
    entry.link = link;
    entry.referer = referer;
    entry.name = name;
    entry.folder = aria2_download_dir(aria2_);
    entry.status = aria2_result_text(result);
    key = model_.append(std::move(entry));
    follow(*key, result.gid);
  }
  // `done` runs either way, with the new key or none; `added` follows only for a new row.
  if (done) done(result, key);
  if (key) Q_EMIT added(*key);
}

void DownloadList::follow(DownloadKey key, const std::string& gid) {
  followed_[gid] = {.key = key};
  // The first followed task starts polling; on_task_status stops it when none are left.
  if (!poll_timer_->isActive()) poll_timer_->start();
}

// A cancel leaves the task followed: the progress query that finds it removed ends the row as
// cancelled. A retry hands the link to aria2 again, and the row follows the new task.
void DownloadList::call_aria2(DownloadEntry& entry, Aria2Call call) {
  // Set before the call, so every can_* check refuses another aria2 action until the answer
  // arrives.
  entry.aria2_call_pending = true;
  auto done = [poster = inbox_.poster(), this, key = entry.key, call](Aria2Result result) {
    poster.post(
        [this, key, call, result = std::move(result)] { on_aria2_call(key, result, call); });
  };
  switch (call) {
    case Aria2Call::kCancel:
      aria2_remove(aria2_, entry.gid, std::move(done));
      break;
    case Aria2Call::kRetry:
      aria2_hand_off(aria2_, entry.link, entry.referer, std::move(done));
      break;
    case Aria2Call::kPause:
      aria2_pause(aria2_, entry.gid, std::move(done));
      break;
    case Aria2Call::kResume:
      aria2_unpause(aria2_, entry.gid, std::move(done));
      break;
  }
  // The row is refreshed at once, so the view shows its actions disabled.
  model_.changed(entry.key);
  Q_EMIT changed(entry.key);
}

void DownloadList::on_aria2_call(DownloadKey key, const Aria2Result& result, Aria2Call call) {
  if (is_shut_down_) return;
  // A row removed meanwhile: a task aria2 took again goes on there, unfollowed, as for any
  // removed row.
  DownloadEntry* entry = model_.find(key);
  if (entry == nullptr) return;
  entry->aria2_call_pending = false;
  const bool is_retry = call == Aria2Call::kRetry;
  // The task ended on its own before aria2 took the call: the row already says how.
  if (!is_retry && entry->has_ended()) return;
  entry->status = aria2_result_text(result);
  // On failure, only the pending flag and the status change.
  if (!result.ok) {
    // The row keeps its state; aria2's reason shows beside it.
    entry->cause = aria2_result_text(result);
  } else if (is_retry) {
    // A retry is a new aria2 task, so the row takes its gid and follows it afresh.
    entry->gid = result.gid;
    entry->start_over();
    follow(key, result.gid);
  } else if (call != Aria2Call::kCancel) {
    // The row shows the task's new state without waiting for the next round of queries.
    poll_tasks();
  }
  model_.changed(key);
  Q_EMIT changed(key);
}

void DownloadList::poll_tasks() {
  for (auto& [followed_gid, task] : followed_) {
    // Only one query per task at a time, so a slow aria2 does not pile up queries.
    if (task.query_in_flight) continue;
    task.query_in_flight = true;
    const std::string& gid = followed_gid;
    task.query = aria2_tell_status(
        aria2_, gid, [poster = inbox_.poster(), this, gid](Aria2StatusAnswer answer) {
          poster.post([this, gid, answer = std::move(answer)] { on_task_status(gid, answer); });
        });
  }
}

int DownloadList::progress_queries_in_flight() const {
  int count = 0;
  for (const auto& [gid, task] : followed_) count += task.query_in_flight ? 1 : 0;
  return count;
}

namespace {

DownloadState state_of(Aria2TaskState state) {
  switch (state) {
    case Aria2TaskState::kActive:
      return DownloadState::kRunning;
    case Aria2TaskState::kWaiting:
      return DownloadState::kWaiting;
    case Aria2TaskState::kPaused:
      return DownloadState::kPaused;
    case Aria2TaskState::kComplete:
      return DownloadState::kDone;
    case Aria2TaskState::kError:
      return DownloadState::kFailed;
    case Aria2TaskState::kRemoved:
      return DownloadState::kCancelled;
  }
  // Reached only for a value outside the enum.
  return DownloadState::kWaiting;
}

}  // namespace

void DownloadList::on_task_status(const std::string& gid, const Aria2StatusAnswer& answer) {
  const auto task = followed_.find(gid);
  // An answer for a removed or already ended task is dropped.
  if (task == followed_.end()) return;  // no longer followed
  task->second.query_in_flight = false;
  const DownloadKey key = task->second.key;
  const bool has_ended = aria2_task_has_ended(answer);
  // An ended task is unfollowed, and polling stops once no task is left.
  if (has_ended) followed_.erase(task);
  if (followed_.empty()) poll_timer_->stop();
  DownloadEntry* entry = model_.find(key);
  if (entry == nullptr) return;
  entry->status = aria2_progress_text(answer);
  if (answer.ok) {
    const Aria2Progress& progress = answer.progress;
    entry->state = state_of(progress.state);
    entry->received = progress.completed_bytes;
    entry->bytes_per_second = static_cast<double>(progress.bytes_per_second);
    entry->connections = progress.connections;
    // An unknown total of 0 leaves the old total and percent; 30 of 120 bytes gives 25.
    if (progress.total_bytes > 0) {
      entry->total = progress.total_bytes;
      entry->percent = static_cast<int>(progress.completed_bytes * 100 / progress.total_bytes);
    }
    // aria2's path gives the row its file name and folder.
    if (!progress.path.empty()) {
      const std::filesystem::path path(progress.path);
      entry->path = progress.path;
      entry->name = path.filename().string();
      entry->folder = path.parent_path().string();
    }
    // The cause is kept only in the error state and cleared otherwise.
    entry->cause =
        progress.state == Aria2TaskState::kError ? progress.error_message : std::string();
  } else if (has_ended) {
    // aria2 no longer knows the task, or refuses to say.
    entry->state = DownloadState::kFailed;
    entry->cause = aria2_progress_text(answer);
  }
  model_.changed(key);
  Q_EMIT changed(key);
  if (has_ended) Q_EMIT ended(key);
}

}  // namespace quelmarv
