#include "tools/standin-site/standin_site.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>

#include "tools/standin-site/captcha_image.h"
#include "tools/standin-site/connection_cap.h"
#include "tools/standin-site/demo_tree.h"
#include "tools/standin-site/session_table.h"

// ThreadSanitizer's hook for built-in suppressions, read at start-up by -fsanitize=thread builds
// and unused by others. Debian's cpp-httplib is a prebuilt library that TSan does not
// instrument: its function-local statics (such as the set of request methods every worker reads)
// are built by whichever worker comes first, and the later lock-free checks of their guards are
// invisible to TSan, which then reports the other workers' reads as races with that first write.
// Accesses from our instrumented code carry our own frames; only accesses the library makes
// itself carry its module name, so this rule quiets the library's reports, not ours.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name TSan's runtime calls.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libcpp-httplib.so\n";
}

namespace quelmarv::standin {
namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr std::size_t kMaxPostBytes = std::size_t{64} * 1024;
constexpr std::size_t kDownloadChunk = std::size_t{64} * 1024;

std::string base64_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(std::max(written, 0)));
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return lower(x) == lower(y);
  });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The session cookie's value from the request's Cookie headers; empty when it has none.
std::string session_of(const httplib::Request& req) {
  const std::size_t count = req.get_header_value_count("Cookie");
  for (std::size_t i = 0; i < count; ++i) {
    const std::string header = req.get_header_value("Cookie", i);
    std::string_view rest = header;
    while (!rest.empty()) {
      const std::size_t end = rest.find(';');
      std::string_view pair = trim(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      const std::size_t eq = pair.find('=');
      if (eq != std::string_view::npos && trim(pair.substr(0, eq)) == kSessionCookie) {
        std::string_view value = trim(pair.substr(eq + 1));
        if (value.size() <= 128) return std::string(value);
      }
    }
  }
  return {};
}

// A form field's value as sent: the fields are split on "&" and "=" and not unescaped, since
// the client sends the code and the file ID as typed.
std::string form_field(std::string_view body, std::string_view name) {
  while (!body.empty()) {
    const std::size_t end = body.find('&');
    std::string_view pair = body.substr(0, end);
    body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
    const std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      return eq == std::string_view::npos ? std::string() : std::string(pair.substr(eq + 1));
    }
  }
  return {};
}

std::string simple_page(std::string_view title, std::string_view body_html) {
  std::string page = "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<meta charset=\"utf-8\">\r\n<title>";
  page += html_escape(title);
  page += "</title>\r\n</head>\r\n<body>\r\n";
  page += body_html;
  page += "\r\n</body>\r\n</html>\r\n";
  return page;
}

// A Content-Disposition fallback name: ASCII only, without quotes or backslashes.
std::string ascii_file_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      if ((byte & 0xC0) != 0x80) out += '_';  // one "_" per non-ASCII character
    } else if (byte < 0x20 || c == '"' || c == '\\') {
      out += '_';
    } else {
      out += c;
    }
  }
  return out;
}

void set_no_store(httplib::Response& res) {
  res.set_header("Cache-Control", "no-store");
}

// A non-negative decimal number that fits in 64 bits.
std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// What a download's Range header asks of a file of `size` bytes.
struct RangeAsk {
  enum Kind { kWhole, kPart, kUnsatisfiable } kind = kWhole;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;  // past the last byte
};

RangeAsk range_ask(std::string_view header, std::uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return {.kind = RangeAsk::kUnsatisfiable};
  const std::string_view spec = trim(header.substr(kUnit.size()));
  if (spec.find(',') != std::string_view::npos) return {};  // several ranges: the whole file
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return {.kind = RangeAsk::kUnsatisfiable};
  const std::string_view first = trim(spec.substr(0, dash));
  const std::string_view last = trim(spec.substr(dash + 1));
  if (first.empty()) {  // the last N bytes
    const std::optional<std::uint64_t> count = decimal(last);
    if (!count || *count == 0 || size == 0) return {.kind = RangeAsk::kUnsatisfiable};
    return {.kind = RangeAsk::kPart, .begin = size - std::min(*count, size), .end = size};
  }
  const std::optional<std::uint64_t> begin = decimal(first);
  const std::optional<std::uint64_t> end = last.empty() ? size - 1 : decimal(last);
  if (!begin || !end || *end < *begin || *begin >= size) {
    return {.kind = RangeAsk::kUnsatisfiable};
  }
  return {.kind = RangeAsk::kPart, .begin = *begin, .end = std::min(*end, size - 1) + 1};
}

constexpr std::size_t kGeneratedBlock = std::size_t{1} << 20;

