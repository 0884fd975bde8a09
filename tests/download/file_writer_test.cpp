// The disk apart from the network: a writer slower than the network pauses the transfer instead
// of holding its bytes, and the search for a free name is bounded.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "download/download_manager.h"
#include "download/file_naming.h"
#include "tests/download/download_test_support.h"
#include "tests/net/local_servers.h"

namespace quelmarv {
namespace {

using namespace std::chrono_literals;
using testing::DownloadRecorder;
using testing::file_text;
using testing::folder_names;
using testing::LocalHttpServer;
using testing::TempFolder;

// Bytes that differ from block to block, so that a lost, repeated or misplaced block shows.
std::string counting_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 7 + i / 4093 + i / 262147) & 0xFF);
  }
  return bytes;
}

TEST(FileWriter, ASlowDiskPausesTheTransferAndKeepsItsBuffersBounded) {
  const std::string body = counting_bytes(24u << 20);
  LocalHttpServer server;
  server.server.Get("/big.bin", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  server.start();
  TempFolder folder;
  HttpEngine engine;
  DownloadRecorder recorder(&engine);
  constexpr std::size_t kLimit = std::size_t{1} << 20;
  DownloadManager manager(engine, 1, 50ms, {.queue_limit = kLimit, .write_delay = 2ms});
  const DownloadId id = manager.start(
      {.address = server.url("/big.bin"), .folder = folder.path(), .fallback_name = {}},
      recorder.listener());
  const DownloadProgress end = recorder.wait_end(id);
  ASSERT_EQ(end.state, DownloadState::kDone) << download_status_text(end);
  EXPECT_TRUE(file_text(end.path) == body) << "the saved file differs from the served one";
  const DownloadManager::WriterFigures figures = manager.writer_figures();
  // The network outran the disk, and its bytes waited in the socket, not in memory: the writer
  // never held more than its limit and the block being filled when it was reached.
  EXPECT_GT(figures.pauses, 0u);
  EXPECT_LE(figures.peak_queued, kLimit + FileWriter::kBlockSize);
  EXPECT_EQ(end.resumes, 0) << "a pause is not a drop: no Range request was needed";
}

TEST(FileWriter, TheSearchForAFreeNameGivesUpInAFolderFullOfTakenNames) {
  TempFolder folder;
  std::ofstream(folder.path() + "/x.txt") << "taken";
  for (int n = 1; n <= 10000; ++n) {
    std::ofstream(folder.path() + "/x (" + std::to_string(n) + ").txt") << "taken";
  }
  EXPECT_EQ(free_file_name(folder.path(), "x.txt"), std::nullopt);
  EXPECT_EQ(free_file_name(folder.path(), "y.txt"), "y.txt");

  LocalHttpServer server;
  server.server.Get("/x.txt", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("new bytes", "text/plain");
  });
  server.start();
  HttpEngine engine;
  DownloadRecorder recorder(&engine);
  DownloadManager manager(engine);
  const DownloadId id =
      manager.start({.address = server.url("/x.txt"), .folder = folder.path(), .fallback_name = {}},
                    recorder.listener());
  const DownloadProgress end = recorder.wait_end(id);
  ASSERT_EQ(end.state, DownloadState::kFailed);
  ASSERT_TRUE(end.failure);
  EXPECT_EQ(end.failure->kind, DownloadErrorKind::kDisk);
  EXPECT_EQ(end.failure->message, "no free name for x.txt");
  EXPECT_EQ(folder_names(folder.path()).size(), 10001u) << "nothing was added or removed";
  // The engine went on meanwhile: the same engine still answers at once.
  HttpRequest page;
  page.url = server.url("/x.txt");
  EXPECT_TRUE(engine.submit(std::move(page)).result.get().ok());
}

}  // namespace
}  // namespace quelmarv
