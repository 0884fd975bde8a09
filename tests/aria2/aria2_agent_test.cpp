#include "site/aria2_agent.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "download/download_folder.h"
#include "net/http_engine.h"
#include "net/web_access.h"
#include "site/aria2_texts.h"
#include "site/download_flows.h"
#include "site/site_base.h"
#include "site/site_file.h"
#include "site/site_request.h"
#include "tests/aria2/aria2_daemon.h"
#include "tests/net/local_servers.h"
#include "tools/standin-site/captcha_image.h"
#include "tools/standin-site/standin_site.h"

namespace quelmarv {
namespace {

using Json = nlohmann::json;
using test_support::Aria2Daemon;
using test_support::TempDir;

constexpr std::string_view kCode = "K7PX";

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                   reinterpret_cast<const unsigned char*>(bytes.data()),
                                   static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(size));
  return out;
}

// The Thunder link the site writes for `address`.
std::string thunder_link_of(std::string_view address) {
  return "thunder://" + base64("AA" + std::string(address) + "ZZ");
}

Aria2Config config_of(const Aria2Daemon& aria2) {
  return {aria2.rpc_url(), aria2.secret(), aria2.download_dir().string()};
}

// Starts a hand-off with its `done` and waits for its one answer.
template <typename Start>
Aria2Result answer_of(Start start) {
  std::promise<Aria2Result> answer;
  start([&answer](Aria2Result result) { answer.set_value(std::move(result)); });
  return answer.get_future().get();
}

// The file's links from its site, as the download window gets them: the captcha first (it opens
// the visitor's session), then the code.
std::optional<FileLinks> links_of(const SiteFile& file) {
  WaitingPageFetcher fetcher;
  std::optional<CaptchaResult> captcha;
  load_captcha(file, fetcher, [&captcha](CaptchaResult result) { captcha = std::move(result); });
  const Captcha* picture = captcha ? std::get_if<Captcha>(&*captcha) : nullptr;
  if (picture == nullptr || !picture->jpeg.starts_with("\xFF\xD8")) {
    ADD_FAILURE() << "no captcha picture for " << file.site << " " << file.id;
    return std::nullopt;
  }
  std::optional<RetrievalResult> retrieval;
  retrieve_links(file, fetcher, std::string(kCode),
                 [&retrieval](RetrievalResult result) { retrieval = std::move(result); });
  const FileLinks* links = retrieval ? std::get_if<FileLinks>(&*retrieval) : nullptr;
  if (links == nullptr) {
    ADD_FAILURE() << "no links for " << file.site << " " << file.id;
    return std::nullopt;
  }
  return *links;
}

class RecordingWindow : public DownloadWindowView {
 public:
  void set_status(const std::string& text) override { statuses.push_back(text); }
  void show_message(const MessageBoxContent& box) override { messages.push_back(box); }

  std::vector<std::string> statuses;
  std::vector<MessageBoxContent> messages;
};

// 迅雷下载 in a window that holds `links`: the window hands the Thunder link to aria2 with the
// file's site as the Referer; aria2's answer.
Aria2Result press_thunder_button(const FileLinks& links, const Aria2Config& config,
                                 const std::string& file_site) {
  RecordingWindow window;
  std::promise<Aria2Result> answer;
  bool handed_off = false;
  on_thunder_button(&links, window, [&](const std::string& thunder) {
    handed_off = true;
    aria2_hand_off(config, thunder, file_site,
                   [&answer](Aria2Result result) { answer.set_value(std::move(result)); });
  });
  EXPECT_TRUE(window.messages.empty());
  if (!handed_off) {
    ADD_FAILURE() << "the button handed nothing to aria2";
    return {};
  }
  return answer.get_future().get();
}

class Aria2HandOffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_cookie_store();
    set_site_base(site_.base());
  }
  void TearDown() override { clear_cookie_store(); }

  standin::StandinSite site_{standin::StandinOptions{.fixed_code = std::string(kCode)}};
};

TEST_F(Aria2HandOffTest, ThunderButtonDownloadsTheFileWholeWithTheVisitorsCookies) {
  const SiteFile file{.site = site_.base(), .id = "10002"};  // a Chinese file name, 240 KB
  const std::optional<FileLinks> links = links_of(file);
  ASSERT_TRUE(links);
  EXPECT_EQ(links->thunder, thunder_link_of(site_.download_link(file.id)));
  Aria2Daemon aria2;

  const Aria2Result result = press_thunder_button(*links, config_of(aria2), site_.base());

  ASSERT_EQ(result.outcome, Aria2Outcome::kAdded) << aria2_result_text(result);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(aria2_result_text(result), "已添加到 aria2 " + result.gid);
  const Json status = aria2.wait_until_finished(result.gid);
  ASSERT_EQ(status.value("status", ""), "complete") << status.dump();
  const std::string path = status["files"][0]["path"];
  EXPECT_EQ(std::filesystem::path(path).parent_path(), aria2.download_dir());
  EXPECT_EQ(read_file(path), standin::file_content(file.id));
}

