// One file, one version: a download continued from a range never mixes the bytes of two files,
// and never writes a byte its answer did not promise. Each case is a server that answers a
// download's requests in turn, some of them wrongly.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/download_manager.h"
#include "tests/download/download_test_support.h"
#include "tests/net/local_servers.h"

namespace quelmarv {
namespace {

using testing::DownloadRecorder;
using testing::file_text;
using testing::folder_names;
using testing::TempFolder;
using namespace std::chrono_literals;

// Each version is 100000 bytes long, and most cases below cut their first answer at 50000, half of
// it.
constexpr std::size_t kSize = 100000;

// One version of the file: its bytes differ from another version's at every offset.
std::string version(char seed, std::size_t size = kSize) {
  // At offset 0, version(1) gives byte 1 and version(2) gives byte 2; the seeds differ by less
  // than 256, so the two versions stay one apart at every offset and never match.
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 13 + i / 7 + seed) & 0xFF);
  return bytes;
}

// An answer: the status line and header lines (without the blank line), and the body sent
// after them; the connection closes after the body, so a body shorter than its length is cut.
struct Answer {
  // serve adds "\r\nConnection: close\r\n\r\n" after the head, so the head must not end with a
  // line break of its own.
  std::string head;
  std::string body;
  bool is_endless = false;  // after the body, the same bytes again until the client goes
};

// Content-Length always states the whole size, but only `sent` bytes follow. whole(v1, "\"v1\"",
// 50000) promises 100000 bytes, sends 50000 and closes, which the client sees as a cut answer. An
// empty `etag` leaves out the ETag line.
Answer whole(const std::string& body, const std::string& etag, std::size_t sent) {
  return {.head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                  (etag.empty() ? "" : "\r\nETag: " + etag),
          .body = body.substr(0, sent)};
}

// Content-Range comes from first, last and total, while Content-Length comes from `length`, so a
// case can make the two disagree. part(v1, 50000, 74999, kSize, "\"v1\"", 25000, 25000) sends
// "bytes 50000-74999/100000" and the bytes from offset 50000.
Answer part(const std::string& body, std::size_t first, std::size_t last, std::size_t total,
            const std::string& etag, std::size_t length, std::size_t sent) {
  return {.head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) +
                  "-" + std::to_string(last) + "/" + std::to_string(total) +
                  "\r\nContent-Length: " + std::to_string(length) +
                  (etag.empty() ? "" : "\r\nETag: " + etag),
          .body = body.substr(first, sent)};
}

// Answers the n-th request with the n-th answer (the last one for the rest) and keeps each
// request's head.
class ScriptServer {
 public:
  // At least one answer is needed, because serve picks its answer at index answers_.size() - 1 at
  // most.
  explicit ScriptServer(std::vector<Answer> answers) : answers_(std::move(answers)) {
    listener_ = testing::listen_on_loopback(16, port_);
    // The thread starts only after listener_ and port_ are set, since serve reads both.
    thread_ = std::jthread([this] { serve(); });
  }
  // stopping_ ends an endless answer, and shutting the listener down makes a blocked accept return
  // an error so serve returns. The listener is closed only after the join, so serve never uses a
  // descriptor that is already closed.
  ~ScriptServer() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  std::string url(const std::string& path) const { return testing::base_url(port_) + path; }
  std::vector<std::string> requests() {
    const std::scoped_lock lock(mutex_);
    return requests_;
  }

