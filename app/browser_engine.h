#pragma once

#include <QNetworkCookie>
#include <QSet>
#include <QString>
#include <QUrl>
#include <functional>
#include <vector>

class QWebEngineView;

namespace quelmarv {

// One cookie of the process-wide store as the browser engine takes it: the cookie and the
// address it belongs to.
struct BrowserCookie {
  QNetworkCookie cookie;
  QUrl origin;
};

// The web engine behind the embedded browser. It lives in a module of its own
// (libquelmarv-browser.so), loaded on the first hand-off: the engine's libraries are large, and
// a program that never hands a file to the embedded browser never maps them.
class BrowserEngine {
 public:
  struct Hooks {
    // The status texts, as EmbeddedBrowser reports them.
    std::function<void(const QString&)> report;
    std::function<void(const QString& name, int percent)> progress;
    std::function<void(const QString& path, bool ok)> finished;
    std::function<QString()> download_folder;
    // A free name in a folder for a download, given the full paths still being written.
    std::function<QString(const QString& folder, const QString& wanted, const QSet<QString>& taken)>
        free_file_name;
  };

  BrowserEngine() = default;
  virtual ~BrowserEngine() = default;
  BrowserEngine(const BrowserEngine&) = delete;
  BrowserEngine& operator=(const BrowserEngine&) = delete;

  // Puts `cookies` in the view's profile and starts a hand-off of `url` (http or https).
  virtual void navigate(const QUrl& url, const std::vector<BrowserCookie>& cookies) = 0;
  // The view; nullptr until the first navigation.
  virtual QWebEngineView* view() const = 0;
};

// What the module exports: a new engine reporting through `hooks`.
using CreateBrowserEngine = BrowserEngine* (*)(const BrowserEngine::Hooks* hooks);
inline constexpr char kBrowserModule[] = "libquelmarv-browser.so";
inline constexpr char kCreateBrowserEngine[] = "quelmarv_create_browser_engine";

}  // namespace quelmarv