// The control for the test above: the site really gates the download on the session.
TEST_F(Aria2HandOffTest, WithoutTheVisitorsCookiesTheSiteRefusesTheDownload) {
  const std::optional<FileLinks> links = links_of({.site = site_.base(), .id = "10001"});
  ASSERT_TRUE(links);
  clear_cookie_store();
  Aria2Daemon aria2;

  const Aria2Result result = press_thunder_button(*links, config_of(aria2), site_.base());

  ASSERT_TRUE(result.ok) << aria2_result_text(result);
  EXPECT_EQ(aria2.wait_until_finished(result.gid).value("status", ""), "error");
}

// A cpp-httplib server on `host` (a loopback address) at an ephemeral port.
class HostServer {
 public:
  explicit HostServer(std::string host) : host_(std::move(host)) {}
  ~HostServer() {
    if (thread_.joinable()) server.stop();
  }

  void start() {
    testing::prepare(server);
    port_ = server.bind_to_any_port(host_);
    thread_ = std::jthread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
  }
  std::string base() const { return "http://" + host_ + ":" + std::to_string(port_); }

  httplib::Server server;

 private:
  std::string host_;
  int port_ = 0;
  std::jthread thread_;
};

// A site whose captcha pictures and downloads live on a second host, as many sites serve them.
// The site sets its visitor cookie on 127.0.0.1; the download host sets its own on 127.0.0.2
// with the captcha and records how each download was asked for.
class SiteWithDownloadHost {
 public:
  static constexpr std::string_view kFileId = "7001";
  static constexpr std::string_view kContent = "bytes from the download host\n";

  SiteWithDownloadHost() {
    site.server.Get("/file/7001", [this](const httplib::Request&, httplib::Response& response) {
      response.set_header("Set-Cookie", "visitor=site-a; Path=/");
      response.set_content("<script>document.write(\"<img id='vfcode' src='" + downloads.base() +
                               "/vfcode.php?r=\",Math.random(),\"'>\");</script>",
                           "text/html; charset=utf-8");
    });
    site.server.Post(
        "/guest_loginV2.php", [this](const httplib::Request&, httplib::Response& response) {
          const std::string address = file_address();
          response.set_content(
              "<a class=\"thunder\" href=\"" + thunder_link_of(address) +
                  "\" id=\"thunder_downurl\">迅雷下载</a>\r\n<a class=\"local\" href=\"" +
                  base64(address) + "\" id=\"local_free\">本地下载</a>",
              "text/html; charset=utf-8");
        });
    downloads.server.Get("/vfcode.php", [](const httplib::Request&, httplib::Response& response) {
      std::mt19937_64 rng(7);
      response.set_header("Set-Cookie", "mirror=host-b; Path=/");
      response.set_content(standin::draw_captcha(kCode, standin::ImageFormat::kPng, rng),
                           "image/png");
    });
    downloads.server.Get("/files/readme.txt",
                         [this](const httplib::Request& request, httplib::Response& response) {
                           {
                             const std::scoped_lock lock(mutex_);
                             download_requests_.push_back(request.headers);
                           }
                           if (request.get_header_value("Cookie") != "mirror=host-b") {
                             response.status = 403;
                             return;
                           }
                           response.set_content(std::string(kContent), "application/octet-stream");
                         });
    downloads.start();
    site.start();
  }

  std::string file_address() const { return downloads.base() + "/files/readme.txt"; }
  std::vector<httplib::Headers> download_requests() const {
    const std::scoped_lock lock(mutex_);
    return download_requests_;
  }

  HostServer downloads{"127.0.0.2"};
  HostServer site{"127.0.0.1"};

 private:
  mutable std::mutex mutex_;
  std::vector<httplib::Headers> download_requests_;
};

