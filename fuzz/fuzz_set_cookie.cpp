#include <curl/curl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/cookie_jar.h"
#include "net/curl_handle.h"

// Lines separated by "\n": the first is an address, each other one is fed to libcurl's cookie
// jar both as a Set-Cookie header and as a cookie-file line. The jar is then asked for its
// cookies and the matcher for the Cookie line of the address and of a few fixed ones. Every
// cookie the matcher gives must be one the jar holds, and the line stays within the jar's size
// and within the bounds of one Cookie line.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!ready) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    lines.emplace_back(input.substr(0, end));
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  }
  if (lines.empty()) return 0;

  const quelmarv::CurlEasy jar(curl_easy_init());
  if (!jar) return 0;
  curl_easy_setopt(jar.get(), CURLOPT_COOKIEFILE, "");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].find('\0') != std::string::npos) continue;
    curl_easy_setopt(jar.get(), CURLOPT_COOKIELIST, ("Set-Cookie: " + lines[i]).c_str());
    curl_easy_setopt(jar.get(), CURLOPT_COOKIELIST, lines[i].c_str());
    static_cast<void>(quelmarv::parse_jar_line(lines[i]));
  }
  curl_slist* raw = nullptr;
  if (curl_easy_getinfo(jar.get(), CURLINFO_COOKIELIST, &raw) != CURLE_OK) return 0;
  const quelmarv::CurlSlist held(raw);
  std::vector<std::string> held_lines;
  std::vector<std::string> held_pairs;
  std::size_t held_size = 0;
  for (const curl_slist* item = held.get(); item != nullptr; item = item->next) {
    held_lines.emplace_back(item->data);
    if (const std::optional<quelmarv::JarCookie> cookie = quelmarv::parse_jar_line(item->data)) {
      held_pairs.push_back(cookie->name + "=" + cookie->value);
      held_size += held_pairs.back().size() + 2;
    }
  }

  // Longest first, so that a value holding "; " is not taken for two cookies.
  std::sort(held_pairs.begin(), held_pairs.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& address :
       {lines[0], std::string("http://example.com/"), std::string("https://a.example.com/x/y"),
        std::string("http://127.0.0.1/")}) {
    const std::string header = quelmarv::cookie_header_from(held_lines, address, 1700000000);
    if (header.size() > held_size || header.size() >= quelmarv::kCookieLineLimit) std::abort();
    // Each "name=value" of the line is a cookie of the jar (a value may itself hold "; ").
    std::string_view rest = header;
    std::size_t count = 0;
    while (!rest.empty()) {
      if (++count > quelmarv::kCookiesPerLine) std::abort();
      bool matched = false;
      for (const std::string& pair : held_pairs) {
        if (rest.starts_with(pair) &&
            (rest.size() == pair.size() || rest.substr(pair.size()).starts_with("; "))) {
          rest.remove_prefix(std::min(rest.size(), pair.size() + 2));
          matched = true;
          break;
        }
      }
      if (!matched) std::abort();
    }
  }
  return 0;
}
