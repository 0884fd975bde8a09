// The words for a download's state, shared by the download window, the download list and the
// CLI: its retry wait, its connections, a pause.

#include "site/download_texts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace quelmarv {
namespace {

using std::chrono::seconds;

TEST(DownloadTextsTest, StateWordsSayHowADownloadStands) {
  const struct {
    DownloadState state;
    std::optional<seconds> retry_in;
    std::string words;
  } cases[] = {
      {DownloadState::kWaiting, std::nullopt, "等待中"},
      {DownloadState::kRunning, std::nullopt, "下载中"},
      {DownloadState::kRunning, seconds(4), "重试中 0:04"},
      {DownloadState::kRunning, seconds(75), "重试中 1:15"},
      {DownloadState::kPaused, std::nullopt, "已暂停"},
      {DownloadState::kDone, std::nullopt, "已完成"},
      {DownloadState::kFailed, std::nullopt, "下载失败"},
      {DownloadState::kCancelled, std::nullopt, "已取消"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(state_words(c.state, c.retry_in), c.words) << static_cast<int>(c.state);
  }
  EXPECT_EQ(connections_text(4), "4 连接");
  EXPECT_EQ(connections_text(0), "");
}

// The window's status line: a wait to retry replaces the speed and the time left, which mean
// nothing while no byte comes; a paused download is named.
TEST(DownloadTextsTest, StatusLineShowsARetryWaitAndAPause) {
  DownloadProgress progress;
  progress.state = DownloadState::kRunning;
  progress.name = "a.zip";
  progress.received = 37;
  progress.total = 100;
  progress.bytes_per_second = 10;
  progress.time_left = seconds(6);
  progress.connections = 3;
  EXPECT_EQ(download_status_text(progress), "正在下载 a.zip 37% 10 B/s 剩余 0:06");
  progress.retry_in = seconds(4);
  EXPECT_EQ(download_status_text(progress), "正在下载 a.zip 37% 重试中 0:04");
  progress.state = DownloadState::kPaused;
  EXPECT_EQ(download_status_text(progress), "已暂停 a.zip");
}

}  // namespace
}  // namespace quelmarv
