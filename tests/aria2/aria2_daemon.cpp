/*
 * Runs a private aria2c process for tests and talks to it over JSON-RPC on the loopback interface.
 * The constructor picks a free port, spawns aria2c with a clean environment and a temporary
 * download directory, then polls getVersion until it answers. A failed start is torn down with
 * stop and retried on a new port, up to five times. Later requests go through call, which prepends
 * the token and returns only the result member, so transport failures and error replies both come
 * back as null. stop kills and reaps the child and does nothing if there is no child, so the
 * destructor can always call it.
 */
#include "tests/aria2/aria2_daemon.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quelmarv::test_support {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Readiness and completion are polled: aria2c is another process and tells us nothing itself.
constexpr int kStartAttempts = 400;  // x 25 ms
// Caps wait_until_finished at 1200 x 25 ms, about 30 seconds of polling plus the time each RPC
// takes.
constexpr int kFinishAttempts = 1200;
constexpr auto kPollInterval = 25ms;

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Returning exactly size * count tells curl every byte was consumed; any other count would make
// curl abort the transfer.
size_t append_body(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Closes the socket on every exit path, including the throw after a failed bind.
struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

// mkdtemp rewrites the trailing XXXXXX in place, so it needs the string's own writable buffer.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quelmarv-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// The error_code overload keeps the destructor from throwing; a directory that cannot be removed
// is simply left behind.
TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// Binding port 0 makes the kernel choose a port, and getsockname reads it back. The socket closes
// on return, which releases the port again.
int free_loopback_port() {
  FileDescriptor socket_fd{socket(AF_INET, SOCK_STREAM, 0)};
  if (socket_fd.fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(socket_fd.fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      getsockname(socket_fd.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("bind failed");
  }
  return ntohs(address.sin_port);
}

std::optional<Json> rpc_call(const std::string& url, const std::string& method,
                             const Json& params) {
  const std::string body =
      Json{{"jsonrpc", "2.0"}, {"id", "test"}, {"method", method}, {"params", params}}.dump();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  std::unique_ptr<curl_slist, SlistDeleter> headers(
      curl_slist_append(nullptr, "Content-Type: application/json"));
  std::string reply;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  // An empty proxy string makes curl ignore proxy environment variables, so loopback requests go
  // straight to aria2c.
  curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
  // Stops curl from using signals to enforce its timeouts.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, 1000L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 5000L);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply);
  // Connection failures and timeouts give nullopt. An HTTP error status is not a curl error here,
  // so a JSON error body still gets parsed.
  if (curl_easy_perform(curl.get()) != CURLE_OK) return std::nullopt;
  // With exceptions turned off, malformed JSON produces a discarded value instead of throwing.
  Json parsed = Json::parse(reply, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

Aria2Daemon::Aria2Daemon(std::string secret) : secret_(std::move(secret)) {
  // The port was free when we looked; another process may take it before aria2c binds it.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (start(free_loopback_port())) return;
    stop();
  }
  throw std::runtime_error("aria2c did not come up");
}

Aria2Daemon::~Aria2Daemon() {
  stop();
}

std::string Aria2Daemon::rpc_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/jsonrpc";
}

bool Aria2Daemon::start(int port) {
  port_ = port;
  const std::vector<std::string> args = {
      "aria2c",
      "--enable-rpc",
      "--rpc-listen-all=false",
      "--rpc-listen-port=" + std::to_string(port),
      "--rpc-secret=" + secret_,
      "--dir=" + dir_.path().string(),
      "--no-conf",
      "--quiet",
      "--stop-with-process=" + std::to_string(getpid()),
      "--max-tries=1",
      "--split=1",
      "--file-allocation=none",
      "--auto-file-renaming=false",
      "--allow-overwrite=true",
  };
  std::vector<char*> argv;
  // The const_cast only satisfies posix_spawnp's signature. args outlives the spawn, so the
  // pointers stay valid.
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // A clean environment: no proxy variables, and a HOME aria2c may write to.
  const std::string home = "HOME=" + dir_.path().string();
  const char* path_env = std::getenv("PATH");
  const std::string path = std::string("PATH=") + (path_env ? path_env : "/usr/bin:/bin");
  std::vector<char*> envp = {const_cast<char*>(home.c_str()), const_cast<char*>(path.c_str()),
                             nullptr};
  // A spawn failure throws instead of returning false, because picking another port would not
  // help.
  if (posix_spawnp(&pid_, "aria2c", nullptr, nullptr, argv.data(), envp.data()) != 0) {
    pid_ = -1;
    throw std::runtime_error("aria2c could not be started");
  }
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    int status = 0;
    // A child that has already exited is reaped here. pid_ is cleared, so the constructor's stop()
    // has nothing to kill before it tries the next port.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    const auto reply = rpc_call(rpc_url(), "aria2.getVersion", Json::array({"token:" + secret_}));
    if (reply && reply->contains("result")) return true;
    std::this_thread::sleep_for(kPollInterval);
  }
  // If the child is still running after about 10 seconds, pid_ stays set, so the constructor's
  // stop() kills it.
  return false;
}

void Aria2Daemon::stop() {
  if (pid_ <= 0) return;
  // The blocking waitpid reaps the killed child, so no zombie is left.
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

Json Aria2Daemon::call(const std::string& method, Json params) {
  // aria2c expects the token as the first positional parameter, so params must be an array. For
  // example, ["gid"] is sent as ["token:<secret>", "gid"].
  params.insert(params.begin(), "token:" + secret_);
  const auto reply = rpc_call(rpc_url(), method, params);
  if (!reply || !reply->contains("result")) return nullptr;
  return reply->at("result");
}

// Returns the first status that is neither active nor waiting. If polling runs out, it returns the
// last reply, which may be null or still active, so callers must check it.
Json Aria2Daemon::wait_until_finished(const std::string& gid) {
  Json status;
  for (int attempt = 0; attempt < kFinishAttempts; ++attempt) {
    status = call("aria2.tellStatus", Json::array({gid}));
    if (status.is_object()) {
      const auto state = status.value("status", "");
      if (state != "active" && state != "waiting") return status;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  return status;
}

std::size_t Aria2Daemon::task_count() {
  std::size_t count = 0;
  // Sums the active, waiting and stopped lists. The last two are requested from offset 0 with at
  // most 1000 entries each, and any reply that is not an array counts as zero.
  for (const Json& list : {call("aria2.tellActive"), call("aria2.tellWaiting", {0, 1000}),
                           call("aria2.tellStopped", {0, 1000})}) {
    if (list.is_array()) count += list.size();
  }
  return count;
}

}  // namespace quelmarv::test_support
