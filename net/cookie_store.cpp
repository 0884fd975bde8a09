#include "net/cookie_store.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "net/curl_handle.h"
#include "net/url_parts.h"

namespace quelmarv {
namespace {

// The seven tab-separated fields of a Netscape cookie line.
enum Field { kDomain, kTailmatch, kPath, kSecure, kExpires, kName, kValue, kFieldCount };
constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";

std::vector<std::string> split_fields(std::string_view line) {
  std::vector<std::string> fields;
  while (fields.size() + 1 < kFieldCount) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) break;
    fields.emplace_back(line.substr(0, tab));
    line.remove_prefix(tab + 1);
  }
  fields.emplace_back(line);
  return fields;
}

std::string join_fields(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += '\t';
    line += fields[i];
  }
  return line;
}

std::string lower(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

// The domain without the HttpOnly marker and the leading dot of a domain cookie.
std::string bare_domain(std::string_view field) {
  if (field.starts_with(kHttpOnlyPrefix)) field.remove_prefix(kHttpOnlyPrefix.size());
  if (field.starts_with('.')) field.remove_prefix(1);
  return lower(field);
}

// What makes two lines the same cookie for libcurl: domain, whether it is a domain cookie,
// path and name.
std::string cookie_key(std::string_view line) {
  const std::vector<std::string> f = split_fields(line);
  if (f.size() != kFieldCount) return std::string(line);
  return bare_domain(f[kDomain]) + '\t' + f[kTailmatch] + '\t' + f[kPath] + '\t' + f[kName];
}

bool is_expired(std::string_view line) {
  const std::vector<std::string> f = split_fields(line);
  if (f.size() != kFieldCount) return true;
  long long expires = 0;
  try {
    expires = std::stoll(f[kExpires]);
  } catch (const std::exception&) {
    return true;
  }
  return expires != 0 && expires < static_cast<long long>(std::time(nullptr));
}

class CookieStore {
 public:
  std::vector<std::string> lines() const {
    const std::scoped_lock lock(mutex_);
    return lines_;
  }

  void clear() {
    const std::scoped_lock lock(mutex_);
    lines_.clear();
  }

  void merge(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    const std::set<std::string> was(before.begin(), before.end());
    const std::set<std::string> is(after.begin(), after.end());
    std::set<std::string> keys_after;
    for (const std::string& line : after) keys_after.insert(cookie_key(line));

    const std::scoped_lock lock(mutex_);
    for (const std::string& line : after) {
      if (!was.contains(line)) put_locked(line);
    }
    for (const std::string& line : before) {
      if (is.contains(line) || keys_after.contains(cookie_key(line))) continue;
      // Dropped by the request; remove it only if no other request has replaced it since.
      std::erase(lines_, line);
    }
  }

  void put(const std::string& line) {
    const std::scoped_lock lock(mutex_);
    put_locked(line);
  }

 private:
  void put_locked(const std::string& line) {
    const std::string key = cookie_key(line);
    const auto same = [&](const std::string& held) { return cookie_key(held) == key; };
    const auto it = std::find_if(lines_.begin(), lines_.end(), same);
    if (is_expired(line)) {
      if (it != lines_.end()) lines_.erase(it);
    } else if (it != lines_.end()) {
      *it = line;
    } else {
      lines_.push_back(line);
    }
  }

  mutable std::mutex mutex_;
  std::vector<std::string> lines_;  // Netscape lines, oldest first
};

CookieStore& store() {
  static CookieStore the_store;
  return the_store;
}

// Whether the attributes after the cookie's value name `attribute` (any case).
bool has_attribute(std::string_view data, std::string_view attribute) {
  for (std::size_t semicolon = data.find(';'); semicolon != std::string_view::npos;
       semicolon = data.find(';')) {
    data.remove_prefix(semicolon + 1);
    std::string_view name = data.substr(0, std::min(data.find(';'), data.find('=')));
    const std::size_t first = name.find_first_not_of(" \t");
    if (first == std::string_view::npos) continue;
    name = name.substr(first, name.find_last_not_of(" \t") - first + 1);
    if (lower(name) == attribute) return true;
  }
  return false;
}

// Whether a cookie for `domain` may be set by `host`: the host itself or one of its parents.
bool domain_covers(std::string_view domain, std::string_view host) {
  return domain == host || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

bool usable_host(std::string_view host) {
  return !host.empty() && std::none_of(host.begin(), host.end(), [](unsigned char c) {
    return c <= 0x20 || c == ';' || c == '=' || c == 0x7F;
  });
}

// A one-off listener on 127.0.0.1 that takes one connection and keeps what arrives on it up
// to the end of the request head.
class RequestCatcher {
 public:
  RequestCatcher() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    if (listener_ < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    try {
      thread_ = std::jthread([this] { catch_one(); });
    } catch (const std::system_error&) {
      port_ = 0;
    }
  }
  ~RequestCatcher() {
    finish();
    if (listener_ >= 0) close(listener_);
  }
  RequestCatcher(const RequestCatcher&) = delete;
  RequestCatcher& operator=(const RequestCatcher&) = delete;

  int port() const { return port_; }

  // What arrived; waits for the catcher to be done (it gives up at once if nothing came).
  std::string request() {
    finish();
    return request_;
  }

 private:
  void finish() {
    if (!thread_.joinable()) return;
    shutdown(listener_, SHUT_RDWR);  // wakes an accept still waiting
    thread_.join();
  }

  void catch_one() {
    const int connection = accept(listener_, nullptr, nullptr);
    if (connection < 0) return;
    std::array<char, 4096> buffer{};
    while (request_.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = recv(connection, buffer.data(), buffer.size(), 0);
      if (got <= 0) break;
      request_.append(buffer.data(), static_cast<std::size_t>(got));
    }
    close(connection);  // the client sees an empty reply and gives up
  }

  int listener_ = -1;
  int port_ = 0;
  std::string request_;
  std::jthread thread_;
};

}  // namespace

std::vector<std::string> stored_cookie_lines() {
  return store().lines();
}

void clear_cookie_store() {
  store().clear();
}

void merge_cookie_lines(const std::vector<std::string>& before,
                        const std::vector<std::string>& after) {
  store().merge(before, after);
}

void take_request_cookies(std::string_view host, const std::vector<std::string>& before,
                          std::vector<std::string> after,
                          const std::vector<SetCookieEntry>& set_by_response) {
  // libcurl files a cookie without a Path under the directory of the request's path; the
  // same cookie is stored for the whole host below, and two copies of one name would go out
  // side by side (and drift apart when the site changes the value from another directory).
  const std::string host_text = lower(host);
  std::set<std::string> pathless;
  for (const SetCookieEntry& entry : set_by_response) {
    if (!has_attribute(entry.data, "path")) pathless.insert(entry.name);
  }
  const std::set<std::string> was(before.begin(), before.end());
  std::erase_if(after, [&](const std::string& line) {
    if (was.contains(line)) return false;
    const std::vector<std::string> f = split_fields(line);
    return f.size() == kFieldCount && pathless.contains(f[kName]) && f[kPath] != "/" &&
           f[kTailmatch] == "FALSE" && bare_domain(f[kDomain]) == host_text;
  });
  if (!before.empty() || !after.empty()) store().merge(before, after);
  for (const SetCookieEntry& entry : set_by_response) {
    store_cookie_for_host(host, entry.name, entry.data);
  }
}

void store_cookie_for_host(std::string_view host, std::string_view name, std::string_view data) {
  const std::string host_text = lower(host);
  if (!usable_host(host_text)) return;
  const CurlEasy handle = make_curl_easy();
  if (!handle) return;

  // libcurl parses the attributes (expiry, max-age, path, secure); a cookie without a Domain
  // attribute gets the host as one here and is turned back into a host-only cookie below.
  const bool own_domain = has_attribute(data, "domain");
  const std::size_t semicolon = data.find(';');
  std::string line = "Set-Cookie: ";
  line.append(name).append("=").append(data.substr(0, semicolon));
  if (!own_domain) line.append("; domain=").append(host_text);
  if (semicolon != std::string_view::npos) line.append(data.substr(semicolon));
  if (curl_easy_setopt(handle.get(), CURLOPT_COOKIELIST, line.c_str()) != CURLE_OK) return;

  for (const std::string& parsed : cookie_lines_of(handle.get())) {
    std::vector<std::string> f = split_fields(parsed);
    if (f.size() != kFieldCount) continue;
    if (own_domain) {
      if (!domain_covers(bare_domain(f[kDomain]), host_text)) continue;
    } else {
      const bool http_only = f[kDomain].starts_with(kHttpOnlyPrefix);
      f[kDomain] = (http_only ? std::string(kHttpOnlyPrefix) : std::string()) + host_text;
      f[kTailmatch] = "FALSE";
    }
    store().put(join_fields(f));
  }
}

std::string cookie_header_for(std::string_view url) {
  const GbkText address = normalise_url(url);
  std::vector<std::string> lines = stored_cookie_lines();
  if (lines.empty()) return {};
  const bool secure = url_is_secure(address);
  if (secure) {
    // The probe below runs over plain HTTP, where secure cookies stay at home; for an https
    // address they may go, so they are offered as ordinary ones.
    for (std::string& line : lines) {
      std::vector<std::string> f = split_fields(line);
      if (f.size() != kFieldCount) continue;
      f[kSecure] = "FALSE";
      line = join_fields(f);
    }
  }

  // libcurl decides which cookies a request carries only while it writes the request. Let it
  // write one to a catcher on 127.0.0.1 (the address's own host is never looked up) and read
  // the Cookie line out of what arrives.
  RequestCatcher catcher;
  const CurlEasy handle = make_curl_easy();
  if (catcher.port() == 0 || !handle) return {};
  CURL* h = handle.get();
  std::string probe_url = "http://" + url_host(address);
  probe_url +=
      ':' + std::to_string(url_port(address) == 0 ? (secure ? 443 : 80) : url_port(address));
  const std::string wire = wire_url(address);
  probe_url += wire.substr(wire.find('/', secure ? 8 : 7));

  const std::string connect_to_text = "::127.0.0.1:" + std::to_string(catcher.port());
  const CurlSlist connect_to(curl_slist_append(nullptr, connect_to_text.c_str()));
  if (!connect_to) return {};
  curl_easy_setopt(h, CURLOPT_URL, probe_url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 5000L);
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
  for (const std::string& line : lines) curl_easy_setopt(h, CURLOPT_COOKIELIST, line.c_str());
  curl_easy_perform(h);  // ends with "empty reply": the request is all we want
  const std::string request = catcher.request();

  constexpr std::string_view kCookie = "\r\nCookie: ";
  const std::size_t at = request.find(kCookie);
  if (at == std::string::npos) return {};
  const std::size_t begin = at + kCookie.size();
  return request.substr(begin, request.find("\r\n", begin) - begin);
}

}  // namespace quelmarv
