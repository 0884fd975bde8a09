#include <gtest/gtest.h>

#include "tests/standin/standin_test_support.h"
#include "tools/standin-site/standin_site.h"

namespace quelmarv::standin {
namespace {

using testing::Visitor;

constexpr std::string_view kManualId = "10002";  // 安装说明.pdf

std::string path_of(const std::string& link, const StandinSite& site) {
  return link.substr(site.base().size());
}

TEST(StandinDownload, ServedOnlyToTheSessionThatPassedTheLoginForThatFile) {
  StandinSite site({.fixed_code = "K7PX"});
  Visitor passed(site.base());
  Visitor looked(site.base());  // saw the captcha but never posted the code
  Visitor stranger(site.base());
  ASSERT_TRUE(passed.load_captcha(kManualId));
  ASSERT_TRUE(passed.login(kManualId, "K7PX"));
  ASSERT_TRUE(looked.load_captcha(kManualId));

  const std::string manual = path_of(site.download_link(kManualId), site);
  const std::string readme = path_of(site.download_link(kSmallFileId), site);
  struct Case {
    const char* what;
    Visitor* visitor;
    std::string path;
    int status;
  };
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
    if (c.status != 200) {
      EXPECT_NE(res->body, file_content(kManualId));
      continue;
    }
    EXPECT_EQ(res->body.size(), 245760U);
    EXPECT_EQ(res->body, file_content(kManualId));
    EXPECT_EQ(res->get_header_value("Content-Length"), "245760");
    const std::string raw = testing::exchange_raw(
        site.port(),
        "GET " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + std::string(kSessionCookie) +
            "=" + passed.session + "\r\nConnection: close\r\n\r\n",
        false);
    const std::string head = raw.substr(0, raw.find("\r\n\r\n"));
    EXPECT_NE(head.find("\r\nContent-Disposition: attachment; filename=\"____.pdf\"; "
                        "filename*=UTF-8''%E5%AE%89%E8%A3%85%E8%AF%B4%E6%98%8E.pdf\r\n"),
              std::string::npos)
        << head;
  }
}

TEST(StandinDownload, LargeFileArrivesWholeAndInOrder) {
  StandinSite site({.fixed_code = "K7PX"});
  Visitor visitor(site.base());
  ASSERT_TRUE(visitor.load_captcha(kLargeFileId));
  ASSERT_TRUE(visitor.login(kLargeFileId, "K7PX"));

  httplib::Client client(site.base());
  std::uint64_t received = 0;
  std::uint64_t first_mismatch = UINT64_MAX;
  auto res =
      client.Get(path_of(site.download_link(kLargeFileId), site),
                 {{"Cookie", std::string(kSessionCookie) + "=" + visitor.session}},
                 [&](const char* data, std::size_t length) {
                   if (first_mismatch == UINT64_MAX && file_bytes(kLargeFileId, received, length) !=
                                                           std::string_view(data, length)) {
                     first_mismatch = received;
                   }
                   received += length;
                   return true;
                 });
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(received, 52428800U);
  EXPECT_EQ(first_mismatch, UINT64_MAX);
  EXPECT_EQ(res->get_header_value("Content-Length"), "52428800");
}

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
