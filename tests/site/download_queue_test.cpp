#include "site/download_queue.h"

#include <gtest/gtest.h>

#include <string>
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
  std::vector<Bytes> pictures;
  std::vector<RetrievalOutcome> outcomes;
  std::vector<std::size_t> changed_rows;
  int finished = 0;

  DownloadQueueEvents events() {
    return {.show_picture = [this](const Bytes& picture) { pictures.push_back(picture); },
            .file_changed = [this](std::size_t index) { changed_rows.push_back(index); },
            .show_outcome = [this](const RetrievalOutcome& o) { outcomes.push_back(o); },
            .finished = [this] { ++finished; }};
  }
};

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
            .site = site_.base()};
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
  ASSERT_EQ(record.pictures.size(), 1u);
  EXPECT_TRUE(record.pictures[0].starts_with("\xFF\xD8\xFF"));  // the captcha, as JPEG
  EXPECT_EQ(queue.current(), 0u);
  EXPECT_EQ(states(queue), (std::vector{kCaptchaShown, kWaiting, kWaiting}));

  ASSERT_TRUE(queue.submit_code(std::string(kCode)));
  EXPECT_EQ(queue.current(), 1u);
  EXPECT_EQ(states(queue), (std::vector{kDone, kCaptchaShown, kWaiting}));

  // A wrong code: the box, and a new captcha for the same file.
  ASSERT_TRUE(queue.submit_code("ZZZZ"));
  EXPECT_EQ(queue.current(), 1u);
  EXPECT_EQ(states(queue), (std::vector{kDone, kCaptchaShown, kWaiting}));
  EXPECT_EQ(record.pictures.size(), 3u);
  ASSERT_EQ(record.outcomes.size(), 2u);
  ASSERT_TRUE(record.outcomes[1].box.has_value());
  EXPECT_EQ(record.outcomes[1].box->text, kTextWrongCodeMessage);
  EXPECT_EQ(record.outcomes[1].status, kTextWrongCodeStatus);
  EXPECT_EQ(queue.file(1).status, kTextWrongCodeStatus);

  ASSERT_TRUE(queue.submit_code(std::string(kCode)));
  ASSERT_TRUE(queue.submit_code(std::string(kCode)));
  EXPECT_EQ(states(queue), (std::vector{kDone, kDone, kDone}));
  EXPECT_EQ(queue.current(), std::nullopt);
  EXPECT_EQ(record.finished, 1);
  EXPECT_FALSE(queue.submit_code(std::string(kCode)));

  std::vector<std::string> locals;
  for (std::size_t i = 0; i < queue.size(); ++i) {
    EXPECT_EQ(queue.file(i).status, kTextParseDone);
    EXPECT_EQ(queue.file(i).local_link, site_.download_link(queue.file(i).row.id()));
    EXPECT_TRUE(queue.file(i).thunder_link.starts_with("thunder://"));
    // The row's own record holds its links for the hand-off buttons.
    EXPECT_EQ(queue.file_state(i).local_link(), queue.file(i).local_link);
    locals.push_back(queue.file(i).local_link);
  }
  EXPECT_EQ(queue.local_links_text(), locals[0] + "\n" + locals[1] + "\n" + locals[2]);
}

TEST_F(DownloadQueueTest, AFileWithoutLinksFailsOrIsSkippedAndTheQueueGoesOn) {
  WaitingPageFetcher fetcher;
  QueueRecord record;
  // The first file's site does not answer; the stand-in does not know the second file, and
  // takes no code for it.
  const std::string silent_site = "http://127.0.0.1:" + std::to_string(testing::unused_port());
  QueueEntry silent = entry("10002");
  silent.row = ListingRow("10002", "file 10002", silent_site + "/file/10002", "1 KB", "0");
  silent.site = silent_site;
  DownloadQueue queue({silent, entry("99999"), entry("10001")}, fetcher, record.events());

  queue.start();
  ASSERT_EQ(record.pictures.size(), 1u);
  EXPECT_TRUE(record.pictures[0].empty());
  ASSERT_TRUE(queue.submit_code(std::string(kCode)));
  EXPECT_EQ(states(queue), (std::vector{kFailed, kCaptchaShown, kWaiting}));
  EXPECT_EQ(queue.file(0).status, kTextParseFailed);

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
  EXPECT_TRUE(queue.file(0).thunder_link.empty());
  EXPECT_TRUE(queue.file(1).thunder_link.empty());
}

TEST_F(DownloadQueueTest, StoppingDropsAnswersStillOnTheirWay) {
  HeldPageFetcher fetcher;
  QueueRecord record;
  DownloadQueue queue({entry("10001"), entry("10002")}, fetcher, record.events());

  queue.start();
  EXPECT_FALSE(queue.submit_code(std::string(kCode)));  // no captcha shown yet
  fetcher.release_oldest();                             // the file page
  fetcher.release_oldest();                             // the picture
  ASSERT_EQ(record.pictures.size(), 1u);
  ASSERT_TRUE(queue.submit_code(std::string(kCode)));
  EXPECT_FALSE(queue.submit_code(std::string(kCode)));  // the first code is on its way
  EXPECT_EQ(states(queue), (std::vector{kFetchingLinks, kWaiting}));

  queue.stop();
  EXPECT_EQ(states(queue), (std::vector{kStopped, kStopped}));
  ASSERT_EQ(fetcher.held(), 1u);
  fetcher.release_oldest();  // the site's links page comes after the window closed

  EXPECT_EQ(states(queue), (std::vector{kStopped, kStopped}));
  EXPECT_TRUE(record.outcomes.empty());
  EXPECT_EQ(fetcher.held(), 0u);  // no next captcha asked for
  EXPECT_TRUE(queue.local_links_text().empty());
  EXPECT_EQ(record.finished, 0);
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
  EXPECT_TRUE(record.pictures.empty());
  EXPECT_EQ(queue.file(0).state, kWaiting);
  fetcher.release_oldest();  // the second picture
  EXPECT_EQ(record.pictures.size(), 1u);
  EXPECT_EQ(queue.file(0).state, kCaptchaShown);
  // The code goes with the session of the captcha that is shown.
  ASSERT_TRUE(queue.submit_code(std::string(kCode)));
  fetcher.release_oldest();
  EXPECT_EQ(queue.file(0).state, kDone);
}

}  // namespace
}  // namespace quelmarv
