#pragma once

#include <QByteArray>
#include <QHash>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <string_view>

class QLocalSocket;

namespace quelmarv {

// One running program per user and site: a later start hands its links to the running one and
// ends, and the running window comes forward.
//
// They meet on a local socket in the user's runtime folder ($XDG_RUNTIME_DIR, else the private
// folder Qt makes for the user; either is the user's alone, mode 0700), the socket itself
// restricted to the user. Its name carries the site base: a start with another --site (another
// site, its own cookies) runs a window of its own, and a link handed over is always judged on
// the site it was given for.
//
// A message is four bytes of length (big-endian) and that many bytes of UTF-8 text, the texts
// one a line (kMaxOutsideLinks lines, kMaxOutsideBytes bytes at most); no text at all asks only
// for the window. The running program answers "ok\n" once it has taken a message, "no\n" for a
// message it refuses, and closes. It trusts nothing in a message: it is read within its limits
// and a deadline, and its texts are judged as any link from outside is.

// The socket's path for `site` ("scheme://host[:port]"); empty when the user has no runtime
// folder.
QString instance_socket_path(std::string_view site);

// A message holding `texts`; nullopt when they pass the limits (a line break inside a text
// parts it in two).
std::optional<QByteArray> links_message(const QStringList& texts);
// The texts of a message's body (what follows the length); nullopt unless it is UTF-8 within
// the limits. Empty lines are dropped.
std::optional<QStringList> texts_of_links_message(const QByteArray& body);

class InstanceServer final : public QObject {
  Q_OBJECT

 public:
  enum class Start {
    kListening,   // this is the running program now: later starts reach it
    kHandedOver,  // a running program took the links: this start has nothing more to do
    kAlone,       // neither (no runtime folder, or a running program that did not answer)
  };

  // How long a start waits for the running program's answer.
  static constexpr int kAnswerMilliseconds = 5000;
  // How long the running program waits for a whole message.
  static constexpr int kMessageMilliseconds = 5000;
  // Starts talking at the same time; more are turned away.
  static constexpr int kMaxConnections = 8;

  // `path`: the socket (instance_socket_path); empty: always alone.
  explicit InstanceServer(QString path, QObject* parent = nullptr);
  ~InstanceServer() override;
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

  // Hands `texts` to the program listening at the path; when none answers there, removes a
  // socket left by one that ended without removing it and listens itself. Two starts at once
  // take turns (a lock file beside the socket). Blocks for at most kAnswerMilliseconds while the
  // running program answers.
  Start start(const QStringList& texts);
  // What went wrong, for kAlone.
  const QString& problem() const { return problem_; }
  const QString& path() const { return path_; }

 Q_SIGNALS:
  // Another start handed these texts over (checked UTF-8 within the limits, not yet judged as
  // links); empty: it asks only for the window.
  void links_received(const QStringList& texts);

 private:
  std::optional<Start> hand_over(const QStringList& texts);
  void on_new_connection();
  void read_from(QLocalSocket* socket);
  void answer(QLocalSocket* socket, const char* word);

  QString path_;
  QString problem_;
  // What each connection has sent so far. Declared before the server: the server's sockets go
  // with it, and each one takes its entry out as it goes.
  QHash<QLocalSocket*, QByteArray> received_;
  QLocalServer server_;
};

}  // namespace quelmarv
