// libquelmarv-browser.so: the embedded browser's web engine, loaded on the first hand-off.
// Everything here that touches Qt WebEngine stays in this module.

#include <QDir>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <memory>
#include <mutex>

#include "app/app_texts.h"
#include "app/browser_engine.h"
#include "app/qt_text.h"
#include "site/site_texts.h"

namespace quelmarv {
namespace {

// The network error with which the engine ends a navigation that became a download.
constexpr int kAbortedByDownload = -3;

// The addresses the running hand-off's navigation has requested: the address it was sent to
// and the server's redirects that followed. A download from any of them is the one the
// hand-off asked for; one from a navigation the page started is not.
class HandOffRequests final : public QWebEngineUrlRequestInterceptor {
 public:
  void start(const QUrl& address) {
    std::scoped_lock lock(mutex_);
    running_ = true;
    sent_ = address;
    addresses_ = {address};
  }
  QUrl sent() const {
    std::scoped_lock lock(mutex_);
    return sent_;
  }
  void stop() {
    std::scoped_lock lock(mutex_);
    running_ = false;
    addresses_.clear();
  }
  bool is_running() const {
    std::scoped_lock lock(mutex_);
    return running_;
  }
  bool belongs(const QUrl& address) const {
    std::scoped_lock lock(mutex_);
    return running_ && addresses_.contains(address);
  }

  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    // A navigation the page itself starts (a refresh, a form) names the page as its initiator;
    // ours and the server's redirects of it name none.
    if (info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeMainFrame ||
        !info.initiator().isEmpty()) {
      return;
    }
    std::scoped_lock lock(mutex_);
    if (running_) addresses_.insert(info.requestUrl());
  }

 private:
  mutable std::mutex mutex_;
  bool running_ = false;
  QUrl sent_;
  QSet<QUrl> addresses_;
};

class WebEngineBrowser final : public QObject, public BrowserEngine {
 public:
  explicit WebEngineBrowser(Hooks hooks) : hooks_(std::move(hooks)) {}

  void navigate(const QUrl& url, const std::vector<BrowserCookie>& cookies) override {
    ensure_view();
    QWebEngineCookieStore* store = profile_->cookieStore();
    for (const BrowserCookie& cookie : cookies) store->setCookie(cookie.cookie, cookie.origin);
    requests_->start(url);
    page_->setUrl(url);
  }

  QWebEngineView* view() const override { return view_.get(); }

 private:
  void report(const QString& what) const {
    if (hooks_.report) hooks_.report(what);
  }

  void ensure_view();
  void on_download_requested(QWebEngineDownloadRequest* download);
  // Ends the running hand-off and leaves the page blank.
  void end_hand_off();

  Hooks hooks_;
  // Declared so that they go in this order: the view, its page, the profile, the interceptor.
  std::unique_ptr<HandOffRequests> requests_ = std::make_unique<HandOffRequests>();
  std::unique_ptr<QWebEngineProfile> profile_;
  std::unique_ptr<QWebEnginePage> page_;
  std::unique_ptr<QWebEngineView> view_;
  QSet<QString> names_in_progress_;  // full paths of downloads still running
};

void WebEngineBrowser::ensure_view() {
  if (view_) return;
  // No storage name: off the record, nothing of it reaches the disk or the user's browser.
  profile_ = std::make_unique<QWebEngineProfile>();
  profile_->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
  profile_->setUrlRequestInterceptor(requests_.get());
  page_ = std::make_unique<QWebEnginePage>(profile_.get());
  view_ = std::make_unique<QWebEngineView>();
  view_->setPage(page_.get());
  view_->setObjectName(QStringLiteral("超文本浏览框1"));
  view_->setGeometry(528, 328, 56, 48);
  view_->setAttribute(Qt::WA_DontShowOnScreen);
  connect(profile_.get(), &QWebEngineProfile::downloadRequested, this,
          &WebEngineBrowser::on_download_requested);
  // A file address ends its navigation in an aborted load followed by the download. A load that
  // succeeds means the site answered with a page instead of the file; an HTTP error status or
  // a failed connection means no download comes either.
  connect(page_.get(), &QWebEnginePage::loadingChanged, this,
          [this](const QWebEngineLoadingInfo& info) {
            // Only a running hand-off's loads answer it; the blank page never does. A page the
            // address led to (by a refresh, say) is as much "a page, not the file" as the first.
            if (!requests_->is_running() || info.url().scheme() == QLatin1String("about")) return;
            const QString address = info.url().toDisplayString();
            switch (info.status()) {
              case QWebEngineLoadingInfo::LoadSucceededStatus:
                report(to_qstring(kTextNotStarted).arg(address));
                end_hand_off();
                break;
              case QWebEngineLoadingInfo::LoadFailedStatus:
                if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
                  report(to_qstring(kTextNotStartedHttp).arg(info.errorCode()).arg(address));
                  end_hand_off();
                } else if (info.errorCode() != kAbortedByDownload) {
                  report(to_qstring(kTextNotStartedWhy).arg(info.errorString(), address));
                  end_hand_off();
                }
                break;
              default:
                break;
            }
          });
}

