#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quelmarv::testing {

// A socket listening on 127.0.0.1 at an ephemeral port, which goes into `port`.
inline int listen_on_loopback(int backlog, int& port) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener, backlog);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return listener;
}

inline std::string base_url(int port) {
  return "http://127.0.0.1:" + std::to_string(port);
}

// Settings for every cpp-httplib server of the tests: no Nagle delay (a keep-alive client would
// wait ~40 ms per request), and an idle kept-alive connection is closed within milliseconds,
// so that stopping a server does not wait seconds for the engine's idle connection to it.
inline void prepare(httplib::Server& server) {
  server.set_tcp_nodelay(true);
  server.set_keep_alive_timeout(1);  // 0 drops a request that is 10 ms late
}

// A cpp-httplib server on 127.0.0.1 and an ephemeral port; the test adds its handlers to
// `server` before calling start().
class LocalHttpServer {
 public:
  ~LocalHttpServer() {
    if (thread_.joinable()) {
      while (!server.is_running()) std::this_thread::yield();  // stop() needs a running loop
      server.stop();
    }
  }

  void start() {
    prepare(server);
    port_ = server.bind_to_any_port("127.0.0.1");
    // The socket is listening from here on: connections queue until the loop accepts them.
    thread_ = std::jthread([this] { server.listen_after_bind(); });
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const { return base_url(port_) + path; }

  httplib::Server server;

 private:
  int port_ = 0;
  std::jthread thread_;
};

// A bare TCP server that records the exact bytes of every request (request line, headers in
// their order, body) and answers each with one fixed response. What is not HTTP is recorded
// as far as its first piece.
class RawRecordingServer {
 public:
  explicit RawRecordingServer(std::string response =
                                  "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n"
                                  "Connection: close\r\n\r\nok")
      : response_(std::move(response)) {
    listener_ = listen_on_loopback(16, port_);
    thread_ = std::jthread([this] { serve(); });
  }

  ~RawRecordingServer() {
    shutdown(listener_, SHUT_RDWR);  // wakes the accept
    thread_.join();
    close(listener_);
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const { return base_url(port_) + path; }

  std::vector<std::string> requests() const {
    const std::scoped_lock lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    for (;;) {
      const int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      std::string request = read_request(connection);
      {
        const std::scoped_lock lock(mutex_);
        requests_.push_back(std::move(request));
      }
      send(connection, response_.data(), response_.size(), MSG_NOSIGNAL);
      close(connection);
    }
  }

  // The head up to its blank line, then as many body bytes as its Content-Length names.
  static std::string read_request(int connection) {
    std::string data;
    char buffer[4096];
    std::size_t wanted = std::string::npos;
    while (data.size() < wanted) {
      const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      data.append(buffer, static_cast<std::size_t>(got));
      if (data[0] < 'A' || data[0] > 'Z') break;  // not HTTP (a TLS hello): keep what came
      const std::size_t head_end = data.find("\r\n\r\n");
      if (wanted == std::string::npos && head_end != std::string::npos) {
        std::size_t body = 0;
        const std::size_t at = data.find("\r\nContent-Length: ");
        if (at != std::string::npos && at < head_end) body = std::stoul(data.substr(at + 18));
        wanted = head_end + 4 + body;
      }
    }
    return data;
  }

  std::string response_;
  int listener_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::jthread thread_;
};

// A bare TCP server on 127.0.0.1 that reads each request's head and then hands the connection
// to `behave` on a thread of its own (what a hostile or broken server does with it). `behave`
// should return once a send fails (the client has gone) or `stopping` is set.
class ScriptedServer {
 public:
  using Behaviour = std::function<void(int connection, const std::atomic<bool>& stopping)>;

  explicit ScriptedServer(Behaviour behave) : behave_(std::move(behave)) {
    listener_ = listen_on_loopback(128, port_);
    acceptor_ = std::jthread([this] { serve(); });
  }

  ~ScriptedServer() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
      const std::scoped_lock lock(mutex_);
      for (const int connection : connections_) shutdown(connection, SHUT_RDWR);
    }
    handlers_.clear();  // joins
    for (const int connection : connections_) close(connection);
    close(listener_);
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const { return base_url(port_) + path; }

  // Returns once `count` connections have been accepted.
  void wait_for_connections(int count) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return static_cast<int>(connections_.size()) >= count; });
  }

  // Sends all of `data`; false once the client has gone or the server is stopping.
  static bool send_all(int connection, std::string_view data) {
    while (!data.empty()) {
      const ssize_t sent = send(connection, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

 private:
  void serve() {
    for (;;) {
      const int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      const std::scoped_lock lock(mutex_);
      connections_.push_back(connection);
      cv_.notify_all();
      handlers_.emplace_back([this, connection] {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
          const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
          if (got <= 0) return;
          head.append(buffer, static_cast<std::size_t>(got));
        }
        behave_(connection, stopping_);
      });
    }
  }

  Behaviour behave_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<int> connections_;
  std::list<std::jthread> handlers_;
  std::jthread acceptor_;
};

// A port on 127.0.0.1 where nothing listens (bound once, then released).
inline int unused_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Holds requests until the test lets them go.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    ++held_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  // Returns once `count` requests have come to the gate.
  void wait_for_held(int count) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return held_ >= count || open_; });
  }
  void open() {
    const std::scoped_lock lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  bool is_open() const {
    const std::scoped_lock lock(mutex_);
    return open_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int held_ = 0;
  bool open_ = false;
};

}  // namespace quelmarv::testing
