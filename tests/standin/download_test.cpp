/*
 * Drives a StandinSite over loopback HTTP to check its download route: which sessions get a file,
 * how whole files and byte ranges arrive, how configuration switches make answers break, slow down
 * or change shape, and how a per-session cap on open downloads refuses requests and later frees
 * places. Visitor earns a session cookie by walking the file page, the captcha and the login.
 * Sites built with open_downloads skip that walk. HeldDownload reads only the head of an answer,
 * so the answer stays open while other requests are made. The cap test depends on that.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "tests/standin/standin_test_support.h"
#include "tools/standin-site/standin_site.h"

namespace quelmarv::standin {
namespace {

using testing::Visitor;

// Its content is 245760 bytes. The tests below check that length exactly and use this file's
// non-ASCII name for the Content-Disposition check.
constexpr std::string_view kManualId = "10002";  // 安装说明.pdf

// Cuts the length of site.base() off the front without checking that the link starts with it. A
// link shorter than the base makes substr throw std::out_of_range.
std::string path_of(const std::string& link, const StandinSite& site) {
  return link.substr(site.base().size());
}

// A download whose answer has begun: its head is read, its body left unread until the
// connection closes (abort() or the end of the object).
class HeldDownload {
 public:
  // Connects to the loopback port, sends one GET carrying the session cookie, then reads the head.
  // Any failure along the way returns with head_ empty or partial, and status_line() then fails
  // the callers' assertions instead of throwing.
  HeldDownload(int port, const std::string& path, const std::string& session)
      : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    // The receive timeout bounds each recv, so a site that never answers ends the head loop after
    // ten seconds instead of hanging the test.
    timeval limit{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // If socket() failed, fd_ is -1 and connect fails here too, so both failures end the same way.
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return;
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + std::string(kSessionCookie) +
        "=" + session + "\r\n\r\n";
    // MSG_NOSIGNAL makes a peer that already closed show up as an error return rather than a
    // SIGPIPE that would kill the test process. A short send is not retried and counts as failure.
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
      return;
    }
    // Reading one byte at a time and testing for the blank line before each recv stops exactly at
    // the end of the head. Every body byte stays unread in the socket, and the site keeps its side
    // of the answer open.
    char byte = 0;
    while (!head_.ends_with("\r\n\r\n") && ::recv(fd_, &byte, 1, 0) == 1) head_ += byte;
  }
  // Closing in the destructor ends the held answer when the object leaves scope, even after a
  // failed ASSERT.
  ~HeldDownload() { abort(); }
  // Copying is deleted because two copies would close the same descriptor twice.
  HeldDownload(const HeldDownload&) = delete;
  HeldDownload& operator=(const HeldDownload&) = delete;

  // If the head holds no CRLF, find returns npos and substr yields the whole partial head. An
  // empty head gives an empty line.
  std::string status_line() const { return head_.substr(0, head_.find("\r\n")); }
  // Setting fd_ to -1 makes a second call, including the one from the destructor, do nothing.
  void abort() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  // The socket descriptor: -1 after abort() or when socket() failed.
  int fd_;
  // The answer's status line and headers, up to and including the blank line.
  std::string head_;
};

// Three visitors: one that passed the login for the manual, one that only loaded the captcha, and
// one with no cookie. Only the first may fetch the manual, and only the manual.
TEST(StandinDownload, ServedOnlyToTheSessionThatPassedTheLoginForThatFile) {
  StandinSite site({.fixed_code = "K7PX"});
  Visitor passed(site.base());
  Visitor looked(site.base());  // saw the captcha but never posted the code
  Visitor stranger(site.base());
  ASSERT_TRUE(passed.load_captcha(kManualId));
  ASSERT_TRUE(passed.login(kManualId, "K7PX"));
  ASSERT_TRUE(looked.load_captcha(kManualId));

  // download_link returns absolute links, and the Visitor client wants paths, so the base is cut
  // off.
  const std::string manual = path_of(site.download_link(kManualId), site);
  const std::string readme = path_of(site.download_link(kSmallFileId), site);
  struct Case {
    const char* what;
    Visitor* visitor;
    std::string path;
    int status;
  };
  // The readme case uses the same passed session. It shows that a login grants one file only, not
  // every file for that session.
  const std::vector<Case> cases = {
      {"no cookie", &stranger, manual, 403},
      {"session without the login", &looked, manual, 403},
      {"login for another file", &passed, readme, 403},
      {"unknown file", &passed, "/download/99999/x.bin", 404},
      {"the login's file", &passed, manual, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto res = c.visitor->get(c.path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    // Refused answers must not carry the manual's bytes in their body.
    if (c.status != 200) {
      EXPECT_NE(res->body, file_content(kManualId));
      continue;
    }
    // 245760 bytes is 240 × 1024.
    EXPECT_EQ(res->body.size(), 245760U);
    EXPECT_EQ(res->body, file_content(kManualId));
    EXPECT_EQ(res->get_header_value("Content-Length"), "245760");
    // A raw exchange is used so the header can be matched byte for byte. Connection: close makes
    // the site end the connection, which ends exchange_raw's read loop without a half-close.
    const std::string raw = testing::exchange_raw(
        site.port(),
        "GET " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + std::string(kSessionCookie) +
            "=" + passed.session + "\r\nConnection: close\r\n\r\n",
        false);
    // Everything before the blank line. The search below starts with CRLF, so the header has to
    // begin its own line.
    const std::string head = raw.substr(0, raw.find("\r\n\r\n"));
    // The header must carry both an ASCII filename fallback and a filename* parameter in UTF-8
    // percent encoding, exactly as written here.
    EXPECT_NE(head.find("\r\nContent-Disposition: attachment; filename=\"____.pdf\"; "
                        "filename*=UTF-8''%E5%AE%89%E8%A3%85%E8%AF%B4%E6%98%8E.pdf\r\n"),
              std::string::npos)
        << head;
  }
}

// The 50 MiB body (52428800 = 50 × 1048576) is checked chunk by chunk as it streams, so the test
// never keeps the whole file in memory.
TEST(StandinDownload, LargeFileArrivesWholeAndInOrder) {
  StandinSite site({.fixed_code = "K7PX"});
  Visitor visitor(site.base());
  ASSERT_TRUE(visitor.load_captcha(kLargeFileId));
  ASSERT_TRUE(visitor.login(kLargeFileId, "K7PX"));

  httplib::Client client(site.base());
  std::uint64_t received = 0;
  // UINT64_MAX means no mismatch so far. Only the offset of the first bad chunk is kept.
  std::uint64_t first_mismatch = UINT64_MAX;
  auto res =
      client.Get(path_of(site.download_link(kLargeFileId), site),
                 {{"Cookie", std::string(kSessionCookie) + "=" + visitor.session}},
                 [&](const char* data, std::size_t length) {
                   // received is the offset of this chunk. For example, a 4096-byte chunk arriving
                   // at received = 8192 is compared with expected bytes 8192 to 12287.
                   if (first_mismatch == UINT64_MAX && file_bytes(kLargeFileId, received, length) !=
                                                           std::string_view(data, length)) {
                     first_mismatch = received;
                   }
                   received += length;
                   // Returning false would cancel the transfer, so every chunk continues it.
                   return true;
                 });
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(received, 52428800U);
  EXPECT_EQ(first_mismatch, UINT64_MAX);
  EXPECT_EQ(res->get_header_value("Content-Length"), "52428800");
}

TEST(StandinDownload, RangesAreServedAsAsked) {
  StandinSite site({.open_downloads = true});
  const std::string path = path_of(site.download_link(kManualId), site);
  const std::string whole = file_content(kManualId);  // 245760 bytes
  struct Case {
    std::string range;
    int status;
    std::string content_range;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"bytes=100-", 206, "bytes 100-245759/245760", whole.substr(100)},
      {"bytes=100-199", 206, "bytes 100-199/245760", whole.substr(100, 100)},
      {"bytes=245000-999999", 206, "bytes 245000-245759/245760", whole.substr(245000)},
      {"bytes=-10", 206, "bytes 245750-245759/245760", whole.substr(245750)},
      {"bytes=245760-", 416, "bytes */245760", ""},
      {"bytes=900000-", 416, "bytes */245760", ""},
      {"bytes=abc", 416, "", ""},
      {"bytes=0-1,5-6", 200, "", whole},
  };
  httplib::Client client(site.base());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    auto res = client.Get(path, {{"Range", c.range}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->get_header_value("Content-Range"), c.content_range);
    // Bodies of 416 answers are not checked. Every other answer must give a Content-Length that
    // equals the expected slice length.
    if (c.status != 416) {
      EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(c.body.size()));
      // Comparing with == inside EXPECT_TRUE keeps a failure from printing up to 240 KB of bytes.
      EXPECT_TRUE(res->body == c.body) << "the body differs";
    }
  }
}

