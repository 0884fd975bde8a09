// quelmarv-cli driven as a process against the stand-in site (and a real aria2c).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "site/aria2_agent.h"
#include "tests/aria2/aria2_daemon.h"
#include "tests/built_program.h"
#include "tests/net/local_servers.h"
#include "tests/net/test_certificates.h"
#include "text/html_text.h"
#include "tools/standin-site/standin_site.h"

extern char** environ;

namespace quelmarv {
namespace {

using Json = nlohmann::json;
using test_support::Aria2Daemon;
using test_support::TempDir;
namespace servers = quelmarv::testing;

constexpr std::string_view kCode = "Q4ZT";
constexpr std::string_view kWrongCodeText = "验证码输入错误或该ID有误";

struct CliRun {
  int exit_code = -1;
  std::string out;
  std::string err;
  long peak_rss_kib = 0;  // the program's peak resident memory, when measured
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// quelmarv-cli started with `args`, `input` as its standard input and a private configuration
// and temporary folder; `env` adds variables. `measured`: its peak memory is measured by GNU
// time, which starts it from a process of its own (one started from this test would count this
// test's memory as well: the two share it until the program starts). `terminal`: the path of a
// terminal for its standard error, else a file that wait() reads.
class CliProcess {
 public:
  explicit CliProcess(const std::vector<std::string>& args, const std::string& input = {},
                      const std::vector<std::string>& env = {}, bool measured = false,
                      const std::string& terminal = {})
      : measured_(measured) {
    std::ofstream(in_path(), std::ios::binary) << input;

    std::vector<std::string> argv_text;
    if (measured) argv_text = {"/usr/bin/time", "-q", "-f", "%M", "-o", rss_path().string()};
    argv_text.push_back(servers::built_program(QUELMARV_CLI_PATH));
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // No proxy and no settings of the user's: only what the test gives.
    // getenv takes the first of two equal names: the test's own come first.
    std::vector<std::string> env_text = env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view variable(*entry);
      if (variable.find("proxy=") != std::string_view::npos ||
          variable.find("PROXY=") != std::string_view::npos || variable.rfind("XDG_", 0) == 0 ||
          variable.rfind("TMPDIR=", 0) == 0) {
        continue;
      }
      env_text.emplace_back(variable);
    }
    env_text.push_back("XDG_CONFIG_HOME=" + (scratch_.path() / "config").string());
    env_text.push_back("TMPDIR=" + scratch_.path().string());
    std::vector<char*> envp;
    for (auto& variable : env_text) envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in_path().c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path().c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (terminal.empty()) {
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path().c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, terminal.c_str(), O_RDWR | O_NOCTTY,
                                       0);
    }
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~CliProcess() { wait(); }
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The program's TMPDIR (and the folder of its standard streams).
  const std::filesystem::path& scratch() const { return scratch_.path(); }

  // Waits for the program to end; its exit status is 128 + the signal's number when a signal
  // ended it, as a shell shows it.
  CliRun wait() {
    CliRun run;
    if (pid_ < 0) return run;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (measured_) run.peak_rss_kib = std::atol(read_file(rss_path()).c_str());
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = read_file(out_path());
    run.err = read_file(err_path());
    return run;
  }

 private:
  std::filesystem::path in_path() const { return scratch_.path() / "stdin"; }
  std::filesystem::path out_path() const { return scratch_.path() / "stdout"; }
  std::filesystem::path err_path() const { return scratch_.path() / "stderr"; }
  std::filesystem::path rss_path() const { return scratch_.path() / "rss"; }

  TempDir scratch_;
  bool measured_ = false;
  pid_t pid_ = -1;
};

CliRun run_cli(const std::vector<std::string>& args, const std::string& input = {},
               const std::vector<std::string>& env = {}, bool measured = false) {
  return CliProcess(args, input, env, measured).wait();
}

// A listing row as the CLI prints it, from the site's own account of the folder.
std::vector<std::string> expected_rows(const standin::StandinSite& site, std::string_view path) {
  const auto entries = standin::listed_entries(site.base(), path);
  std::vector<std::string> rows;
  for (const auto& entry : *entries) {
    const std::string link = entry.is_folder ? site.base() + entry.address : entry.address;
    rows.push_back(html_text(entry.label) + "\t" + link + "\t" + entry.size + "\t" +
                   (entry.is_folder ? "1" : "0"));
  }
  return rows;
}

// Drops the id column, which the site numbers per anchor shape.
std::vector<std::string> rows_without_ids(const std::string& out) {
  std::vector<std::string> rows;
  for (const auto& line : lines_of(out)) rows.push_back(line.substr(line.find('\t') + 1));
  return rows;
}

// LocalHttpServer's counterpart over TLS, with a self-signed certificate that no client trusts.
class LocalTlsServer {
 public:
  explicit LocalTlsServer(const servers::TestCertificate& certificate)
      : server_(certificate.cert.c_str(), certificate.key.c_str()) {
    servers::prepare(server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::jthread([this] { server_.listen_after_bind(); });
  }
  ~LocalTlsServer() {
    while (!server_.is_running()) std::this_thread::yield();  // stop() needs a running loop
    server_.stop();
  }
  LocalTlsServer(const LocalTlsServer&) = delete;
  LocalTlsServer& operator=(const LocalTlsServer&) = delete;

  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::jthread thread_;
};

class CliTest : public ::testing::Test {
 protected:
  std::vector<std::string> with_site(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--site", site_.base()});
    return args;
  }

  standin::StandinSite site_{
      standin::StandinOptions{.fixed_code = std::string(kCode), .test_trees = true}};
};

// What a terminal would obey: a control byte other than the line's TAB separators and its end,
// DEL, or a C1 control.
bool holds_raw_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      return true;
    }
  }
  return false;
}

std::size_t fields_of(const std::string& line) {
  return static_cast<std::size_t>(std::count(line.begin(), line.end(), '\t')) + 1;
}

std::string codes(int count) {
  std::string input;
  for (int i = 0; i < count; ++i) input += std::string(kCode) + "\n";
  return input;
}

TEST_F(CliTest, ListsAFolderOneRowALine) {
  const CliRun run = run_cli(with_site({"ls", site_.share_link(standin::kDemoUser)}));

  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(rows_without_ids(run.out), expected_rows(site_, "/u/demo"));
  EXPECT_EQ(lines_of(run.out).front(), "1\t文档\t" + site_.base() + "/u/demo/d/1\t-\t1");
  EXPECT_NE(run.err.find("地址解析完毕"), std::string::npos) << run.err;
}

// The terminal gets every character as the site sent it, Korean, emoji and accented Latin
// included; a folder address works percent-encoded (as pages write it) or as plain characters.
TEST_F(CliTest, ListsASubFolderFromAFolderRowsLink) {
  const struct {
    std::string address;
    std::string path;
    std::string name;
  } cases[] = {
      {"/u/demo/d/1", "/u/demo/d/1", "100% 完成.txt"},
      {"/u/demo/d/%ED%8F%B4%EB%8D%94%20%E2%9C%93", "/u/demo/d/폴더 ✓", "Ünïcödé.pdf"},
      {"/u/demo/d/폴더 ✓", "/u/demo/d/폴더 ✓", "🎬 clip.mp4"},
  };
  for (const auto& c : cases) {
    const CliRun run = run_cli(with_site({"ls", "--folder", site_.base() + c.address}));

    ASSERT_EQ(run.exit_code, 0) << c.address << "\n" << run.err;
    EXPECT_EQ(rows_without_ids(run.out), expected_rows(site_, c.path)) << c.address;
    EXPECT_NE(run.out.find("\t" + c.name + "\t"), std::string::npos) << run.out;
  }
}

