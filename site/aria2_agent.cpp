#include "site/aria2_agent.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "download/download_folder.h"
#include "net/http_engine.h"
#include "net/url_parts.h"
#include "site/settings_file.h"
#include "site/site_base.h"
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
  return has_web_scheme(address) || starts_with_any_case(address, "ftp://");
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
  return !holds_line_breaking_byte(url) && has_web_scheme(url);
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

// An answer that is not aria2's, or aria2's refusal: a failure of the answer itself.
FetchFailure answer_failure_at(const std::string& rpc, long http_status, std::string message,
                               std::optional<long> code = std::nullopt,
                               std::string aria2_message = {}) {
  return {.kind = ErrorKind::kOther,
          .http_status = http_status,
          .url = rpc,
          .message = std::move(message),
          .aria2_code = code,
          .aria2_message = std::move(aria2_message)};
}

// A request that brought no answer: the engine's failure at the RPC address.
FetchFailure request_failure_at(const std::string& rpc, const HttpResult& result) {
  return {.kind = result.error,
          .http_status = result.status,
          .url = rpc,
          .message =
              result.message.empty() ? std::string(error_kind_name(result.error)) : result.message};
}

// aria2's error object: its code and message.
FetchFailure aria2_error_failure(const std::string& rpc, long http_status, const Json& error) {
  const auto code = error.find("code");
  std::optional<long> number;
  if (code != error.end() && code->is_number_integer()) number = code->get<long>();
  std::string message = string_field(error, "message");
  if (message.empty()) message = error.dump();
  std::string aria2_message = message;
  return answer_failure_at(rpc, http_status, std::move(message), number, std::move(aria2_message));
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

// A call not sent: refused here, before anything left.
Aria2Result refused_here(Aria2Method method, Aria2Problem problem, std::string_view url = {}) {
  const bool bad_rpc = problem == Aria2Problem::kBadRpcAddress;
  return {.ok = false,
          .outcome = bad_rpc ? Aria2Outcome::kUnreachable : Aria2Outcome::kUnsafe,
          .method = method,
          .gid = {},
          .problem = problem,
          .failure = FetchFailure{.kind = ErrorKind::kBadUrl,
                                  .http_status = 0,
                                  .url = std::string(url),
                                  .message = bad_rpc ? "bad address: not a plain web address"
                                                     : "refused before sending"}};
}

bool is_gid(std::string_view text) {
  return !text.empty() && text.size() <= 16 && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
  });
}

Aria2Result refused_by_answer(Aria2Method method, Aria2Problem problem, FetchFailure failure) {
  return {.ok = false,
          .outcome = Aria2Outcome::kRefused,
          .method = method,
          .gid = {},
          .problem = problem,
          .failure = std::move(failure)};
}

// Reads aria2's answer to a call that answers with a task's gid (addUri, remove): the gid, or
// aria2's error.
Aria2Result read_gid_answer(const std::string& rpc, Aria2Method method, std::string_view body,
                            long http_status) {
  const Json reply = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (reply.is_object()) {
    const auto result = reply.find("result");
    // A gid is 16 hexadecimal digits; anything else is no answer of aria2's to show.
    if (result != reply.end() && result->is_string() && is_gid(result->get<std::string>())) {
      return {.ok = true,
              .outcome = Aria2Outcome::kAdded,
              .method = method,
              .gid = result->get<std::string>(),
              .problem = Aria2Problem::kNone,
              .failure = std::nullopt};
    }
    const auto error = reply.find("error");
    if (error != reply.end() && error->is_object()) {
      return refused_by_answer(method, Aria2Problem::kRefusedByAria2,
                               aria2_error_failure(rpc, http_status, *error));
    }
  }
  return refused_by_answer(
      method, Aria2Problem::kUnrecognisedAnswer,
      answer_failure_at(rpc, http_status,
                        "not an answer of aria2's (HTTP " + std::to_string(http_status) + ")"));
}

