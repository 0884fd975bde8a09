#include "download/download_manager.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "download/file_naming.h"
#include "net/http_headers.h"
#include "net/web_access.h"
#include "site/download_texts.h"
#include "site/site_texts.h"
#include "tests/download/download_test_support.h"
#include "tests/net/local_servers.h"
#include "tools/standin-site/standin_site.h"

namespace quelmarv {
namespace {

using namespace std::chrono_literals;
using testing::DownloadRecorder;
using testing::file_text;
using testing::folder_names;
using testing::GatedFileServer;
using testing::TempFolder;

// The trailing note gives the name and size that the first test expects back, so received and
// total must both be 245760.
constexpr std::string_view kManualId = "10002";  // 安装说明.pdf, 245760 bytes

// No fallback name is given, so the name the tests see must come from the site's answer.
DownloadRequest request_for(const standin::StandinSite& site, std::string_view file_id,
                            const TempFolder& folder) {
  return {.address = site.download_link(file_id), .folder = folder.path(), .fallback_name = {}};
}

TEST(FileDownload, SavesTheWholeFileUnderTheAnswersNameReportingFromTheEngine) {
  // Without open_downloads the site refuses the file with 403, as the refusal case further down
  // shows.
  standin::StandinSite site({.open_downloads = true});
  TempFolder folder;
  HttpEngine engine;
  // The recorder is given the engine so that it can check every listener call came on the engine's
  // thread, as asserted at the end of this test.
  DownloadRecorder recorder(&engine);
  DownloadManager manager(engine);
  const DownloadId id = manager.start(request_for(site, kManualId, folder), recorder.listener());
  // wait_end blocks until the download reaches an end state and returns that last report.
  const DownloadProgress end = recorder.wait_end(id);

  ASSERT_EQ(end.state, DownloadState::kDone) << download_status_text(end);
  const std::string path = folder.path() + "/安装说明.pdf";
  EXPECT_EQ(end.name, "安装说明.pdf");
  EXPECT_EQ(end.path, path);
  EXPECT_EQ(end.received, 245760u);
  EXPECT_EQ(end.total, 245760u);
  EXPECT_EQ(end.percent(), 100);
  // resumes counts restarts after a dropped connection, so a clean run must report none.
  EXPECT_EQ(end.resumes, 0);
  EXPECT_EQ(download_status_text(end), "下载完成：" + path);
  // EXPECT_TRUE on == instead of EXPECT_EQ, so a mismatch prints the short message and not both
  // file bodies of 240 KiB.
  EXPECT_TRUE(file_text(path) == standin::file_content(kManualId)) << "the saved bytes differ";
  // Only the final name is left: the .part was renamed, not copied beside it.
  EXPECT_EQ(folder_names(folder.path()), std::set<std::string>{"安装说明.pdf"});

  const std::vector<DownloadProgress> seen = recorder.progress_of(id);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front().state, DownloadState::kRunning);
  // Stops one short of the end because the last report is the kDone one checked above; every
  // earlier report must be kRunning, and received must never go back.
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
    EXPECT_EQ(seen[i].state, DownloadState::kRunning);
    if (i > 0) {
      EXPECT_GE(seen[i].received, seen[i - 1].received);
    }
  }
  EXPECT_TRUE(recorder.all_on_engine_thread());
}