TEST_F(CliTest, EmptyFolderListsNothingAndSucceeds) {
  const CliRun run = run_cli(with_site({"ls", site_.share_link(standin::kEmptyUser)}));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "");
}

// The site's 404 for a folder it does not have is a failed fetch, not an empty folder.
TEST_F(CliTest, MissingFolderExitsWith2) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"ls", site_.base() + "/u/nobody-here"},
           {"ls", "--folder", site_.base() + "/u/demo/d/no-such-folder"}}) {
    const CliRun run = run_cli(with_site(args));
    EXPECT_EQ(run.exit_code, 2) << args.back() << "\n" << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(CliTest, NotSharedFolderExitsWith3) {
  for (const std::string command : {"ls", "tree"}) {
    const CliRun run = run_cli(with_site({command, site_.share_link(standin::kPrivateUser)}));

    EXPECT_EQ(run.exit_code, 3) << command << "\n" << run.err;
    EXPECT_EQ(run.out, "") << command;
    EXPECT_NE(run.err.find(standin::kNotSharedNotice), std::string::npos) << run.err;
  }
}

TEST(CliFailureTest, SiteNotAnsweringExitsWith2) {
  const std::string base = "http://127.0.0.1:" + std::to_string(test_support::free_loopback_port());
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"ls", base + "/u/demo"}, {"ls", "--folder", base + "/u/demo/d/1"}, {"get", "10001"}}) {
    const CliRun run = run_cli(
        [&] {
          std::vector<std::string> all = {"--site", base};
          all.insert(all.end(), args.begin(), args.end());
          return all;
        }(),
        std::string(kCode) + "\n");
    EXPECT_EQ(run.exit_code, 2) << args[0] << " " << args[1] << "\n" << run.err;
    EXPECT_EQ(run.out, "");
    // The cause line ends with the address that failed.
    EXPECT_NE(run.err.find(" (" + base + "/"), std::string::npos) << run.err;
  }
}

// The captcha goes to the name the user typed, in UTF-8 as typed, and stderr names that file; a
// captcha that cannot be written fails the get before any code is asked for.
TEST_F(CliTest, GetWritesTheCaptchaToTheNameGiven) {
  TempDir dir;
  const std::string name = "验证码.jpg";
  const std::string captcha = (dir.path() / name).string();
  const CliRun run = run_cli(with_site({"get", "--captcha", captcha, "10001"}), codes(1));

  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{name});
  EXPECT_EQ(read_file(captcha).substr(0, 3), "\xFF\xD8\xFF");  // a JPEG
  const auto err_lines = lines_of(run.err);
  EXPECT_NE(std::find(err_lines.begin(), err_lines.end(), "captcha: " + captcha), err_lines.end())
      << run.err;

  const std::string nowhere = (dir.path() / "没有的文件夹" / name).string();
  const CliRun failed = run_cli(with_site({"get", "--captcha", nowhere, "10001"}), codes(1));
  EXPECT_EQ(failed.exit_code, 2) << failed.err;
  EXPECT_EQ(failed.out, "");
  EXPECT_NE(failed.err.find(nowhere), std::string::npos) << failed.err;
}

TEST_F(CliTest, GetPrintsBothLinksForTheRightCode) {
  TempDir dir;
  const auto captcha = (dir.path() / "code.jpg").string();
  // The ID ends where a query begins: the site knows no file "10001?from=share".
  for (const std::string& target :
       {site_.file_link(standin::kSmallFileId), std::string(standin::kSmallFileId),
        site_.file_link(standin::kSmallFileId) + "?from=share"}) {
    const CliRun run =
        run_cli(with_site({"get", "--captcha", captcha, target}), std::string(kCode) + "\n");

    ASSERT_EQ(run.exit_code, 0) << target << "\n" << run.err;
    const auto lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    const std::string local = site_.download_link(standin::kSmallFileId);
    EXPECT_EQ(decode_thunder_link(lines[0]), local) << lines[0];
    EXPECT_EQ(lines[1], local);
    EXPECT_NE(run.err.find(captcha), std::string::npos) << run.err;
    EXPECT_EQ(read_file(captcha).substr(0, 3), "\xFF\xD8\xFF");  // a JPEG
    std::filesystem::remove(captcha);
  }
}

// A pasted link carries its own site: with the configured site elsewhere, the rows, the
// sub-folder, the captcha, the login and the links all come from the link's site.
TEST_F(CliTest, PastedLinkOnAnotherSiteIsFollowedThere) {
  standin::StandinSite other{standin::StandinOptions{.fixed_code = std::string(kCode)}};
  ASSERT_NE(other.base(), site_.base());

  const CliRun listed = run_cli(with_site({"ls", other.share_link(standin::kDemoUser)}));
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(rows_without_ids(listed.out), expected_rows(other, "/u/demo"));

  const CliRun sub = run_cli(with_site({"ls", "--folder", other.base() + "/u/demo/d/1"}));
  ASSERT_EQ(sub.exit_code, 0) << sub.err;
  EXPECT_EQ(rows_without_ids(sub.out), expected_rows(other, "/u/demo/d/1"));

  TempDir dir;
  const CliRun got = run_cli(with_site({"get", "--captcha", (dir.path() / "c.jpg").string(),
                                        other.file_link(standin::kSmallFileId)}),
                             std::string(kCode) + "\n");
  ASSERT_EQ(got.exit_code, 0) << got.err;
  const auto lines = lines_of(got.out);
  ASSERT_EQ(lines.size(), 2u) << got.out;
  EXPECT_EQ(lines[1], other.download_link(standin::kSmallFileId));
}