// A paced body goes out in pieces of about this long at its rate, so that a client that went
// away is noticed within that time.
constexpr int kPacedPiecesPerSecond = 50;

using Clock = std::chrono::steady_clock;

// Who a download counts against: the session, or the address of a visitor without one.
std::string visitor_key(std::string_view session, std::string_view address) {
  return session.empty() ? "address " + std::string(address) : "session " + std::string(session);
}

}  // namespace

struct StandinSite::Impl {
  explicit Impl(StandinOptions opts)
      : options(std::move(opts)),
        sessions(options.max_sessions,
                 std::chrono::seconds(std::max(options.session_idle_seconds, 1))),
        connections(options.max_connections_per_session),
        rng(std::random_device{}()) {
    if (options.generated_file_size > 0) {
      generated.id = kGeneratedFileId;
      generated.name = kGeneratedFileName;
      generated.label = kGeneratedFileName;
      generated.size = options.generated_file_size;
      generated_block.resize(kGeneratedBlock);
      generate_file_bytes(generated, 0, generated_block.data(), generated_block.size());
    }
  }

  StandinOptions options;
  SessionTable sessions;
  ConnectionCap connections;  // before the server: its answers hold slots
  // Set when the site stops, so that paced answers end instead of finishing their bodies.
  std::mutex stop_mutex;
  std::condition_variable stop_changed;
  bool is_stopping = false;
  std::mutex rng_mutex;
  std::mt19937_64 rng;
  std::mutex log_mutex;
  httplib::Server server;
  int port = 0;
  std::atomic<bool> has_listen_ended{false};
  std::jthread listener;
  std::atomic<int> dropped_downloads{0};
  DemoFile generated;           // with generated_file_size
  std::string generated_block;  // its first MiB, which repeats

  const DemoFile* download_file(std::string_view id) const {
    if (options.generated_file_size > 0 && id == kGeneratedFileId) return &generated;
    return find_file(id);
  }

  std::string base() const { return std::string("http://") + kHost + ":" + std::to_string(port); }

