/*
 * Parses the program's arguments into a CommandLine, checking in a fixed order: parse errors,
 * help, version, the link count and size limits, the --site address, and finally the aria2
 * options; the first check that decides returns at once. normalized_site_base accepts only a bare
 * http or https origin. without_qt_options strips single-dash arguments and the values of Qt's own
 * options, so the same parse can run before the application object exists.
 */
#include "app/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QUrl>

#include "app/link_intake.h"

namespace quelmarv {

std::optional<QString> normalized_site_base(QString text) {
  while (text.endsWith(QLatin1Char('/'))) text.chop(1);
  const QUrl url(text, QUrl::StrictMode);
  const bool is_web =
      url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
  if (!url.isValid() || !is_web || url.host().isEmpty() || !url.userInfo().isEmpty() ||
      !url.path().isEmpty() || url.hasQuery() || url.hasFragment()) {
    return std::nullopt;
  }
  // The trimmed text is returned as given, not re-serialised through QUrl.
  return text;
}

CommandLine parse_command_line(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Quelmarv: lists a share site's folders and fetches a file's download links."));
  const QCommandLineOption help_option({QStringLiteral("h"), QStringLiteral("help")},
                                       QStringLiteral("Show this help and exit."));
  const QCommandLineOption version_option({QStringLiteral("v"), QStringLiteral("version")},
                                          QStringLiteral("Show the version and exit."));
  const QCommandLineOption site_option(
      QStringLiteral("site"),
      QStringLiteral("The share site's base address for a bare file ID in this run (scheme, "
                     "host, optional port); else [site] base= in the settings file."),
      QStringLiteral("URL"));
  const QCommandLineOption rpc_option(QStringLiteral("aria2-rpc"),
                                      QStringLiteral("aria2's JSON-RPC address."),
                                      QStringLiteral("URL"));
  const QCommandLineOption secret_option(QStringLiteral("aria2-secret"),
                                         QStringLiteral("aria2's RPC secret."),
                                         QStringLiteral("TEXT"));
  const QCommandLineOption new_instance_option(
      QStringLiteral("new-instance"),
      QStringLiteral("Open a window of its own, apart from a Quelmarv already running (which "
                     "otherwise takes the links and comes forward); later starts do not reach "
                     "it."));
  parser.addOptions(
      {help_option, version_option, site_option, rpc_option, secret_option, new_instance_option});
  parser.addPositionalArgument(
      QStringLiteral("links"),
      QStringLiteral("Share-folder or file links of the site to open: a folder link is listed, "
                     "a file link opens its download window, several file links the queue."),
      QStringLiteral("[LINK...]"));

  CommandLine result;
  // The name used in messages is the last path segment of the first argument: "/usr/bin/quelmarv"
  // gives "quelmarv".
  const QString program =
      arguments.isEmpty() ? QStringLiteral("quelmarv") : arguments.front().section('/', -1);
  // Fails on an unknown option or an option missing its value.
  if (!parser.parse(arguments)) {
    result.action = CommandLine::Action::kError;
    result.text = QStringLiteral("%1: %2").arg(program, parser.errorText());
    return result;
  }
  if (parser.isSet(help_option)) {
    result.action = CommandLine::Action::kHelp;
    // Read before any application object exists, the parser does not know the program's name.
    result.text = parser.helpText().replace(QStringLiteral("<executable_name>"), program);
    return result;
  }
  if (parser.isSet(version_option)) {
    result.action = CommandLine::Action::kVersion;
    result.text = QStringLiteral("quelmarv %1\n").arg(QCoreApplication::applicationVersion());
    return result;
  }
  const QStringList links = parser.positionalArguments();
  qsizetype link_bytes = 0;
  // Each link counts its UTF-8 bytes plus one, so two 10-byte links make 22.
  for (const QString& link : links) link_bytes += link.toUtf8().size() + 1;
  // These limits are the same ones that govern links arriving from outside the link box.
  if (links.size() > kMaxOutsideLinks || link_bytes > kMaxOutsideBytes) {
    result.action = CommandLine::Action::kError;
    result.text = QStringLiteral("%1: too many links at once (at most %2, %3 KiB in all)")
                      .arg(program)
                      .arg(kMaxOutsideLinks)
                      .arg(kMaxOutsideBytes / 1024);
    return result;
  }
  result.links = links;
  result.new_instance = parser.isSet(new_instance_option);
  // An invalid --site is reported only after the links have passed their limits.
  if (parser.isSet(site_option)) {
    result.site = normalized_site_base(parser.value(site_option));
    if (!result.site) {
      result.action = CommandLine::Action::kError;
      result.text = QStringLiteral("%1: --site needs an http or https address, got '%2'")
                        .arg(program, parser.value(site_option));
      return result;
    }
  }
  // The aria2 values are taken as given, without any check here.
  if (parser.isSet(rpc_option)) result.aria2_rpc = parser.value(rpc_option);
  if (parser.isSet(secret_option)) result.aria2_secret = parser.value(secret_option);
  return result;
}

QStringList without_qt_options(const QStringList& arguments) {
  // Qt options that take their value as the next argument.
  static const QStringList kTakeAValue = {
      QStringLiteral("-platform"),        QStringLiteral("-platformpluginpath"),
      QStringLiteral("-platformtheme"),   QStringLiteral("-plugin"),
      QStringLiteral("-qwindowgeometry"), QStringLiteral("-qwindowicon"),
      QStringLiteral("-qwindowtitle"),    QStringLiteral("-session"),
      QStringLiteral("-display"),         QStringLiteral("-geometry"),
      QStringLiteral("-style"),           QStringLiteral("-stylesheet"),
      QStringLiteral("-title"),           QStringLiteral("-name"),
      QStringLiteral("-visual"),          QStringLiteral("-qmljsdebugger")};
  QStringList kept;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    // A lone "-" and any "--" option count as ordinary arguments and are kept.
    const bool is_single_dash = argument.size() > 1 && argument.startsWith(QLatin1Char('-')) &&
                                !argument.startsWith(QLatin1String("--"));
    const bool is_ours = argument == QLatin1String("-h") || argument == QLatin1String("-v");
    // The program name, long options, positional links and our own -h and -v always stay.
    if (i == 0 || !is_single_dash || is_ours) {
      kept << argument;
      continue;
    }
    // Any other single-dash argument is dropped, e.g. "quelmarv -style fusion LINK" leaves
    // "quelmarv LINK"; an unknown one like "-x" is dropped too.
    if (kTakeAValue.contains(argument)) ++i;  // its value goes with it
  }
  return kept;
}

}  // namespace quelmarv