TEST_F(CliTest, WrongCodeExitsWith4UnlessARetryGetsItRight) {
  struct Case {
    std::vector<std::string> options;
    std::string input;
    int exit_code;
    std::size_t wrong_code_texts;
  };
  const std::vector<Case> cases = {
      {{}, "WRONG\n", 4, 1},
      {{"--retries", "2"}, "WRONG\nWRONG\nWRONG\n", 4, 3},
      {{"--retries=1"}, "WRONG\n" + std::string(kCode) + "\n", 0, 1},
      {{"--retries", "1"}, "WRONG\n", 64, 1},  // the input ends before the retry's code
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"get"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(std::string(standin::kSmallFileId));
    const CliRun run = run_cli(with_site(args), c.input);

    EXPECT_EQ(run.exit_code, c.exit_code) << c.input << run.err;
    std::size_t count = 0;
    for (auto at = run.err.find(kWrongCodeText); at != std::string::npos;
         at = run.err.find(kWrongCodeText, at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, c.wrong_code_texts) << run.err;
    EXPECT_EQ(lines_of(run.out).size(), c.exit_code == 0 ? 2u : 0u) << run.out;
  }
}

TEST_F(CliTest, JsonFormsAreOneDocumentOnStandardOutput) {
  const CliRun listing = run_cli(with_site({"--json", "ls", site_.share_link(standin::kDemoUser)}));
  ASSERT_EQ(listing.exit_code, 0) << listing.err;
  const Json rows = Json::parse(listing.out).at("rows");
  const auto entries = *standin::listed_entries(site_.base(), "/u/demo");
  ASSERT_EQ(rows.size(), entries.size());
  EXPECT_EQ(rows[0], (Json{{"id", "1"},
                           {"name", "文档"},
                           {"link", site_.base() + "/u/demo/d/1"},
                           {"size", "-"},
                           {"folder_flag", "1"}}));
  for (std::size_t i = 0; i < entries.size(); ++i)
    EXPECT_EQ(rows[i]["name"], html_text(entries[i].label));

  const CliRun links = run_cli(with_site({"get", std::string(standin::kSmallFileId), "--json"}),
                               std::string(kCode) + "\n");
  ASSERT_EQ(links.exit_code, 0) << links.err;
  const Json document = Json::parse(links.out);
  EXPECT_EQ(document["file_id"], standin::kSmallFileId);
  EXPECT_EQ(document["links"]["local"], site_.download_link(standin::kSmallFileId));
  EXPECT_EQ(decode_thunder_link(document["links"]["thunder"].get<std::string>()),
            site_.download_link(standin::kSmallFileId));

  const CliRun not_shared =
      run_cli(with_site({"ls", "--json", site_.share_link(standin::kPrivateUser)}));
  EXPECT_EQ(not_shared.exit_code, 3);
  EXPECT_EQ(Json::parse(not_shared.out)["error"], (Json{{"exit_code", 3},
                                                        {"kind", "not-shared"},
                                                        {"http_status", 0},
                                                        {"url", ""},
                                                        {"message", standin::kNotSharedNotice}}));
}

TEST(CliArgumentsTest, BadArgumentsExitWith64AndOneLine) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"list", "x"},
      {"ls"},
      {"ls", "a", "b"},
      {"ls", "--bogus", "x"},
      {"ls", "--retries", "1", "x"},
      {"get", "--folder", "1"},
      {"get", "--retries", "many", "1"},
      {"get", "--retries", "-1", "1"},
      {"get", "--captcha"},
      {"--site", "ftp://example", "ls", "x"},
      {"--aria2-rpc", "127.0.0.1:6800", "get", "1"},
      {"--json=yes", "ls", "x"},
      {"get", "http://127.0.0.1:9/u/demo"},  // a folder link, not a file
      {"help", "rm"},
      {"get"},
      {"tree"},
      {"tree", "--jobs", "0", "x"},
      {"tree", "--depth", "33", "x"},
      {"--timeout", "0", "ls", "x"},
      {"--timeout", "soon", "ls", "x"},
      {"get", "--from", "/nonexistent/list", "1"},
      {"get", "--save", "--aria2", "1"},
  };
  for (const auto& args : cases) {
    const CliRun run = run_cli(args);
    std::string shown;
    for (const auto& arg : args) shown += arg + " ";
    EXPECT_EQ(run.exit_code, 64) << shown;
    EXPECT_EQ(run.out, "") << shown;
    EXPECT_EQ(lines_of(run.err).size(), 1u) << shown << "\n" << run.err;
    EXPECT_EQ(run.err.rfind("quelmarv-cli: ", 0), 0u) << shown << "\n" << run.err;
  }
}

// A file link that names no file is the user's mistake: nothing goes to its site.
TEST(CliArgumentsTest, FileLinkWithoutAnIdExitsWith64AndSendsNothing) {
  const servers::RawRecordingServer site;
  for (const std::string command : {"get", "ls", "tree"}) {
    const CliRun run = run_cli({command, site.url("/file/")}, codes(1));
    EXPECT_EQ(run.exit_code, 64) << command << "\n" << run.err;
    EXPECT_EQ(run.out, "") << command;
    EXPECT_EQ(lines_of(run.err).size(), 1u) << command << "\n" << run.err;
  }
  EXPECT_TRUE(site.requests().empty());
}

TEST(CliArgumentsTest, EachCommandHasHelpWithExamples) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"ls", "--help"}, {"get", "-h"}, {"help", "get"}, {"--json", "help"}}) {
    const CliRun run = run_cli(args);
    EXPECT_EQ(run.exit_code, 0) << args[0];
    EXPECT_NE(run.out.find("Examples:"), std::string::npos) << run.out;
  }
  EXPECT_NE(run_cli({"ls", "--help"}).out.find("--folder"), std::string::npos);
  EXPECT_NE(run_cli({"help", "get"}).out.find("--retries"), std::string::npos);
  EXPECT_EQ(run_cli({"help", "tree"}).out.rfind("quelmarv-cli tree ", 0), 0u);
  EXPECT_EQ(run_cli({"help", "get"}).out.rfind("quelmarv-cli get ", 0), 0u);

  const CliRun version = run_cli({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out.rfind("quelmarv ", 0), 0u) << version.out;
  EXPECT_EQ(lines_of(version.out).size(), 1u);
}

// A bare file ID goes to --site, else to the settings file's [site] base=.
TEST_F(CliTest, BareFileIdUsesSiteOptionThenSettingsFile) {
  TempDir config;
  std::filesystem::create_directories(config.path() / "quelmarv");
  std::ofstream(config.path() / "quelmarv" / "quelmarv.ini")
      << "[site]\nbase=" << site_.base() << "/\n";
  const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + config.path().string()};
  const std::string id(standin::kSmallFileId);

  const CliRun from_file = run_cli({"get", "--json", id}, std::string(kCode) + "\n", env);
  ASSERT_EQ(from_file.exit_code, 0) << from_file.err;
  EXPECT_EQ(Json::parse(from_file.out)["links"]["local"], site_.download_link(id));

  const std::string nobody =
      "http://127.0.0.1:" + std::to_string(test_support::free_loopback_port());
  const CliRun from_option = run_cli({"--site", nobody, "get", id}, std::string(kCode) + "\n", env);
  EXPECT_EQ(from_option.exit_code, 2) << from_option.err;
}

TEST_F(CliTest, GetAria2HandsTheDownloadOverAndTheFileArrives) {
  Aria2Daemon aria2;
  // The download folder comes from the desktop's user-dirs.dirs, as for the program.
  TempDir config;
  std::ofstream(config.path() / "user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"" << aria2.download_dir().string() << "\"\n";
  const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + config.path().string()};
  // The aria2 options go before and after the command word alike.
  const CliRun run =
      run_cli(with_site({"--aria2-rpc", aria2.rpc_url(), "get", "--aria2", "--aria2-secret",
                         aria2.secret(), std::string(standin::kSmallFileId)}),
              std::string(kCode) + "\n", env);

  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  EXPECT_EQ(lines[1], site_.download_link(standin::kSmallFileId));
  EXPECT_NE(run.err.find("已添加到 aria2 " + lines[2]), std::string::npos) << run.err;
  const Json status = aria2.wait_until_finished(lines[2]);
  ASSERT_EQ(status.value("status", ""), "complete") << status.dump();
  EXPECT_EQ(read_file(status["files"][0]["path"].get<std::string>()),
            standin::file_content(standin::kSmallFileId));
  EXPECT_EQ(std::filesystem::path(status["files"][0]["path"].get<std::string>()).parent_path(),
            aria2.download_dir());

  // From the settings file, in JSON.
  std::filesystem::create_directories(config.path() / "quelmarv");
  std::ofstream(config.path() / "quelmarv" / "quelmarv.ini")
      << "[aria2]\nrpc=" << aria2.rpc_url() << "\nsecret=" << aria2.secret() << "\n";
  const CliRun json_run =
      run_cli(with_site({"get", "--json", "--aria2", "10002"}), std::string(kCode) + "\n", env);
  ASSERT_EQ(json_run.exit_code, 0) << json_run.err;
  const Json document = Json::parse(json_run.out);
  ASSERT_TRUE(document.contains("gid")) << json_run.out;
  EXPECT_EQ(aria2.wait_until_finished(document["gid"]).value("status", ""), "complete");
}