void WebEngineBrowser::end_hand_off() {
  requests_->stop();
  // Later, not inside the engine's own signal; a download already accepted goes on.
  QTimer::singleShot(0, this, [this] {
    if (page_ && !requests_->is_running()) page_->setUrl(QUrl(QStringLiteral("about:blank")));
  });
}

void WebEngineBrowser::on_download_requested(QWebEngineDownloadRequest* download) {
  // Only the download the running hand-off asked for, and only one per hand-off; a page the
  // address led to gets no say in what is saved. The profile is this browser's alone, so every
  // request comes from its page (download->page() is not asked: Qt 6.4 crashes there when the
  // request has no page client left).
  if (!requests_->belongs(download->url())) {
    download->cancel();
    // The address answered with a page that then asked for a download of its own.
    if (requests_->is_running()) {
      report(to_qstring(kTextNotStarted).arg(requests_->sent().toDisplayString()));
      end_hand_off();
    }
    return;
  }
  end_hand_off();
  const QString folder = hooks_.download_folder ? hooks_.download_folder() : QDir::homePath();
  QDir().mkpath(folder);
  const QString name =
      hooks_.free_file_name(folder, download->downloadFileName(), names_in_progress_);
  const QString path = QDir(folder).filePath(name);
  names_in_progress_.insert(path);
  download->setDownloadDirectory(folder);
  download->setDownloadFileName(name);

  connect(download, &QWebEngineDownloadRequest::receivedBytesChanged, this, [this, download, name] {
    const qint64 total = download->totalBytes();
    if (total <= 0) return;
    const int percent = static_cast<int>(download->receivedBytes() * 100 / total);
    report(to_qstring(kTextDownloading).arg(name).arg(percent));
    if (hooks_.progress) hooks_.progress(name, percent);
  });
  connect(download, &QWebEngineDownloadRequest::isFinishedChanged, this,
          [this, download, name, path] {
            if (!download->isFinished()) return;
            names_in_progress_.remove(path);
            const bool ok = download->state() == QWebEngineDownloadRequest::DownloadCompleted;
            if (ok) {
              report(to_qstring(kTextDownloadDone) + QDir::toNativeSeparators(path));
            } else {
              QString why = download->interruptReasonString();
              if (download->state() == QWebEngineDownloadRequest::DownloadCancelled)
                why = to_qstring(kTextDownloadCancelled);
              report(to_qstring(kTextDownloadFailed).arg(name, why));
            }
            if (hooks_.finished) hooks_.finished(path, ok);
          });
  download->accept();
}

}  // namespace
}  // namespace quelmarv

extern "C" Q_DECL_EXPORT quelmarv::BrowserEngine* quelmarv_create_browser_engine(
    const quelmarv::BrowserEngine::Hooks* hooks) {
  return new quelmarv::WebEngineBrowser(*hooks);
}