TEST(Aria2SecondHostTest, ADownloadHostGetsItsOwnCookiesAndNoneOfTheSites) {
  clear_cookie_store();
  SiteWithDownloadHost hosts;
  const SiteFile file{.site = hosts.site.base(), .id = std::string(SiteWithDownloadHost::kFileId)};
  const std::optional<FileLinks> links = links_of(file);
  ASSERT_TRUE(links);
  EXPECT_EQ(links->local, hosts.file_address());
  // The jar holds the site's visitor cookie: it could leak.
  ASSERT_EQ(cookie_header_for(hosts.site.base() + "/"), "visitor=site-a");
  Aria2Daemon aria2;

  const Aria2Result result = press_thunder_button(*links, config_of(aria2), file.site);

  ASSERT_EQ(result.outcome, Aria2Outcome::kAdded) << aria2_result_text(result);
  const Json status = aria2.wait_until_finished(result.gid);
  // What aria2 was given shows in how it asked the download host.
  const std::vector<httplib::Headers> requests = hosts.download_requests();
  ASSERT_FALSE(requests.empty());
  for (const httplib::Headers& headers : requests) {
    const auto header = [&headers](const char* name) {
      const auto found = headers.find(name);
      return found == headers.end() ? std::string("(none)") : found->second;
    };
    EXPECT_EQ(headers.count("Cookie"), 1u);
    EXPECT_EQ(header("Cookie"), "mirror=host-b");
    EXPECT_EQ(header("Referer"), file.site);
    EXPECT_EQ(header("User-Agent"), kDefaultUserAgent);
  }
  ASSERT_EQ(status.value("status", ""), "complete") << status.dump();
  EXPECT_EQ(read_file(status["files"][0]["path"].get<std::string>()),
            SiteWithDownloadHost::kContent);
  clear_cookie_store();
}

TEST(Aria2AgentTest, WrongSecretShowsAria2sRefusal) {
  Aria2Daemon aria2;
  const Aria2Config config{aria2.rpc_url(), "not-the-secret", aria2.download_dir().string()};

  const Aria2Result result = answer_of([&](auto done) {
    return aria2_hand_off(config, "thunder://QUFodHRwOi8vZXhhbXBsZS5jb20vYS9iLnR4dFpa", "", done);
  });

  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.outcome, Aria2Outcome::kRefused);
  EXPECT_EQ(result.problem, Aria2Problem::kRefusedByAria2);
  ASSERT_TRUE(result.failure);
  EXPECT_EQ(result.failure->url, aria2.rpc_url());
  EXPECT_EQ(result.failure->aria2_code, 1);
  EXPECT_EQ(result.failure->aria2_message, "Unauthorized");
  EXPECT_EQ(aria2_result_text(result), std::string("aria2 拒绝：Unauthorized"));
  EXPECT_EQ(aria2.task_count(), 0u);
}

TEST(Aria2AgentTest, Aria2NotRunningGivesTheStatusText) {
  const std::string rpc =
      "http://127.0.0.1:" + std::to_string(test_support::free_loopback_port()) + "/jsonrpc";

  const Aria2Result result = answer_of([&](auto done) {
    return aria2_add_uri({rpc, "secret", "/tmp"}, "http://127.0.0.1:9/a", "", done);
  });

  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.outcome, Aria2Outcome::kUnreachable);
  // The engine's failure, at the RPC address; the window's line names both.
  ASSERT_TRUE(result.failure);
  EXPECT_EQ(result.failure->kind, ErrorKind::kConnect);
  EXPECT_EQ(result.failure->url, rpc);
  EXPECT_EQ(aria2_result_text(result),
            "aria2 未运行：" + rpc + "（" + result.failure->message + "）");
}

// aria2 never answers: only the cancelled handle can end the call.
TEST(Aria2AgentTest, CancellingAHandOffInFlightEndsItAsUnreachable) {
  testing::ScriptedServer silent([](int connection, const std::atomic<bool>&) {
    char byte = 0;
    while (recv(connection, &byte, 1, 0) > 0) {
    }
  });
  std::promise<Aria2Result> answer;
  const RequestHandle handle =
      aria2_add_uri({silent.url("/jsonrpc"), "secret", "/tmp"}, "http://127.0.0.1:9/a", "",
                    [&answer](Aria2Result result) { answer.set_value(std::move(result)); });
  silent.wait_for_connections(1);

  handle.cancel();

  const Aria2Result result = answer.get_future().get();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.outcome, Aria2Outcome::kUnreachable);
  // Not the call's own time-out, which would end it the same way much later.
  ASSERT_TRUE(result.failure);
  EXPECT_EQ(result.failure->kind, ErrorKind::kCancelled);
}