// Each block builds its own site with one set of switches, so no switch leaks into another block.
TEST(StandinDownload, SwitchesMakeDownloadsMisbehaveAsTold) {
  const std::string whole = file_content(kManualId);
  {
    SCOPED_TRACE("the first answer drops, the next is whole");
    // drop_downloads = 1 with drop_after_bytes = 1000 cuts the first answer after 1000 bytes. The
    // asserts below show the next answer whole.
    StandinSite site({.open_downloads = true, .drop_downloads = 1, .drop_after_bytes = 1000});
    httplib::Client client(site.base());
    const std::string path = path_of(site.download_link(kManualId), site);
    std::string first;
    auto cut = client.Get(path, [&](const char* data, std::size_t length) {
      first.append(data, length);
      return true;
    });
    // The cut connection makes Get fail, but the receiver has already been handed the first 1000
    // bytes.
    EXPECT_FALSE(cut);
    EXPECT_EQ(first, whole.substr(0, 1000));
    auto again = client.Get(path);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->body == whole);
  }
  {
    SCOPED_TRACE("ranges ignored, another Content-Disposition");
    // With ignore_range, a Range header still gets 200 and the whole file. content_disposition is
    // sent verbatim.
    StandinSite site(
        {.open_downloads = true, .ignore_range = true, .content_disposition = "inline; x=1"});
    httplib::Client client(site.base());
    auto res = client.Get(path_of(site.download_link(kManualId), site), {{"Range", "bytes=10-"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_TRUE(res->body == whole);
    EXPECT_EQ(res->get_header_value("Content-Disposition"), "inline; x=1");
  }
  {
    SCOPED_TRACE("no Content-Disposition, a web page in place of the file");
    // An empty content_disposition leaves the header out entirely rather than sending it empty.
    StandinSite bare({.open_downloads = true, .content_disposition = ""});
    auto plain = httplib::Client(bare.base()).Get(path_of(bare.download_link(kManualId), bare));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->has_header("Content-Disposition"));
    // html_downloads answers the download link with a 200 HTML page titled kDownloadPageTitle
    // instead of the file.
    StandinSite page({.open_downloads = true, .html_downloads = true});
    auto html = httplib::Client(page.base()).Get(path_of(page.download_link(kManualId), page));
    ASSERT_TRUE(html);
    EXPECT_EQ(html->status, 200);
    EXPECT_TRUE(html->get_header_value("Content-Type").starts_with("text/html"));
    EXPECT_NE(html->body.find("<title>" + std::string(kDownloadPageTitle) + "</title>"),
              std::string::npos);
  }
  {
    SCOPED_TRACE("a generated file: its first MiB repeated");
    // kSize = 3 × 1048576 + 5 = 3145733. Offset 2097152 (2 MiB) must repeat offset 0. The last
    // five bytes start at 3145728 (3 MiB), so they equal the first five, with Content-Range "bytes
    // 3145728-3145732/3145733".
    constexpr std::uint64_t kSize = (std::uint64_t{3} << 20) + 5;
    StandinSite site({.open_downloads = true, .generated_file_size = kSize});
    httplib::Client client(site.base());
    const std::string path = path_of(site.download_link(kGeneratedFileId), site);
    EXPECT_TRUE(path.ends_with(kGeneratedFileName));
    auto head = client.Get(path, {{"Range", "bytes=0-99"}});
    auto later = client.Get(path, {{"Range", "bytes=2097152-2097251"}});
    auto tail = client.Get(path, {{"Range", "bytes=-5"}});
    ASSERT_TRUE(head && later && tail);
    EXPECT_EQ(head->body.size(), 100u);
    EXPECT_EQ(head->body, later->body);
    EXPECT_EQ(tail->body, head->body.substr(0, 5));
    EXPECT_EQ(tail->get_header_value("Content-Range"),
              "bytes 3145728-3145732/" + std::to_string(kSize));
  }
}

// A lower bound only: a slow machine makes the bodies late, never early.
TEST(StandinDownload, PacedBodiesTakeAtLeastTheirLengthOverTheRate) {
  // At 16384 bytes a second, the floors are 4096/16384 = 0.25 s for the whole file, 2000/16384 ≈
  // 0.122 s and 1096/16384 ≈ 0.067 s for the two ranges.
  constexpr std::uint64_t kRate = 16 * 1024;
  StandinSite site({.open_downloads = true, .rate_per_connection = kRate});
  const std::string path = path_of(site.download_link(kSmallFileId), site);
  const std::string whole = file_content(kSmallFileId);  // 4096 bytes
  struct Case {
    std::string range;
    int status;
    std::string content_range;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"", 200, "", whole},
      {"bytes=1000-2999", 206, "bytes 1000-2999/4096", whole.substr(1000, 2000)},
      {"bytes=3000-", 206, "bytes 3000-4095/4096", whole.substr(3000)},
  };
  httplib::Client client(site.base());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    httplib::Headers headers;
    // The first case sends no Range header at all, rather than an empty one.
    if (!c.range.empty()) headers.emplace("Range", c.range);
    // steady_clock cannot be moved by wall-clock changes, so the measured time cannot come out
    // shorter than real.
    const auto started = std::chrono::steady_clock::now();
    auto res = client.Get(path, headers);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->get_header_value("Content-Range"), c.content_range);
    EXPECT_TRUE(res->body == c.body) << "the body differs";
    // Only body bytes go into the floor. Headers and connection setup only add time.
    EXPECT_GE(took.count(), static_cast<double>(c.body.size()) / kRate);
  }
}

