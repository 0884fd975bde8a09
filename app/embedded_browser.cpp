#include "app/embedded_browser.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <charconv>
#include <mutex>
#include <vector>

#include "app/app_texts.h"
#include "app/qt_text.h"
#include "net/http_engine.h"
#include "site/download_folder.h"

namespace quelmarv {
namespace {

std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

QByteArray bytes_of(std::string_view text) {
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// The network error with which the engine ends a navigation that became a download.
constexpr int kAbortedByDownload = -3;

bool is_web_address(const QUrl& url) {
  return url.isValid() && !url.host().isEmpty() &&
         (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

}  // namespace

// The addresses the running hand-off's navigation has requested: the address it was sent to
// and the server's redirects that followed. A download from any of them is the one the
// hand-off asked for; one from a navigation the page started is not.
class EmbeddedBrowser::HandOffRequests final : public QWebEngineUrlRequestInterceptor {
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

std::optional<BrowserCookie> cookie_from_netscape_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  constexpr std::string_view kHttpOnly = "#HttpOnly_";
  bool http_only = false;
  if (line.starts_with(kHttpOnly)) {
    http_only = true;
    line.remove_prefix(kHttpOnly.size());
  } else if (line.empty() || line.front() == '#') {
    return std::nullopt;
  }
  const std::vector<std::string_view> fields = split_tabs(line);
  if (fields.size() != 7) return std::nullopt;
  std::string_view domain = fields[0];
  const bool subdomains = fields[1] == "TRUE";
  if (domain.starts_with('.')) domain.remove_prefix(1);
  if (domain.empty() || fields[5].empty()) return std::nullopt;
  long long expires = 0;
  const auto [end, error] =
      std::from_chars(fields[4].data(), fields[4].data() + fields[4].size(), expires);
  if (error != std::errc() || end != fields[4].data() + fields[4].size()) return std::nullopt;

  BrowserCookie result;
  result.cookie.setName(bytes_of(fields[5]));
  result.cookie.setValue(bytes_of(fields[6]));
  const QString host = QString::fromLatin1(bytes_of(domain));
  // An empty domain makes a host-only cookie for the origin, as the site set it.
  result.cookie.setDomain(subdomains ? QLatin1Char('.') + host : QString());
  result.cookie.setPath(fields[2].empty() ? QStringLiteral("/")
                                          : QString::fromLatin1(bytes_of(fields[2])));
  const bool secure = fields[3] == "TRUE";
  result.cookie.setSecure(secure);
  result.cookie.setHttpOnly(http_only);
  if (expires > 0) result.cookie.setExpirationDate(QDateTime::fromSecsSinceEpoch(expires));
  result.origin.setScheme(secure ? QStringLiteral("https") : QStringLiteral("http"));
  result.origin.setHost(host);
  result.origin.setPath(QStringLiteral("/"));
  if (!result.origin.isValid()) return std::nullopt;
  return result;
}

QString free_file_name(const QString& folder, const QString& wanted, const QSet<QString>& taken) {
  QString name = QFileInfo(wanted).fileName();
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
    name = QStringLiteral("download");
  const QDir dir(folder);
  const auto is_free = [&](const QString& candidate) {
    const QString path = dir.filePath(candidate);
    return !QFileInfo::exists(path) && !taken.contains(path);
  };
  if (is_free(name)) return name;
  const QFileInfo info(name);
  const QString base = info.completeBaseName();
  const QString suffix = info.suffix();
  for (int n = 1;; ++n) {
    QString candidate = QStringLiteral("%1 (%2)").arg(base).arg(n);
    if (!suffix.isEmpty()) candidate += QLatin1Char('.') + suffix;
    if (is_free(candidate)) return candidate;
  }
}

EmbeddedBrowser::EmbeddedBrowser(Report report, QObject* parent)
    : QObject(parent), report_(std::move(report)), requests_(std::make_unique<HandOffRequests>()) {}

EmbeddedBrowser::~EmbeddedBrowser() = default;

QString EmbeddedBrowser::download_folder() const {
  if (!download_folder_.isEmpty()) return download_folder_;
  QString folder = to_qstring(quelmarv::download_folder());
  if (folder.isEmpty()) folder = QDir::homePath();
  return folder;
}

void EmbeddedBrowser::ensure_view() {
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
          &EmbeddedBrowser::on_download_requested);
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
                if (report_) report_(to_qstring(kTextNotStarted).arg(address));
                end_hand_off();
                break;
              case QWebEngineLoadingInfo::LoadFailedStatus:
                if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
                  if (report_)
                    report_(to_qstring(kTextNotStartedHttp).arg(info.errorCode()).arg(address));
                  end_hand_off();
                } else if (info.errorCode() != kAbortedByDownload) {
                  if (report_)
                    report_(to_qstring(kTextNotStartedWhy).arg(info.errorString(), address));
                  end_hand_off();
                }
                break;
              default:
                break;
            }
          });
}

