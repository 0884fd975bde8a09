#include "app/qt_outside_world.h"

#include <QDesktopServices>
#include <QUrl>
#include <vector>

#include "app/clipboard_watcher.h"
#include "app/qt_text.h"
#include "site/site_request.h"

namespace quelmarv {

namespace {

// Takes the agent's calls on the GUI thread and makes them, in order, on a worker thread once
// the hand-off has let go of the agent, so the window never waits for the download manager.
class BackgroundAgent final : public DownloadAgent {
 public:
  BackgroundAgent(std::shared_ptr<DownloadAgent> agent, WorkerThreads& workers)
      : agent_(std::move(agent)), workers_(workers) {}
  ~BackgroundAgent() override {
    if (calls_.empty()) return;
    workers_.start([agent = agent_, calls = std::move(calls_)] {
      for (const auto& call : calls) call(*agent);
    });
  }
  BackgroundAgent(const BackgroundAgent&) = delete;
  BackgroundAgent& operator=(const BackgroundAgent&) = delete;

  void add_task(const std::string& link, const std::string& second,
                const std::string& third) override {
    calls_.push_back([=](DownloadAgent& agent) { agent.add_task(link, second, third); });
  }
  void commit_tasks2(int value) override {
    calls_.push_back([=](DownloadAgent& agent) { agent.commit_tasks2(value); });
  }

 private:
  std::shared_ptr<DownloadAgent> agent_;
  WorkerThreads& workers_;
  std::vector<std::function<void(DownloadAgent&)>> calls_;
};

}  // namespace

QtOutsideWorld::QtOutsideWorld(const AppState& state, Aria2Config aria2, WorkerThreads& workers,
                               std::function<void(const QString&)> report)
    : state_(state),
      aria2_(std::move(aria2)),
      workers_(workers),
      report_(std::move(report)),
      browser_(report_) {}

std::unique_ptr<DownloadAgent> QtOutsideWorld::create_agent(std::string_view prog_id) {
  if (prog_id != kThunderProgId) return nullptr;
  // The file is fetched with the Referer of the site it was listed on.
  return create_aria2_agent(file_site_of(state_.file_site()),
                            [show = report_](const Aria2Result& result) {
                              if (show) show(to_qstring(result.status_text));
                            });
}

std::unique_ptr<DownloadAgent> QtOutsideWorld::create_aria2_agent(
    std::string referer, std::function<void(const Aria2Result&)> done) {
  // The agent reports from its worker thread; the result reaches `done` on the GUI thread,
  // unless this world (and the windows it reports to) has gone by then.
  auto report = [done = std::move(done), context = &browser_](const Aria2Result& result) {
    if (!done) return;
    QMetaObject::invokeMethod(
        context, [done, result] { done(result); }, Qt::QueuedConnection);
  };
  return std::make_unique<BackgroundAgent>(
      make_aria2_agent(aria2_, std::move(report), std::move(referer)), workers_);
}

void QtOutsideWorld::report(const QString& text) const {
  if (report_) report_(text);
}

// Qt's tolerant parser would mend a link it cannot read (a space, a "|", a stray "%") into
// another address, or drop it; only a link its strict parser reads as it stands is handed over.
bool QtOutsideWorld::open_in_browser(const std::string& address) {
  const QUrl url(to_qstring(address), QUrl::StrictMode);
  // Only web addresses go to the desktop: a page's link must not open local files or programs.
  const bool is_web =
      url.isValid() && !url.host().isEmpty() &&
      (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https") ||
       url.scheme() == QLatin1String("ftp"));
  return is_web && QDesktopServices::openUrl(url);
}

void QtOutsideWorld::set_embedded_browser_address(const std::string& address) {
  browser_.navigate(address);
}

void QtOutsideWorld::set_clipboard_text(const std::string& text) {
  set_program_clipboard_text(to_qstring(text));
}

}  // namespace quelmarv