TEST_F(CliTest, GetAria2ReportsAria2NotAnsweringOrRefusing) {
  const std::string nobody =
      "http://127.0.0.1:" + std::to_string(test_support::free_loopback_port()) + "/jsonrpc";
  const CliRun unreachable = run_cli(with_site({"get", "--aria2", "--aria2-rpc", nobody, "10001"}),
                                     std::string(kCode) + "\n");
  EXPECT_EQ(unreachable.exit_code, 5) << unreachable.err;
  EXPECT_EQ(lines_of(unreachable.out).size(), 2u) << unreachable.out;
  // The usual shape: REASON: CAUSE (URL).
  EXPECT_NE(unreachable.err.find("quelmarv-cli: aria2 未运行: connection refused (" + nobody + ")"),
            std::string::npos)
      << unreachable.err;

  Aria2Daemon aria2;
  const CliRun refused = run_cli(with_site({"get", "--aria2", "--json", "--aria2-rpc",
                                            aria2.rpc_url(), "--aria2-secret", "wrong", "10001"}),
                                 std::string(kCode) + "\n");
  EXPECT_EQ(refused.exit_code, 6) << refused.err;
  const Json refusal = Json::parse(refused.out)["error"];
  EXPECT_EQ(refusal["kind"], "refused");
  EXPECT_EQ(refusal["message"], "aria2 拒绝: Unauthorized");
  EXPECT_EQ(refusal["url"], aria2.rpc_url());
  EXPECT_EQ(refusal["http_status"], 400);  // aria2 answers its errors so
  EXPECT_EQ(refusal["aria2_code"], 1);
  EXPECT_EQ(refusal["aria2_message"], "Unauthorized");
  EXPECT_NE(refused.err.find("quelmarv-cli: aria2 拒绝: Unauthorized (" + aria2.rpc_url() + ")"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.err.find("wrong"), std::string::npos);  // the secret is not shown
  EXPECT_EQ(aria2.task_count(), 0u);
}

// Names and a link holding escape sequences, TAB, CR, LF, DEL and C1 controls reach neither
// stream raw, and every row stays one line of its fields.
TEST_F(CliTest, HostileNamesAndLinksNeverReachTheTerminalRaw) {
  const std::string hostile = site_.share_link("hostile");
  const std::string evil_link = site_.base() + "/file/320006\x1b]0;x\x07";
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int exit_code;
    std::size_t lines;
    std::size_t fields;
  };
  const std::vector<Case> cases = {
      {{"ls", hostile}, "", 0, 6, 5},
      {{"tree", hostile}, "", 0, 7, 6},
      // Every file but the one whose link holds an escape sequence, which is refused (6).
      {{"get", "--tree", hostile}, codes(5), 6, 5, 4},
      {{"get", evil_link}, codes(1), 6, 0, 0},
  };
  for (const Case& c : cases) {
    const CliRun run = run_cli(with_site(c.args), c.input);
    const std::string shown = c.args[0] + " " + c.args[1];
    EXPECT_EQ(run.exit_code, c.exit_code) << shown << "\n" << run.err;
    EXPECT_FALSE(holds_raw_control(run.out)) << shown << "\n" << run.out;
    EXPECT_FALSE(holds_raw_control(run.err)) << shown << "\n" << run.err;
    const auto lines = lines_of(run.out);
    EXPECT_EQ(lines.size(), c.lines) << shown << "\n" << run.out;
    for (const auto& line : lines) EXPECT_EQ(fields_of(line), c.fields) << line;
  }
  const CliRun listed = run_cli(with_site({"ls", hostile}));
  EXPECT_NE(listed.out.find("\t\\x1b]0;pwned\\x07目录\t"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("\tcr\\rlf\\nname.txt\t"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("\tdel\\x7f c1\\u009b31m.txt\t"), std::string::npos) << listed.out;
  EXPECT_NE(run_cli(with_site({"get", evil_link}), codes(1)).err.find("unsafe link"),
            std::string::npos);
}

TEST_F(CliTest, TreeListsEveryFolderOnceAndReportsTheFailingOne) {
  const std::string link = site_.share_link("cycle");
  const CliRun run = run_cli(with_site({"tree", link}));

  EXPECT_EQ(run.exit_code, 2) << run.err;
  std::vector<std::string> paths;
  for (const auto& line : lines_of(run.out)) {
    const std::string path = line.substr(0, line.find('\t'));
    if (paths.empty() || paths.back() != path) paths.push_back(path);
    EXPECT_EQ(fields_of(line), 6u) << line;
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"/", "/甲 a", "/甲 a/乙 b", R"(/..\/逃逸)"}));
  EXPECT_NE(run.out.find("/甲 a/乙 b\t1\tb.txt\t" + site_.file_link("310003") + "\t128 B\t0\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.err.find("/坏 broken"), std::string::npos) << run.err;

  const CliRun shallow = run_cli(with_site({"--json", "tree", "--depth", "1", link}));
  EXPECT_EQ(shallow.exit_code, 2) << shallow.err;
  const Json document = Json::parse(shallow.out);
  EXPECT_EQ(document["path"], "/");
  ASSERT_EQ(document["folders"].size(), 2u);
  EXPECT_EQ(document["folders"][0]["path"], "/甲 a");
  EXPECT_EQ(document["folders"][0]["rows"][1]["name"], "a.txt");
  EXPECT_TRUE(document["folders"][0]["folders"].empty());  // below the depth limit
  EXPECT_EQ(document["failures"][0]["path"], "/坏 broken");

  const CliRun deep = run_cli(with_site({"--json", "tree", link}));
  const Json deep_document = Json::parse(deep.out);
  EXPECT_EQ(deep_document["folders"][0]["folders"][0]["path"], "/甲 a/乙 b");
  // A "/" in a name is escaped in the path, one level; the name itself stays as it is.
  EXPECT_EQ(deep_document["folders"][1]["path"], R"(/..\/逃逸)");
  EXPECT_EQ(deep_document["folders"][1]["name"], "../逃逸");
}

// Several files: one record a file, a wrong code skips its file, and the exit status is the
// worst of the files'.
TEST_F(CliTest, GetSeveralFilesFromArgumentsAndFromAList) {
  const CliRun run = run_cli(with_site({"get", "10001", site_.file_link("10002"), "10003"}),
                             std::string(kCode) + "\nWRONG\n" + std::string(kCode) + "\n");
  EXPECT_EQ(run.exit_code, 4) << run.err;
  const auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  for (const auto& [line, id] : {std::pair{lines[0], "10001"}, std::pair{lines[1], "10003"}}) {
    EXPECT_EQ(fields_of(line), 3u) << line;
    EXPECT_EQ(line.substr(0, line.find('\t')), id);
    EXPECT_EQ(line.substr(line.rfind('\t') + 1), site_.download_link(id));
  }

  // The temporary captcha files go when the command ends; with --captcha none is made.
  TempDir dir;
  const std::vector<std::string> env = {"TMPDIR=" + dir.path().string()};
  const auto list = dir.path() / "files.txt";
  const auto captcha = dir.path() / "code.jpg";
  std::ofstream(list) << "# to fetch\n10001\n\n  " << site_.file_link("10002") << "  # manual\n";
  const CliRun from = run_cli(with_site({"get", "--json", "--from", list.string()}), codes(2), env);
  ASSERT_EQ(from.exit_code, 0) << from.err;
  const Json documents = Json::parse(from.out);
  ASSERT_EQ(documents.size(), 2u);
  EXPECT_EQ(documents[0]["links"]["local"], site_.download_link("10001"));
  EXPECT_EQ(documents[1]["links"]["local"], site_.download_link("10002"));
  const CliRun given =
      run_cli(with_site({"get", "--captcha", captcha.string(), "10001"}), codes(1), env);
  ASSERT_EQ(given.exit_code, 0) << given.err;
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"code.jpg", "files.txt"}));
}