// Why a call about the task `gid` is not sent (a gid that is not aria2's, an unusable RPC
// address); nullopt when it may go.
std::optional<Aria2Result> task_call_refusal(const Aria2Config& config, Aria2Method method,
                                             std::string_view gid) {
  if (!is_gid(gid)) return refused_here(method, Aria2Problem::kBadGid);
  if (!is_usable_rpc_url(config.rpc_url)) {
    return refused_here(method, Aria2Problem::kBadRpcAddress, displayed_rpc_url(config.rpc_url));
  }
  return std::nullopt;
}

// aria2 not running: the engine's failure at the RPC address.
Aria2Result not_running(const std::string& rpc, Aria2Method method, const HttpResult& result) {
  return {.ok = false,
          .outcome = Aria2Outcome::kUnreachable,
          .method = method,
          .gid = {},
          .problem = Aria2Problem::kNotRunning,
          .failure = request_failure_at(rpc, result)};
}

// Sends a call that answers with a task's gid (`body`, to a usable RPC address) and hands its
// answer to `done` on the engine thread: read_gid_answer's, or aria2 not running.
RequestHandle submit_gid_call(const Aria2Config& config, const std::string& body,
                              Aria2Method method, std::function<void(Aria2Result)> done) {
  return http_engine().submit(rpc_request(config.rpc_url, body),
                              [rpc = displayed_rpc_url(config.rpc_url), method,
                               done = std::move(done)](const HttpResult& result) {
                                if (!result.ok()) {
                                  done(not_running(rpc, method, result));
                                  return;
                                }
                                done(read_gid_answer(rpc, method, result.body, result.status));
                              });
}

// A call about the task `gid` that answers with its gid (remove, pause, unpause): refused here
// for a gid or RPC address that can't be used, else sent.
RequestHandle submit_task_call(const Aria2Config& config, std::string_view rpc_method,
                               Aria2Method method, std::string_view gid,
                               std::function<void(Aria2Result)> done) {
  if (std::optional<Aria2Result> refusal = task_call_refusal(config, method, gid)) {
    done(std::move(*refusal));
    return {};
  }
  return submit_gid_call(config, rpc_body(config, rpc_method, Json::array({std::string(gid)})),
                         method, std::move(done));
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
  constexpr Aria2Method kAdd = Aria2Method::kAddUri;
  if (holds_line_breaking_byte(address))
    return at_once(refused_here(kAdd, Aria2Problem::kLineBreakInAddress));
  if (!is_allowed_download_scheme(address))
    return at_once(refused_here(kAdd, Aria2Problem::kNotAWebAddress, address));
  if (has_user_info(address)) return at_once(refused_here(kAdd, Aria2Problem::kUserInfoInAddress));
  if (!is_usable_rpc_url(config.rpc_url)) {
    return at_once(
        refused_here(kAdd, Aria2Problem::kBadRpcAddress, displayed_rpc_url(config.rpc_url)));
  }

  const std::string uri = escape_non_ascii(address);
  // The Cookie line libcurl itself would send to this address, from the one jar.
  const std::string cookie = cookie_header_for(uri);
  if (holds_line_breaking_byte(cookie)) {
    return at_once(refused_here(kAdd, Aria2Problem::kLineBreakInCookie, address));
  }

  Json headers = Json::array();
  if (!cookie.empty()) headers.push_back("Cookie: " + cookie);
  headers.push_back("Referer: " + (referer.empty() ? site_base() : std::string(referer)));
  Json options = {{"header", std::move(headers)}, {"user-agent", kDefaultUserAgent}};
  const std::string dir = aria2_download_dir(config);
  if (!dir.empty()) options["dir"] = dir;

  return submit_gid_call(
      config,
      rpc_body(config, "aria2.addUri", Json::array({Json::array({uri}), std::move(options)})), kAdd,
      std::move(done));
}