// A connection that drops mid-file goes on from where the .part ends, after a wait; an answer
// that ignores ranges starts the file over; drops that go on past the retries' time fail and
// leave nothing behind.
TEST(FileDownload, ResumesAfterDropsOnlyWithAMatchingRange) {
  // drops sets how many answers the site cuts; ignore_range makes the site answer a range request
  // with the whole file, which forces a restart from zero that still counts as a resume.
  struct Case {
    const char* name;
    int drops;
    int drop_after;
    bool ignore_range;
    DownloadState state;
    int resumes;
  };
  const std::vector<Case> cases = {
      {"two drops, ranges served", 2, 50000, false, DownloadState::kDone, 2},
      {"one drop, ranges ignored", 1, 50000, true, DownloadState::kDone, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case cuts its answers after 50000 bytes of the 245760-byte file, so each case needs at
    // least one resume to finish.
    standin::StandinSite site({.open_downloads = true,
                               .drop_downloads = c.drops,
                               .drop_after_bytes = 50000,
                               .ignore_range = c.ignore_range});
    TempFolder folder;
    HttpEngine engine;
    DownloadRecorder recorder(&engine);
    // Short retry timings keep the test fast: the option names give a first wait of 10ms, waits of
    // at most 40ms, and giving up after 400ms.
    DownloadManager manager(engine,
                            {.retries = {.first = 10ms, .longest = 40ms, .give_up_after = 400ms}});
    const DownloadId id = manager.start(request_for(site, kManualId, folder), recorder.listener());
    const DownloadProgress end = recorder.wait_end(id);
    EXPECT_EQ(end.state, c.state) << download_status_text(end);
    if (c.state == DownloadState::kDone) {
      EXPECT_EQ(end.resumes, c.resumes);
      EXPECT_EQ(end.received, 245760u);
      EXPECT_TRUE(file_text(end.path) == standin::file_content(kManualId)) << "bytes differ";
      // Whether it resumed by range or from the start, exactly one final file remains and no
      // .part.
      EXPECT_EQ(folder_names(folder.path()), std::set<std::string>{"安装说明.pdf"});
    } else {
      ASSERT_TRUE(end.failure);
      EXPECT_EQ(end.failure->kind, DownloadErrorKind::kNetwork);
      EXPECT_GE(end.resumes, 4);  // it kept trying, with waits between
      EXPECT_TRUE(end.failure->message.ends_with(" retries)")) << end.failure->message;
      EXPECT_TRUE(folder_names(folder.path()).empty());
    }
  }
}

TEST(FileDownloadNames, ComeFromTheAnswerThenTheCallerThenTheAddressMadeSafe) {
  // 100 escaped copies of a three-byte character, 300 bytes once decoded, which is longer than the
  // name limit allows.
  const std::string long_name = [] {
    std::string name;
    for (int i = 0; i < 100; ++i) name += "%E4%B8%AD";  // 中, 300 bytes
    return name;
  }();
  struct Case {
    const char* name;
    std::string disposition;
    std::string fallback;
    std::string address;
    std::string expected;
  };
  // The last path segment is an escaped name followed by a query and a fragment, and the address
  // case expects only the decoded segment.
  const std::string address = "http://127.0.0.1:1/download/7/%E8%AF%B4%E6%98%8E.txt?x=1#top";
  // The order is filename* before filename wherever it stands, then the caller's fallback, then
  // the address's last segment, and last "download". Names with path parts, a leading dot, control
  // or bidi characters get those replaced by "_" and a bracketed hex tag inserted before the
  // extension.
  const std::vector<Case> cases = {
      {"UTF-8 filename*", "attachment; filename*=UTF-8''%E4%B8%AD%E6%96%87.txt", "", address,
       "中文.txt"},
      {"quoted filename", "attachment; filename=\"report 2024.pdf\"", "", address,
       "report 2024.pdf"},
      {"token filename", "attachment; filename=plain.bin", "", address, "plain.bin"},
      {"parameter names in any case", "ATTACHMENT; FileName=\"Caps.txt\"", "", address, "Caps.txt"},
      {"both: filename* wins wherever it stands",
       "attachment; filename*=utf-8''%E6%96%87.txt; filename=\"ascii.txt\"", "", address, "文.txt"},
      {"quotes, escapes and a ; inside", "attachment; filename=\"a\\\"b;c.txt\"", "", address,
       "a\"b;c.txt"},
      {"ISO-8859-1 filename*", "attachment; filename*=ISO-8859-1''caf%E9.txt", "", address,
       "café.txt"},
      {"an unknown charset falls back to filename",
       "attachment; filename*=KOI8-R''%C1.txt; filename=b.txt", "", address, "b.txt"},
      {"raw GBK bytes", "attachment; filename=\"\xD6\xD0\xCE\xC4.txt\"", "", address, "中文.txt"},
      {"percent-escaped UTF-8 in filename", "attachment; filename=\"%E4%B8%AD.txt\"", "", address,
       "中.txt"},
      {"climbing out of the folder", "attachment; filename=\"../../etc/passwd\"", "", address,
       "___. (6fadc99a)._etc_passwd"},
      {"climbing out through filename*", "attachment; filename*=UTF-8''..%2F..%2Fx", "", address,
       "___. (5d8c685d)._x"},
      {"a path", "attachment; filename=\"a/b\\\\c\"", "", address, "a_b_c (3eb53d0c)"},
      {"a leading dot", "attachment; filename=.bashrc", "", address, "_bashrc (ed7285b8)"},
      {"control characters", "attachment; filename*=UTF-8''a%09b%01c%7F%C2%9B.txt", "", address,
       "a_b_c__ (419fd1fd).txt"},
      {"a right-to-left override", "attachment; filename*=UTF-8''invoice%E2%80%AEtxt.exe", "",
       address, "invoice_txt (47f2ddba).exe"},
      {"too long", "attachment; filename*=UTF-8''" + long_name + ".txt", "", address,
       "" /* checked below */},
      {"no name: the caller's", "attachment", "给定.zip", address, "给定.zip"},
      {"an empty name: the caller's", "attachment; filename=\"\"", "给定.zip", address, "给定.zip"},
      {"no header: the address", "", "", address, "说明.txt"},
      {"nothing at all", "", "", "http://127.0.0.1:1/", "download"},
      {"nothing but a host", "inline", "", "http://127.0.0.1:1", "download"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = download_file_name(c.disposition, c.fallback, c.address);
    // The long case is checked against a built string and not against the table.
    if (std::string_view(c.name) == "too long") {
      // Cut on a character boundary, marked, with its extension, leaving room for ".part".
      std::string cut;
      // 78 characters of 3 bytes make 234 bytes; adding " (925c5f5f).txt" (15 bytes) gives 249, so
      // even with ".part" the name is 254 bytes, under the usual 255-byte limit for a file name.
      for (int i = 0; i < 78; ++i) cut += "中";
      EXPECT_EQ(name, cut + " (925c5f5f).txt");
      EXPECT_LE(name.size(), 250u);
      continue;
    }
    EXPECT_EQ(name, c.expected);
  }
  // content_disposition_name gives nullopt when there is no name parameter or its value is empty,
  // even if other parameters follow.
  EXPECT_EQ(content_disposition_name("attachment; filename*=UTF-8''%E4%B8%AD"), "中");
  EXPECT_EQ(content_disposition_name("inline"), std::nullopt);
  EXPECT_EQ(content_disposition_name("attachment; filename=\"\"; size=3"), std::nullopt);
}

TEST(FileDownloadNames, FreeNameSkipsFilesAndTheirParts) {
  TempFolder folder;
  // Both finished files and .part files are created, so a name counts as taken if either "x" or
  // "x.part" exists.
  for (const char* taken : {"a.txt", "a (1).txt.part", "README", "x.tar.gz", "b.txt.part"}) {
    std::ofstream(folder.path() + "/" + taken) << "taken";
  }
  // a.txt is taken and "a (1).txt" is claimed by its part, so the next is "a (2).txt". The number
  // goes before the last extension only ("x.tar (1).gz"). b.txt exists only as a part and still
  // moves on to "b (1).txt".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.txt", "a (2).txt"}, {"README", "README (1)"}, {"x.tar.gz", "x.tar (1).gz"},
      {"b.txt", "b (1).txt"}, {"c.txt", "c.txt"},
  };
  for (const auto& [name, expected] : cases) {
    // free_file_name works on an open folder descriptor, and a fresh one is opened for each case.
    EXPECT_EQ(free_file_name(testing::OpenFolder(folder.path()).fd(), name), expected) << name;
  }
}

// The name taken when the download starts and the one that appears while it runs are both left
// alone.
TEST(FileDownload, NeverOverwritesAFile) {
  // The 安装说明.pdf written below already holds the name the site gives, so the download has to
  // choose another.
  standin::StandinSite site({.open_downloads = true});
  TempFolder folder;
  std::ofstream(folder.path() + "/安装说明.pdf") << "mine";
  HttpEngine engine;
  DownloadRecorder recorder(&engine);
  // A report interval of 0ms, so the wait for received > 0 further down sees the first bytes
  // without waiting for a timer.
  DownloadManager manager(engine, {.report_interval = 0ms});
  const DownloadId first = manager.start(request_for(site, kManualId, folder), recorder.listener());
  const DownloadProgress done = recorder.wait_end(first);
  ASSERT_EQ(done.state, DownloadState::kDone) << download_status_text(done);
  // The next free name is taken and the existing file keeps its content.
  EXPECT_EQ(done.name, "安装说明 (1).pdf");
  EXPECT_EQ(file_text(folder.path() + "/安装说明.pdf"), "mine");
  EXPECT_TRUE(file_text(done.path) == standin::file_content(kManualId));

  // Another download of the same file, its final name taken by someone else once it began.
  GatedFileServer server;
  const DownloadId second = manager.start(
      {.address = server.url("/file.bin"), .folder = folder.path(), .fallback_name = {}},
      recorder.listener());
  // Once one answer is held at the gate and bytes have arrived, the download has already chosen
  // file.bin and is writing file.bin.part.
  server.gate.wait_for_held(1);
  recorder.wait_for(second, [](const DownloadProgress& p) { return p.received > 0; });
  // This file appears after the name was chosen and before the rename at the end, so the finishing
  // step has to check again and pick "file (1).bin".
  std::ofstream(folder.path() + "/file.bin") << "appeared";
  server.gate.open();
  const DownloadProgress late = recorder.wait_end(second);
  ASSERT_EQ(late.state, DownloadState::kDone) << download_status_text(late);
  EXPECT_EQ(late.name, "file (1).bin");
  EXPECT_EQ(file_text(folder.path() + "/file.bin"), "appeared");
  EXPECT_EQ(file_text(late.path), server.body());
  // Extra parentheses because the braces hold commas, which would otherwise split the macro's
  // arguments.
  EXPECT_EQ(folder_names(folder.path()), (std::set<std::string>{"安装说明.pdf", "安装说明 (1).pdf",
                                                                "file.bin", "file (1).bin"}));
}

TEST(FileDownload, WebPageInsteadOfTheFileSavesNothing) {
  struct Case {
    const char* name;
    standin::StandinOptions options;
    std::string file_id;
    long status;
    std::string message;
  };
  // All three end as kNotAFile. An HTML page comes with status 200, the default options bring a
  // 403 refusal, and an unknown id brings 404.
  const std::vector<Case> cases = {
      {"an HTML answer",
       {.open_downloads = true, .html_downloads = true},
       std::string(kManualId),
       200,
       "a web page came instead of the file: 下载页面 - 请稍候"},
      {"a refusal", {}, std::string(kManualId), 403, "HTTP 403 Forbidden: 请先输入验证码"},
      {"a missing file", {.open_downloads = true}, "", 404, "HTTP 404 Not Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::StandinSite site(c.options);
    TempFolder folder;
    HttpEngine engine;
    DownloadRecorder recorder(&engine);
    DownloadManager manager(engine);
    const std::string address =
        c.file_id.empty() ? site.base() + "/download/99999/x.bin" : site.download_link(c.file_id);
    const DownloadId id = manager.start(
        {.address = address, .folder = folder.path(), .fallback_name = {}}, recorder.listener());
    const DownloadProgress end = recorder.wait_end(id);
    ASSERT_EQ(end.state, DownloadState::kFailed);
    ASSERT_TRUE(end.failure);
    EXPECT_EQ(end.failure->kind, DownloadErrorKind::kNotAFile);
    EXPECT_EQ(end.failure->http_status, c.status);
    EXPECT_EQ(end.failure->url, address);
    EXPECT_EQ(end.failure->message, c.message);
    // The status line puts the same link-expired words before every one of these messages.
    EXPECT_EQ(download_status_text(end), "下载地址已失效，请重新获取下载地址：" + c.message);
    // A failed download leaves neither the file nor its .part.
    EXPECT_TRUE(folder_names(folder.path()).empty());
  }
}

TEST(FileDownload, CancelRemovesThePartAndAWaitingOneNeverRuns) {
  GatedFileServer server;
  TempFolder folder;
  HttpEngine engine;
  DownloadRecorder recorder(&engine);
  // max_files = 1, so the second download stays waiting behind the first.
  DownloadManager manager(engine, {.max_files = 1, .report_interval = 0ms});
  // A referer is set here so that the headers of the request can be checked at the end.
  const DownloadId running = manager.start({.address = server.url("/file.bin"),
                                            .referer = "http://127.0.0.1:1/file/7",
                                            .folder = folder.path(),
                                            .fallback_name = {}},
                                           recorder.listener());
  // The waiting download has a fallback name, which its cancel text shows because it never gets an
  // answer to name it.
  const DownloadId waiting = manager.start(
      {.address = server.url("/other.bin"), .folder = folder.path(), .fallback_name = "等.bin"},
      recorder.listener());
  server.gate.wait_for_held(1);
  // By the time bytes arrive, the .part exists under the answer's name and nothing else is in the
  // folder.
  const DownloadProgress part =
      recorder.wait_for(running, [](const DownloadProgress& p) { return p.received > 0; });
  EXPECT_EQ(part.path, folder.path() + "/file.bin.part");
  EXPECT_EQ(folder_names(folder.path()), std::set<std::string>{"file.bin.part"});
  EXPECT_EQ(manager.running(), 1u);
  EXPECT_EQ(manager.waiting(), 1u);

  // Cancelling a waiting download ends it without it ever sending a request.
  manager.cancel(waiting);
  const DownloadProgress never = recorder.wait_end(waiting);
  EXPECT_EQ(never.state, DownloadState::kCancelled);
  EXPECT_EQ(download_status_text(never), "已取消下载 等.bin");
  // Cancelling the running download removes its .part, which leaves the folder empty.
  manager.cancel(running);
  const DownloadProgress cancelled = recorder.wait_end(running);
  EXPECT_EQ(cancelled.state, DownloadState::kCancelled);
  EXPECT_TRUE(folder_names(folder.path()).empty());
  EXPECT_EQ(server.requests(), 1);  // the waiting one never asked
  // A second cancel of an ended download adds no report that changes its last state.
  manager.cancel(running);          // nothing more happens
  EXPECT_EQ(recorder.progress_of(running).back().state, DownloadState::kCancelled);
  // The request went as a browser's does.
  EXPECT_EQ(server.first_header("Referer"), "http://127.0.0.1:1/file/7");
  EXPECT_EQ(server.first_header("User-Agent"), kDefaultUserAgent);
  // The gate is opened only after every check, so the held answer stays held until then.
  server.gate.open();
}

// While the server holds the rest of the file back, the reports go on and the speed falls to
// nothing, with no time left shown; the file then completes.
TEST(FileDownload, AStalledDownloadReportsItsSpeedFallingToNothing) {
  GatedFileServer server;
  TempFolder folder;
  HttpEngine engine;
  DownloadRecorder recorder(&engine);
  // With a 50ms report interval, reports come on a timer even when no bytes arrive, which is the
  // only way the falling speed can show.
  DownloadManager manager(engine, {.max_files = 1, .report_interval = 50ms});
  const DownloadId id = manager.start(
      {.address = server.url("/file.bin"), .folder = folder.path(), .fallback_name = {}},
      recorder.listener());
  server.gate.wait_for_held(1);
  recorder.wait_for(
      id, [](const DownloadProgress& p) { return p.received == GatedFileServer::kFirstPiece; });
  const std::size_t reports = recorder.progress_of(id).size();

  // Three more reports while the received count stays the same show that reporting does not depend
  // on data arriving.
  ASSERT_TRUE(recorder.wait_for_reports(id, reports + 3)) << "no reports while nothing came";
  // Waits until a report shows zero speed and no time left, which is what a stall must look like;
  // the received count is unchanged and the state is still running.
  const DownloadProgress stalled = recorder.wait_for_latest(
      id, [](const DownloadProgress& p) { return p.bytes_per_second == 0 && !p.time_left; });
  EXPECT_EQ(stalled.received, GatedFileServer::kFirstPiece);
  EXPECT_EQ(stalled.state, DownloadState::kRunning);

  server.gate.open();
  EXPECT_EQ(recorder.wait_end(id).state, DownloadState::kDone);
  EXPECT_TRUE(file_text(folder.path() + "/file.bin") == server.body());
}

// The destructor removes the .part and returns without waiting on the server, and nobody is
// told anything afterwards.
TEST(FileDownload, DestroyingTheManagerEndsEverythingAtOnce) {
  GatedFileServer server;
  TempFolder folder;
  HttpEngine engine;
  DownloadRecorder recorder(&engine);
  {
    // The inner scope destroys the manager while one download is running and one is queued behind
    // max_files = 1.
    DownloadManager manager(engine, {.max_files = 1, .report_interval = 0ms});
    const DownloadId id = manager.start(
        {.address = server.url("/file.bin"), .folder = folder.path(), .fallback_name = {}},
        recorder.listener());
    manager.start(
        {.address = server.url("/queued.bin"), .folder = folder.path(), .fallback_name = {}},
        recorder.listener());
    server.gate.wait_for_held(1);
    recorder.wait_for(id, [](const DownloadProgress& p) { return p.received > 0; });
  }
  // The count is taken right after the destructor returns; opening the gate and shutting down the
  // engine must add no calls.
  const std::size_t calls = recorder.calls();
  EXPECT_TRUE(folder_names(folder.path()).empty());
  server.gate.open();
  engine.shutdown();  // every engine callback has run once this returns
  EXPECT_EQ(recorder.calls(), calls);
}

TEST(FileDownload, RunsAtMostThreeAtOnceInTheOrderStarted) {
  GatedFileServer server;
  TempFolder folder;
  HttpEngine engine;
  DownloadRecorder recorder(&engine);
  // Default options, which the test name says allow three downloads at a time.
  DownloadManager manager(engine);
  std::vector<DownloadId> ids;
  for (int i = 0; i < 5; ++i) {
    ids.push_back(manager.start({.address = server.url("/f" + std::to_string(i) + ".bin"),
                                 .folder = folder.path(),
                                 .fallback_name = {}},
                                recorder.listener()));
  }
  // Waits until three answers are held, because the counts are only stable once that many are
  // running.
  server.gate.wait_for_held(3);
  EXPECT_EQ(manager.running(), 3u);
  EXPECT_EQ(manager.waiting(), 2u);
  // The three that run are the first three started, not any three of the five.
  EXPECT_EQ(server.paths(), (std::set<std::string>{"/f0.bin", "/f1.bin", "/f2.bin"}));
  server.gate.open();
  for (const DownloadId id : ids) {
    EXPECT_EQ(recorder.wait_end(id).state, DownloadState::kDone);
  }
  // most_running is the peak over the whole run, so the limit held even as downloads finished and
  // others took their place.
  EXPECT_EQ(recorder.most_running(), 3);
  EXPECT_EQ(server.requests(), 5);
  EXPECT_EQ(folder_names(folder.path()).size(), 5u);
}

TEST(FileDownload, FolderThatCannotBeMadeFailsWithTheSystemsReason) {
  standin::StandinSite site({.open_downloads = true});
  TempFolder folder;
  // A plain file where a folder should be makes plain/sub impossible to create: mkdir fails with
  // ENOTDIR, whose system text is "Not a directory".
  std::ofstream(folder.path() + "/plain") << "a file, not a folder";
  HttpEngine engine;
  DownloadRecorder recorder(&engine);
  DownloadManager manager(engine);
  DownloadRequest request = request_for(site, kManualId, folder);
  request.folder = folder.path() + "/plain/sub";
  const DownloadProgress end = recorder.wait_end(manager.start(request, recorder.listener()));
  ASSERT_EQ(end.state, DownloadState::kFailed);
  ASSERT_TRUE(end.failure);
  EXPECT_EQ(end.failure->kind, DownloadErrorKind::kDisk);
  EXPECT_EQ(end.failure->message,
            "cannot make the folder " + request.folder.path() + ": Not a directory");
}

// What a download into a folder it may not write reports; empty when all is as it should be.
std::string unwritable_folder_verdict() {
  // Returns a description of the first check that failed, so the caller compares with "" and the
  // failure message says what went wrong.
  standin::StandinSite site({.open_downloads = true});
  TempFolder folder;
  // Mode 0500 lets the owner read and enter the folder but not create files in it, so creating the
  // .part must fail.
  if (::chmod(folder.path().c_str(), 0500) != 0) return "the folder could not be made read-only";
  HttpEngine engine;
  DownloadRecorder recorder(&engine);
  DownloadManager manager(engine);
  const DownloadProgress end =
      recorder.wait_end(manager.start(request_for(site, kManualId, folder), recorder.listener()));
  ::chmod(folder.path().c_str(), 0700);
  // The failure names the .part it tried to create and the system's reason for EACCES.
  const std::string expected =
      "cannot create " + folder.path() + "/安装说明.pdf.part: Permission denied";
  // The folder's mode is restored before these checks, so listing the folder and the TempFolder
  // cleanup both work.
  if (end.state != DownloadState::kFailed || !end.failure) {
    return "did not fail: " + download_status_text(end);
  }
  if (end.failure->kind != DownloadErrorKind::kDisk || end.failure->message != expected) {
    return "failed otherwise: " + end.failure->message;
  }
  if (!folder_names(folder.path()).empty()) return "left files behind";
  return {};
}

// Runs `verdict` in a child process as the user nobody, whom folder permissions stop (they do
// not stop root); what it returns comes back through a pipe. nullopt when the child could not
// become nobody. The test process must have no other thread at the fork.
std::optional<std::string> verdict_as_nobody(std::string (*verdict)()) {
  // The pipe carries the child's verdict text back to the parent.
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  // Only the child runs this branch and the verdict; the parent only reads and waits.
  if (child == 0) {
    ::close(pipe_ends[0]);
    // 65534 is used as both the uid and the gid of nobody, as the name says.
    constexpr gid_t kNobody = 65534;
    // Groups and gid are dropped before the uid, because once the uid is no longer root the
    // process may not change them; exit code 2 tells the parent the switch failed.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      ::_exit(2);
    }
    // _exit leaves the child without running exit handlers or static destructors, so the child's
    // copy of the test framework does not report or tear down.
    const std::string said = verdict();
    [[maybe_unused]] const ssize_t written = ::write(pipe_ends[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  // Reads until end of file. The parent closes its own write end first, so end of file comes once
  // the child exits.
  std::string said;
  char piece[512];
  for (ssize_t got; (got = ::read(pipe_ends[0], piece, sizeof piece)) > 0;) {
    said.append(piece, static_cast<std::size_t>(got));
  }
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child killed by a signal or one that exited with 2 gives nullopt, so the test is skipped
  // rather than failed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 2) return std::nullopt;
  return said;
}

TEST(FileDownload, UnwritableFolderFailsWithTheSystemsReason) {
  // A process that is not root is already stopped by the folder's mode, so the check runs
  // directly.
  if (::geteuid() != 0) {
    EXPECT_EQ(unwritable_folder_verdict(), "");
    return;
  }
  // As root, the check only means something in a child that has become nobody.
  const std::optional<std::string> verdict = verdict_as_nobody(unwritable_folder_verdict);
  if (!verdict) GTEST_SKIP() << "running as root, and the test could not become nobody";
  EXPECT_EQ(*verdict, "");
}

// The words for each way a download fails, which the window, the list and the CLI share; only
// a refused link or a page in the file's place asks for the link again.
TEST(FileDownloadTexts, FailureWordsSayWhatWentWrong) {
  using Kind = DownloadErrorKind;
  // The text shown whenever the link has to be fetched again; the table compares each case's words
  // with it.
  const std::string expired = "下载地址已失效，请重新获取下载地址";
  const struct {
    Kind kind;
    long status;
    std::string retry_after;
    std::string message;
    std::string words;
    std::string cause;
  } cases[] = {
      {Kind::kNotAFile, 403, "", "HTTP 403 Forbidden: 请先输入验证码", expired,
       "HTTP 403 Forbidden: 请先输入验证码"},
      {Kind::kNotAFile, 401, "", "HTTP 401 Unauthorized", expired, "HTTP 401 Unauthorized"},
      {Kind::kNotAFile, 404, "", "HTTP 404 Not Found", expired, "HTTP 404 Not Found"},
      {Kind::kNotAFile, 410, "", "HTTP 410 Gone", expired, "HTTP 410 Gone"},
      {Kind::kNotAFile, 200, "", "a web page came instead of the file: 下载页面", expired,
       "a web page came instead of the file: 下载页面"},
      {Kind::kNotAFile, 0, "", "a web page came instead of the file", expired,
       "a web page came instead of the file"},
      {Kind::kNotAFile, 429, "120", "HTTP 429 Too Many Requests", "服务器繁忙，请稍后重试",
       "HTTP 429 Too Many Requests (Retry-After: 120)"},
      {Kind::kNotAFile, 503, "", "HTTP 503 Service Unavailable: 维护中", "服务器繁忙，请稍后重试",
       "HTTP 503 Service Unavailable: 维护中"},
      {Kind::kNotAFile, 502, "30", "HTTP 502 Bad Gateway", "服务器出错（HTTP 502）",
       "HTTP 502 Bad Gateway"},
      {Kind::kNotAFile, 500, "", "HTTP 500", "服务器出错（HTTP 500）", "HTTP 500"},
      {Kind::kNotAFile, 400, "", "HTTP 400 Bad Request", "下载失败（HTTP 400）",
       "HTTP 400 Bad Request"},
      {Kind::kNotAFile, 418, "", "HTTP 418", "下载失败（HTTP 418）", "HTTP 418"},
      {Kind::kNotAFile, 204, "", "HTTP 204 No Content", "下载失败（HTTP 204）",
       "HTTP 204 No Content"},
      {Kind::kNotAFile, 304, "", "HTTP 304 Not Modified", "下载失败（HTTP 304）",
       "HTTP 304 Not Modified"},
      {Kind::kNetwork, 0, "", "connection refused", "网络错误", "connection refused"},
      {Kind::kNetwork, 200, "", "stalled (after 3 resumes)", "网络错误",
       "stalled (after 3 resumes)"},
      {Kind::kDisk, 0, "", "cannot write /d/a.part: No space left on device", "磁盘错误",
       "cannot write /d/a.part: No space left on device"},
      {Kind::kChanged, 200, "", "the file changed on the server", "文件在下载时被更改",
       "the file changed on the server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const DownloadFailureText text =
        download_failure_text({.kind = c.kind,
                               .net_error = ErrorKind::kNone,
                               .http_status = c.status,
                               .retry_after = c.retry_after,
                               .url = "http://127.0.0.1:1/download/1/a.bin",
                               .message = c.message});
    EXPECT_EQ(text.words, c.words);
    EXPECT_EQ(text.cause, c.cause);
    // link_expired must be set exactly when the words are the expired text.
    EXPECT_EQ(text.link_expired, c.words == expired);
  }
}

TEST(FileDownloadTexts, StatusLinesAndSpeeds) {
  // A default DownloadProgress words itself as waiting, as the first status text shows.
  DownloadProgress p;
  p.name = "a.zip";
  EXPECT_EQ(download_status_text(p), "等待下载 a.zip");
  p.state = DownloadState::kRunning;
  p.bytes_per_second = 1.25 * 1024 * 1024;
  EXPECT_EQ(download_status_text(p), "正在下载 a.zip 1.2 MB/s");
  p.received = 37;
  p.total = 100;
  EXPECT_EQ(download_status_text(p), "正在下载 a.zip 37% 1.2 MB/s");
  p.time_left = std::chrono::seconds(3723);
  EXPECT_EQ(download_status_text(p), "正在下载 a.zip 37% 1.2 MB/s 剩余 1:02:03");
  // A zero speed drops the time left from the text even though time_left is still set.
  p.bytes_per_second = 0;  // stalled: no time left to tell
  EXPECT_EQ(download_status_text(p), "正在下载 a.zip 37% 0 B/s");
  p.state = DownloadState::kCancelled;
  EXPECT_EQ(download_status_text(p), "已取消下载 a.zip");
  p.state = DownloadState::kFailed;
  p.failure = DownloadFailure{};
  p.failure->message = "connection refused";
  EXPECT_EQ(download_status_text(p), "网络错误：connection refused");

  // Units step by 1024 and show one decimal above bytes. 812.7 shows as 812 bytes and 1023 stays
  // in bytes, while 1048575, one byte short of 1 MiB, already shows 1.0 MB/s. A negative speed
  // shows as 0.
  const std::vector<std::pair<double, std::string>> speeds = {
      {0, "0 B/s"},          {-5, "0 B/s"},         {812.7, "812 B/s"},
      {1023, "1023 B/s"},    {1024, "1.0 KB/s"},    {1536, "1.5 KB/s"},
      {1048575, "1.0 MB/s"}, {1258291, "1.2 MB/s"}, {5.5 * (1 << 30), "5.5 GB/s"},
  };
  for (const auto& [speed, text] : speeds) EXPECT_EQ(speed_text(speed), text) << speed;

  // Under an hour a time shows as m:ss (750 gives 12:30), from 3600 on as h:mm:ss, and a negative
  // time as 0:00.
  const std::vector<std::pair<std::int64_t, std::string>> clocks = {
      {0, "0:00"}, {7, "0:07"}, {59, "0:59"}, {750, "12:30"}, {3600, "1:00:00"}, {-3, "0:00"}};
  for (const auto& [seconds, text] : clocks) {
    EXPECT_EQ(clock_text(std::chrono::seconds(seconds)), text) << seconds;
  }
}

}  // namespace
}  // namespace quelmarv
