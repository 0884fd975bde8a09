#include "app/qt_outside_world.h"

#include <QDesktopServices>
#include <QUrl>

#include "app/clipboard_watcher.h"
#include "app/qt_text.h"

namespace quelmarv {

// Qt's tolerant parser would mend a link it cannot read (a space, a "|", a stray "%") into
// another address, or drop it; only a link its strict parser reads as it stands is handed over.
OutsideWorld::Opening QtOutsideWorld::open_in_browser(const std::string& address) {
  const QUrl url(to_qstring(address), QUrl::StrictMode);
  // Only web addresses go to the desktop: a page's link must not open local files or programs.
  const bool is_web =
      url.isValid() && !url.host().isEmpty() &&
      (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https") ||
       url.scheme() == QLatin1String("ftp"));
  if (!is_web) return Opening::kRefused;
  return QDesktopServices::openUrl(url) ? Opening::kOpened : Opening::kFailed;
}

void QtOutsideWorld::set_clipboard_text(const std::string& text) {
  set_program_clipboard_text(to_qstring(text));
}

}  // namespace quelmarv
