#include "site/aria2_agent.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "net/http_engine.h"
#include "net/url_parts.h"
#include "net/web_access.h"
#include "site/download_folder.h"
#include "site/settings_file.h"
#include "site/site_base.h"
#include "text/encoding.h"

namespace quelmarv {
namespace {

using Json = nlohmann::json;

constexpr std::chrono::milliseconds kConnectTimeout{3000};
constexpr std::chrono::milliseconds kRequestTimeout{15000};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

// Header injection guard: aria2 puts each `header` entry on its own request line.
bool holds_line_breaking_byte(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\t\0", 4)) != std::string_view::npos;
}

bool is_allowed_download_scheme(std::string_view address) {
  return starts_with_ignoring_case(address, "http://") ||
         starts_with_ignoring_case(address, "https://") ||
         starts_with_ignoring_case(address, "ftp://");
}

// What the user sees of the RPC address: without any user:password part.
std::string displayed_rpc_url(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const auto host_start = scheme_end + 3;
  const auto at = url.find('@', host_start);
  const auto slash = url.find('/', host_start);
  if (at == std::string_view::npos || (slash != std::string_view::npos && slash < at)) {
    return std::string(url);
  }
  return std::string(url.substr(0, host_start)) + std::string(url.substr(at + 1));
}

struct RpcAnswer {
  bool answered = false;
  long http_status = 0;
  std::string body;
};

// One POST to the RPC address through the network engine (cancelled with the rest at exit).
// The request goes to exactly that address: no proxy, no redirects, no cookies, so the secret
// goes nowhere else.
RpcAnswer post_json(const std::string& url, const std::string& body) {
  HttpRequest request;
  request.is_post = true;
  request.url = url;
  request.header_lines = {"Content-Type: application/json"};
  request.body = body;
  request.timeout = kRequestTimeout;
  request.connect_timeout = kConnectTimeout;
  request.follow_redirects = false;
  request.cookies = CookiePolicy::kNone;
  const HttpResult result = http_engine().submit(std::move(request)).result.get();
  if (!result.ok()) return {};
  return {.answered = true, .http_status = result.status, .body = result.body};
}

Aria2Result refused_here(std::string_view utf8_reason) {
  return {.ok = false,
          .outcome = Aria2Outcome::kUnsafe,
          .gid = {},
          .status_text = std::string(utf8_reason)};
}

bool is_gid(std::string_view text) {
  return !text.empty() && text.size() <= 16 && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
  });
}

// Reads aria2's answer to addUri: the gid, or its error message.
Aria2Result read_add_uri_answer(const RpcAnswer& answer) {
  const Json reply = Json::parse(answer.body, nullptr, /*allow_exceptions=*/false);
  if (reply.is_object()) {
    const auto result = reply.find("result");
    // A gid is 16 hexadecimal digits; anything else is no answer of aria2's to show.
    if (result != reply.end() && result->is_string() && is_gid(result->get<std::string>())) {
      const auto gid = result->get<std::string>();
      return {.ok = true,
              .outcome = Aria2Outcome::kAdded,
              .gid = gid,
              .status_text = "已添加到 aria2 " + gid};
    }
    const auto error = reply.find("error");
    if (error != reply.end() && error->is_object()) {
      const auto message = error->find("message");
      std::string text = (message != error->end() && message->is_string())
                             ? message->get<std::string>()
                             : error->dump();
      return {.ok = false,
              .outcome = Aria2Outcome::kRefused,
              .gid = {},
              .status_text = "aria2 拒绝：" + text};
    }
  }
  return {.ok = false,
          .outcome = Aria2Outcome::kRefused,
          .gid = {},
          .status_text = "aria2 的答复无法识别（HTTP " + std::to_string(answer.http_status) + "）"};
}

// JSON wants UTF-8, and the address's bytes beyond ASCII are in whatever code page the site
// used: escaping them sends the very same bytes to the server, with no guess at the code page.
std::string escape_non_ascii(std::string_view address) {
  return percent_encode(address, [](unsigned char c) { return c >= 0x80 || c == ' '; });
}

class Aria2Agent final : public DownloadAgent {
 public:
  Aria2Agent(Aria2Config config, std::function<void(const Aria2Result&)> report)
      : config_(std::move(config)), report_(std::move(report)) {}

  void add_task(const std::string& link, const std::string& /*second*/,
                const std::string& /*third*/) override {
    Aria2Result result;
    if (starts_with_ignoring_case(link, "thunder://")) {
      const auto address = decode_thunder_link(link);
      result = address ? aria2_add_uri(config_, *address)
                       : refused_here("迅雷链接无法解码，未交给 aria2");
    } else {
      // A plain address goes as it is; the scheme check still applies.
      result = aria2_add_uri(config_, link);
    }
    if (report_) report_(result);
  }