// Stands where aria2 would, answering every call with `reply` and recording the bodies.
class FakeRpcServer {
 public:
  explicit FakeRpcServer(std::string reply, int status = 200, std::string redirect_to = {}) {
    server_.Post("/jsonrpc", [this, reply, status, redirect_to](const httplib::Request& request,
                                                                httplib::Response& response) {
      {
        std::scoped_lock lock(mutex_);
        bodies_.push_back(request.body);
      }
      if (!redirect_to.empty()) response.set_header("Location", redirect_to);
      response.status = status;
      response.set_content(reply, "application/json");
    });
    testing::prepare(server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::jthread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~FakeRpcServer() { server_.stop(); }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/jsonrpc"; }
  std::vector<std::string> bodies() const {
    std::scoped_lock lock(mutex_);
    return bodies_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> bodies_;
  std::jthread thread_;  // last: joined before the server goes
};

constexpr std::string_view kGidReply =
    R"({"jsonrpc":"2.0","id":"quelmarv","result":"0000000000000001"})";

TEST(Aria2AgentTest, HandsOnAThunderLinksAddressOrAPlainAddressAsItIs) {
  struct Case {
    const char* what;
    std::string link;
    std::string sent;  // the address aria2 is given
  };
  const std::vector<Case> cases = {
      {"Thunder link", thunder_link_of("http://127.0.0.1:9/a/b.txt"), "http://127.0.0.1:9/a/b.txt"},
      {"scheme in capitals", "THUNDER://" + thunder_link_of("http://127.0.0.1:9/a").substr(10),
       "http://127.0.0.1:9/a"},
      // The bytes are the site's code page, not UTF-8: they go to the server as they are.
      {"GBK bytes in the address", thunder_link_of("http://127.0.0.1:9/\xCE\xC4 1.txt"),
       "http://127.0.0.1:9/%CE%C4%201.txt"},
      {"plain address", "https://127.0.0.1:9/c.zip", "https://127.0.0.1:9/c.zip"},
  };
  FakeRpcServer rpc{std::string(kGidReply)};
  for (const Case& c : cases) {
    const Aria2Result result = answer_of([&](auto done) {
      return aria2_hand_off({rpc.url(), "", "/tmp"}, c.link, "", done);
    });
    ASSERT_TRUE(result.ok) << c.what << ": " << aria2_result_text(result);
    const Json request = Json::parse(rpc.bodies().back());
    EXPECT_EQ(request["params"][0], Json::array({c.sent})) << c.what;
  }
}

TEST(Aria2AgentTest, UnsafeOrUndecodableLinksAreRefusedWithoutSendingAnything) {
  struct Case {
    const char* what;
    std::string link;
  };
  const std::vector<Case> cases = {
      {"CR LF in the address", "thunder://QUFodHRwOi8vMTI3LjAuMC4xOjkvYQ0KWC1JbmplY3RlZDogMVpa"},
      {"TAB in the address", "thunder://QUFodHRwOi8vMTI3LjAuMC4xOjkvYQliWlo="},
      {"zero byte in the address", "thunder://QUFodHRwOi8vMTI3LjAuMC4xOjkvYQBiWlo="},
      {"file address", "thunder://QUFmaWxlOi8vL2V0Yy9wYXNzd2RaWg=="},
      {"script address", "thunder://QUFqYXZhc2NyaXB0OmFsZXJ0KDEpWlo="},
      {"empty address inside", "thunder://QUFaWg=="},
      {"no AA ZZ wrapping", "thunder://aHR0cDovL2V4YW1wbGUuY29tL2EvYi50eHQ="},
      {"not Base64", "thunder://%%%"},
      {"plain address with LF", "ftp://127.0.0.1/a\nb"},
      {"user name in a plain address", "http://u@h/x"},
      {"user name inside a Thunder link", thunder_link_of("http://u@127.0.0.1:9/x")},
      // The real host is 127.0.0.2: 127.0.0.1's cookies must not go with it.
      {"user information before the host", "http://127.0.0.1:18974@127.0.0.2:9/steal"},
      {"empty link", ""},
  };
  FakeRpcServer rpc{std::string(kGidReply)};
  for (const Case& c : cases) {
    std::optional<Aria2Result> result;
    aria2_hand_off({rpc.url(), "secret", "/tmp"}, c.link, "",
                   [&result](Aria2Result answer) { result = std::move(answer); });
    // A refusal answers before the call returns, on the calling thread.
    ASSERT_TRUE(result) << c.what;
    EXPECT_EQ(result->outcome, Aria2Outcome::kUnsafe) << c.what;
    EXPECT_NE(result->problem, Aria2Problem::kNone) << c.what;
    EXPECT_FALSE(aria2_result_text(*result).empty()) << c.what;
  }
  EXPECT_TRUE(rpc.bodies().empty());
}

TEST(Aria2AgentTest, AddUriCarriesTokenCookieRefererAgentAndFolder) {
  standin::StandinSite site;
  set_site_base(site.base());
  clear_cookie_store();
  web_access(site.file_link(standin::kSmallFileId));  // the site opens a session
  const std::string address = site.download_link(standin::kSmallFileId);
  FakeRpcServer rpc(R"({"jsonrpc":"2.0","id":"quelmarv","result":"2089b05ecca3d829"})");

  for (const std::string secret : {"abc", ""}) {
    const Aria2Result result = answer_of([&](auto done) {
      return aria2_add_uri({rpc.url(), secret, "/srv/downloads"}, address, "", done);
    });
    ASSERT_TRUE(result.ok) << aria2_result_text(result);
    EXPECT_EQ(result.gid, "2089b05ecca3d829");

    const Json request = Json::parse(rpc.bodies().back());
    EXPECT_EQ(request["method"], "aria2.addUri");
    Json params = request["params"];
    if (!secret.empty()) {
      EXPECT_EQ(params[0], "token:abc");
      params.erase(0);
    }
    ASSERT_EQ(params.size(), 2u) << request.dump();
    EXPECT_EQ(params[0], Json::array({address}));
    const Json& options = params[1];
    const std::vector<std::string> headers = options["header"];
    ASSERT_EQ(headers.size(), 2u) << options.dump();
    EXPECT_TRUE(headers[0].starts_with(std::string("Cookie: ") +
                                       std::string(standin::kSessionCookie) + "="))
        << headers[0];
    // Without a file site, the configured one.
    EXPECT_EQ(headers[1], "Referer: " + site.base());
    EXPECT_EQ(options["user-agent"], kDefaultUserAgent);
    EXPECT_EQ(options["dir"], "/srv/downloads");
  }

  // A file listed on another site than the configured one is fetched with its own site as the
  // Referer.
  const std::string file_site = "http://files.example:8080";
  const Aria2Result result = answer_of([&](auto done) {
    return aria2_add_uri({rpc.url(), "", "/srv/downloads"}, address, file_site, done);
  });
  ASSERT_TRUE(result.ok) << aria2_result_text(result);
  const Json request = Json::parse(rpc.bodies().back());
  const std::vector<std::string> headers = request["params"][1]["header"];
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[1], "Referer: " + file_site);
  clear_cookie_store();
}

// The secret belongs to the configured address alone: a redirect is not followed.
TEST(Aria2AgentTest, ARedirectingRpcAddressDoesNotPassTheSecretOn) {
  FakeRpcServer elsewhere(R"({"result":"0000000000000002"})");
  FakeRpcServer rpc("", 307, elsewhere.url());

  const Aria2Result result = answer_of([&](auto done) {
    return aria2_add_uri({rpc.url(), "secret", "/tmp"}, "http://127.0.0.1:9/", "", done);
  });

  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.outcome, Aria2Outcome::kRefused);
  EXPECT_EQ(rpc.bodies().size(), 1u);
  EXPECT_TRUE(elsewhere.bodies().empty());
}

// Waits for one progress query's answer, as the window's timer would get it later.
Aria2StatusAnswer query_status(const Aria2Config& config, std::string_view gid) {
  std::promise<Aria2StatusAnswer> answer;
  aria2_tell_status(config, gid, [&answer](Aria2StatusAnswer a) { answer.set_value(a); });
  return answer.get_future().get();
}

// A file served in two halves: the second waits at `gate` until the test opens it, so that
// aria2 can be seen in the middle of the download.
class HalfHeldFileServer {
 public:
  static constexpr std::size_t kSize = 256 * 1024;