// With --tree each file goes into its folder's path below the download folder, every part made
// safe ("../逃逸" may not climb out).
TEST_F(CliTest, GetTreeWithAria2LandsFilesInTheirFolders) {
  Aria2Daemon aria2;
  const CliRun run =
      run_cli(with_site({"get", "--aria2", "--aria2-rpc", aria2.rpc_url(), "--aria2-secret",
                         aria2.secret(), "--aria2-dir", aria2.download_dir().string(), "--tree",
                         site_.share_link("cycle")}),
              codes(4));
  EXPECT_EQ(run.exit_code, 2) << run.err;  // the missing folder
  const auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 4u) << run.out << run.err;
  const std::vector<std::pair<std::string, std::filesystem::path>> expected = {
      {"310001", aria2.download_dir() / "top.txt"},
      {"310002", aria2.download_dir() / "甲 a" / "a.txt"},
      {"310003", aria2.download_dir() / "甲 a" / "乙 b" / "b.txt"},
      {"310004", aria2.download_dir() / "___逃逸 (fad5080f)" / "escaped.txt"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::string gid = lines[i].substr(lines[i].rfind('\t') + 1);
    EXPECT_EQ(lines[i].find("\t" + expected[i].first + "\t"), lines[i].find('\t')) << lines[i];
    const Json status = aria2.wait_until_finished(gid);
    ASSERT_EQ(status.value("status", ""), "complete") << status.dump();
    EXPECT_EQ(std::filesystem::path(status["files"][0]["path"].get<std::string>()),
              expected[i].second);
    EXPECT_EQ(read_file(expected[i].second), standin::file_content(expected[i].first));
  }
}

// A plain-http aria2 on another machine gets one warning a run, an https or local one none.
// (The site is not there, so nothing reaches the hand-off.)
TEST(CliFailureTest, PlainHttpAria2ElsewhereIsWarnedAboutOnce) {
  const std::string base = "http://127.0.0.1:" + std::to_string(test_support::free_loopback_port());
  const std::string warning = "the secret travels unencrypted";
  const struct {
    std::string rpc;
    std::size_t warnings;
  } cases[] = {{"http://192.0.2.7:6800/jsonrpc", 1},
               {"HTTP://192.0.2.7:6800/jsonrpc", 1},
               {"https://192.0.2.7:6800/jsonrpc", 0},
               {"http://127.0.0.1:6800/jsonrpc", 0}};
  for (const auto& c : cases) {
    const CliRun run = run_cli(
        {"--site", base, "get", "--aria2", "--aria2-rpc", c.rpc, "10001", "10002"}, codes(2));
    EXPECT_EQ(run.exit_code, 2) << run.err;
    std::size_t count = 0;
    for (auto at = run.err.find(warning); at != std::string::npos;
         at = run.err.find(warning, at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, c.warnings) << c.rpc << "\n" << run.err;
  }
}

// Each way a request can fail, as `ls` reports it: exit status 2, one line on stderr with the
// reason, the cause and the address, and the same in the --json error object.
// The kinds and causes are the engine's machine names ("connect", "timeout"...) and short causes
// ("connection refused", "HTTP 404 Not Found"...). Every row's kind and cause need the engine to
// name them so; until it does, only exit_code, http_status and url hold.
TEST(CliFailureTest, EachRequestFailureHasItsStatusCauseAndAddress) {
  const std::string_view reason = "地址解析失败，请重试";
  const servers::TestCertificate certificate;
  ASSERT_TRUE(certificate.made()) << "the openssl program is needed";
  const LocalTlsServer secure(certificate);

  const std::string nobody = servers::base_url(servers::unused_port()) + "/u/x";

  servers::LocalHttpServer erring;
  erring.server.Get("/u/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("<html>no such folder</html>", "text/html");
  });
  erring.server.Get("/u/broken", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("<html>broken</html>", "text/html");
  });
  erring.start();

  int silent_port = 0;
  const int silent = servers::listen_on_loopback(8, silent_port);  // never accepts

  // A page that never ends: the 16 MiB page limit stops it.
  const servers::ScriptedServer endless([](int connection, const std::atomic<bool>& stopping) {
    if (!servers::ScriptedServer::send_all(
            connection,
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n")) {
      return;
    }
    const std::string piece(64 * 1024, 'x');
    while (!stopping && servers::ScriptedServer::send_all(connection, piece)) {
    }
  });

  struct Case {
    std::string url;
    std::vector<std::string> options;
    std::string kind;
    long http_status;
    std::string cause;
    bool cause_in_full;  // false: libcurl's own words follow
  };
  const std::vector<Case> cases = {
      {nobody, {}, "connect", 0, "connection refused", true},
      {erring.url("/u/missing"), {}, "http", 404, "HTTP 404 Not Found", true},
      {erring.url("/u/broken"), {}, "http", 500, "HTTP 500 Internal Server Error", true},
      {servers::base_url(silent_port) + "/u/x",
       {"--timeout", "1"},
       "timeout",
       0,
       "timed out after 1 s",
       true},
      {endless.url("/u/x"), {}, "too-large", 200, "answer too large: over 16 MiB", true},
      {secure.url("/u/x"), {}, "tls", 0, "TLS failure: SSL certificate problem: ", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--json", "ls", c.url});
    const CliRun run = run_cli(args);

    EXPECT_EQ(run.exit_code, 2) << c.url << "\n" << run.err;
    const std::string message = std::string(reason) + ": " + c.cause;
    const auto err_lines = lines_of(run.err);
    EXPECT_EQ(err_lines.size(), 1u) << c.url << "\n" << run.err;
    const std::string line = err_lines.empty() ? std::string() : err_lines.front();
    const std::string address = " (" + c.url + ")";
    if (c.cause_in_full) {
      EXPECT_EQ(line, "quelmarv-cli: " + message + address);
    } else {
      EXPECT_TRUE(line.starts_with("quelmarv-cli: " + message)) << line;
      EXPECT_TRUE(line.ends_with(address)) << line;
    }

    Json document = Json::parse(run.out, nullptr, false);
    if (!document.is_object()) {
      ADD_FAILURE() << c.url << ": no JSON document on stdout\n" << run.out;
      continue;
    }
    Json error = document["error"];
    EXPECT_EQ(error["exit_code"], 2) << c.url;
    EXPECT_EQ(error["kind"], c.kind) << c.url;
    EXPECT_EQ(error["http_status"], c.http_status) << c.url;
    EXPECT_EQ(error["url"], c.url);
    const std::string json_message = error.value("message", std::string());
    if (c.cause_in_full) {
      EXPECT_EQ(json_message, message);
    } else {
      EXPECT_TRUE(json_message.starts_with(message)) << json_message;
    }
  }

  close(silent);
}

// A site that takes the connection and never answers: the run ends at its --timeout, and says
// it was a time-out, for a page and for a captcha alike.
TEST(CliFailureTest, TimeoutAgainstAStalledServer) {
  int port = 0;
  const int listener = quelmarv::testing::listen_on_loopback(8, port);  // never accepts
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"ls", base + "/u/demo"}, {"tree", base + "/u/demo"}, {"get", "10001"}}) {
    std::vector<std::string> all = {"--site", base, "--timeout", "0.5"};
    all.insert(all.end(), args.begin(), args.end());
    const CliRun run = run_cli(all, codes(1));
    EXPECT_EQ(run.exit_code, 2) << args[0] << "\n" << run.err;
    EXPECT_NE(run.err.find("timed out"), std::string::npos) << args[0] << "\n" << run.err;
    EXPECT_EQ(run.out, "");
  }
  close(listener);
}

