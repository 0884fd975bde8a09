#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app/browser_engine.h"
#include "text/text_types.h"

namespace quelmarv {

// One cookie of the process-wide store as the browser engine takes it; nullopt for comments,
// blank and malformed lines.
std::optional<BrowserCookie> cookie_from_netscape_line(std::string_view line);

// A name for `wanted` in `folder` that neither exists there nor is in `taken`: the name
// itself, else "base (1).ext", "base (2).ext", ...
QString free_file_name(const QString& folder, const QString& wanted, const QSet<QString>& taken);

// 超文本浏览框1: an invisible web view that exists only once something is handed to it. Giving
// it a file's address starts a real download into the user's download folder, reported
// through `report` ("正在下载 NAME 42%", "下载完成：PATH", or why it failed). The view belongs
// to the program, not to the download window, so a download keeps going when the window closes.
//
// The engine is loaded on the first navigation (see BrowserEngine). The view runs in a profile of
// its own, off the record and with JavaScript off. Each hand-off accepts one download: the one that
// came from the address it was sent to (or a redirect of it); any other download request is
// cancelled. Once the download has started, or the address answered with a page or an error, the
// view goes back to a blank page.
class EmbeddedBrowser final : public QObject {
  Q_OBJECT

 public:
  using Report = std::function<void(const QString&)>;

  explicit EmbeddedBrowser(Report report, QObject* parent = nullptr);
  ~EmbeddedBrowser() override;

  // Copies the site's cookies into the view's profile and navigates to `address`. Addresses
  // that are not http or https are refused with a status text and never reach the engine.
  void navigate(const std::string& address);

  // The view; nullptr until the first navigation.
  QWebEngineView* view() const { return engine_ ? engine_->view() : nullptr; }

  // Where downloads go; the user's download folder when empty.
  void set_download_folder(const QString& folder) { download_folder_ = folder; }
  QString download_folder() const;

 Q_SIGNALS:
  // After the status text for each has been reported.
  void download_progress(const QString& name, int percent);
  void download_finished(const QString& path, bool ok);

 private:
  // Loads the engine's module once; false, with the reason in `why`, when it cannot.
  bool ensure_engine(QString& why);

  Report report_;
  std::unique_ptr<BrowserEngine> engine_;
  QString download_folder_;
};

}  // namespace quelmarv
