#pragma once

// A real aria2c for tests: started on 127.0.0.1 with an ephemeral RPC port, a secret and a
// temporary download folder, stopped when the object goes.

#include <sys/types.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quelmarv::test_support {

// A new empty folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A loopback TCP port that was free a moment ago.
int free_loopback_port();

// One JSON-RPC call; the whole reply, or nullopt when nothing answered at `url`.
std::optional<nlohmann::json> rpc_call(const std::string& url, const std::string& method,
                                       const nlohmann::json& params);

class Aria2Daemon {
 public:
  // Starts aria2c and returns once its RPC interface answers; throws std::runtime_error when it
  // does not come up.
  explicit Aria2Daemon(std::string secret = "s3cret-token");
  ~Aria2Daemon();
  Aria2Daemon(const Aria2Daemon&) = delete;
  Aria2Daemon& operator=(const Aria2Daemon&) = delete;

  std::string rpc_url() const;
  const std::string& secret() const { return secret_; }
  const std::filesystem::path& download_dir() const { return dir_.path(); }

  // A call with this daemon's token in front of `params`; the reply's "result" (null on error).
  nlohmann::json call(const std::string& method, nlohmann::json params = nlohmann::json::array());
  // Polls the task until it is no longer waiting or active (bounded); its last status.
  nlohmann::json wait_until_finished(const std::string& gid);
  // Every task aria2 knows of, in any state.
  std::size_t task_count();

 private:
  bool start(int port);
  void stop();

  std::string secret_;
  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace quelmarv::test_support