 private:
  // One connection at a time: a download asks again only after its last answer ended.
  void serve() {
    for (;;) {
      const int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      std::string head;
      char buffer[4096];
      // Reading stops at the blank line that ends the head; nothing after it is read. If the
      // client goes first, recv returns zero or less and the partial head is still answered and
      // recorded.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
      }
      Answer answer;
      {
        const std::scoped_lock lock(mutex_);
        // The answer is picked by how many requests came before this one. With three answers, the
        // first request gets answers_[0], and the fourth and every later request get answers_[2].
        answer = answers_[std::min(requests_.size(), answers_.size() - 1)];
        // The head is stored under the lock because requests() copies the list from the test's
        // thread.
        requests_.push_back(head);
      }
      bool goes_on = testing::ScriptedServer::send_all(
          connection, answer.head + "\r\nConnection: close\r\n\r\n" + answer.body);
      // An endless answer resends its body until a send_all fails or the server is stopping. This
      // is what keeps the oversized body and the redirect body below going.
      while (goes_on && answer.is_endless && !stopping_) {
        goes_on = testing::ScriptedServer::send_all(connection, answer.body);
      }
      // Closing after the body is how a body shorter than its Content-Length reaches the client as
      // cut.
      shutdown(connection, SHUT_RDWR);
      close(connection);
    }
  }

  std::vector<Answer> answers_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::jthread thread_;
};

// The value of a request head's field, empty when it has none.
std::string field_of(const std::string& head, const std::string& name) {
  // The search starts at a line break, so the request line is never matched; field names are
  // compared case for case.
  const std::size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  // The 4 skips the two bytes of "\r\n" and the two of ": ". For "\r\nRange: bytes=0-", the value
  // starts 9 bytes after `at`.
  const std::size_t start = at + name.size() + 4;
  return head.substr(start, head.find("\r\n", start) - start);
}

