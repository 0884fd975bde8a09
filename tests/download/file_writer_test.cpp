// The disk apart from the network: a writer slower than the network pauses the transfer instead
// of holding its bytes, the search for a free name is bounded, and a file goes into its folder
// through no symbolic link below the chosen folder.

#include "download/file_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "download/download_manager.h"
#include "download/file_naming.h"
#include "tests/download/download_test_support.h"
#include "tests/net/local_servers.h"

namespace quelmarv {
namespace {

using namespace std::chrono_literals;
using testing::counting_bytes;
using testing::DownloadRecorder;
using testing::file_text;
using testing::folder_names;
using testing::LocalHttpServer;
using testing::OpenFolder;
using testing::TempFolder;

TEST(FileWriter, ASlowDiskPausesTheTransferAndKeepsItsBuffersBounded) {
  const std::string body = counting_bytes(24u << 20);
  LocalHttpServer server;
  server.server.Get("/big.bin", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  server.start();
  constexpr std::size_t kLimit = std::size_t{1} << 20;
  for (const int connections : {1, 4}) {
    SCOPED_TRACE(std::to_string(connections) + " connections");
    TempFolder folder;
    HttpEngine engine;
    DownloadRecorder recorder(&engine);
    DownloadManager manager(engine, {.max_files = 1,
                                     .connections = connections,
                                     .report_interval = 50ms,
                                     .writer = {.queue_limit = kLimit, .write_delay = 2ms}});
    const DownloadId id = manager.start(
        {.address = server.url("/big.bin"), .folder = folder.path(), .fallback_name = {}},
        recorder.listener());
    const DownloadProgress end = recorder.wait_end(id);
    ASSERT_EQ(end.state, DownloadState::kDone) << download_status_text(end);
    EXPECT_TRUE(file_text(end.path) == body) << "the saved file differs from the served one";
    const DownloadManager::WriterFigures figures = manager.writer_figures();
    // The network outran the disk, and its bytes waited in the sockets, not in memory: the
    // writer never held more than its limit and the block each connection was filling when it
    // was reached.
    EXPECT_GT(figures.pauses, 0u);
    EXPECT_LE(figures.peak_queued,
              kLimit + static_cast<std::size_t>(connections) * FileWriter::kBlockSize);
    // A pause is not a drop: one connection makes no Range request after its first.
    if (connections == 1) {
      EXPECT_EQ(end.resumes, 0);
    }
  }
}

TEST(FileWriter, TheSearchForAFreeNameGivesUpInAFolderFullOfTakenNames) {
  TempFolder folder;
  std::ofstream(folder.path() + "/x.txt") << "taken";
  for (int n = 1; n <= 10000; ++n) {
    std::ofstream(folder.path() + "/x (" + std::to_string(n) + ").txt") << "taken";
  }
  const OpenFolder open_folder(folder.path());
  EXPECT_EQ(free_file_name(open_folder.fd(), "x.txt"), std::nullopt);
  EXPECT_EQ(free_file_name(open_folder.fd(), "y.txt"), "y.txt");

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

// Saves `bytes` as `wanted` in `folder` through `writer` and waits for the end: the file's
// outcome, or the open's when that failed.
FileWriter::Outcome save_with(FileWriter& writer, const SaveFolder& folder,
                              const std::string& wanted, const std::string& bytes) {
  std::promise<FileWriter::Outcome> opened;
  const std::shared_ptr<FileWriter::File> file =
      writer.open(folder, wanted,
                  {.opened = [&](const FileWriter::Outcome& outcome) { opened.set_value(outcome); },
                   .failed = nullptr,
                   .room = nullptr});
  const FileWriter::Outcome open = opened.get_future().get();
  if (!open.ok()) {
    std::promise<void> gone;
    writer.discard(file, [&] { gone.set_value(); });
    gone.get_future().wait();
    return open;
  }
  FileWriter::Block block = writer.take_block();
  block.assign(bytes.begin(), bytes.end());
  writer.write(file, 0, std::move(block));
  std::promise<FileWriter::Outcome> finished;
  writer.finish(file, [&](const FileWriter::Outcome& outcome) { finished.set_value(outcome); });
  return finished.get_future().get();
}

// Below the chosen folder the writer goes one level at a time, never through a symbolic link,
// whoever put it there; the chosen folder itself may be one (the user chose it).
TEST(FileWriter, SubFoldersAreNeverFollowedThroughASymbolicLink) {
  TempFolder root;
  const std::string real = root.path() + "/real";
  const std::string elsewhere = root.path() + "/elsewhere";
  std::filesystem::create_directories(real);
  std::filesystem::create_directories(elsewhere);
  std::filesystem::create_directory_symlink(real, root.path() + "/chosen-link");
  std::filesystem::create_directory_symlink(elsewhere, real + "/first-link");
  std::filesystem::create_directories(real + "/a");
  std::filesystem::create_directory_symlink(elsewhere, real + "/a/last-link");
  std::ofstream(real + "/plain") << "a file";
  const struct {
    const char* what;
    SaveFolder folder;
    std::string saved;  // the file's path, or empty
    std::string failure;
  } cases[] = {
      {"levels made when missing", {real, {"new", "deeper"}}, real + "/new/deeper/x.txt", ""},
      {"a chosen folder that is a link",
       {root.path() + "/chosen-link", {"a"}},
       root.path() + "/chosen-link/a/x.txt",
       ""},
      {"a link at the first level",
       {real, {"first-link", "b"}},
       "",
       "cannot open the folder " + real + "/first-link: it is a symbolic link"},
      {"a link at the last level",
       {real, {"a", "last-link"}},
       "",
       "cannot open the folder " + real + "/a/last-link: it is a symbolic link"},
      {"a file in the way",
       {real, {"plain", "b"}},
       "",
       "cannot open the folder " + real + "/plain: Not a directory"},
      {"a name that is no one folder's",
       {real, {"a", ".."}},
       "",
       "cannot open the folder " + real + "/a/..: not the name of one folder"},
  };
  FileWriter writer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const FileWriter::Outcome outcome = save_with(writer, c.folder, "x.txt", "bytes");
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(outcome.path, c.saved);
    if (!c.saved.empty()) {
      EXPECT_EQ(file_text(c.saved), "bytes");
    }
    EXPECT_TRUE(folder_names(elsewhere).empty());
  }
}

// A link where the file would go counts as a name taken, wherever it leads: the file takes the
// next free name and the link's target is never made.
TEST(FileWriter, ALinkInTheFilesPlaceIsATakenName) {
  TempFolder root;
  const std::string target = root.path() + "/target.txt";
  std::filesystem::create_symlink(target, root.path() + "/x.txt");
  std::filesystem::create_symlink(target, root.path() + "/x (1).txt.part");
  FileWriter writer;
  const FileWriter::Outcome outcome = save_with(writer, {root.path()}, "x.txt", "bytes");
  ASSERT_TRUE(outcome.ok()) << outcome.failure;
  EXPECT_EQ(outcome.path, root.path() + "/x (2).txt");
  EXPECT_EQ(file_text(outcome.path), "bytes");
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace quelmarv
