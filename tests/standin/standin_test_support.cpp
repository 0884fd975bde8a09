/*
 * Helpers the standin tests share. exchange_raw sends raw bytes to the site and returns every byte
 * it sends back. Visitor carries one session cookie through the file page, the captcha and the
 * login. captcha_path and read_listing pull the captcha address and the listing rows out of served
 * HTML, the rows by PCRE2 patterns. read_listing gathers rows from three link patterns, then hands
 * out sizes by position from a fourth. percent_decode and base64_decode undo encodings.
 */
#include "tests/standin/standin_test_support.h"

// PCRE2 requires the code unit width before pcre2.h is included. 8 selects the byte-string API.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <pcre2.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "tools/standin-site/standin_site.h"

namespace quelmarv::standin::testing {
namespace {

// Owns one descriptor and closes it on destruction. fd_ is -1 when socket() failed.
class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

// Returns everything received until the peer closes, an error occurs, or ten seconds pass with no
// data. It returns empty when no socket can be made or connect fails.
std::string exchange_raw(int port, const std::string& request, bool half_close) {
  const Socket socket;
  const int fd = socket.fd();
  if (fd < 0) return {};
  timeval limit{.tv_sec = 10, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  std::size_t sent = 0;
  // send may accept only part of the request, so the loop continues from the bytes already sent.
  while (sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the site may close early on a request it refuses
    sent += static_cast<std::size_t>(n);
  }
  // Shutting down the write side tells the site no more request bytes are coming. Without it the
  // caller must ask the site to close, or the read ends only at the timeout.
  if (half_close) ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[4096];
  // A timeout makes recv return -1, which ends the loop and keeps what already arrived.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  return answer;
}

Visitor::Visitor(const std::string& base) : client_(base) {
  // Thirty seconds per read, so a slow or paced download is not cut short by the client.
  client_.set_read_timeout(30);
}

httplib::Headers Visitor::cookie_headers() const {
  httplib::Headers headers;
  if (!session.empty()) headers.emplace("Cookie", std::string(kSessionCookie) + "=" + session);
  return headers;
}

// Only the first Set-Cookie header is read. For a header "<name>=abc123; path=/", session becomes
// "abc123". Without a ';', find returns npos, and substr takes the rest of the string. A cookie
// with another name is kept in last_cookie but leaves session unchanged.
void Visitor::keep_cookie(const httplib::Result& result) {
  if (!result || !result->has_header("Set-Cookie")) return;
  last_cookie = result->get_header_value("Set-Cookie");
  const std::string prefix = std::string(kSessionCookie) + "=";
  if (last_cookie.starts_with(prefix)) {
    session = last_cookie.substr(prefix.size(), last_cookie.find(';') - prefix.size());
  }
}

httplib::Result Visitor::get(const std::string& path) {
  auto result = client_.Get(path, cookie_headers());
  keep_cookie(result);
  return result;
}

// The form sends the file id and code, plus the coordinate pair an image submit button adds. Only
// the first two fields are varied by the tests.
httplib::Result Visitor::login(std::string_view file_id, std::string_view code) {
  const std::string body = "file_id=" + std::string(file_id) + "&randcode=" + std::string(code) +
                           "&Comfirm.x=103&Comfirm.y=20";
  auto result = client_.Post("/guest_loginV2.php", cookie_headers(), body,
                             "application/x-www-form-urlencoded");
  keep_cookie(result);
  return result;
}

// Loading the file page first gets a session cookie and the captcha address. The captcha is then
// fetched with that cookie. A failed page result is returned as is.
httplib::Result Visitor::load_captcha(std::string_view file_id) {
  auto page = get("/file/" + std::string(file_id));
  if (!page) return page;
  last_captcha = captcha_path(page->body);
  return get(last_captcha);
}

// Returns the text between kCaptchaLeft and the first kCaptchaRight after it, or empty when either
// marker is missing.
std::string captcha_path(std::string_view page) {
  const std::size_t left = page.find(kCaptchaLeft);
  if (left == std::string_view::npos) return {};
  const std::size_t start = left + kCaptchaLeft.size();
  const std::size_t right = page.find(kCaptchaRight, start);
  if (right == std::string_view::npos) return {};
  return std::string(page.substr(start, right - start));
}

namespace {

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// The groups of every match of `pattern` in `page`, in order; letter case ignored and "."
// stopping at a line feed, as in the client's matcher.
std::vector<std::vector<std::string>> all_matches(std::string_view pattern,
                                                  const std::string& page) {
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  const std::unique_ptr<pcre2_code, CodeDeleter> code(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                    PCRE2_CASELESS | PCRE2_MULTILINE, &error, &error_offset, nullptr));
  std::vector<std::vector<std::string>> matches;
  // A pattern that does not compile yields no matches rather than an error.
  if (!code) return matches;
  const std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
      pcre2_match_data_create_from_pattern(code.get(), nullptr));
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(page.data());
  PCRE2_SIZE from = 0;
  while (from <= page.size()) {
    const int groups = pcre2_match(code.get(), subject, page.size(), from, 0, data.get(), nullptr);
    // No match, or a match error, both return a count below 1 and end the loop.
    if (groups <= 0) break;
    const PCRE2_SIZE* spans = pcre2_get_ovector_pointer(data.get());
    std::vector<std::string> match;
    for (int g = 0; g < groups; ++g) {
      // Entry 0 is the whole match. Captured groups follow, so m[1] is the first group.
      match.emplace_back(page, spans[2 * g], spans[2 * g + 1] - spans[2 * g]);
    }
    matches.push_back(std::move(match));
    // An empty match moves on by one byte. Otherwise the same empty match would repeat forever.
    from = spans[1] > spans[0] ? spans[1] : spans[1] + 1;
  }
  return matches;
}

}  // namespace

// Rows are grouped by pattern, not by page order: first links followed by " &nbsp;" as folders,
// then files followed by "&nbsp", then files laid out in table cells with their own size.
// Afterwards the k-th "td_line" cell on the page becomes row k's size, overwriting any size set
// earlier.
std::vector<ReadRow> read_listing(const std::string& page) {
  std::vector<ReadRow> rows;
  for (const auto& m : all_matches(R"re(<a href="(.*?)">(.*?)</a> &nbsp;)re", page)) {
    rows.push_back({.is_folder = true, .label = m[2], .address = m[1]});
  }
  for (const auto& m : all_matches(R"re(<a href="(.*?)" target="_blank">(.*?)</a>&nbsp)re", page)) {
    rows.push_back({.label = m[2], .address = m[1]});
  }
  for (const auto& m :
       all_matches("<a href=\"(.*?)\" target=\"_blank\">(.*?)</a>\t</td>\r\n\t<td align=\"center\" "
                   "class=\"td_line\">(.*?)</td>",
                   page)) {
    rows.push_back({.label = m[2], .address = m[1], .size = m[3]});
  }
  const auto sizes = all_matches(R"re(class="td_line">(.*?)</td>)re", page);
  // The pairing is positional and holds only where page order matches collection order. For
  // example, a page whose first cell is "-" gives row 0 the size "-".
  for (std::size_t k = 0; k < sizes.size() && k < rows.size(); ++k) rows[k].size = sizes[k][1];
  return rows;
}

std::string percent_decode(const std::string& text) {
  // Passing false leaves '+' as it is instead of turning it into a space.
  return httplib::detail::decode_url(text, false);
}

std::string base64_decode(std::string_view text) {
  // EVP_DecodeBlock writes 3 bytes for every 4 input characters, padding included. Four characters
  // ending "==" yield 3 bytes, and the trim below leaves 1. The extra 3 bytes leave room beyond
  // the whole groups.
  std::string out(3 * (text.size() / 4) + 3, '\0');
  const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                   reinterpret_cast<const unsigned char*>(text.data()),
                                   static_cast<int>(text.size()));
  // Invalid input makes EVP_DecodeBlock return -1, which becomes an empty result.
  if (size < 0) return {};
  std::size_t padding = 0;
  if (text.ends_with("=="))
    padding = 2;
  else if (text.ends_with("="))
    padding = 1;
  out.resize(static_cast<std::size_t>(size) - padding);
  return out;
}

}  // namespace quelmarv::standin::testing
