#include "site/download_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "net/http_engine.h"
#include "site/site_base.h"
#include "site/site_texts.h"
#include "site_fakes.h"
#include "tests/net/local_servers.h"
#include "tools/standin-site/standin_site.h"

namespace quelmarv {
namespace {

using testing::HeldPageFetcher;

constexpr std::string_view kCode = "ABCD";

// Everything the queue told the window, in order.
struct QueueRecord {
  std::vector<CaptchaResult> captchas;
  std::vector<std::pair<std::size_t, RetrievalResult>> results;
  std::vector<std::size_t> changed_rows;
  int finished = 0;

  DownloadQueueEvents events() {
    return {.show_captcha = [this](const CaptchaResult& c) { captchas.push_back(c); },
            .file_changed = [this](std::size_t index) { changed_rows.push_back(index); },
            .show_result = [this](std::size_t index,
                                  const RetrievalResult& r) { results.emplace_back(index, r); },
            .finished = [this] { ++finished; }};
  }
};

bool is_jpeg_picture(const CaptchaResult& captcha) {
  const Captcha* picture = std::get_if<Captcha>(&captcha);
  return picture != nullptr && picture->jpeg.starts_with("\xFF\xD8\xFF");
}

class DownloadQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_cookie_store();
    // The configured site is another one: each file must be fetched from the site it was
    // listed on.
    set_site_base("http://127.0.0.1:9");
  }
  void TearDown() override { clear_cookie_store(); }

  QueueEntry entry(std::string_view file_id) const {
    return {.row = ListingRow(file_id, "file " + std::string(file_id), site_.file_link(file_id),
                              "1 KB", "0"),
            .file = {.site = site_.base(), .id = std::string(file_id)}};
  }

  std::vector<QueuedFileState> states(const DownloadQueue& queue) const {
    std::vector<QueuedFileState> all;
    for (std::size_t i = 0; i < queue.size(); ++i) all.push_back(queue.file(i).state);
    return all;
  }

  standin::StandinSite site_{standin::StandinOptions{.fixed_code = std::string(kCode)}};
};

using enum QueuedFileState;

TEST_F(DownloadQueueTest, ThreeFilesWithOneWrongCodeAllGetTheirLinks) {
  WaitingPageFetcher fetcher;
  QueueRecord record;
  DownloadQueue queue({entry("10001"), entry("10002"), entry("10005")}, fetcher, record.events());

  queue.start();
  ASSERT_EQ(record.captchas.size(), 1u);
  EXPECT_TRUE(is_jpeg_picture(record.captchas[0]));
  EXPECT_EQ(queue.current(), 0u);
  EXPECT_EQ(states(queue), (std::vector{kCaptchaShown, kWaiting, kWaiting}));

  ASSERT_TRUE(queue.submit_code(std::string(kCode)));
  EXPECT_EQ(queue.current(), 1u);
  EXPECT_EQ(states(queue), (std::vector{kDone, kCaptchaShown, kWaiting}));

  // A wrong code: said for that file, and a new captcha for the same file.
  ASSERT_TRUE(queue.submit_code("ZZZZ"));
  EXPECT_EQ(queue.current(), 1u);
  EXPECT_EQ(states(queue), (std::vector{kDone, kCaptchaShown, kWaiting}));
  EXPECT_EQ(record.captchas.size(), 3u);
  ASSERT_EQ(record.results.size(), 2u);
  EXPECT_EQ(record.results[1].first, 1u);
  EXPECT_TRUE(std::holds_alternative<WrongCode>(record.results[1].second));
  EXPECT_FALSE(queue.file(1).links.has_value());

  ASSERT_TRUE(queue.submit_code(std::string(kCode)));
  ASSERT_TRUE(queue.submit_code(std::string(kCode)));
  EXPECT_EQ(states(queue), (std::vector{kDone, kDone, kDone}));
  EXPECT_EQ(queue.current(), std::nullopt);
  EXPECT_EQ(record.finished, 1);
  EXPECT_FALSE(queue.submit_code(std::string(kCode)));

  // Each file keeps its own links.
  std::vector<std::string> locals;
  for (std::size_t i = 0; i < queue.size(); ++i) {
    ASSERT_TRUE(queue.file(i).links.has_value());
    EXPECT_EQ(queue.file(i).links->local, site_.download_link(queue.file(i).row.id()));
    EXPECT_TRUE(queue.file(i).links->thunder.starts_with("thunder://"));
    locals.push_back(queue.file(i).links->local);
  }
  EXPECT_EQ(queue.local_links_text(), locals[0] + "\n" + locals[1] + "\n" + locals[2]);
}

