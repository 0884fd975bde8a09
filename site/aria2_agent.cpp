#include "site/aria2_agent.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "download/download_folder.h"
#include "net/http_engine.h"
#include "net/url_parts.h"
#include "site/settings_file.h"
#include "site/site_base.h"
#include "site/site_texts.h"
#include "text/encoding.h"
#include "text/text_slicing.h"

namespace quelmarv {
namespace {

using Json = nlohmann::json;

constexpr std::chrono::milliseconds kConnectTimeout{3000};
constexpr std::chrono::milliseconds kRequestTimeout{15000};

// Header injection guard: aria2 puts each `header` entry on its own request line.
bool holds_line_breaking_byte(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\t\0", 4)) != std::string_view::npos;
}

bool is_allowed_download_scheme(std::string_view address) {
  return starts_with_any_case(address, "http://") || starts_with_any_case(address, "https://") ||
         starts_with_any_case(address, "ftp://");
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

// One POST to the RPC address through the network engine (cancelled with the rest at exit).
// The request goes to exactly that address: no proxy, no redirects, no cookies, so the secret
// goes nowhere else.
HttpRequest rpc_request(const std::string& url, const std::string& body) {
  HttpRequest request;
  request.is_post = true;
  request.url = url;
  request.header_lines = {"Content-Type: application/json"};
  request.body = body;
  request.timeout = kRequestTimeout;
  request.connect_timeout = kConnectTimeout;
  request.follow_redirects = false;
  request.cookies = CookiePolicy::kNone;
  return request;
}

// The RPC address is used only when it is a plain web address.
bool is_usable_rpc_url(const std::string& url) {
  return !holds_line_breaking_byte(url) &&
         (starts_with_any_case(url, "http://") || starts_with_any_case(url, "https://"));
}

std::string unrecognised_answer_text(long http_status) {
  return "aria2 的答复无法识别（HTTP " + std::to_string(http_status) + "）";
}

// The JSON-RPC request for `method`, with the secret's token in front of `params`.
std::string rpc_body(const Aria2Config& config, std::string_view method, Json params) {
  if (!config.secret.empty()) params.insert(params.begin(), "token:" + config.secret);
  const Json request = {{"jsonrpc", "2.0"},
                        {"id", "quelmarv"},
                        {"method", std::string(method)},
                        {"params", std::move(params)}};
  // Cookie values and folder names are not always UTF-8; replace what is not.
  return request.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// aria2 writes its byte counts as decimal strings.
std::optional<std::uint64_t> count_field(const Json& status, const char* name) {
  const auto field = status.find(name);
  if (field == status.end()) return 0;
  if (!field->is_string()) return std::nullopt;
  const auto& text = field->get_ref<const std::string&>();
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

std::string string_field(const Json& object, const char* name) {
  const auto field = object.find(name);
  return field != object.end() && field->is_string() ? field->get<std::string>() : std::string();
}

std::optional<Aria2TaskState> task_state(std::string_view name) {
  constexpr std::pair<std::string_view, Aria2TaskState> kStates[] = {
      {"active", Aria2TaskState::kActive}, {"waiting", Aria2TaskState::kWaiting},
      {"paused", Aria2TaskState::kPaused}, {"complete", Aria2TaskState::kComplete},
      {"error", Aria2TaskState::kError},   {"removed", Aria2TaskState::kRemoved},
  };
  for (const auto& [text, state] : kStates) {
    if (text == name) return state;
  }
  return std::nullopt;
}

// "1.5 MiB/s": one decimal from KiB on.
std::string byte_amount_text(std::uint64_t bytes) {
  constexpr std::string_view kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double amount = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (amount >= 1024 && unit + 1 < std::size(kUnits)) {
    amount /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ", std::floor(amount * 10) / 10);
  return text + std::string(kUnits[unit]);
}

// The share done, rounded down to a tenth of a percent: a task shows 100% only once complete.
std::string percent_text(std::uint64_t done, std::uint64_t total) {
  if (done >= total) return "100.0%";
  const double tenths = std::floor(static_cast<double>(done) * 1000 / static_cast<double>(total));
  char text[16];
  std::snprintf(text, sizeof text, "%.1f%%", std::min(tenths, 999.0) / 10);
  return text;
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

// Reads aria2's answer to a call that answers with a task's gid (addUri, remove): the gid, with
// `ok_text` in front of it as the status, or aria2's error message.
Aria2Result read_gid_answer(std::string_view body, long http_status, std::string_view ok_text) {
  const Json reply = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (reply.is_object()) {
    const auto result = reply.find("result");
    // A gid is 16 hexadecimal digits; anything else is no answer of aria2's to show.
    if (result != reply.end() && result->is_string() && is_gid(result->get<std::string>())) {
      const auto gid = result->get<std::string>();
      return {.ok = true,
              .outcome = Aria2Outcome::kAdded,
              .gid = gid,
              .status_text = std::string(ok_text) + gid};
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
          .status_text = unrecognised_answer_text(http_status)};
}

// Why a call about the task `gid` is not sent (a gid that is not aria2's, an unusable RPC
// address), with its outcome; nullopt when it may go.
std::optional<std::pair<Aria2Outcome, std::string>> task_call_refusal(const Aria2Config& config,
                                                                      std::string_view gid) {
  if (!is_gid(gid)) return std::pair{Aria2Outcome::kUnsafe, std::string("aria2 任务号无效")};
  if (!is_usable_rpc_url(config.rpc_url)) {
    return std::pair{Aria2Outcome::kUnreachable,
                     "aria2 的 RPC 地址无效：" + displayed_rpc_url(config.rpc_url)};
  }
  return std::nullopt;
}

// Sends a call that answers with a task's gid (`body`, to a usable RPC address) and hands its
// answer to `done` on the engine thread: read_gid_answer's, or aria2 not running.
RequestHandle submit_gid_call(const Aria2Config& config, const std::string& body,
                              std::string_view ok_text, std::function<void(Aria2Result)> done) {
  return http_engine().submit(
      rpc_request(config.rpc_url, body), [rpc = displayed_rpc_url(config.rpc_url), ok_text,
                                          done = std::move(done)](const HttpResult& result) {
        if (!result.ok()) {
          done({.ok = false,
                .outcome = Aria2Outcome::kUnreachable,
                .gid = {},
                .status_text = "aria2 未运行：" + rpc + "（" + result.message + "）"});
          return;
        }
        done(read_gid_answer(result.body, result.status, ok_text));
      });
}

// A call about the task `gid` that answers with its gid (remove, pause, unpause): refused here
// for a gid or RPC address that can't be used, else sent.
RequestHandle submit_task_call(const Aria2Config& config, std::string_view method,
                               std::string_view gid, std::string_view ok_text,
                               std::function<void(Aria2Result)> done) {
  if (auto refusal = task_call_refusal(config, gid)) {
    done({.ok = false,
          .outcome = refusal->first,
          .gid = {},
          .status_text = std::move(refusal->second)});
    return {};
  }
  return submit_gid_call(config, rpc_body(config, method, Json::array({std::string(gid)})), ok_text,
                         std::move(done));
}

// JSON wants UTF-8, and the address's bytes beyond ASCII are in whatever code page the site
// used: escaping them sends the very same bytes to the server, with no guess at the code page.
std::string escape_non_ascii(std::string_view address) {
  return percent_encode(address, [](unsigned char c) { return c >= 0x80 || c == ' '; });
}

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
  if (!starts_with_any_case(link, kScheme)) return std::nullopt;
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

bool sends_secret_in_clear(std::string_view rpc_url) {
  const std::optional<WebUrl> url = parse_web_url(rpc_url);
  return url && !url->is_secure && !is_loopback_rpc(rpc_url);
}

std::string aria2_download_dir(const Aria2Config& config) {
  if (!config.download_dir.empty()) return config.download_dir;
  return is_loopback_rpc(config.rpc_url) ? download_folder() : std::string();
}

RequestHandle aria2_add_uri(const Aria2Config& config, std::string_view address,
                            std::string_view referer, std::function<void(Aria2Result)> done) {
  const auto at_once = [&done](Aria2Result result) {
    done(std::move(result));
    return RequestHandle{};
  };
  if (holds_line_breaking_byte(address)) {
    return at_once(refused_here("下载地址含有换行、制表符或零字节，未交给 aria2"));
  }
  if (!is_allowed_download_scheme(address)) {
    return at_once(refused_here("只有 http、https 和 ftp 地址可以交给 aria2"));
  }
  if (has_user_info(address)) {
    return at_once(refused_here("下载地址含有用户名或密码，未交给 aria2"));
  }
  const std::string rpc = displayed_rpc_url(config.rpc_url);
  if (!is_usable_rpc_url(config.rpc_url)) {
    return at_once({.ok = false,
                    .outcome = Aria2Outcome::kUnreachable,
                    .gid = {},
                    .status_text = "aria2 的 RPC 地址无效：" + std::string(rpc)});
  }

  const std::string uri = escape_non_ascii(address);
  // The Cookie line libcurl itself would send to this address, from the one jar.
  const std::string cookie = cookie_header_for(uri);
  if (holds_line_breaking_byte(cookie)) {
    return at_once(refused_here("Cookie 含有换行、制表符或零字节，未交给 aria2"));
  }

  Json headers = Json::array();
  if (!cookie.empty()) headers.push_back("Cookie: " + cookie);
  headers.push_back("Referer: " + (referer.empty() ? site_base() : std::string(referer)));
  Json options = {{"header", std::move(headers)}, {"user-agent", kDefaultUserAgent}};
  const std::string dir = aria2_download_dir(config);
  if (!dir.empty()) options["dir"] = dir;

  return submit_gid_call(
      config,
      rpc_body(config, "aria2.addUri", Json::array({Json::array({uri}), std::move(options)})),
      "已添加到 aria2 ", std::move(done));
}

RequestHandle aria2_hand_off(const Aria2Config& config, std::string_view link,
                             std::string_view referer, std::function<void(Aria2Result)> done) {
  if (!starts_with_any_case(link, "thunder://")) {
    // A plain address goes as it is; the scheme check still applies.
    return aria2_add_uri(config, link, referer, std::move(done));
  }
  const std::optional<Bytes> address = decode_thunder_link(link);
  if (!address) {
    done(refused_here("迅雷链接无法解码，未交给 aria2"));
    return {};
  }
  return aria2_add_uri(config, *address, referer, std::move(done));
}

Aria2StatusAnswer read_tell_status_answer(std::string_view body, long http_status) {
  const auto unrecognised = [http_status] {
    return Aria2StatusAnswer{.ok = false,
                             .outcome = Aria2Outcome::kRefused,
                             .progress = {},
                             .failure_text = unrecognised_answer_text(http_status)};
  };
  const Json reply = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!reply.is_object()) return unrecognised();
  const auto error = reply.find("error");
  if (error != reply.end() && error->is_object()) {
    const std::string message = string_field(*error, "message");
    return {.ok = false,
            .outcome = Aria2Outcome::kRefused,
            .progress = {},
            .failure_text = "aria2 拒绝：" + (message.empty() ? error->dump() : message)};
  }
  const auto status = reply.find("result");
  if (status == reply.end() || !status->is_object()) return unrecognised();
  const auto state = task_state(string_field(*status, "status"));
  const auto completed = count_field(*status, "completedLength");
  const auto total = count_field(*status, "totalLength");
  const auto speed = count_field(*status, "downloadSpeed");
  if (!state || !completed || !total || !speed) return unrecognised();
  Aria2Progress progress{.state = *state,
                         .completed_bytes = *completed,
                         .total_bytes = *total,
                         .bytes_per_second = *speed,
                         .path = {},
                         .error_code = string_field(*status, "errorCode"),
                         .error_message = string_field(*status, "errorMessage")};
  const auto files = status->find("files");
  if (files != status->end() && files->is_array() && !files->empty() &&
      files->front().is_object()) {
    progress.path = string_field(files->front(), "path");
  }
  // Only shown beside the speed: a count that can't be read shows none.
  progress.connections = static_cast<int>(std::min<std::uint64_t>(
      count_field(*status, "connections").value_or(0), std::numeric_limits<int>::max()));
  return {.ok = true, .outcome = Aria2Outcome::kAdded, .progress = std::move(progress)};
}

RequestHandle aria2_tell_status(const Aria2Config& config, std::string_view gid,
                                std::function<void(Aria2StatusAnswer)> done) {
  if (auto refusal = task_call_refusal(config, gid)) {
    done({.ok = false,
          .outcome = refusal->first,
          .progress = {},
          .failure_text = std::move(refusal->second)});
    return {};
  }
  const std::string rpc = displayed_rpc_url(config.rpc_url);
  // Only the fields the status bar shows.
  const Json keys = {"status",    "completedLength", "totalLength", "downloadSpeed",
                     "errorCode", "errorMessage",    "files",       "connections"};
  const std::string body =
      rpc_body(config, "aria2.tellStatus", Json::array({std::string(gid), keys}));
  return http_engine().submit(rpc_request(config.rpc_url, body),
                              [rpc, done = std::move(done)](const HttpResult& result) {
                                if (!result.ok()) {
                                  done({.ok = false,
                                        .outcome = Aria2Outcome::kUnreachable,
                                        .progress = {},
                                        .failure_text = "aria2 未运行：" + rpc});
                                  return;
                                }
                                done(read_tell_status_answer(result.body, result.status));
                              });
}

RequestHandle aria2_remove(const Aria2Config& config, std::string_view gid,
                           std::function<void(Aria2Result)> done) {
  return submit_task_call(config, "aria2.remove", gid, "正在取消 aria2 任务 ", std::move(done));
}

RequestHandle aria2_pause(const Aria2Config& config, std::string_view gid,
                          std::function<void(Aria2Result)> done) {
  return submit_task_call(config, "aria2.pause", gid, "正在暂停 aria2 任务 ", std::move(done));
}

RequestHandle aria2_unpause(const Aria2Config& config, std::string_view gid,
                            std::function<void(Aria2Result)> done) {
  return submit_task_call(config, "aria2.unpause", gid, "正在继续 aria2 任务 ", std::move(done));
}

std::string aria2_progress_text(const Aria2StatusAnswer& answer) {
  if (!answer.ok) return answer.failure_text;
  const Aria2Progress& progress = answer.progress;
  const std::string done = progress.total_bytes > 0
                               ? percent_text(progress.completed_bytes, progress.total_bytes)
                               : byte_amount_text(progress.completed_bytes);
  switch (progress.state) {
    case Aria2TaskState::kActive:
      return "下载中：" + done + "，" + byte_amount_text(progress.bytes_per_second) + "/s";
    case Aria2TaskState::kWaiting:
      return "等待下载";
    case Aria2TaskState::kPaused:
      return "已暂停：" + done;
    case Aria2TaskState::kComplete:
      return std::string(kTextDownloadDone) + progress.path;
    case Aria2TaskState::kError: {
      const std::string code =
          progress.error_code.empty() ? std::string() : "（错误 " + progress.error_code + "）";
      return "下载失败：" +
             (progress.error_message.empty() ? std::string("aria2 未说明原因")
                                             : progress.error_message) +
             code;
    }
    case Aria2TaskState::kRemoved:
      return "下载已取消";
  }
  return {};
}

bool aria2_task_has_ended(const Aria2StatusAnswer& answer) {
  if (!answer.ok) return answer.outcome != Aria2Outcome::kUnreachable;
  const Aria2TaskState state = answer.progress.state;
  return state == Aria2TaskState::kComplete || state == Aria2TaskState::kError ||
         state == Aria2TaskState::kRemoved;
}

}  // namespace quelmarv
