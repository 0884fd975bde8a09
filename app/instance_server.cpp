/*
 * Lets a new start find a running program for the same site and pass it links over a local socket
 * that only the user can use. start holds a lock file and tries hand_over as a client. When nobody
 * answers, it clears the old socket and listens. As the server, on_new_connection accepts a
 * limited number of connections and keeps each one's bytes in received_ until read_from has a
 * whole length-prefixed message. answer then replies ok or no and closes, and accepted texts go
 * out through links_received.
 */
#include "app/instance_server.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTimer>
#include <QtEndian>

#include "app/link_intake.h"

namespace quelmarv {
namespace {

constexpr qsizetype kLengthBytes = 4;
constexpr int kConnectMilliseconds = 1000;
// Three characters plus the terminating nul, so sizeof kTaken - 1 is 3.
constexpr char kTaken[] = "ok\n";
constexpr char kRefused[] = "no\n";

}  // namespace

QString instance_socket_path(std::string_view site) {
  // Qt makes sure the folder is the user's own with mode 0700 (and makes a private one when
  // XDG_RUNTIME_DIR is not set); empty when it cannot be.
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (runtime.isEmpty()) return {};
  // The site text is hashed and cut to its first 16 hex digits, so any site gives a short name
  // that fits in a path.
  const QByteArray site_key =
      QCryptographicHash::hash(QByteArray(site.data(), static_cast<qsizetype>(site.size())),
                               QCryptographicHash::Sha256)
          .toHex()
          .left(16);
  return runtime + QStringLiteral("/quelmarv-") + QString::fromLatin1(site_key);
}

std::optional<QByteArray> links_message(const QStringList& texts) {
  const QByteArray body = texts.join(QLatin1Char('\n')).toUtf8();
  // The body goes through the same reader the server uses, so a message with too many lines or too
  // many bytes is never sent. Empty texts vanish in the split.
  if (body.size() > kMaxOutsideBytes || !texts_of_links_message(body)) return std::nullopt;
  QByteArray message(kLengthBytes, '\0');
  qToBigEndian(static_cast<quint32>(body.size()), message.data());
  return message + body;
}

std::optional<QStringList> texts_of_links_message(const QByteArray& body) {
  if (body.size() > kMaxOutsideBytes) return std::nullopt;
  // Stateless decoding with hasError rejects the whole body on any invalid UTF-8 rather than
  // replacing bytes.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder.decode(body);
  if (decoder.hasError()) return std::nullopt;
  const QStringList texts = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  if (texts.size() > kMaxOutsideLinks) return std::nullopt;
  return texts;
}

InstanceServer::InstanceServer(QString path, QObject* parent)
    : QObject(parent), path_(std::move(path)) {
  connect(&server_, &QLocalServer::newConnection, this, &InstanceServer::on_new_connection);
}

// Closing the server removes its socket: the next start listens in its place.
InstanceServer::~InstanceServer() = default;

InstanceServer::Start InstanceServer::start(const QStringList& texts) {
  if (path_.isEmpty()) {
    problem_ = QStringLiteral("no runtime folder for the user");
    return Start::kAlone;
  }
  // Two starts at once must not both find nobody and both listen: the second would take the
  // socket from the first. A lock left by a program that died is taken over.
  QLockFile lock(path_ + QStringLiteral(".lock"));
  // The result is ignored: after waiting for one hand_over's connect and answer, start goes on
  // anyway. The lock is released when `lock` goes at return.
  lock.tryLock(kAnswerMilliseconds + kConnectMilliseconds);
  if (const std::optional<Start> handed = hand_over(texts)) return *handed;
  // Nobody answers: a socket still there is a crashed program's.
  QLocalServer::removeServer(path_);
  // UserAccessOption limits the socket to the user.
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_.listen(path_)) {
    problem_ = server_.errorString();
    return Start::kAlone;
  }
  return Start::kListening;
}

// nullopt: nobody listens there.
std::optional<InstanceServer::Start> InstanceServer::hand_over(const QStringList& texts) {
  QLocalSocket socket;
  socket.connectToServer(path_);
  // No connection within a second is taken to mean that nobody listens.
  if (!socket.waitForConnected(kConnectMilliseconds)) return std::nullopt;
  const std::optional<QByteArray> message = links_message(texts);
  // Too many links gives kAlone rather than nullopt, so this start does not take the socket from a
  // running program.
  if (!message) {
    problem_ = QStringLiteral("too many links at once");
    return Start::kAlone;
  }
  socket.write(*message);
  const QDeadlineTimer deadline(kAnswerMilliseconds);
  QByteArray answer;
  // One deadline covers every wait, so reading the three answer bytes never takes longer than
  // kAnswerMilliseconds in all.
  while (answer.size() < qsizetype(sizeof kTaken) - 1 &&
         socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
    answer += socket.readAll();
  }
  if (answer == kTaken) return Start::kHandedOver;
  problem_ = answer == kRefused ? QStringLiteral("the running Quelmarv refused the links")
                                : QStringLiteral("the running Quelmarv did not answer");
  return Start::kAlone;
}

void InstanceServer::on_new_connection() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    // Each socket deletes itself when it disconnects, and its destroyed signal removes its entry
    // from received_.
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // Connections beyond kMaxConnections are aborted at once.
    if (received_.size() >= kMaxConnections) {
      socket->abort();
      continue;
    }
    received_.insert(socket, QByteArray());
    connect(socket, &QObject::destroyed, this, [this, socket] { received_.remove(socket); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read_from(socket); });
    // A start that says nothing, or too little, is let go.
    QTimer::singleShot(kMessageMilliseconds, socket, [socket] { socket->abort(); });
    // Bytes that arrived before readyRead was connected are read now.
    if (socket->bytesAvailable() > 0) read_from(socket);
  }
}

void InstanceServer::read_from(QLocalSocket* socket) {
  const auto found = received_.find(socket);
  if (found == received_.end()) return;
  QByteArray& received = *found;
  constexpr qsizetype kMaxMessage = kLengthBytes + kMaxOutsideBytes;
  // At most one byte past the largest message is read, so 4 + kMaxOutsideBytes + 1 bytes are
  // refused without buffering more.
  received += socket->read(kMaxMessage + 1 - received.size());
  if (received.size() > kMaxMessage) return answer(socket, kRefused);
  if (received.size() < kLengthBytes) return;
  const auto length = qFromBigEndian<quint32>(received.constData());
  // A length above the limit is refused at once, without waiting for its body.
  if (length > kMaxOutsideBytes) return answer(socket, kRefused);
  const qsizetype whole = kLengthBytes + static_cast<qsizetype>(length);
  if (received.size() < whole) return;
  std::optional<QStringList> texts;
  // Only an exact size is accepted: a length of 5 with 7 bytes received is refused.
  if (received.size() == whole) texts = texts_of_links_message(received.mid(kLengthBytes));
  if (!texts) return answer(socket, kRefused);
  // The reply is written before the signal's handlers run.
  answer(socket, kTaken);
  Q_EMIT links_received(*texts);
}

void InstanceServer::answer(QLocalSocket* socket, const char* word) {
  // With its entry gone and readyRead disconnected, later bytes from this socket are ignored.
  received_.remove(socket);
  disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
  socket->write(word);
  socket->disconnectFromServer();
}

}  // namespace quelmarv