TEST_F(DownloadQueueTest, AFileWithoutLinksFailsOrIsSkippedAndTheQueueGoesOn) {
  WaitingPageFetcher fetcher;
  QueueRecord record;
  // The first file's site does not answer; the stand-in does not know the second file, and
  // takes no code for it.
  const std::string silent_site = "http://127.0.0.1:" + std::to_string(testing::unused_port());
  const QueueEntry silent{
      .row = ListingRow("10002", "file 10002", silent_site + "/file/10002", "1 KB", "0"),
      .file = {.site = silent_site, .id = "10002"}};
  DownloadQueue queue({silent, entry("99999"), entry("10001")}, fetcher, record.events());

  queue.start();
  ASSERT_EQ(record.captchas.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<FetchFailure>(record.captchas[0]));
  EXPECT_EQ(std::get<FetchFailure>(record.captchas[0]).kind, ErrorKind::kConnect);
  ASSERT_TRUE(queue.submit_code(std::string(kCode)));
  EXPECT_EQ(states(queue), (std::vector{kFailed, kCaptchaShown, kWaiting}));
  ASSERT_EQ(record.results.size(), 1u);
  EXPECT_EQ(record.results[0].first, 0u);
  ASSERT_TRUE(std::holds_alternative<FetchFailure>(record.results[0].second));
  EXPECT_EQ(std::get<FetchFailure>(record.results[0].second).kind, ErrorKind::kConnect);

  ASSERT_TRUE(queue.submit_code(std::string(kCode)));
  EXPECT_EQ(states(queue), (std::vector{kFailed, kCaptchaShown, kWaiting}));
  EXPECT_EQ(queue.current(), 1u);
  ASSERT_TRUE(queue.skip_current());
  EXPECT_EQ(states(queue), (std::vector{kFailed, kSkipped, kCaptchaShown}));

  ASSERT_TRUE(queue.submit_code(std::string(kCode)));
  EXPECT_EQ(states(queue), (std::vector{kFailed, kSkipped, kDone}));
  EXPECT_EQ(record.finished, 1);
  // Only files with links are copied or handed on.
  EXPECT_EQ(queue.local_links_text(), site_.download_link("10001"));
  EXPECT_FALSE(queue.file(0).links.has_value());
  EXPECT_FALSE(queue.file(1).links.has_value());
}

TEST_F(DownloadQueueTest, StoppingDropsAnswersStillOnTheirWay) {
  HeldPageFetcher fetcher;
  QueueRecord record;
  DownloadQueue queue({entry("10001"), entry("10002")}, fetcher, record.events());

  queue.start();
  EXPECT_FALSE(queue.submit_code(std::string(kCode)));  // no captcha shown yet
  fetcher.release_oldest();                             // the file page
  fetcher.release_oldest();                             // the picture
  ASSERT_EQ(record.captchas.size(), 1u);
  ASSERT_TRUE(queue.submit_code(std::string(kCode)));
  EXPECT_FALSE(queue.submit_code(std::string(kCode)));  // the first code is on its way
  EXPECT_FALSE(queue.skip_current());
  EXPECT_EQ(states(queue), (std::vector{kFetchingLinks, kWaiting}));

  queue.stop();
  EXPECT_EQ(states(queue), (std::vector{kStopped, kStopped}));
  ASSERT_EQ(fetcher.held(), 1u);
  fetcher.release_oldest();  // the site's links page comes after the window closed

  EXPECT_EQ(states(queue), (std::vector{kStopped, kStopped}));
  EXPECT_TRUE(record.results.empty());
  EXPECT_EQ(fetcher.held(), 0u);  // no next captcha asked for
  EXPECT_TRUE(queue.local_links_text().empty());
  EXPECT_EQ(record.finished, 0);
}

// A file skipped while its captcha is still on its way stays skipped: its late picture is
// dropped, and stopping the queue later leaves it as the user left it.
TEST_F(DownloadQueueTest, FileSkippedWhileItsCaptchaLoadsStaysSkipped) {
  HeldPageFetcher fetcher;
  QueueRecord record;
  DownloadQueue queue({entry("10001"), entry("10002"), entry("10005")}, fetcher, record.events());

  queue.start();
  ASSERT_TRUE(queue.skip_current());
  EXPECT_EQ(queue.current(), 1u);
  EXPECT_EQ(states(queue), (std::vector{kSkipped, kWaiting, kWaiting}));
  ASSERT_EQ(fetcher.held(), 2u);
  EXPECT_EQ(fetcher.held_url(1), site_.file_link("10002"));

  fetcher.release_oldest();  // the skipped file's page: asks for its picture
  fetcher.release_oldest();  // the second file's page
  fetcher.release_oldest();  // the skipped file's picture: dropped
  EXPECT_TRUE(record.captchas.empty());
  EXPECT_EQ(states(queue), (std::vector{kSkipped, kWaiting, kWaiting}));

  queue.stop();
  EXPECT_EQ(states(queue), (std::vector{kSkipped, kStopped, kStopped}));
  fetcher.release_oldest();  // the second file's picture, after the window closed
  EXPECT_TRUE(record.captchas.empty());
  EXPECT_EQ(states(queue), (std::vector{kSkipped, kStopped, kStopped}));
  EXPECT_EQ(fetcher.held(), 0u);
}

TEST_F(DownloadQueueTest, OnlyTheLatestCaptchaOfTheCurrentFileIsShown) {
  HeldPageFetcher fetcher;
  QueueRecord record;
  DownloadQueue queue({entry("10001")}, fetcher, record.events());

  queue.start();
  queue.reload_captcha();  // a click on the picture before the first one came
  ASSERT_EQ(fetcher.held(), 2u);
  fetcher.release_oldest();  // first file page: asks for its picture
  fetcher.release_oldest();  // second file page: asks for its picture
  fetcher.release_oldest();  // the first picture: stale
  EXPECT_TRUE(record.captchas.empty());
  EXPECT_EQ(queue.file(0).state, kWaiting);
  fetcher.release_oldest();  // the second picture
  EXPECT_EQ(record.captchas.size(), 1u);
  EXPECT_EQ(queue.file(0).state, kCaptchaShown);
  // The code goes with the session of the captcha that is shown.
  ASSERT_TRUE(queue.submit_code(std::string(kCode)));
  fetcher.release_oldest();
  EXPECT_EQ(queue.file(0).state, kDone);
}

}  // namespace
}  // namespace quelmarv