  // aria2 starts a task as soon as it is added; there is no batch to commit.
  void commit_tasks2(int /*value*/) override {}

 private:
  Aria2Config config_;
  std::function<void(const Aria2Result&)> report_;
};

}  // namespace

Aria2Config load_aria2_config(const std::string& path) {
  Aria2Config config;
  for (auto& [key, value] : read_settings_section(path, "aria2")) {
    if (key == "rpc" && !value.empty()) {
      config.rpc_url = std::move(value);
    } else if (key == "secret") {
      config.secret = std::move(value);
    } else if (key == "dir") {
      config.download_dir = std::move(value);
    }
  }
  return config;
}

std::string default_aria2_config_path() {
  return settings_file_path();
}

std::optional<Bytes> decode_thunder_link(std::string_view link) {
  constexpr std::string_view kScheme = "thunder://";
  if (!starts_with_ignoring_case(link, kScheme)) return std::nullopt;
  const Bytes wrapped = base64_decode(link.substr(kScheme.size()));
  if (wrapped.size() < 4 || wrapped.compare(0, 2, "AA") != 0 ||
      wrapped.compare(wrapped.size() - 2, 2, "ZZ") != 0) {
    return std::nullopt;
  }
  return wrapped.substr(2, wrapped.size() - 4);
}

bool is_loopback_rpc(std::string_view rpc_url) {
  const std::optional<WebUrl> url = parse_web_url(rpc_url);
  if (!url) return false;
  in_addr ipv4{};
  if (inet_pton(AF_INET, url->host.c_str(), &ipv4) == 1) return (ntohl(ipv4.s_addr) >> 24) == 127;
  return url->host == "localhost" || url->host == "[::1]";
}

Aria2Result aria2_add_uri(const Aria2Config& config, std::string_view address) {
  if (holds_line_breaking_byte(address)) {
    return refused_here("下载地址含有换行、制表符或零字节，未交给 aria2");
  }
  if (!is_allowed_download_scheme(address)) {
    return refused_here("只有 http、https 和 ftp 地址可以交给 aria2");
  }
  if (has_user_info(address)) {
    return refused_here("下载地址含有用户名或密码，未交给 aria2");
  }
  const std::string rpc = displayed_rpc_url(config.rpc_url);
  if (holds_line_breaking_byte(config.rpc_url) ||
      !(starts_with_ignoring_case(config.rpc_url, "http://") ||
        starts_with_ignoring_case(config.rpc_url, "https://"))) {
    return {.ok = false,
            .outcome = Aria2Outcome::kUnreachable,
            .gid = {},
            .status_text = "aria2 的 RPC 地址无效：" + std::string(rpc)};
  }

  const std::string uri = escape_non_ascii(address);
  const std::string cookie = cookie_header_for(uri);
  if (holds_line_breaking_byte(cookie)) {
    return refused_here("Cookie 含有换行、制表符或零字节，未交给 aria2");
  }

  Json headers = Json::array();
  if (!cookie.empty()) headers.push_back("Cookie: " + cookie);
  headers.push_back("Referer: " + site_base());
  Json options = {{"header", std::move(headers)}, {"user-agent", kDefaultUserAgent}};
  const std::string dir = !config.download_dir.empty()      ? config.download_dir
                          : is_loopback_rpc(config.rpc_url) ? download_folder()
                                                            : std::string();
  if (!dir.empty()) options["dir"] = dir;

  Json params = Json::array();
  if (!config.secret.empty()) params.push_back("token:" + config.secret);
  params.push_back(Json::array({uri}));
  params.push_back(std::move(options));
  const Json request = {
      {"jsonrpc", "2.0"}, {"id", "quelmarv"}, {"method", "aria2.addUri"}, {"params", params}};
  // Cookie values and folder names are not always UTF-8; replace what is not.
  const std::string body = request.dump(-1, ' ', false, Json::error_handler_t::replace);

  const RpcAnswer answer = post_json(config.rpc_url, body);
  if (!answer.answered) {
    return {.ok = false,
            .outcome = Aria2Outcome::kUnreachable,
            .gid = {},
            .status_text = "aria2 未运行：" + std::string(rpc)};
  }
  return read_add_uri_answer(answer);
}

std::unique_ptr<DownloadAgent> make_aria2_agent(Aria2Config config,
                                                std::function<void(const Aria2Result&)> report) {
  return std::make_unique<Aria2Agent>(std::move(config), std::move(report));
}

}  // namespace quelmarv
