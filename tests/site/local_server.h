#pragma once

// A small HTTP server on 127.0.0.1 with an ephemeral port, for answers the stand-in site does
// not give (garbage, huge or empty bodies, stalls) and for recording what a client sent.

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quelmarv::testing {

class LocalServer {
 public:
  // `routes` registers the handlers before the server starts listening.
  explicit LocalServer(const std::function<void(httplib::Server&)>& routes) {
    routes(server_);
    // The engine keeps its connections open: a short keep-alive lets the server stop soon after
    // the test instead of waiting on an idle connection.
    server_.set_keep_alive_timeout(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    listener_ = std::jthread([this] {
      server_.listen_after_bind();
      ended_ = true;
    });
    // The listener marks itself running as its first step; stop() needs it running.
    while (!server_.is_running() && !ended_) std::this_thread::yield();
  }
  ~LocalServer() { server_.stop(); }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::atomic<bool> ended_ = false;
  std::jthread listener_;
};

// Holds requests until released; release() before the server that uses it stops.
class StallGate {
 public:
  void hold() {
    std::unique_lock lock(mutex_);
    released_cv_.wait(lock, [this] { return released_; });
  }
  void release() {
    {
      std::scoped_lock lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
};

// A loopback port that nothing listens on: bound once to learn a free number, then closed.
inline int refused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

}  // namespace quelmarv::testing
