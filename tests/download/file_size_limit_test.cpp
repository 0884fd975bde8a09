// Alone in its process: it lowers the process's limit on the size of the files it writes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>

#include "download/download_manager.h"
#include "site/download_texts.h"
#include "tests/download/download_test_support.h"
#include "tools/standin-site/standin_site.h"

namespace quelmarv {
namespace {

// The soft file size limit lowered and SIGXFSZ ignored until it goes. A write past the limit
// raises SIGXFSZ, which ends a process that does not ignore it (the programs ignore it); then
// the write fails with EFBIG.
class LowFileSizeLimit {
 public:
  explicit LowFileSizeLimit(rlim_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous_action_);
    getrlimit(RLIMIT_FSIZE, &previous_limit_);
    rlimit low = previous_limit_;
    low.rlim_cur = bytes;
    is_set_ = setrlimit(RLIMIT_FSIZE, &low) == 0;
  }
  ~LowFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_limit_);
    sigaction(SIGXFSZ, &previous_action_, nullptr);
  }
  LowFileSizeLimit(const LowFileSizeLimit&) = delete;
  LowFileSizeLimit& operator=(const LowFileSizeLimit&) = delete;

  bool is_set() const { return is_set_; }

 private:
  struct sigaction previous_action_ {};
  rlimit previous_limit_{};
  bool is_set_ = false;
};

TEST(FileDownloadLimit, WriteOverTheFileSizeLimitFailsAndRemovesThePart) {
  standin::StandinSite site({.open_downloads = true});
  testing::TempFolder folder;
  HttpEngine engine;
  testing::DownloadRecorder recorder(&engine);
  DownloadManager manager(engine);
  DownloadProgress end;
  {
    const LowFileSizeLimit limit(100000);  // the file has 245760 bytes
    ASSERT_TRUE(limit.is_set());
    const DownloadId id = manager.start(
        {.address = site.download_link("10002"), .folder = folder.path(), .fallback_name = {}},
        recorder.listener());
    end = recorder.wait_end(id);
  }
  ASSERT_EQ(end.state, DownloadState::kFailed);
  ASSERT_TRUE(end.failure);
  EXPECT_EQ(end.failure->kind, DownloadErrorKind::kDisk);
  EXPECT_EQ(end.failure->message,
            "cannot write " + folder.path() + "/安装说明.pdf.part: File too large");
  EXPECT_TRUE(end.path.empty());
  EXPECT_TRUE(testing::folder_names(folder.path()).empty());
}

}  // namespace
}  // namespace quelmarv