// A folder row of a listing page, as short as the site's shape allows.
std::string folder_row_line(const std::string& link, const std::string& name) {
  return "<a href=\"" + link + "\">" + name + "</a> &nbsp;\n";
}

// Hostile sites for a tree walk: whatever they send, the walk ends and its peak memory stays
// within 64 MiB of what the program needs to list a small folder.
TEST(CliBoundsTest, HostileTreesStayWithinTheWalksMemoryBudget) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own memory is no measure of the walk's";
#endif
  const std::string huge_name(1 << 20, 'n');
  testing::LocalHttpServer server;
  server.server.Get(R"(/u/name)", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(folder_row_line("/d/big", huge_name), "text/html");
  });
  server.server.Get(R"(/d/big)", [](const httplib::Request&, httplib::Response& response) {
    std::string page;
    for (int i = 0; i < 2000; ++i) page += folder_row_line("/d/big/" + std::to_string(i), "子");
    response.set_content(page, "text/html");
  });
  // Every page as large as a walk reads, full of rows that each name a new folder.
  server.server.Get(R"(/u/rows(/.*)?)",
                    [](const httplib::Request& request, httplib::Response& response) {
                      std::string page;
                      page.reserve(4 << 20);
                      for (int i = 0; page.size() + 64 < (4 << 20); ++i)
                        page += folder_row_line(request.path + "/" + std::to_string(i), "x");
                      response.set_content(page, "text/html");
                    });
  server.server.Get(R"(/u/many(/.*)?)",
                    [](const httplib::Request& request, httplib::Response& response) {
                      std::string page;
                      for (int i = 0; i < 1000; ++i)
                        page += folder_row_line(request.path + "/" + std::to_string(i), "m");
                      response.set_content(page, "text/html");
                    });
  server.server.Get(R"(/u/away)", [](const httplib::Request&, httplib::Response& response) {
    std::string page;
    for (int i = 0; i < 100000; ++i)
      page += folder_row_line("//o.invalid/" + std::to_string(i), "a");
    response.set_content(page, "text/html");
  });
  server.server.Get(R"(/u/small)", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(folder_row_line("/d/one", "one"), "text/html");
  });
  server.server.Get(R"(/d/.*)", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<html></html>", "text/html");
  });
  server.start();

  const CliRun idle = run_cli({"tree", server.url("/u/small")}, {}, {}, true);
  ASSERT_EQ(idle.exit_code, 0) << idle.err;
  constexpr long kBudgetKib = 64 * 1024;
  // What lies past the walk's limits is counted and said, and the listing stands (0); folder
  // links off the site are refused folders (2).
  const struct {
    const char* tree;
    int exit_code;
  } cases[] = {{"/u/name", 0}, {"/u/rows", 0}, {"/u/many", 0}, {"/u/away", 2}};
  for (const auto& [tree, exit_code] : cases) {
    const CliRun run = run_cli({"tree", server.url(tree)}, {}, {}, true);
    EXPECT_EQ(run.exit_code, exit_code) << tree << "\n" << run.err;
    ASSERT_GT(run.peak_rss_kib, 0) << "GNU time measured nothing";
    EXPECT_LE(run.peak_rss_kib - idle.peak_rss_kib, kBudgetKib)
        << tree << ": " << run.peak_rss_kib << " KiB against " << idle.peak_rss_kib << " KiB idle";
  }
}

// get --tree reads a file row against its page: a root path stays on the listing's site, and a
// row on another origin (written out, or scheme-relative) is reported and never asked for.
TEST(CliBoundsTest, GetTreeAsksNothingOffTheListingsSite) {
  testing::LocalHttpServer other;
  std::atomic<int> other_requests = 0;
  other.server.Get(".*", [&](const httplib::Request&, httplib::Response& response) {
    ++other_requests;
    response.set_content("<html></html>", "text/html");
  });
  other.start();
  const std::string other_host = "127.0.0.1:" + std::to_string(other.port());

  testing::LocalHttpServer site;
  std::mutex mutex;
  std::vector<std::string> asked;
  site.server.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
    {
      const std::scoped_lock lock(mutex);
      asked.push_back(request.path);
    }
    if (request.path != "/u/t") {
      response.status = 404;
      return;
    }
    const auto file_row = [](const std::string& link) {
      return "<a href=\"" + link + "\" target=\"_blank\">f</a>&nbsp;\n";
    };
    response.set_content(file_row("http://" + other_host + "/file/778") + file_row("/file/777") +
                             file_row("//" + other_host + "/file/779"),
                         "text/html");
  });
  site.start();

  const CliRun run = run_cli({"get", "--tree", site.url("/u/t")}, codes(3));
  EXPECT_EQ(run.exit_code, 2) << run.err;
  EXPECT_EQ(other_requests.load(), 0);
  const std::scoped_lock lock(mutex);
  EXPECT_NE(std::ranges::find(asked, "/file/777"), asked.end()) << run.err;
  for (const char* id : {"/file/778", "/file/779"}) {
    EXPECT_NE(run.err.find(std::string(id) + ")"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("leads off the site"), std::string::npos) << run.err;
  }
}

// With --save the files themselves arrive, whole and under their own names, in a folder that is
// made when missing; standard output names each saved file. Off a terminal no progress line is
// drawn.
TEST_F(CliTest, GetSaveDownloadsTheFilesAndPrintsTheirPaths) {
  TempDir dir;
  const auto folder = dir.path() / "下载" / "here";
  // A path after a bare --save is its folder.
  const CliRun one = run_cli(with_site({"get", "--save", folder.string(), "10001"}), codes(1));
  ASSERT_EQ(one.exit_code, 0) << one.err;
  const auto readme = folder / standin::file_name("10001");
  EXPECT_EQ(lines_of(one.out), std::vector<std::string>{readme.string()});
  EXPECT_TRUE(read_file(readme) == standin::file_content("10001")) << readme;
  EXPECT_EQ(one.err.find('\r'), std::string::npos) << one.err;

  // A bare --save: the download folder of the desktop's user-dirs.dirs. A name already taken
  // gets a number; nothing is overwritten, and no .part stays behind.
  TempDir config;
  std::ofstream(config.path() / "user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"" << folder.string() << "\"\n";
  const CliRun several =
      run_cli(with_site({"--json", "get", "--save", "10001", site_.file_link("10002")}), codes(2),
              {"XDG_CONFIG_HOME=" + config.path().string()});
  ASSERT_EQ(several.exit_code, 0) << several.err;
  const Json documents = Json::parse(several.out);
  ASSERT_EQ(documents.size(), 2u) << several.out;
  const auto second_readme = folder / "readme (1).txt";
  const auto pdf = folder / standin::file_name("10002");
  EXPECT_EQ(documents[0]["path"], second_readme.string());
  EXPECT_EQ(documents[1]["path"], pdf.string());
  EXPECT_EQ(documents[1]["links"]["local"], site_.download_link("10002"));
  EXPECT_TRUE(read_file(readme) == standin::file_content("10001")) << readme;
  EXPECT_TRUE(read_file(second_readme) == standin::file_content("10001")) << second_readme;
  EXPECT_TRUE(read_file(pdf) == standin::file_content("10002")) << pdf;
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 3u);
}

