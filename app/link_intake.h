#pragma once

// Links that reach the program from outside its link box: the command line, a drop on the main
// window, and another start of the program handing its links over. They are judged as a copied
// link is (copied_share_link, on the configured site): one link of the site, a folder's share
// link or a file link, and nothing else. What is not one is refused with a status and never
// fetched: a link of another host, a file: address, any other text.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <string_view>
#include <vector>

#include "site/download_queue.h"

class QMimeData;
class QWidget;

namespace quelmarv {

class MainWindow;

// How much comes in from outside at once (the command line, a drop, another start's message):
// this many links, and this many bytes of text in all.
inline constexpr int kMaxOutsideLinks = 100;
inline constexpr qsizetype kMaxOutsideBytes = qsizetype{64} * 1024;

// What a batch of outside texts comes to.
struct OutsideLinks {
  QStringList links;    // the site's share and file links, in the order given, each once
  QStringList refused;  // the texts, or words of them, that are not
  int left_out = 0;     // links past kMaxOutsideLinks, not taken
};

// Each text may hold several links apart by white space (a dropped paragraph, a line of a
// message); every word of it is judged on its own, from its http:// or https:// on and without
// the punctuation that ends a sentence. A word that starts like an address (it holds
// "://" or starts with "file:") but is no link of `site` is refused, and so is a text with no
// link in it at all (its other words are the text around a link, not refused on their own). A
// file link the site's ID cannot be read from is refused too: it would open nothing. A text
// over kMaxOutsideBytes is refused whole without looking into it.
OutsideLinks judge_outside_links(const QStringList& texts, std::string_view site);

// The status that says what was refused, or left out past the limit; empty when nothing was.
QString outside_links_status(const OutsideLinks& judged);

// The files a batch of file links names, each on its link's own site, in the order given: the
// queue's entries (the row carries the link as the file's name, the file's real name being
// unknown until its page is read).
std::vector<QueueEntry> queue_of_file_links(const QStringList& file_links);

// The texts of dragged data: its addresses (text/uri-list), else its plain text; empty when it
// holds neither.
QStringList dropped_texts(const QMimeData& data);

// Judges `texts` on the configured site and hands them to the main window: the links are opened
// there (MainWindow::open_links) and what was refused shows in its status bar.
void take_outside_links(MainWindow& window, const QStringList& texts);

// Takes links dropped on a window: on the window itself and on those of its widgets that take
// drops of their own (the link box would otherwise insert the text where it lands). A drag
// inside one widget (text moved within the link box) is left to that widget.
class LinkDropFilter final : public QObject {
 public:
  using Take = std::function<void(const QStringList& texts)>;

  explicit LinkDropFilter(Take take, QObject* parent = nullptr);

  // Turns drops on for `window` and starts taking them there and on its drop-taking widgets.
  void watch(QWidget& window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Take take_;
};

}  // namespace quelmarv
