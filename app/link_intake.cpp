/*
 * Sorts texts that arrive from outside the link box into the configured site's links and refusals.
 * judge_outside_links splits each text into words, trims each to its link part and keeps what
 * copied_share_link accepts, once each and up to the cap; outside_links_status turns refusals and
 * overflow into one status line. LinkDropFilter catches drags on a window and its drop-taking
 * widgets and passes dropped_texts to its callback. take_outside_links opens the links and then
 * sets the status, and queue_of_file_links numbers a batch of file links as queue entries.
 */
#include "app/link_intake.h"

#include <QDropEvent>
#include <QMimeData>
#include <QRegularExpression>
#include <QUrl>
#include <QWidget>

#include "app/app_texts.h"
#include "app/main_window.h"
#include "app/qt_text.h"
#include "site/copied_link.h"
#include "site/site_base.h"
#include "site/site_file.h"
#include "site/site_request.h"
#include "text/pattern_matcher.h"

namespace quelmarv {
namespace {

// How much of a refused text the status shows.
constexpr qsizetype kShownRefusalChars = 80;

// White space of any kind (the full-width space included) parts the words of a text.
QStringList words_of(const QString& text) {
  QStringList words;
  QString word;
  for (const QChar c : text) {
    if (c.isSpace()) {
      // A word is pushed only when it has characters, so runs of spaces and leading or trailing
      // space give no empty words; std::exchange leaves the word empty for the next one.
      if (!word.isEmpty()) words << std::exchange(word, QString());
    } else {
      word += c;
    }
  }
  if (!word.isEmpty()) words << word;
  return words;
}

// The part of a word that may be a link: from its http:// or https:// (a chat writes "下载：" right
// before a link), without the punctuation a sentence ends it with.
QString link_part(const QString& word) {
  static const QRegularExpression kScheme(QStringLiteral("https?://"),
                                          QRegularExpression::CaseInsensitiveOption);
  const qsizetype start = word.indexOf(kScheme);
  // A word with no scheme goes to copied_share_link whole, as written.
  if (start < 0) return word;
  static const QString kSentenceEnds = QStringLiteral(",.;:!?)]>'\"，。；：！？、）》」』】”’");
  // Punctuation is cut from the end but never past the scheme: for 下载： followed by a link and 。,
  // start is 3 and only the final 。 goes.
  qsizetype end = word.size();
  while (end > start && kSentenceEnds.contains(word[end - 1])) --end;
  return word.mid(start, end - start);
}

bool looks_like_an_address(const QString& word) {
  return word.contains(QLatin1String("://")) ||
         word.startsWith(QLatin1String("file:"), Qt::CaseInsensitive);
}

// A refused text as the status shows it: on one line, control characters made visible, cut.
QString shown_refusal(const QString& text) {
  // simplified() turns line breaks and runs of white space into single spaces, so a multi-line
  // drop fits one status line.
  QString shown = text.simplified();
  for (QChar& c : shown) {
    if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
      c = QChar::ReplacementCharacter;
  }
  // A 100-character text shows as its first 80 characters and an ellipsis; one of 80 or fewer
  // shows whole.
  if (shown.size() > kShownRefusalChars) shown = shown.left(kShownRefusalChars) + QChar(0x2026);
  return shown;
}

}  // namespace

OutsideLinks judge_outside_links(const QStringList& texts, std::string_view site) {
  OutsideLinks judged;
  PatternMatcher matcher;
  // A repeated link is dropped before the limit is checked, so it never counts as left out; with
  // 101 distinct links, 100 are taken and left_out is 1.
  const auto take = [&](const QString& link) {
    if (judged.links.contains(link)) return;
    if (judged.links.size() < kMaxOutsideLinks) {
      judged.links << link;
    } else {
      ++judged.left_out;
    }
  };
  for (const QString& text : texts) {
    if (text.trimmed().isEmpty()) continue;
    // The UTF-16 length is checked first because the UTF-8 size is never smaller, so a long text
    // is refused without converting it.
    if (text.size() > kMaxOutsideBytes || text.toUtf8().size() > kMaxOutsideBytes) {
      judged.refused << text;
      continue;
    }
    bool has_link = false;
    QStringList refused_words;
    for (const QString& word : words_of(text)) {
      const std::optional<std::string> link = copied_share_link(to_utf8(link_part(word)), site);
      // A file link counts only when its ID can be read; otherwise the word falls through to the
      // address test below.
      if (link && (!is_file_link(*link) || file_id_of(matcher, *link))) {
        has_link = true;
        take(to_qstring(*link));
      } else if (looks_like_an_address(word)) {
        // The refused word is kept as given, punctuation included, not as its trimmed link part.
        refused_words << word;
      }
    }
    // A text with neither a link nor an address-like word is refused whole.
    if (!has_link && refused_words.isEmpty()) refused_words << text;
    judged.refused << refused_words;
  }
  return judged;
}

QString outside_links_status(const OutsideLinks& judged) {
  QStringList parts;
  if (judged.refused.size() == 1) {
    parts << to_qstring(kTextNotSiteLink).arg(shown_refusal(judged.refused.front()));
  } else if (judged.refused.size() > 1) {
    parts << to_qstring(kTextNotSiteLinks)
                 .arg(shown_refusal(judged.refused.front()))
                 .arg(judged.refused.size());
  }
  if (judged.left_out > 0)
    parts << to_qstring(kTextTooManyLinks).arg(kMaxOutsideLinks).arg(judged.left_out);
  // Refusals and the overflow note are joined by a full-width semicolon.
  return parts.join(QStringLiteral("；"));
}

std::vector<QueueEntry> queue_of_file_links(const QStringList& file_links) {
  std::vector<QueueEntry> entries;
  PatternMatcher matcher;
  for (const QString& text : file_links) {
    const std::string link = to_utf8(text);
    std::optional<std::string> id = file_id_of(matcher, link);
    if (!id) continue;
    // IDs count from 1 over the kept entries, so a skipped link leaves no gap: of three links
    // where the first has no ID, the others get 1 and 2.
    ListingRow row(std::to_string(entries.size() + 1), link, link, std::string_view(), "0");
    entries.push_back(
        {.row = std::move(row),
         .file = {.site = PageSite(link).origin().value_or(std::string()), .id = std::move(*id)}});
  }
  return entries;
}

QStringList dropped_texts(const QMimeData& data) {
  QStringList texts;
  if (data.hasUrls()) {
    // Addresses win over any plain text the same drag also carries.
    for (const QUrl& url : data.urls()) texts << url.toString(QUrl::FullyEncoded);
  } else if (data.hasText()) {
    texts << data.text();
  }
  return texts;
}

void take_outside_links(MainWindow& window, const QStringList& texts) {
  const OutsideLinks judged = judge_outside_links(texts, site_base());
  if (!judged.links.isEmpty()) window.open_links(judged.links);
  // After the links: a parse they start says it is fetching, and the refusal stays in view
  // until its result comes.
  if (const QString status = outside_links_status(judged); !status.isEmpty())
    window.show_status(status);
}

LinkDropFilter::LinkDropFilter(Take take, QObject* parent)
    : QObject(parent), take_(std::move(take)) {}

void LinkDropFilter::watch(QWidget& window) {
  window.setAcceptDrops(true);
  window.installEventFilter(this);
  for (QWidget* widget : window.findChildren<QWidget*>()) {
    if (widget->acceptDrops()) widget->installEventFilter(this);
  }
}

bool LinkDropFilter::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
    return QObject::eventFilter(watched, event);
  auto* drop = static_cast<QDropEvent*>(event);
  // A drag that started in the watched widget goes on to that widget's own handling.
  if (drop->source() == watched) return QObject::eventFilter(watched, event);
  const QMimeData* data = drop->mimeData();
  // Data with neither addresses nor text is ignored and the event consumed, so the widget beneath
  // does not take it either.
  if (data == nullptr || !(data->hasUrls() || data->hasText())) {
    drop->ignore();
    return true;
  }
  // Returning true keeps the widget, such as the link box, from inserting the text itself; only
  // the drop calls take_, and only when one was given.
  drop->acceptProposedAction();
  if (type == QEvent::Drop && take_) take_(dropped_texts(*data));
  return true;
}

}  // namespace quelmarv