// With --tree each file goes into its folder's path below DIR, every part made safe, as for
// aria2; the folder that cannot be listed makes the exit status 2, the files are all saved.
TEST_F(CliTest, GetSaveTreeLandsFilesInTheirFolders) {
  TempDir dir;
  const CliRun run = run_cli(
      with_site({"get", "--save=" + dir.path().string(), "--tree", site_.share_link("cycle")}),
      codes(4));
  EXPECT_EQ(run.exit_code, 2) << run.err;
  const std::vector<std::pair<std::string, std::filesystem::path>> expected = {
      {"310001", dir.path()},
      {"310002", dir.path() / "甲 a"},
      {"310003", dir.path() / "甲 a" / "乙 b"},
      {"310004", dir.path() / "___逃逸 (fad5080f)"},
  };
  std::vector<std::string> printed = lines_of(run.out);
  std::vector<std::string> paths;
  for (const auto& [id, folder] : expected) {
    const auto path = folder / standin::file_name(id);
    paths.push_back(path.string());
    EXPECT_TRUE(read_file(path) == standin::file_content(id)) << path;
  }
  std::ranges::sort(printed);
  std::ranges::sort(paths);
  EXPECT_EQ(printed, paths);
}

// A sub-folder of DIR that is a symbolic link (put there by someone else) is never gone
// through: the files below it fail on the disk and say why, the others are saved, and nothing
// reaches where the link points.
TEST_F(CliTest, GetSaveTreeGoesThroughNoLinkBelowTheFolder) {
  TempDir dir;
  const auto elsewhere = dir.path() / "elsewhere";
  const auto folder = dir.path() / "saved";
  std::filesystem::create_directories(elsewhere);
  std::filesystem::create_directories(folder);
  std::filesystem::create_directory_symlink(elsewhere, folder / "甲 a");
  const CliRun run = run_cli(with_site({"--json", "get", "--save=" + folder.string(), "--tree",
                                        site_.share_link("cycle")}),
                             codes(4));
  EXPECT_EQ(run.exit_code, 7) << run.err;
  const Json documents = Json::parse(run.out);
  ASSERT_EQ(documents.size(), 4u) << run.out;
  const std::string refusal =
      "cannot open the folder " + (folder / "甲 a").string() + ": it is a symbolic link";
  for (const std::size_t below_the_link : {1, 2}) {
    const Json& error = documents[below_the_link]["error"];
    EXPECT_EQ(error["kind"], "disk") << error.dump();
    EXPECT_EQ(error["message"], "磁盘错误: " + refusal) << error.dump();
  }
  EXPECT_NE(run.err.find(refusal), std::string::npos) << run.err;
  EXPECT_TRUE(read_file(folder / "top.txt") == standin::file_content("310001"));
  EXPECT_TRUE(read_file(folder / "___逃逸 (fad5080f)" / "escaped.txt") ==
              standin::file_content("310004"));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

// A download that saves nothing: exit status 7, one line on stderr with the window's words for
// what went wrong, the cause and the address, and in JSON the error with its kind and the
// answer's status; nothing is left behind.
TEST_F(CliTest, GetSaveFailedDownloadExitsWith7) {
  const auto site_with = [](standin::StandinOptions options) {
    options.fixed_code = std::string(kCode);
    return std::make_unique<standin::StandinSite>(options);
  };
  const auto page = site_with({.html_downloads = true});
  const auto refused = site_with({.download_status = 403});
  const auto busy = site_with({.download_status = 503});
  const auto broken = site_with({.download_status = 500});
  const auto teapot = site_with({.download_status = 418});
  TempDir dir;
  const auto file_in_the_way = dir.path() / "a file";
  std::ofstream(file_in_the_way) << "taken";
  const std::string refusal_title(standin::kDownloadRefusalTitle);
  const struct {
    const standin::StandinSite& site;
    std::filesystem::path folder;
    std::string kind;
    long http_status;
    std::string words;
    std::string cause;
  } cases[] = {
      {site_, file_in_the_way, "disk", 0, "磁盘错误",
       "cannot make the folder " + file_in_the_way.string() + ": Not a directory"},
      {*page, dir.path() / "saved", "not-a-file", 200, "下载地址已失效，请重新获取下载地址",
       "a web page came instead of the file: " + std::string(standin::kDownloadPageTitle)},
      {*refused, dir.path() / "saved", "not-a-file", 403, "下载地址已失效，请重新获取下载地址",
       "HTTP 403 Forbidden: " + refusal_title},
      {*busy, dir.path() / "saved", "not-a-file", 503, "服务器繁忙，请稍后重试",
       "HTTP 503 Service Unavailable: " + refusal_title + " (Retry-After: 30)"},
      {*broken, dir.path() / "saved", "not-a-file", 500, "服务器出错（HTTP 500）",
       "HTTP 500 Internal Server Error: " + refusal_title},
      {*teapot, dir.path() / "saved", "not-a-file", 418, "下载失败（HTTP 418）",
       "HTTP 418 I'm a teapot: " + refusal_title},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    const std::string link = c.site.download_link(standin::kSmallFileId);
    const CliRun run = run_cli({"--site", c.site.base(), "--json", "get",
                                "--save=" + c.folder.string(), std::string(standin::kSmallFileId)},
                               codes(1));

    EXPECT_EQ(run.exit_code, 7) << run.err;
    std::vector<std::string> failures;
    for (const auto& line : lines_of(run.err))
      if (line.starts_with("quelmarv-cli: ")) failures.push_back(line);
    ASSERT_EQ(failures.size(), 1u) << run.err;
    EXPECT_EQ(failures[0], "quelmarv-cli: " + c.words + ": " + c.cause + " (" + link + ")");
    const Json document = Json::parse(run.out);
    EXPECT_FALSE(document.contains("path")) << run.out;
    EXPECT_EQ(document["error"]["exit_code"], 7);
    EXPECT_EQ(document["error"]["kind"], c.kind);
    EXPECT_EQ(document["error"]["http_status"], c.http_status);
    EXPECT_EQ(document["error"]["message"], c.words + ": " + c.cause);
    EXPECT_EQ(document["error"]["url"], link);
  }
  EXPECT_EQ(read_file(file_in_the_way), "taken");
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
    if (!entry.is_directory()) ++entries;
  EXPECT_EQ(entries, 1u);  // the file in the way, and nothing saved
}

// The stand-in site seen through a server of the test: pages, captchas and the login pass on to
// the stand-in (with this server's Host, so that the links it gives lead here), and a download is
// served from here: its head and first piece at once, the rest only once the test lets go.
class HeldDownloadSite {
 public:
  static constexpr std::string_view kFileId = "10002";
  static constexpr std::size_t kFirstPiece = 64 * 1024;

  // `hold_login`: the code's post is held too, until release().
  explicit HeldDownloadSite(const standin::StandinSite& site, bool hold_login = false)
      : site_port_(site.port()), hold_login_(hold_login) {
    const auto forward = [this](const httplib::Request& request, httplib::Response& response) {
      if (request.method == "POST" && hold_login_) {
        std::unique_lock lock(mutex_);
        ++logins_;
        released_changed_.notify_all();
        released_changed_.wait(lock, [this] { return released_; });
      }
      httplib::Client client("127.0.0.1", site_port_);
      httplib::Headers headers = {{"Host", request.get_header_value("Host")}};
      if (request.has_header("Cookie"))
        headers.emplace("Cookie", request.get_header_value("Cookie"));
      const auto answer = request.method == "POST"
                              ? client.Post(request.target.c_str(), headers, request.body,
                                            request.get_header_value("Content-Type").c_str())
                              : client.Get(request.target.c_str(), headers);
      if (!answer) {
        response.status = 502;
        return;
      }
      response.status = answer->status;
      for (const auto& [name, value] : answer->headers) {
        if (name == "Set-Cookie" || name == "Cache-Control") response.headers.emplace(name, value);
      }
      response.set_content(answer->body, answer->get_header_value("Content-Type").c_str());
    };
    server_.server.Get(R"(/file/.*)", forward);
    server_.server.Get(R"(/captcha\.php)", forward);
    server_.server.Post(R"(/guest_loginV2\.php)", forward);
    server_.server.Get(
        R"(/download/.*)", [this](const httplib::Request&, httplib::Response& response) {
          response.set_header("Content-Disposition", "attachment; filename=\"" + name() + "\"");
          response.set_content_provider(
              static_cast<std::size_t>(*standin::file_size(kFileId)), "application/octet-stream",
              [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (offset >= kFirstPiece) {
                  std::unique_lock lock(mutex_);
                  released_changed_.wait(lock, [this] { return released_; });
                }
                const std::size_t piece = std::min(length, kFirstPiece);
                const std::string bytes = standin::file_bytes(kFileId, offset, piece);
                return sink.write(bytes.data(), bytes.size());
              });
        });
    server_.start();
  }
  ~HeldDownloadSite() { release(); }
  HeldDownloadSite(const HeldDownloadSite&) = delete;
  HeldDownloadSite& operator=(const HeldDownloadSite&) = delete;

  std::string base() const { return servers::base_url(server_.port()); }
  // The saved file's name: longer than a narrow terminal's line.
  static std::string name() { return "a-name-longer-than-a-narrow-terminal-line.bin"; }
  void release() {
    const std::scoped_lock lock(mutex_);
    released_ = true;
    released_changed_.notify_all();
  }
  // Waits until a code's post is held here; false when none came within a minute.
  bool wait_for_login() {
    std::unique_lock lock(mutex_);
    return released_changed_.wait_for(lock, std::chrono::minutes(1),
                                      [this] { return logins_ > 0; });
  }

 private:
  int site_port_;
  bool hold_login_ = false;
  int logins_ = 0;
  std::mutex mutex_;
  std::condition_variable released_changed_;
  bool released_ = false;
  servers::LocalHttpServer server_;  // last: it stops before what its handlers use goes
};

// Waits until `folder` holds a name ending in `suffix`; false when none came within a minute.
bool wait_for_name_in(const std::filesystem::path& folder, std::string_view suffix) {
  const int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0) return false;
  inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO);
  bool found = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!found && std::chrono::steady_clock::now() < deadline) {
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      found = found || entry.path().filename().string().ends_with(suffix);
    if (found) break;
    pollfd ready{.fd = watch, .events = POLLIN, .revents = 0};
    if (poll(&ready, 1, 60'000) <= 0) break;
    char events[4096];
    [[maybe_unused]] const ssize_t got = read(watch, events, sizeof events);
  }
  close(watch);
  return found;
}

// Ctrl-C or SIGTERM while a download runs: it is cancelled, its .part removed, and the program
// ends by the signal.
TEST_F(CliTest, GetSaveInterruptedLeavesNoPartFile) {
  for (const int signal_number : {SIGINT, SIGTERM}) {
    HeldDownloadSite held(site_);
    TempDir dir;
    CliProcess cli({"--site", held.base(), "get", "--save=" + dir.path().string(),
                    std::string(HeldDownloadSite::kFileId)},
                   codes(1));
    ASSERT_TRUE(wait_for_name_in(dir.path(), ".part")) << signal_number;
    kill(cli.pid(), signal_number);
    const CliRun run = cli.wait();

    EXPECT_EQ(run.exit_code, 128 + signal_number) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << signal_number;
  }
}

// Ctrl-C while the code is on its way to the site: the temporary captcha file goes with the
// program, which ends by the signal.
TEST_F(CliTest, GetInterruptedLeavesNoCaptchaFile) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer runs a signal's handler only once the thread it came to leaves the call it
  // waits in: here the held post's 20-second stall limit.
  GTEST_SKIP() << "ThreadSanitizer holds the signal back until the post gives up";
#endif
  HeldDownloadSite held(site_, /*hold_login=*/true);
  CliProcess cli({"--site", held.base(), "get", std::string(HeldDownloadSite::kFileId)}, codes(1));
  const auto captcha_files = [&cli] {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(cli.scratch()))
      count += entry.path().filename().string().starts_with("quelmarv-captcha-") ? 1 : 0;
    return count;
  };
  ASSERT_TRUE(held.wait_for_login());
  ASSERT_EQ(captcha_files(), 1);
  kill(cli.pid(), SIGINT);
  const CliRun run = cli.wait();

  EXPECT_EQ(run.exit_code, 128 + SIGINT) << run.err;
  EXPECT_EQ(captcha_files(), 0);
}

