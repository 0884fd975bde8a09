#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quelmarv::testing {

inline std::string base_url(int port) {
  return "http://127.0.0.1:" + std::to_string(port);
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
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 16);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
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
