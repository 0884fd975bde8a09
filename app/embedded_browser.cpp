/*
 * Loads the browser engine's module on the first navigation and hands it each web address along
 * with the cookies of the process-wide store, read from Netscape cookie-file lines. navigate
 * checks the address first. ensure_engine then finds the module on the program's own search path
 * and creates the engine once, with hooks that pass its reports through report_ and its progress
 * and finished downloads out as signals. The hooks also lend the engine the download folder and
 * free_file_name, which picks a name not on disk and not in the set it is given.
 */
#include "app/embedded_browser.h"

#include <dlfcn.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/app_texts.h"
#include "app/qt_text.h"
#include "net/http_engine.h"
#include "site/download_folder.h"

namespace quelmarv {
namespace {

// Every tab starts a new field, so empty fields survive: "a\t\tb" gives three fields with an empty
// middle one, and a line without tabs gives one field.
std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    // For the last field, tab is npos, and a substr of npos length takes the rest of the line.
    fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

QByteArray bytes_of(std::string_view text) {
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

bool is_web_address(const QUrl& url) {
  return url.isValid() && !url.host().isEmpty() &&
         (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

// The engine's module in the program's own library search path (its RUNPATH: the build's app
// folder, or the private library folder of an installed program), looked up here rather than
// left to dlopen, which a sanitizer's interceptor would call from its own library and so with
// that library's search path; empty when no folder of it holds the module.
std::string browser_module_path() {
  // dlopen(nullptr) gives a handle to the program itself. The first dlinfo call asks only for the
  // size of its search-path list, and the second fills a buffer of that size.
  void* program = dlopen(nullptr, RTLD_LAZY);
  Dl_serinfo size{};
  if (program == nullptr || dlinfo(program, RTLD_DI_SERINFOSIZE, &size) != 0) return {};
  const std::unique_ptr<void, decltype(&std::free)> buffer(std::malloc(size.dls_size), &std::free);
  // The buffer's header is then set from the size answer, because RTLD_DI_SERINFO reads dls_size
  // and dls_cnt from it before filling it.
  auto* info = static_cast<Dl_serinfo*>(buffer.get());
  if (info == nullptr) return {};
  *info = size;
  if (dlinfo(program, RTLD_DI_SERINFO, info) != 0) return {};
  // Folders are tried in the loader's search order, and the first that holds a readable module
  // wins.
  for (unsigned i = 0; i < info->dls_cnt; ++i) {
    std::string path = std::string(info->dls_serpath[i].dls_name) + "/" + kBrowserModule;
    if (access(path.c_str(), R_OK) == 0) return path;
  }
  return {};
}

}  // namespace

// The fields are domain, subdomain flag, path, secure flag, expiry, name and value. A leading
// "#HttpOnly_" marks an HttpOnly cookie rather than a comment, so it is stripped before the
// comment check.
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
  // Exactly seven fields are needed, so a line with a tab inside its value gives eight and is
  // dropped.
  if (fields.size() != 7) return std::nullopt;
  std::string_view domain = fields[0];
  const bool subdomains = fields[1] == "TRUE";
  if (domain.starts_with('.')) domain.remove_prefix(1);
  // A line with no domain or no name is dropped, but an empty value is kept.
  if (domain.empty() || fields[5].empty()) return std::nullopt;
  long long expires = 0;
  const auto [end, error] =
      std::from_chars(fields[4].data(), fields[4].data() + fields[4].size(), expires);
  // The expiry must be a whole decimal number with nothing after it; "12x" or an empty field drops
  // the line.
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
  // An expiry of 0 or less sets no expiration date, so the cookie lasts only for the session.
  if (expires > 0) result.cookie.setExpirationDate(QDateTime::fromSecsSinceEpoch(expires));
  // The origin's scheme follows the secure flag, so a secure cookie is set for the https origin.
  result.origin.setScheme(secure ? QStringLiteral("https") : QStringLiteral("http"));
  result.origin.setHost(host);
  result.origin.setPath(QStringLiteral("/"));
  // A host that Qt cannot take as a URL host leaves the origin invalid, and the cookie is dropped.
  if (!result.origin.isValid()) return std::nullopt;
  return result;
}

QString free_file_name(const QString& folder, const QString& wanted, const QSet<QString>& taken) {
  // Only the last path component is kept, so "../x.zip" becomes "x.zip".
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
  // The name is split at its last dot: "a.tar.gz" is tried as "a.tar (1).gz", then "a.tar (2).gz";
  // "a" as "a (1)". The loop ends at the first free name.
  const QString base = info.completeBaseName();
  const QString suffix = info.suffix();
  for (int n = 1;; ++n) {
    QString candidate = QStringLiteral("%1 (%2)").arg(base).arg(n);
    if (!suffix.isEmpty()) candidate += QLatin1Char('.') + suffix;
    if (is_free(candidate)) return candidate;
  }
}

EmbeddedBrowser::EmbeddedBrowser(Report report, QObject* parent)
    : QObject(parent), report_(std::move(report)) {}

EmbeddedBrowser::~EmbeddedBrowser() = default;

QString EmbeddedBrowser::download_folder() const {
  // A folder set through set_download_folder wins. Otherwise the program's download folder is
  // used, or the home folder when that is empty.
  if (!download_folder_.isEmpty()) return download_folder_;
  QString folder = to_qstring(quelmarv::download_folder());
  if (folder.isEmpty()) folder = QDir::homePath();
  return folder;
}

bool EmbeddedBrowser::ensure_engine(QString& why) {
  // engine_ is set only after a load succeeded. After a failure it stays null, so the next
  // navigation tries the load again.
  if (engine_) return true;
  // Never unloaded: the engine's threads live as long as the process.
  const std::string path = browser_module_path();
  if (path.empty()) {
    why = QStringLiteral("%1: not found").arg(QString::fromLatin1(kBrowserModule));
    return false;
  }
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  void* create = module != nullptr ? dlsym(module, kCreateBrowserEngine) : nullptr;
  // This covers both a module that did not load and one without the factory symbol. dlerror gives
  // the loader's message when it has one, else the module's name.
  if (create == nullptr) {
    const char* error = dlerror();
    why = error != nullptr ? QString::fromLocal8Bit(error) : QString::fromLatin1(kBrowserModule);
    return false;
  }
  BrowserEngine::Hooks hooks{
      .report =
          [this](const QString& text) {
            if (report_) report_(text);
          },
      .progress = [this](const QString& name,
                         int percent) { Q_EMIT download_progress(name, percent); },
      .finished = [this](const QString& path, bool ok) { Q_EMIT download_finished(path, ok); },
      .download_folder = [this] { return download_folder(); },
      .free_file_name = &free_file_name,
  };
  // engine_ owns whatever the factory returns, and a null result reports failure with no reason in
  // `why`.
  engine_.reset(reinterpret_cast<CreateBrowserEngine>(create)(&hooks));
  return engine_ != nullptr;
}

void EmbeddedBrowser::navigate(const std::string& address) {
  const QString text = to_qstring(address);
  const QUrl url(text, QUrl::StrictMode);
  if (!is_web_address(url)) {
    if (report_) report_(to_qstring(kTextRefusedAddress).arg(text));
    return;
  }
  QString why;
  if (!ensure_engine(why)) {
    if (report_) report_(to_qstring(kTextNotStartedWhy).arg(why, text));
    return;
  }
  std::vector<BrowserCookie> cookies;
  // The store's lines are read again on each navigation, and lines that do not parse are skipped.
  for (const std::string& line : stored_cookie_lines()) {
    if (auto cookie = cookie_from_netscape_line(line)) cookies.push_back(std::move(*cookie));
  }
  engine_->navigate(url, cookies);
}

}  // namespace quelmarv