TEST(OneVersion, ARangeNeverMixesTwoFilesNorWritesPastItsEnd) {
  const std::string v1 = version(1);
  const std::string v2 = version(2);
  const std::string v3 = version(3);
  const std::string chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked";
  // `kind` and `status` are checked only for a case that fails. `ranges` and `if_ranges` hold one
  // entry for each request the manager must make, no more and no fewer.
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    DownloadState state;
    std::string saved;                                     // the file's bytes when it is done
    std::vector<std::string> ranges;                       // each request's Range ("" for none)
    std::vector<std::string> if_ranges;                    // each request's If-Range
    DownloadErrorKind kind = DownloadErrorKind::kNetwork;  // when it fails
    long status = 0;
  };
  // The first request is always "bytes=0-" with no If-Range. After a cut at 50000, a resume asks
  // for "bytes=50000-99999", with If-Range set to the ETag of the answer being continued. The
  // chunked case sends a single chunk with no closing zero-size chunk, so its body ends cut.
  const std::vector<Case> cases = {
      {"another ETag on the resume: started over, with the new version only",
       {whole(v1, "\"v1\"", 50000), part(v2, 50000, 99999, kSize, "\"v2\"", 50000, 50000),
        whole(v2, "\"v2\"", kSize)},
       DownloadState::kDone,
       v2,
       {"bytes=0-", "bytes=50000-99999", "bytes=0-"},
       {"", "\"v1\"", ""}},
      {"a second change fails the download",
       {whole(v1, "\"v1\"", 50000), part(v2, 50000, 99999, kSize, "\"v2\"", 50000, 50000),
        whole(v2, "\"v2\"", 50000), part(v3, 50000, 99999, kSize, "\"v3\"", 50000, 50000)},
       DownloadState::kFailed,
       "",
       {"bytes=0-", "bytes=50000-99999", "bytes=0-", "bytes=50000-99999"},
       {"", "\"v1\"", "", "\"v2\""},
       DownloadErrorKind::kChanged},
      {"another total on the resume: started over",
       {whole(v1, "", 50000), part(v2, 50000, 99999, kSize + 1, "", 50000, 50000),
        whole(v2, "", kSize)},
       DownloadState::kDone,
       v2,
       {"bytes=0-", "bytes=50000-99999", "bytes=0-"},
       {"", "", ""}},
      {"a first answer without a size is never continued from a range",
       {{.head = chunked_head, .body = "c350\r\n" + v1.substr(0, 50000) + "\r\n"},
        whole(v2, "", kSize)},
       DownloadState::kDone,
       v2,
       {"bytes=0-", "bytes=0-"},
       {"", ""}},
      {"a 206 longer than its range: the range is asked for again",
       {whole(v1, "\"v1\"", 50000), part(v1, 50000, 99999, kSize, "\"v1\"", 60000, 50000),
        part(v1, 50000, 99999, kSize, "\"v1\"", 50000, 50000)},
       DownloadState::kDone,
       v1,
       {"bytes=0-", "bytes=50000-99999", "bytes=50000-99999"},
       {"", "\"v1\"", "\"v1\""}},
      {"a 206 from another start: never written, asked for again",
       {whole(v1, "\"v1\"", 50000), part(v1, 0, 99999, kSize, "\"v1\"", kSize, kSize),
        part(v1, 50000, 99999, kSize, "\"v1\"", 50000, 50000)},
       DownloadState::kDone,
       v1,
       {"bytes=0-", "bytes=50000-99999", "bytes=50000-99999"},
       {"", "\"v1\"", "\"v1\""}},
      {"a 416 to a resume: started over",
       {whole(v1, "\"v1\"", 50000),
        {.head = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */100000\r\n"
                 "Content-Length: 0",
         .body = ""},
        whole(v1, "\"v1\"", kSize)},
       DownloadState::kDone,
       v1,
       {"bytes=0-", "bytes=50000-99999", "bytes=0-"},
       {"", "\"v1\"", ""}},
      {"a range that ends cleanly before the file does: the rest is asked for",
       {whole(v1, "\"v1\"", 50000), part(v1, 50000, 74999, kSize, "\"v1\"", 25000, 25000),
        part(v1, 75000, 99999, kSize, "\"v1\"", 25000, 25000)},
       DownloadState::kDone,
       v1,
       {"bytes=0-", "bytes=50000-99999", "bytes=75000-99999"},
       {"", "\"v1\"", "\"v1\""}},
      {"part of the file where the whole was asked for is no file",
       {part(v1, 100, 99999, kSize, "", 99900, 99900)},
       DownloadState::kFailed,
       "",
       {"bytes=0-"},
       {""},
       DownloadErrorKind::kNotAFile,
       206},
      {"a 204 is no file",
       {{.head = "HTTP/1.1 204 No Content", .body = ""}},
       DownloadState::kFailed,
       "",
       {"bytes=0-"},
       {""},
       DownloadErrorKind::kNotAFile,
       204},
      {"a size beyond the disk's free space fails before its first byte",
       {{.head = "HTTP/1.1 200 OK\r\nContent-Length: 1152921504606846976",
         .body = std::string(4096, 'x'),
         .is_endless = true}},
       DownloadState::kFailed,
       "",
       {"bytes=0-"},
       {""},
       DownloadErrorKind::kDisk},
      {"a 200 of no bytes is an empty file",
       {whole("", "", 0)},
       DownloadState::kDone,
       "",
       {"bytes=0-"},
       {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets its own server, folder, engine and manager, so the request list starts empty
    // and no file from an earlier case remains.
    ScriptServer server(c.answers);
    TempFolder folder;
    HttpEngine engine;
    DownloadRecorder recorder(&engine);
    // Retries wait a little, not the seconds a user's do.
    DownloadManager manager(engine, {.retries = {.first = 5ms, .longest = 5ms}});
    const DownloadId id = manager.start(
        {.address = server.url("/f.bin"), .folder = folder.path(), .fallback_name = {}},
        recorder.listener());
    const DownloadProgress end = recorder.wait_end(id);
    ASSERT_EQ(end.state, c.state) << (end.failure ? end.failure->message : std::string());
    if (c.state == DownloadState::kDone) {
      EXPECT_TRUE(file_text(end.path) == c.saved) << "the saved bytes differ";
      // A finished download leaves exactly one name, taken from the address's path, with no
      // ".part" beside it.
      EXPECT_EQ(folder_names(folder.path()), std::set<std::string>{"f.bin"});
    } else {
      ASSERT_TRUE(end.failure);
      EXPECT_EQ(end.failure->kind, c.kind) << end.failure->message;
      EXPECT_EQ(end.failure->http_status, c.status);
      // A failed download leaves nothing in the folder, not even its part file.
      EXPECT_TRUE(folder_names(folder.path()).empty());
    }
    const std::vector<std::string> requests = server.requests();
    // Requests are counted exactly, so an extra retry or a missing one fails the case just as
    // wrong bytes would.
    ASSERT_EQ(requests.size(), c.ranges.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
      EXPECT_EQ(field_of(requests[i], "Range"), c.ranges[i]) << "request " << i;
      EXPECT_EQ(field_of(requests[i], "If-Range"), c.if_ranges[i]) << "request " << i;
    }
  }
}

TEST(OneVersion, AWeakETagIsNeverSentAndADateOnlyWhenTheServerShowsItStrong) {
  const std::string v1 = version(1);
  struct Case {
    const char* name;
    std::string validators;
    std::string if_range;
  };
  const std::vector<Case> cases = {
      {"a weak ETag", "ETag: W/\"v1\"", ""},
      {"a Last-Modified a minute before the Date",
       "Last-Modified: Sun, 06 Nov 1994 08:48:37 GMT\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT",
       "Sun, 06 Nov 1994 08:48:37 GMT"},
      {"a Last-Modified as late as the Date",
       "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first answer promises 100000 bytes and sends 50000, which forces exactly one resume. Its
    // If-Range then shows which validator the manager trusted.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n" + c.validators;
    // Both answers carry the same validators, so each case tests only what is sent, never a change
    // of version.
    ScriptServer server({{.head = head, .body = v1.substr(0, 50000)},
                         {.head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes "
                                  "50000-99999/100000\r\nContent-Length: 50000\r\n" +
                                  c.validators,
                          .body = v1.substr(50000)}});
    TempFolder folder;
    HttpEngine engine;
    DownloadRecorder recorder(&engine);
    DownloadManager manager(engine);
    const DownloadId id = manager.start(
        {.address = server.url("/f.bin"), .folder = folder.path(), .fallback_name = {}},
        recorder.listener());
    const DownloadProgress end = recorder.wait_end(id);
    ASSERT_EQ(end.state, DownloadState::kDone);
    EXPECT_TRUE(file_text(end.path) == v1);
    ASSERT_EQ(server.requests().size(), 2u);
    // An empty expectation means no If-Range at all. That is expected for the weak ETag and for a
    // Last-Modified no earlier than the Date.
    EXPECT_EQ(field_of(server.requests()[1], "If-Range"), c.if_range);
  }
}

TEST(OneVersion, ARedirectHopWithAnEndlessBodyEndsAtTheHopsBound) {
  // Every request gets this same 302, so following its Location would only meet it again. Each
  // body chunk is 0x4000 bytes and repeats until the client leaves.
  ScriptServer server({{.head = "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\n"
                                "Transfer-Encoding: chunked",
                        .body = "4000\r\n" + std::string(0x4000, 'x') + "\r\n",
                        .is_endless = true}});
  TempFolder folder;
  HttpEngine engine;
  DownloadRecorder recorder(&engine);
  DownloadManager manager(engine);
  const DownloadId id =
      manager.start({.address = server.url("/f.bin"), .folder = folder.path(), .fallback_name = {}},
                    recorder.listener());
  const DownloadProgress end = recorder.wait_end(id);
  ASSERT_EQ(end.state, DownloadState::kFailed);
  ASSERT_TRUE(end.failure);
  // The download must end as a network failure of kind kTooLarge, not by the recorder's 60-second
  // wait running out.
  EXPECT_EQ(end.failure->net_error, ErrorKind::kTooLarge) << end.failure->message;
  EXPECT_TRUE(folder_names(folder.path()).empty());
}

}  // namespace
}  // namespace quelmarv