  HalfHeldFileServer() : content_(kSize, 'q') {
    for (std::size_t i = 0; i < kSize; ++i) content_[i] = static_cast<char>('a' + i % 26);
    server_.server.Get("/held.bin", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(
          kSize, "application/octet-stream",
          [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            if (offset >= kSize / 2) gate.wait();
            const std::size_t piece = offset < kSize / 2 ? kSize / 2 - offset : length;
            return sink.write(content_.data() + offset, std::min(piece, length));
          });
    });
    server_.start();
  }
  ~HalfHeldFileServer() { gate.open(); }

  std::string url(const std::string& path) const { return server_.url(path); }
  const std::string& content() const { return content_; }

  testing::Gate gate;

 private:
  std::string content_;
  testing::LocalHttpServer server_;
};

// aria2c is another process: polls it, bounded, until the first half of the held file has
// arrived (or a query fails); the last answer.
Aria2StatusAnswer status_in_the_middle(const Aria2Config& config, const std::string& gid) {
  Aria2StatusAnswer middle;
  for (int attempt = 0; attempt < 500; ++attempt) {
    middle = query_status(config, gid);
    if (!middle.ok || middle.progress.completed_bytes >= HalfHeldFileServer::kSize / 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return middle;
}

TEST(Aria2ProgressTest, FollowsARealDownloadFromItsMiddleToItsEnd) {
  Aria2Daemon aria2;
  const Aria2Config config{aria2.rpc_url(), aria2.secret(), aria2.download_dir().string()};
  HalfHeldFileServer files;
  const std::string gid =
      aria2.call("aria2.addUri", Json::array({Json::array({files.url("/held.bin")})}));

  const Aria2StatusAnswer middle = status_in_the_middle(config, gid);
  ASSERT_TRUE(middle.ok) << aria2_progress_text(middle);
  EXPECT_EQ(middle.progress.state, Aria2TaskState::kActive);
  EXPECT_EQ(middle.progress.completed_bytes, HalfHeldFileServer::kSize / 2);
  EXPECT_EQ(middle.progress.total_bytes, HalfHeldFileServer::kSize);
  EXPECT_EQ(middle.progress.connections, 1);  // the list shows it beside the speed
  EXPECT_EQ(aria2_progress_text(middle).rfind("下载中：50.0%，", 0), 0u)
      << aria2_progress_text(middle);
  EXPECT_FALSE(aria2_task_has_ended(middle));

  files.gate.open();
  ASSERT_EQ(aria2.wait_until_finished(gid).value("status", ""), "complete");
  const Aria2StatusAnswer end = query_status(config, gid);
  ASSERT_TRUE(end.ok) << aria2_progress_text(end);
  EXPECT_EQ(end.progress.state, Aria2TaskState::kComplete);
  EXPECT_EQ(end.progress.completed_bytes, HalfHeldFileServer::kSize);
  EXPECT_EQ(end.progress.path, (aria2.download_dir() / "held.bin").string());
  EXPECT_EQ(aria2_progress_text(end), "下载完成：" + end.progress.path);
  EXPECT_TRUE(aria2_task_has_ended(end));
  EXPECT_EQ(read_file(end.progress.path), files.content());
}

TEST(Aria2ProgressTest, AFailedDownloadShowsAria2sError) {
  testing::LocalHttpServer server;
  server.start();  // no handlers: every address answers 404
  Aria2Daemon aria2;
  const Aria2Config config{aria2.rpc_url(), aria2.secret(), aria2.download_dir().string()};
  const std::string gid =
      aria2.call("aria2.addUri", Json::array({Json::array({server.url("/gone.bin")})}));
  ASSERT_EQ(aria2.wait_until_finished(gid).value("status", ""), "error");

  const Aria2StatusAnswer answer = query_status(config, gid);

  ASSERT_TRUE(answer.ok) << aria2_progress_text(answer);
  EXPECT_EQ(answer.progress.state, Aria2TaskState::kError);
  EXPECT_EQ(answer.progress.error_code, "3");  // aria2's "resource not found"
  EXPECT_FALSE(answer.progress.error_message.empty());
  EXPECT_EQ(aria2_progress_text(answer),
            "下载失败：" + answer.progress.error_message + "（错误 3）");
}

// A task removed in the middle of its download ends as removed; aria2 refuses to remove it again,
// and the reason is shown.
TEST(Aria2ProgressTest, RemovingATaskInTheMiddleEndsItAsRemoved) {
  Aria2Daemon aria2;
  const Aria2Config config{aria2.rpc_url(), aria2.secret(), aria2.download_dir().string()};
  HalfHeldFileServer files;
  const std::string gid =
      aria2.call("aria2.addUri", Json::array({Json::array({files.url("/held.bin")})}));
  ASSERT_EQ(status_in_the_middle(config, gid).progress.state, Aria2TaskState::kActive);

  const Aria2Result removed = answer_of([&](auto done) { return aria2_remove(config, gid, done); });

  ASSERT_TRUE(removed.ok) << aria2_result_text(removed);
  EXPECT_EQ(removed.gid, gid);
  EXPECT_EQ(aria2_result_text(removed), "正在取消 aria2 任务 " + gid);
  EXPECT_EQ(aria2.wait_until_finished(gid).value("status", ""), "removed");
  const Aria2StatusAnswer end = query_status(config, gid);
  EXPECT_EQ(end.progress.state, Aria2TaskState::kRemoved);
  EXPECT_TRUE(aria2_task_has_ended(end));
  EXPECT_EQ(aria2_progress_text(end), "下载已取消");

  const Aria2Result again = answer_of([&](auto done) { return aria2_remove(config, gid, done); });
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.outcome, Aria2Outcome::kRefused);
  EXPECT_EQ(aria2_result_text(again).rfind("aria2 拒绝：", 0), 0u) << aria2_result_text(again);
  // A gid that is not aria2's is refused here, with nothing sent.
  const Aria2Result bad = answer_of([&](auto done) { return aria2_remove(config, "../x", done); });
  EXPECT_EQ(bad.outcome, Aria2Outcome::kUnsafe);
  EXPECT_EQ(aria2.task_count(), 1u);
}

TEST(Aria2ProgressTest, AQueryThatGetsNoProgressSaysWhy) {
  Aria2Daemon aria2;
  const std::string unreachable =
      "http://127.0.0.1:" + std::to_string(test_support::free_loopback_port()) + "/jsonrpc";
  FakeRpcServer rpc(R"({"jsonrpc":"2.0","id":"quelmarv","result":"0000000000000001"})");
  struct Case {
    const char* what;
    Aria2Config config;
    std::string gid;
    Aria2Outcome outcome;
    std::string text;
    bool ended;  // asking again cannot help
  };
  const std::vector<Case> cases = {
      {"unknown task",
       {aria2.rpc_url(), aria2.secret(), ""},
       "00000000000000ab",
       Aria2Outcome::kRefused,
       "aria2 拒绝：GID 00000000000000ab is not found",
       true},
      {"nothing listening",
       {unreachable, "", ""},
       "00000000000000ab",
       Aria2Outcome::kUnreachable,
       "aria2 未运行：" + unreachable + "（connection refused）",
       false},
      {"not aria2's status",
       {rpc.url(), "", ""},
       "00000000000000ab",
       Aria2Outcome::kRefused,
       "aria2 的答复无法识别（HTTP 200）",
       true},
      {"not a gid",
       {rpc.url(), "", ""},
       "12\r\nX-Injected: 1",
       Aria2Outcome::kUnsafe,
       "aria2 任务号无效",
       true},
      {"no RPC address",
       {"file:///etc/passwd", "", ""},
       "00000000000000ab",
       Aria2Outcome::kUnreachable,
       "aria2 的 RPC 地址无效：file:///etc/passwd",
       false},
  };
  for (const Case& c : cases) {
    const Aria2StatusAnswer answer = query_status(c.config, c.gid);
    EXPECT_FALSE(answer.ok) << c.what;
    EXPECT_EQ(answer.outcome, c.outcome) << c.what;
    EXPECT_EQ(aria2_progress_text(answer), c.text) << c.what;
    EXPECT_EQ(aria2_task_has_ended(answer), c.ended) << c.what;
  }
  EXPECT_EQ(rpc.bodies().size(), 1u);  // the invalid gid and address sent nothing
}

TEST(Aria2ProgressTest, StatusTextForEachStateOfATask) {
  struct Case {
    std::string reply;
    std::string text;
  };
  const auto status = [](std::string fields) {
    return R"({"jsonrpc":"2.0","id":"quelmarv","result":{)" + fields + "}}";
  };
  const std::vector<Case> cases = {
      {status(R"("status":"active","completedLength":"1536","totalLength":"3072",)"
              R"("downloadSpeed":"1572864")"),
       "下载中：50.0%，1.5 MB/s"},
      // Rounded down: a task not yet complete never shows 100%.
      {status(R"("status":"active","completedLength":"9999999","totalLength":"10000000",)"
              R"("downloadSpeed":"512")"),
       "下载中：99.9%，512 B/s"},
      // Size not known yet: the bytes so far.
      {status(R"("status":"active","completedLength":"2048","totalLength":"0",)"
              R"("downloadSpeed":"0")"),
       "下载中：2.0 KB，0 B/s"},
      {status(R"("status":"waiting","completedLength":"0","totalLength":"0")"), "等待下载"},
      {status(R"("status":"paused","completedLength":"1","totalLength":"3")"), "已暂停：33.3%"},
      {status(R"("status":"complete","completedLength":"5","totalLength":"5",)"
              R"("files":[{"path":"/srv/下载/文件.zip"}])"),
       "下载完成：/srv/下载/文件.zip"},
      {status(R"("status":"error","errorCode":"1","errorMessage":"Connection refused")"),
       "下载失败：Connection refused（错误 1）"},
      {status(R"("status":"removed")"), "下载已取消"},
      // What is not aria2's answer: a refusal, never a made-up progress.
      {status(R"("status":"running")"), "aria2 的答复无法识别（HTTP 200）"},
      {status(R"("status":"active","completedLength":12)"), "aria2 的答复无法识别（HTTP 200）"},
      {status(R"("status":"active","totalLength":"-1")"), "aria2 的答复无法识别（HTTP 200）"},
      {R"({"result":"complete"})", "aria2 的答复无法识别（HTTP 200）"},
      {"<html>", "aria2 的答复无法识别（HTTP 200）"},
      {R"({"error":{"code":1,"message":"busy"}})", "aria2 拒绝：busy"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(aria2_progress_text(read_tell_status_answer(c.reply, 200)), c.text) << c.reply;
  }
}

TEST(Aria2AgentTest, DecodesThunderLinks) {
  struct Case {
    std::string link;
    std::optional<Bytes> address;
  };
  const std::vector<Case> cases = {
      {"thunder://QUFodHRwOi8vZXhhbXBsZS5jb20vYS9iLnR4dFpa", "http://example.com/a/b.txt"},
      {"THUNDER://QUFodHRwOi8vZXhhbXBsZS5jb20vYS9iLnR4dFpa", "http://example.com/a/b.txt"},
      {"thunder://QUFaWg==", ""},
      {"thunder://aHR0cDovL2V4YW1wbGUuY29tL2EvYi50eHQ=", std::nullopt},
      {"http://example.com/a/b.txt", std::nullopt},
      {"thunder://", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_thunder_link(c.link), c.address) << c.link;
}

// Only an aria2 on this machine gets this machine's download folder.
TEST(Aria2AgentTest, TellsAnRpcAddressOnThisMachine) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://127.0.0.1:6800/jsonrpc", true},         {"http://127.8.9.10:6800/jsonrpc", true},
      {"https://localhost:6800/jsonrpc", true},        {"http://[::1]:6800/jsonrpc", true},
      {"http://192.168.1.5:6800/jsonrpc", false},      {"https://nas.example:6800/jsonrpc", false},
      {"http://127.0.0.1.nas.example/jsonrpc", false}, {"not an address", false},
  };
  for (const auto& [rpc, loopback] : cases) EXPECT_EQ(is_loopback_rpc(rpc), loopback) << rpc;
}

// The secret crosses the network in clear only over plain http, whatever its letter case, to
// another machine.
TEST(Aria2AgentTest, TellsAnRpcAddressThatSendsTheSecretInClear) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://192.168.1.5:6800/jsonrpc", true},
      {"HTTP://nas.example:6800/jsonrpc", true},
      {"https://192.168.1.5:6800/jsonrpc", false},
      {"HTTPS://nas.example/jsonrpc", false},
      {"http://127.0.0.1:6800/jsonrpc", false},
      {"Http://localhost:6800/jsonrpc", false},
      {"not an address", false},
  };
  for (const auto& [rpc, in_clear] : cases) EXPECT_EQ(sends_secret_in_clear(rpc), in_clear) << rpc;
}

