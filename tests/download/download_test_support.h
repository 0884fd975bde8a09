#pragma once

// What the tests of downloads to files share: a temporary folder, a listener that records what
// a download manager tells it, and a file server that holds its answers mid-body.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "download/download_manager.h"
#include "net/http_engine.h"
#include "site/download_texts.h"
#include "tests/net/local_servers.h"

namespace quelmarv::testing {

// A new empty folder under the system's temporary folder, removed with what it holds.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quelmarv-dl-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A folder opened for the calls that take a folder's descriptor; closed when it goes.
class OpenFolder {
 public:
  explicit OpenFolder(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~OpenFolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;

  int fd() const { return fd_; }

 private:
  int fd_;
};

// Bytes that differ from block to block, so that a lost, repeated or misplaced block shows.
inline std::string counting_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 7 + i / 4093 + i / 262147) & 0xFF);
  }
  return bytes;
}

inline std::string file_text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// The names in a folder (none for a folder that cannot be read).
inline std::set<std::string> folder_names(const std::string& path) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Records every call of a manager's listener, and lets the test wait for one.
class DownloadRecorder {
 public:
  explicit DownloadRecorder(const HttpEngine* engine) : engine_(engine) {}

  DownloadManager::Listener listener() {
    return [this](DownloadId id, const DownloadProgress& progress) {
      const std::scoped_lock lock(mutex_);
      seen_[id].push_back(progress);
      ++calls_;
      if (!engine_->is_engine_thread()) all_on_engine_thread_ = false;
      if (progress.state == DownloadState::kRunning) {
        running_.insert(id);
      } else {
        running_.erase(id);
      }
      most_running_ = std::max(most_running_, static_cast<int>(running_.size()));
      changed_.notify_all();
    };
  }

  // The first progress of `id`, from now on or already recorded, for which `holds` is true.
  DownloadProgress wait_for(DownloadId id,
                            const std::function<bool(const DownloadProgress&)>& holds) {
    std::unique_lock lock(mutex_);
    const DownloadProgress* found = nullptr;
    const bool came = changed_.wait_for(lock, std::chrono::seconds(60), [&] {
      for (const DownloadProgress& p : seen_[id]) {
        if (holds(p)) {
          found = &p;
          return true;
        }
      }
      return false;
    });
    if (!came) {
      ADD_FAILURE() << "download " << id << " never got there";
      return {};
    }
    return *found;
  }

  // Waits until `id` has been reported `count` times in all; false when that never comes.
  bool wait_for_reports(DownloadId id, std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60),
                             [&] { return seen_[id].size() >= count; });
  }

  // Waits until the latest report of `id` is one for which `holds` is true.
  DownloadProgress wait_for_latest(DownloadId id,
                                   const std::function<bool(const DownloadProgress&)>& holds) {
    std::unique_lock lock(mutex_);
    const bool came = changed_.wait_for(lock, std::chrono::seconds(60), [&] {
      return !seen_[id].empty() && holds(seen_[id].back());
    });
    if (!came) {
      ADD_FAILURE() << "download " << id << " never got there";
      return {};
    }
    return seen_[id].back();
  }

  DownloadProgress wait_end(DownloadId id) {
    return wait_for(id, [](const DownloadProgress& p) { return p.has_ended(); });
  }

  std::vector<DownloadProgress> progress_of(DownloadId id) {
    const std::scoped_lock lock(mutex_);
    return seen_[id];
  }
  DownloadProgress last(DownloadId id) {
    const std::scoped_lock lock(mutex_);
    return seen_[id].empty() ? DownloadProgress{} : seen_[id].back();
  }
  std::size_t calls() {
    const std::scoped_lock lock(mutex_);
    return calls_;
  }
  bool all_on_engine_thread() {
    const std::scoped_lock lock(mutex_);
    return all_on_engine_thread_;
  }
  // The most downloads that were running at one time.
  int most_running() {
    const std::scoped_lock lock(mutex_);
    return most_running_;
  }

 private:
  const HttpEngine* engine_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<DownloadId, std::vector<DownloadProgress>> seen_;
  std::set<DownloadId> running_;
  int most_running_ = 0;
  std::size_t calls_ = 0;
  bool all_on_engine_thread_ = true;
};

// Serves any path as a 256 KiB file without a Content-Disposition; each answer sends its first
// 64 KiB, then waits at `gate` for the rest.
class GatedFileServer {
 public:
  static constexpr std::size_t kSize = 256 * 1024;
  static constexpr std::size_t kFirstPiece = 64 * 1024;

  GatedFileServer() : body_(kSize, '\0') {
    for (std::size_t i = 0; i < kSize; ++i) body_[i] = static_cast<char>((i * 31 + i / 977) & 0xFF);
    http_.server.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      {
        const std::scoped_lock lock(mutex_);
        if (paths_.empty()) headers_ = req.headers;
        paths_.insert(req.path);
        ++requests_;
      }
      res.set_content_provider(
          kSize, "application/octet-stream",
          [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            if (offset > 0) gate.wait();
            const std::size_t n = offset == 0 ? std::min(length, kFirstPiece) : length;
            return sink.write(body_.data() + offset, n);
          });
    });
    http_.start();
  }
  ~GatedFileServer() { gate.open(); }  // before the server stops: it waits for its handlers
  GatedFileServer(const GatedFileServer&) = delete;
  GatedFileServer& operator=(const GatedFileServer&) = delete;

  std::string url(const std::string& path) const { return http_.url(path); }
  const std::string& body() const { return body_; }
  int requests() {
    const std::scoped_lock lock(mutex_);
    return requests_;
  }
  std::set<std::string> paths() {
    const std::scoped_lock lock(mutex_);
    return paths_;
  }
  // A header of the first request.
  std::string first_header(const std::string& name) {
    const std::scoped_lock lock(mutex_);
    const auto it = headers_.find(name);
    return it == headers_.end() ? std::string() : it->second;
  }

  Gate gate;

 private:
  std::string body_;
  std::mutex mutex_;
  std::set<std::string> paths_;
  httplib::Headers headers_;
  int requests_ = 0;
  LocalHttpServer http_;
};

}  // namespace quelmarv::testing
