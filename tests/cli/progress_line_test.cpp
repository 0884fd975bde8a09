// The progress line of get --save: whatever the names and the terminal's width, one line that
// the terminal never wraps (a wrapped line is redrawn below itself), with the downloads' sums.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cli/download_session.h"

namespace quelmarv::cli {
namespace {

// The columns a terminal gives `text` of ASCII and three-byte CJK characters.
std::size_t columns_of(const std::string& text) {
  std::size_t columns = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) ++columns;
    if (byte >= 0xE0) columns += 2;
  }
  return columns;
}

DownloadProgress running(std::string name, std::uint64_t received,
                         std::optional<std::uint64_t> total, double speed = 0,
                         std::optional<std::chrono::seconds> left = std::nullopt) {
  DownloadProgress progress;
  progress.state = DownloadState::kRunning;
  progress.name = std::move(name);
  progress.received = received;
  progress.total = total;
  progress.bytes_per_second = speed;
  progress.time_left = left;
  return progress;
}

TEST(ProgressLine, ShowsTheSumsOfTheRunningDownloads) {
  constexpr std::uint64_t kMiB = 1 << 20;
  const struct {
    std::vector<DownloadProgress> running;
    std::size_t done, started;
    std::string line;
  } cases[] = {
      {{running("a.bin", kMiB, 4 * kMiB, 1024, std::chrono::seconds(75))},
       0,
       1,
       "a.bin  25%  1.0 MB of 4.0 MB  1.0 KB/s  1:15 left"},
      // The name of the first that has one; the last to end sets the time left.
      {{running("", 0, std::nullopt),
        running("b.bin", kMiB, 2 * kMiB, 512, std::chrono::seconds(3)),
        running("c.bin", kMiB, 2 * kMiB, 512, std::chrono::seconds(3725))},
       2,
       6,
       "[2/6]  b.bin +2  2.0 MB  1.0 KB/s"},
      {{running("b.bin", kMiB, 2 * kMiB, 512, std::chrono::seconds(3)),
        running("c.bin", kMiB, 2 * kMiB, 512, std::chrono::seconds(3725))},
       0,
       2,
       "[0/2]  b.bin +1  50%  2.0 MB of 4.0 MB  1.0 KB/s  1:02:05 left"},
      {{running("", 0, std::nullopt), running("", 0, std::nullopt)},
       0,
       2,
       "[0/2]  2 downloads  0 B"},
      {{}, 1, 1, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DownloadSession::progress_line(c.running, c.done, c.started, 200), c.line);
  }
}

// The connections beside the speed; a wait to retry in place of the speed while every running
// download waits; with none running, the others' state.
TEST(ProgressLine, ShowsConnectionsRetriesAndPauses) {
  constexpr std::uint64_t kMiB = 1 << 20;
  const auto with = [](DownloadProgress progress, int connections,
                       std::optional<std::chrono::seconds> retry_in = std::nullopt) {
    progress.connections = connections;
    progress.retry_in = retry_in;
    return progress;
  };
  const auto in_state = [](DownloadState state, std::string name) {
    DownloadProgress progress;
    progress.state = state;
    progress.name = std::move(name);
    return progress;
  };
  const DownloadProgress a = running("a.bin", kMiB, 4 * kMiB, 1024, std::chrono::seconds(75));
  const DownloadProgress b = running("b.bin", kMiB, 4 * kMiB);
  const struct {
    std::vector<DownloadProgress> unfinished;
    std::string line;
  } cases[] = {
      {{with(a, 4)}, "a.bin  25%  1.0 MB of 4.0 MB  1.0 KB/s  4 连接  1:15 left"},
      {{with(a, 0, std::chrono::seconds(4))}, "a.bin  25%  1.0 MB of 4.0 MB  重试中 0:04"},
      // One still receives: the sums, not a wait.
      {{with(a, 2), with(b, 0, std::chrono::seconds(9))},
       "[0/2]  a.bin +1  25%  2.0 MB of 8.0 MB  1.0 KB/s  2 连接"},
      {{with(a, 0, std::chrono::seconds(9)), with(b, 0, std::chrono::seconds(3))},
       "[0/2]  a.bin +1  25%  2.0 MB of 8.0 MB  重试中 0:03"},
      // A paused or waiting one beside a running one is left out of the sums.
      {{in_state(DownloadState::kPaused, "p.bin"), with(a, 4)},
       "[0/2]  a.bin  25%  1.0 MB of 4.0 MB  1.0 KB/s  4 连接  1:15 left"},
      {{in_state(DownloadState::kPaused, "p.bin"), in_state(DownloadState::kWaiting, "w.bin")},
       "[0/2]  p.bin +1  已暂停"},
      {{in_state(DownloadState::kWaiting, "w.bin")}, "w.bin  等待中"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DownloadSession::progress_line(c.unfinished, 0, c.unfinished.size(), 200), c.line);
  }
  // Too narrow even for the state: cut on a whole character.
  const std::string narrow = DownloadSession::progress_line(
      {in_state(DownloadState::kPaused, ""), in_state(DownloadState::kPaused, "")}, 0, 2, 30);
  EXPECT_EQ(narrow, "[0/2]  2 downloads  已暂停");
  EXPECT_EQ(DownloadSession::progress_line({in_state(DownloadState::kPaused, "")}, 0, 1, 5),
            "已暂");
}

TEST(ProgressLine, NeverWiderThanTheTerminal) {
  const std::string chinese = "二零二四年度财务报告和附件的完整扫描版本.pdf";
  const std::vector<DownloadProgress> downloads = {
      running(chinese, 123456789, 987654321, 5e6, std::chrono::seconds(170))};
  for (const int columns : {80, 50, 40, 30, 12, 5, 1}) {
    const std::string line = DownloadSession::progress_line(downloads, 0, 1, columns);
    EXPECT_LT(columns_of(line), static_cast<std::size_t>(columns)) << columns << ": " << line;
    // A cut name ends on a whole character.
    const std::size_t cut = line.find("...");
    if (cut != std::string::npos) {
      EXPECT_EQ(chinese.compare(0, cut, line, 0, cut), 0) << line;
      EXPECT_EQ(cut % 3, 0u) << line;
    }
  }
  // The size goes last: a narrow terminal still shows how far it is.
  EXPECT_NE(DownloadSession::progress_line(downloads, 0, 1, 40).find("12%"), std::string::npos);
}

}  // namespace
}  // namespace quelmarv::cli
