#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "net/cookie_jar.h"
#include "net/curl_handle.h"
#include "net/url_parts.h"

namespace {

using quelmarv::CurlUrl;

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

}  // namespace

// Any text as an address: what parse_web_url accepts must be what libcurl's own URL parser
// reads in the address it produces, safe for a request line, and never carry user information.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::optional<quelmarv::WebUrl> url = quelmarv::parse_web_url(input);

  // libcurl's reading of the address as given: user information there must be refused.
  if (input.find('\0') == std::string::npos) {
    const CurlUrl raw(curl_url());
    if (raw && curl_url_set(raw.get(), CURLUPART_URL, input.c_str(), 0) == CURLUE_OK &&
        (part(raw.get(), CURLUPART_USER) || part(raw.get(), CURLUPART_PASSWORD))) {
      check(!url.has_value());
    }
  }

  const std::vector<std::string> jar = {"example.com\tTRUE\t/\tFALSE\t0\tsid\t1"};
  if (!url) {
    check(quelmarv::cookie_header_from(jar, input, 0).empty());
    return 0;
  }

  const std::string& wire = url->wire;
  check(std::none_of(wire.begin(), wire.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b <= 0x20 || b >= 0x7F;
  }));
  check(wire.find('#') == std::string::npos);
  check(wire.starts_with(url->is_secure ? "https://" : "http://"));
  check(url->path.starts_with('/'));
  check(url->port > 0 && url->port <= 65535);
  check(!quelmarv::has_user_info(input));

  // libcurl reads the produced address the same way.
  const CurlUrl again(curl_url());
  check(again &&
        curl_url_set(again.get(), CURLUPART_URL, wire.c_str(), CURLU_PATH_AS_IS) == CURLUE_OK);
  std::string host = part(again.get(), CURLUPART_HOST).value_or("");
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  check(host == url->host);
  check(std::atoi(part(again.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("0").c_str()) ==
        url->port);
  check(part(again.get(), CURLUPART_PATH).value_or("/") == url->path);
  check(part(again.get(), CURLUPART_QUERY).value_or("") == url->query);
  check(!part(again.get(), CURLUPART_USER) && !part(again.get(), CURLUPART_PASSWORD));

  // Parsing is settled after one round.
  const std::optional<quelmarv::WebUrl> twice = quelmarv::parse_web_url(wire);
  check(twice && twice->wire == wire && twice->host == url->host && twice->port == url->port);
  return 0;
}