  // Waits until `sent` bytes of a body begun at `started` keep to the rate; false when the site
  // stops meanwhile.
  bool wait_for_pace(Clock::time_point started, std::uint64_t sent) {
    const auto due =
        started +
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
            static_cast<double>(sent) / static_cast<double>(options.rate_per_connection)));
    std::unique_lock lock(stop_mutex);
    return !stop_changed.wait_until(lock, due, [this] { return is_stopping; });
  }

  void stop() {
    {
      std::scoped_lock lock(stop_mutex);
      is_stopping = true;
    }
    stop_changed.notify_all();
    server.stop();
  }

  // The base address a visitor used, so that pages reached through "localhost" keep to it;
  // the site's own base when the Host header is missing or odd.
  std::string base_for(const httplib::Request& req) const {
    const std::string host = req.get_header_value("Host");
    const bool is_plain_host =
        !host.empty() && host.size() < 256 && std::ranges::all_of(host, [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
        });
    return is_plain_host ? "http://" + host : base();
  }

  std::string download_link(const DemoFile& file, std::string_view base_address) const {
    return std::string(base_address) + "/download/" + file.id + "/" + percent_escape_all(file.name);
  }

  std::uint64_t next_random() {
    std::scoped_lock lock(rng_mutex);
    return rng();
  }

  static void set_session_cookie(httplib::Response& res, const std::string& id) {
    res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + id + "; Path=/; HttpOnly");
  }

  void serve_listing(const httplib::Request& req, httplib::Response& res) {
    const DemoFolder* folder = find_folder(req.path);
    if (folder == nullptr && options.test_trees) folder = find_test_folder(req.path);
    if (folder == nullptr) {
      res.status = 404;
      res.set_content(simple_page("404", "<p>目录不存在</p>"), kHtml);
      return;
    }
    if (!folder->is_shared) {
      res.set_content(not_shared_page(), kHtml);
      return;
    }
    std::string page = listing_page(*folder, base_for(req));
    // Sub-folder pages travel percent-escaped: a client reads them after percent-decoding.
    res.set_content(folder->is_top ? page : percent_escape_non_ascii(page), kHtml);
  }

  void serve_file_page(const httplib::Request& req, httplib::Response& res) {
    const std::string id = req.matches[1];
    const DemoFile* file = find_file(id);
    if (file == nullptr) {
      res.status = 404;
      res.set_content(simple_page("文件不存在", "<p>文件不存在或已被删除</p>"), kHtml);
      return;
    }
    const auto session = sessions.ensure(session_of(req));
    if (session.is_new) set_session_cookie(res, session.id);
    set_no_store(res);

    const std::string name = html_escape(file->name);
    std::string body = "<h1>" + name + "</h1>\r\n<p>文件大小：" + size_text(file->size) +
                       "</p>\r\n<form method=\"post\" action=\"/guest_loginV2.php\">\r\n"
                       "<input type=\"hidden\" name=\"file_id\" value=\"" +
                       file->id +
                       "\">\r\n"
                       "<script type=\"text/javascript\">\r\n";
    // The captcha address changes with every page, and the script appends a random number
    // after it.
    body += "document.write(\"<img id='vfcode' src='/captcha.php?";
    if (options.gif_captcha) body += "type=gif&";
    body += "t=" + std::to_string(next_random() % 1000000000000ULL) + "&r=";
    body += "\",Math.random(),\"' width='96' height='53' alt='验证码'>\");\r\n</script>\r\n";
    body +=
        "<input type=\"text\" name=\"randcode\" maxlength=\"4\">\r\n"
        "<input type=\"image\" name=\"Comfirm\" src=\"/img/confirm.gif\" alt=\"确定\">\r\n"
        "</form>";
    res.set_content(simple_page(file->name + " - 文件下载", body), kHtml);
  }

  void serve_captcha(const httplib::Request& req, httplib::Response& res) {
    std::string code = options.fixed_code;
    std::string picture;
    {
      std::scoped_lock lock(rng_mutex);
      if (code.empty()) code = random_captcha_code(rng);
      const bool is_gif = req.get_param_value("type") == "gif";
      picture = draw_captcha(code, is_gif ? ImageFormat::kGif : ImageFormat::kPng, rng);
    }
    const auto session =
        sessions.ensure(session_of(req), [&](SessionState& state) { state.code = code; });
    if (session.is_new) set_session_cookie(res, session.id);
    set_no_store(res);
    if (picture.empty()) {
      res.status = 500;
      return;
    }
    const bool is_gif = picture.starts_with("GIF");
    res.set_content(picture, is_gif ? "image/gif" : "image/png");
  }

  void serve_guest_login(const httplib::Request& req, httplib::Response& res) {
    const std::string file_id = form_field(req.body, "file_id");
    const std::string typed = form_field(req.body, "randcode");
    const DemoFile* file = find_file(file_id);
    bool is_accepted = false;
    if (file != nullptr && !typed.empty()) {
      sessions.with_session(session_of(req), [&](SessionState& state) {
        if (state.code.empty() || !equals_ignoring_ascii_case(state.code, typed)) return;
        is_accepted = true;
        auto& unlocked = state.unlocked_files;
        if (std::ranges::find(unlocked, file->id) == unlocked.end()) {
          if (unlocked.size() >= kMaxUnlockedFiles) unlocked.erase(unlocked.begin());
          unlocked.push_back(file->id);
        }
      });
    }
    set_no_store(res);
    if (!is_accepted) {
      res.set_content(
          simple_page("提示",
                      "<script type=\"text/javascript\">alert(\"验证码输入错误！\");"
                      "history.go(-1);</script>\r\n<p>验证码输入错误，请返回重新输入。</p>"),
          kHtml);
      return;
    }
    const std::string address = download_link(*file, base_for(req));
    std::string body = "<h1>" + html_escape(file->name) + "</h1>\r\n";
    body += "<a class=\"thunder\" href=\"thunder://" + base64_encode("AA" + address + "ZZ") +
            "\" id=\"thunder_downurl\" target=\"_blank\">迅雷下载</a>\r\n";
    body += "<a class=\"local\" href=\"" + base64_encode(address) +
            "\" id=\"local_free\" target=\"_blank\">本地下载</a>";
    res.set_content(simple_page(file->name + " - 下载地址", body), kHtml);
  }

  void serve_download(const httplib::Request& req, httplib::Response& res) {
    const DemoFile* file = download_file(std::string(req.matches[1]));
    // cpp-httplib applies the ranges it has read to whatever the handler answers (and gets a
    // range past the end wrong): the site answers ranges itself, so the library must see none.
    // The request object is the server's own, not a constant one.
    const_cast<httplib::Request&>(req).ranges.clear();
    if (file == nullptr) {
      res.status = 404;
      res.set_content(simple_page("404", "<p>文件不存在</p>"), kHtml);
      return;
    }
    bool is_allowed = options.open_downloads;
    if (!is_allowed) {
      sessions.with_session(session_of(req), [&](SessionState& state) {
        is_allowed =
            std::ranges::find(state.unlocked_files, file->id) != state.unlocked_files.end();
      });
    }
    if (!is_allowed) {
      res.status = 403;
      res.set_content(simple_page("请先输入验证码", "<p>请先输入验证码</p>"), kHtml);
      return;
    }
    if (options.download_status != 0) {
      res.status = options.download_status;
      if (res.status == 429 || res.status == 503) res.set_header("Retry-After", "30");
      res.set_content(simple_page(kDownloadRefusalTitle, "<p>请稍后再试。</p>"), kHtml);
      return;
    }
    if (options.html_downloads) {
      res.set_content(simple_page(kDownloadPageTitle, "<p>文件正在准备中，请稍候再试。</p>"),
                      kHtml);
      return;
    }
    RangeAsk ask;
    if (!options.ignore_range && req.has_header("Range")) {
      ask = range_ask(req.get_header_value("Range"), file->size);
    }
    const std::string size = std::to_string(file->size);
    if (ask.kind == RangeAsk::kUnsatisfiable) {
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + size);
      res.set_content(simple_page("416", "<p>416</p>"), kHtml);
      return;
    }
    // Counted from here until the body's last byte is handed to the socket (before it is
    // written, so that a client that has it all finds the count down) or the answer goes.
    std::shared_ptr<ConnectionCap::Slot> slot =
        connections.take(visitor_key(session_of(req), req.remote_addr));
    if (slot == nullptr) {
      res.status = 503;
      if (options.cap_retry_after > 0) {
        res.set_header("Retry-After", std::to_string(options.cap_retry_after));
      }
      res.set_content(simple_page(kDownloadRefusalTitle, "<p>同时下载的连接过多，请稍后再试。</p>"),
                      kHtml);
      return;
    }
    if (ask.kind == RangeAsk::kWhole) ask.end = file->size;
    if (ask.kind == RangeAsk::kPart) {
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(ask.begin) + "-" +
                                          std::to_string(ask.end - 1) + "/" + size);
    }
    res.set_header("Accept-Ranges", "bytes");
    if (!options.content_disposition) {
      res.set_header("Content-Disposition",
                     "attachment; filename=\"" + ascii_file_name(file->name) +
                         "\"; filename*=UTF-8''" + percent_escape_all(file->name));
    } else if (!options.content_disposition->empty()) {
      res.set_header("Content-Disposition", *options.content_disposition);
    }
    const std::uint64_t length = ask.end - ask.begin;
    const bool drops = dropped_downloads.fetch_add(1) < options.drop_downloads;
    const std::uint64_t cut = drops ? options.drop_after_bytes : length;
    const std::uint64_t rate = options.rate_per_connection;
    const std::uint64_t piece =
        rate == 0 ? kGeneratedBlock
                  : std::clamp<std::uint64_t>(rate / kPacedPiecesPerSecond, 1, kDownloadChunk);
    // The bytes are generated piece by piece as the socket takes them, never held whole.
    res.set_content_provider(
        static_cast<std::size_t>(length), "application/octet-stream",
        [this, file, begin = ask.begin, cut, length, piece, slot, started = Clock::now()](
            std::size_t offset, std::size_t wanted, httplib::DataSink& sink) {
          if (offset >= cut) return false;  // the connection closes mid-body
          std::uint64_t n = std::min<std::uint64_t>({wanted, cut - offset, piece});
          const char* bytes = nullptr;
          std::string chunk;
          if (file == &generated) {  // straight from its repeating block, a MiB at most
            const auto at = static_cast<std::size_t>((begin + offset) % kGeneratedBlock);
            n = std::min<std::uint64_t>(n, kGeneratedBlock - at);
            bytes = generated_block.data() + at;
          } else {
            n = std::min<std::uint64_t>(n, kDownloadChunk);
            chunk.resize(static_cast<std::size_t>(n));
            generate_file_bytes(*file, begin + offset, chunk.data(), chunk.size());
            bytes = chunk.data();
          }
          if (options.rate_per_connection > 0 && !wait_for_pace(started, offset + n)) return false;
          if (offset + n == length) slot->release();
          return sink.write(bytes, static_cast<std::size_t>(n));
        });
  }

  void serve_index(const httplib::Request& req, httplib::Response& res) {
    const std::string base_address = base_for(req);
    std::string body = "<h1>共享站点</h1>\r\n<ul>\r\n";
    for (std::string_view user : {kDemoUser, kBigUser, kEmptyUser, kPrivateUser}) {
      body += "<li><a href=\"" + base_address + "/u/" + std::string(user) + "\">" +
              std::string(user) + "</a></li>\r\n";
    }
    body += "</ul>";
    res.set_content(simple_page("共享站点", body), kHtml);
  }

  void log(const httplib::Request& req, const httplib::Response& res) {
    std::string path = req.path;
    for (char& c : path) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    std::scoped_lock lock(log_mutex);
    std::cout << req.method << ' ' << path << " cookie:" << (session_of(req).empty() ? "no" : "yes")
              << ' ' << res.status << std::endl;
  }

  void install_routes() {
    server.Get("/", [this](const auto& req, auto& res) { serve_index(req, res); });
    server.Get(R"(/u/.+)", [this](const auto& req, auto& res) { serve_listing(req, res); });
    server.Get(R"(/file/([^/]*))",
               [this](const auto& req, auto& res) { serve_file_page(req, res); });
    server.Get("/captcha.php", [this](const auto& req, auto& res) { serve_captcha(req, res); });
    server.Post("/guest_loginV2.php", [this](const httplib::Request& req, httplib::Response& res) {
      serve_guest_login(req, res);
    });
    server.Get(R"(/download/([^/]+)/.*)",
               [this](const auto& req, auto& res) { serve_download(req, res); });

    server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
          if (!res.body.empty() || res.content_provider_)
            return httplib::Server::HandlerResponse::Unhandled;
          res.set_content(
              simple_page(std::to_string(res.status), "<p>" + std::to_string(res.status) + "</p>"),
              kHtml);
          return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, const std::exception_ptr&) {
          res.status = 500;
          res.set_content(simple_page("500", "<p>500</p>"), kHtml);
        });
    if (options.verbose) {
      server.set_logger([this](const auto& req, const auto& res) { log(req, res); });
    }
    server.set_payload_max_length(kMaxPostBytes);
    // Without it a kept-alive client waits for the delayed ACK on every request.
    server.set_tcp_nodelay(true);
    if (options.delay_ms > 0) {
      server.set_pre_routing_handler(
          [delay = options.delay_ms](const httplib::Request&, httplib::Response&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            return httplib::Server::HandlerResponse::Unhandled;
          });
    }
    // httplib's ThreadPool is what it takes: it owns the pool from here on.
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    server.set_keep_alive_timeout(options.keep_alive_seconds);
    server.set_read_timeout(5);
    server.set_write_timeout(30);
  }
};