// An aria2 elsewhere is sent no folder of this machine's, only one the settings give.
TEST(Aria2AgentTest, SendsThisMachinesFolderOnlyToAnAria2OnIt) {
  struct Case {
    std::string rpc;
    std::string configured;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:6800/jsonrpc", "", download_folder()},
      {"http://[::1]:6800/jsonrpc", "", download_folder()},
      {"http://192.168.1.5:6800/jsonrpc", "", ""},
      {"https://nas.example:6800/jsonrpc", "", ""},
      {"https://nas.example:6800/jsonrpc", "/volume1/downloads", "/volume1/downloads"},
      {"http://127.0.0.1:6800/jsonrpc", "/srv/in", "/srv/in"},
  };
  for (const Case& c : cases) {
    const Aria2Config config{.rpc_url = c.rpc, .secret = {}, .download_dir = c.configured};
    EXPECT_EQ(aria2_download_dir(config), c.expected) << c.rpc << " " << c.configured;
  }
}

TEST(Aria2ConfigTest, ReadsTheAria2SectionOfTheSettingsFile) {
  TempDir dir;
  const std::string path = (dir.path() / "quelmarv.ini").string();
  std::ofstream(path) << "[General]\nrpc=http://wrong/\n"
                         "[aria2]\n; where aria2 listens\nrpc = http://127.0.0.1:6900/jsonrpc\r\n"
                         "secret=\"a;b=c \\\"d\\\"\"\ndir=/data/in\n"
                         "[other]\nsecret=nope\n";

  const Aria2Config config = load_aria2_config(path);
  EXPECT_EQ(config.rpc_url, "http://127.0.0.1:6900/jsonrpc");
  EXPECT_EQ(config.secret, "a;b=c \"d\"");
  EXPECT_EQ(config.download_dir, "/data/in");

  const Aria2Config defaults = load_aria2_config((dir.path() / "missing.ini").string());
  EXPECT_EQ(defaults.rpc_url, "http://127.0.0.1:6800/jsonrpc");
  EXPECT_TRUE(defaults.secret.empty());
  EXPECT_TRUE(defaults.download_dir.empty());
}

}  // namespace
}  // namespace quelmarv