void EmbeddedBrowser::end_hand_off() {
  requests_->stop();
  // Later, not inside the engine's own signal; a download already accepted goes on.
  QTimer::singleShot(0, this, [this] {
    if (page_ && !requests_->is_running()) page_->setUrl(QUrl(QStringLiteral("about:blank")));
  });
}

void EmbeddedBrowser::copy_site_cookies() {
  QWebEngineCookieStore* store = profile_->cookieStore();
  for (const std::string& line : stored_cookie_lines()) {
    if (auto cookie = cookie_from_netscape_line(line))
      store->setCookie(cookie->cookie, cookie->origin);
  }
}

void EmbeddedBrowser::navigate(const std::string& address) {
  const QString text = to_qstring(address);
  const QUrl url(text, QUrl::StrictMode);
  if (!is_web_address(url)) {
    if (report_) report_(to_qstring(kTextRefusedAddress).arg(text));
    return;
  }
  ensure_view();
  copy_site_cookies();
  requests_->start(url);
  page_->setUrl(url);
}

void EmbeddedBrowser::on_download_requested(QWebEngineDownloadRequest* download) {
  // Only the download the running hand-off asked for, and only one per hand-off; a page the
  // address led to gets no say in what is saved. The profile is this browser's alone, so every
  // request comes from its page (download->page() is not asked: Qt 6.4 crashes there when the
  // request has no page client left).
  if (!requests_->belongs(download->url())) {
    download->cancel();
    // The address answered with a page that then asked for a download of its own.
    if (requests_->is_running()) {
      if (report_) report_(to_qstring(kTextNotStarted).arg(requests_->sent().toDisplayString()));
      end_hand_off();
    }
    return;
  }
  end_hand_off();
  const QString folder = download_folder();
  QDir().mkpath(folder);
  const QString name = free_file_name(folder, download->downloadFileName(), names_in_progress_);
  const QString path = QDir(folder).filePath(name);
  names_in_progress_.insert(path);
  download->setDownloadDirectory(folder);
  download->setDownloadFileName(name);

  connect(download, &QWebEngineDownloadRequest::receivedBytesChanged, this, [this, download, name] {
    const qint64 total = download->totalBytes();
    if (total <= 0) return;
    const int percent = static_cast<int>(download->receivedBytes() * 100 / total);
    if (report_) report_(to_qstring(kTextDownloading).arg(name).arg(percent));
    Q_EMIT download_progress(name, percent);
  });
  connect(download, &QWebEngineDownloadRequest::isFinishedChanged, this,
          [this, download, name, path] {
            if (!download->isFinished()) return;
            names_in_progress_.remove(path);
            const bool ok = download->state() == QWebEngineDownloadRequest::DownloadCompleted;
            if (report_) {
              if (ok) {
                report_(to_qstring(kTextDownloaded).arg(QDir::toNativeSeparators(path)));
              } else {
                QString why = download->interruptReasonString();
                if (download->state() == QWebEngineDownloadRequest::DownloadCancelled)
                  why = to_qstring(kTextDownloadCancelled);
                report_(to_qstring(kTextDownloadFailed).arg(name, why));
              }
            }
            Q_EMIT download_finished(path, ok);
          });
  download->accept();
}

}  // namespace quelmarv