RequestHandle aria2_hand_off(const Aria2Config& config, std::string_view link,
                             std::string_view referer, std::function<void(Aria2Result)> done) {
  if (!starts_with_any_case(link, "thunder://")) {
    // A plain address goes as it is; the scheme check still applies.
    return aria2_add_uri(config, link, referer, std::move(done));
  }
  const std::optional<Bytes> address = decode_thunder_link(link);
  if (!address) {
    done(refused_here(Aria2Method::kAddUri, Aria2Problem::kBadThunderLink));
    return {};
  }
  return aria2_add_uri(config, *address, referer, std::move(done));
}

Aria2StatusAnswer read_tell_status_answer(std::string_view body, long http_status) {
  const auto refused = [](Aria2Problem problem, FetchFailure failure) {
    return Aria2StatusAnswer{.ok = false,
                             .outcome = Aria2Outcome::kRefused,
                             .progress = {},
                             .problem = problem,
                             .failure = std::move(failure)};
  };
  const auto unrecognised = [&refused, http_status] {
    return refused(
        Aria2Problem::kUnrecognisedAnswer,
        answer_failure_at({}, http_status,
                          "not an answer of aria2's (HTTP " + std::to_string(http_status) + ")"));
  };
  const Json reply = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!reply.is_object()) return unrecognised();
  const auto error = reply.find("error");
  if (error != reply.end() && error->is_object())
    return refused(Aria2Problem::kRefusedByAria2, aria2_error_failure({}, http_status, *error));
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
  return {.ok = true,
          .outcome = Aria2Outcome::kAdded,
          .progress = std::move(progress),
          .problem = Aria2Problem::kNone,
          .failure = std::nullopt};
}

RequestHandle aria2_tell_status(const Aria2Config& config, std::string_view gid,
                                std::function<void(Aria2StatusAnswer)> done) {
  if (std::optional<Aria2Result> refusal =
          task_call_refusal(config, Aria2Method::kTellStatus, gid)) {
    done({.ok = false,
          .outcome = refusal->outcome,
          .progress = {},
          .problem = refusal->problem,
          .failure = std::move(refusal->failure)});
    return {};
  }
  const std::string rpc = displayed_rpc_url(config.rpc_url);
  // Only the fields the status bar shows.
  const Json keys = {"status",    "completedLength", "totalLength", "downloadSpeed",
                     "errorCode", "errorMessage",    "files",       "connections"};
  const std::string body =
      rpc_body(config, "aria2.tellStatus", Json::array({std::string(gid), keys}));
  return http_engine().submit(
      rpc_request(config.rpc_url, body), [rpc, done = std::move(done)](const HttpResult& result) {
        if (!result.ok()) {
          done({.ok = false,
                .outcome = Aria2Outcome::kUnreachable,
                .progress = {},
                .problem = Aria2Problem::kNotRunning,
                .failure = request_failure_at(rpc, result)});
          return;
        }
        Aria2StatusAnswer answer = read_tell_status_answer(result.body, result.status);
        if (answer.failure) answer.failure->url = rpc;
        done(std::move(answer));
      });
}

RequestHandle aria2_remove(const Aria2Config& config, std::string_view gid,
                           std::function<void(Aria2Result)> done) {
  return submit_task_call(config, "aria2.remove", Aria2Method::kRemove, gid, std::move(done));
}

RequestHandle aria2_pause(const Aria2Config& config, std::string_view gid,
                          std::function<void(Aria2Result)> done) {
  return submit_task_call(config, "aria2.pause", Aria2Method::kPause, gid, std::move(done));
}

RequestHandle aria2_unpause(const Aria2Config& config, std::string_view gid,
                            std::function<void(Aria2Result)> done) {
  return submit_task_call(config, "aria2.unpause", Aria2Method::kUnpause, gid, std::move(done));
}

bool aria2_task_has_ended(const Aria2StatusAnswer& answer) {
  if (!answer.ok) return answer.outcome != Aria2Outcome::kUnreachable;
  const Aria2TaskState state = answer.progress.state;
  return state == Aria2TaskState::kComplete || state == Aria2TaskState::kError ||
         state == Aria2TaskState::kRemoved;
}

}  // namespace quelmarv