StandinSite::StandinSite(StandinOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {
  Impl& impl = *impl_;
  impl.install_routes();
  if (impl.options.port > 0) {
    if (!impl.server.bind_to_port(kHost, impl.options.port)) {
      throw std::runtime_error("cannot bind 127.0.0.1:" + std::to_string(impl.options.port));
    }
    impl.port = impl.options.port;
  } else {
    impl.port = impl.server.bind_to_any_port(kHost);
    if (impl.port <= 0) throw std::runtime_error("cannot bind an ephemeral port on 127.0.0.1");
  }
  impl.listener = std::jthread([&impl] {
    impl.server.listen_after_bind();
    impl.has_listen_ended = true;
  });
  // The socket already listens, so connections queue from here on; waiting for the accept loop
  // makes stop() in the destructor safe (a stop() before the loop runs would be lost). The loop
  // marks itself running as its first step, or listen_after_bind returns at once.
  while (!impl.server.is_running() && !impl.has_listen_ended) std::this_thread::yield();
  if (!impl.server.is_running()) {
    impl.listener.join();
    throw std::runtime_error("the server did not start");
  }
}

StandinSite::~StandinSite() {
  impl_->stop();
  if (impl_->listener.joinable()) impl_->listener.join();
}

int StandinSite::port() const {
  return impl_->port;
}
std::string StandinSite::base() const {
  return impl_->base();
}
std::string StandinSite::share_link(std::string_view user) const {
  return base() + "/u/" + std::string(user);
}
std::string StandinSite::file_link(std::string_view file_id) const {
  return base() + "/file/" + std::string(file_id);
}
std::string StandinSite::download_link(std::string_view file_id) const {
  const DemoFile* file = impl_->download_file(file_id);
  return file == nullptr ? std::string() : impl_->download_link(*file, base());
}
std::string StandinSite::current_code(std::string_view session) const {
  std::string code;
  impl_->sessions.with_session(session, [&](SessionState& state) { code = state.code; });
  return code;
}
std::size_t StandinSite::session_count() const {
  return impl_->sessions.size();
}
int StandinSite::open_downloads(std::string_view session) const {
  return impl_->connections.open(visitor_key(session, kHost));
}
int StandinSite::all_open_downloads() const {
  return impl_->connections.open_in_all();
}
bool StandinSite::wait_for_open_downloads(std::string_view session, int count,
                                          std::chrono::milliseconds limit) const {
  return impl_->connections.wait_for_at_most(visitor_key(session, kHost), count, limit);
}

}  // namespace quelmarv::standin