// On a terminal one progress line is redrawn while the download runs, never wider than the
// terminal (a long name is cut), and wiped when the download ends.
TEST_F(CliTest, GetSaveDrawsOneProgressLineOnATerminal) {
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  constexpr int kColumns = 40;
  const winsize size{.ws_row = 24, .ws_col = kColumns, .ws_xpixel = 0, .ws_ypixel = 0};
  ioctl(terminal, TIOCSWINSZ, &size);

  HeldDownloadSite held(site_);
  TempDir dir;
  CliProcess cli({"--site", held.base(), "get", "--save=" + dir.path().string(),
                  std::string(HeldDownloadSite::kFileId)},
                 codes(1), {}, false, ptsname(terminal));
  // What the terminal shows, until the program has gone; `until` lets the download go on.
  std::string shown;
  const auto read_until = [&](const std::function<bool()>& until) {
    char buffer[4096];
    for (;;) {
      if (until()) return true;
      pollfd ready{.fd = terminal, .events = POLLIN, .revents = 0};
      if (poll(&ready, 1, 60'000) <= 0) return false;
      const ssize_t got = read(terminal, buffer, sizeof buffer);
      if (got <= 0) return false;  // the program has closed it
      shown.append(buffer, static_cast<std::size_t>(got));
    }
  };
  const std::string sizes =
      " of " + standin::size_text(*standin::file_size(HeldDownloadSite::kFileId));
  ASSERT_TRUE(read_until([&] { return shown.find(sizes) != std::string::npos; })) << shown;
  held.release();
  read_until([] { return false; });
  const CliRun run = cli.wait();
  close(terminal);

  ASSERT_EQ(run.exit_code, 0) << shown;
  const auto saved = dir.path() / HeldDownloadSite::name();
  EXPECT_EQ(lines_of(run.out), std::vector<std::string>{saved.string()});
  EXPECT_TRUE(read_file(saved) == standin::file_content(HeldDownloadSite::kFileId));
  // Every drawing of the line: from a carriage return to the clearing of the line's rest.
  std::size_t with_name = 0;
  for (std::size_t at = shown.find('\r'); at != std::string::npos; at = shown.find('\r', at + 1)) {
    if (shown.compare(at, 2, "\r\n") == 0) continue;  // a line's end, as the terminal makes it
    const std::size_t end = shown.find("\x1b[K", at);
    ASSERT_NE(end, std::string::npos) << shown;
    const std::string line = shown.substr(at + 1, end - at - 1);
    EXPECT_LT(line.size(), static_cast<std::size_t>(kColumns)) << line;
    if (line.find(sizes) != std::string::npos && line.starts_with("a-name-") &&
        line.ends_with(sizes) && line.find("...  ") != std::string::npos) {
      ++with_name;
    }
  }
  EXPECT_GT(with_name, 0u) << shown;
  EXPECT_TRUE(shown.ends_with("\r\x1b[K")) << shown;
}

}  // namespace
}  // namespace quelmarv
