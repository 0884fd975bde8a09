#pragma once

// What the stand-in site's tests share: a visitor that keeps the session cookie the way a
// browser would, and a reader of listing pages that follows the client's four patterns.

#include <httplib.h>

#include <string>
#include <string_view>
#include <vector>

namespace quelmarv::standin::testing {

inline constexpr std::string_view kCaptchaLeft = "document.write(\"<img id='vfcode' src='";
inline constexpr std::string_view kCaptchaRight = "\",Math.random(";

// One visitor: its own connection and the session cookie the site last set for it.
class Visitor {
 public:
  explicit Visitor(const std::string& base);

  httplib::Result get(const std::string& path);
  httplib::Result login(std::string_view file_id, std::string_view code);
  // Fetches the file page and then the captcha its script names; the captcha's answer.
  httplib::Result load_captcha(std::string_view file_id);

  std::string session;       // the cookie's value; empty before the site set one
  std::string last_cookie;   // the last Set-Cookie header as sent
  std::string last_captcha;  // the captcha path of the last file page

 private:
  httplib::Headers cookie_headers() const;
  void keep_cookie(const httplib::Result& result);
  httplib::Client client_;
};

// The text between the captcha markers; empty without them.
std::string captcha_path(std::string_view page);

struct ReadRow {
  bool is_folder = false;
  std::string label{};
  std::string address{};
  std::string size{};
};
// The rows of a listing as the client reads them: folder anchors, "&nbsp" file anchors,
// size-cell file anchors, then the size cells handed out by position over that order.
std::vector<ReadRow> read_listing(const std::string& page);

// Sends `request` as raw bytes and reads until the site closes the connection (or a 10-second
// receive limit passes); returns what came back, headers as sent (cpp-httplib's client
// percent-decodes header values). With `half_close` the sending side is closed after the
// request, so that a request the site cannot finish still ends; a well-formed request should
// ask for "Connection: close" instead, since the site may stop writing to a half-closed peer.
std::string exchange_raw(int port, const std::string& request, bool half_close = true);

std::string percent_decode(const std::string& text);
std::string base64_decode(std::string_view text);

}  // namespace quelmarv::standin::testing