// The cap is two open answers per session, and the cookie value "a" names the session. At 64 KiB a
// second the 50 MiB file would take about 800 s, so both held answers of it stay open throughout.
TEST(StandinDownload, SessionCapRefusesOneMoreUntilAnAnswerEndsOrItsClientGoes) {
  using namespace std::chrono_literals;
  // Slow enough that the held answers of the large file stay open through the test.
  StandinSite site({.open_downloads = true,
                    .rate_per_connection = 64 * 1024,
                    .max_connections_per_session = 2,
                    .cap_retry_after = 7});
  const std::string large = path_of(site.download_link(kLargeFileId), site);
  const std::string small = path_of(site.download_link(kSmallFileId), site);
  // A new client for each call gives each request its own connection. An empty session sends no
  // cookie.
  const auto get_as = [&](const std::string& session, const std::string& path) {
    httplib::Headers headers;
    if (!session.empty()) headers.emplace("Cookie", std::string(kSessionCookie) + "=" + session);
    return httplib::Client(site.base()).Get(path, headers);
  };

  // first lives on the heap so that it can be aborted partway through. second is const and stays
  // open to the end of the test.
  auto first = std::make_unique<HeldDownload>(site.port(), large, "a");
  const HeldDownload second(site.port(), large, "a");
  ASSERT_EQ(first->status_line(), "HTTP/1.1 200 OK");
  ASSERT_EQ(second.status_line(), "HTTP/1.1 200 OK");
  // Both answers count as open once their heads have arrived, though no body byte has been read.
  EXPECT_EQ(site.open_downloads("a"), 2);

  auto refused = get_as("a", small);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->get_header_value("Retry-After"), "7");
  EXPECT_NE(refused->body.find(kDownloadRefusalTitle), std::string::npos);
  // The cap is per session, so "b" and a visitor with no cookie are still served while "a" is
  // full.
  for (const std::string other : {"b", ""}) {
    SCOPED_TRACE("another visitor: \"" + other + "\"");
    auto served = get_as(other, small);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
  }

  // A client that goes away mid-body frees its place.
  first->abort();
  // The site sees the closed client only when it next writes, so the test waits up to ten seconds
  // for the count to drop instead of reading it at once.
  ASSERT_TRUE(site.wait_for_open_downloads("a", 1, 10s));
  auto whole = get_as("a", small);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_TRUE(whole->body == file_content(kSmallFileId));
  // So does a body read to its end, by the time its client has it all.
  EXPECT_EQ(site.open_downloads("a"), 1);
  // With second still held, third brings "a" back to two open answers, so the next request from
  // "a" is refused again.
  const HeldDownload third(site.port(), large, "a");
  EXPECT_EQ(third.status_line(), "HTTP/1.1 200 OK");
  auto again = get_as("a", small);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 503);
}

// These helpers need no site. Content is deterministic per id. file_bytes clips at the end of the
// file: offset 4000 with length 1000 in a 4096-byte file yields 96 bytes. An unknown id yields
// empty content.
TEST(StandinDownload, FileContentIsStableAndDistinctPerFile) {
  EXPECT_EQ(file_content(kSmallFileId).size(), 4096U);
  EXPECT_EQ(file_content(kSmallFileId), file_content(kSmallFileId));
  EXPECT_NE(file_content("10001").substr(0, 64), file_content("10002").substr(0, 64));
  EXPECT_EQ(file_bytes(kSmallFileId, 4000, 1000), file_content(kSmallFileId).substr(4000));
  EXPECT_EQ(file_bytes(kSmallFileId, 13, 5), file_content(kSmallFileId).substr(13, 5));
  EXPECT_TRUE(file_content("99999").empty());
  EXPECT_EQ(file_name(kLargeFileId), "演示视频.mp4");
  EXPECT_EQ(file_size(kLargeFileId), 52428800U);
}

}  // namespace
}  // namespace quelmarv::standin
