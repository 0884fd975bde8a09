#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quelmarv {

// The process-wide cookie store that every request of every thread uses (loaded into each
// request's libcurl handle and merged back afterwards, under a lock).

// Every stored cookie as a line of the Netscape cookie-file format (the form libcurl's
// CURLOPT_COOKIELIST takes and CURLINFO_COOKIELIST gives).
std::vector<std::string> stored_cookie_lines();

// The value of the Cookie header the store would send with a request to `url`
// ("a=1; b=2"); empty when none matches. Matching is libcurl's (domain, path, expiry, secure).
std::string cookie_header_for(std::string_view url);

// Forgets every cookie (tests).
void clear_cookie_store();

// Takes in what one request's cookie engine did: `before` is what was loaded into its handle,
// `after` what the handle held when it was done. Cookies it added or changed are stored,
// expired ones and ones it dropped are removed (unless another request has changed them since).
void merge_cookie_lines(const std::vector<std::string>& before,
                        const std::vector<std::string>& after);

// One Set-Cookie line of a response: the name, and the value followed by the attributes.
struct SetCookieEntry {
  std::string name;
  std::string data;
};

// Takes in the cookies of one finished request to `host`: merges what its cookie engine did
// (as merge_cookie_lines; empty lists when the request did not use the store), then stores
// each of `set_by_response` for the host (store_cookie_for_host). A cookie set without a Path
// is kept once, for the whole host, not also under the directory of the request's path.
void take_request_cookies(std::string_view host, const std::vector<std::string>& before,
                          std::vector<std::string> after,
                          const std::vector<SetCookieEntry>& set_by_response);

// Stores a cookie as if a response from "http://" + `host` had set it: `data` is the cookie's
// value followed by its attributes ("zh; path=/"). Without a Domain attribute the cookie is
// the host's own; without a Path attribute it holds for every path of the host.
void store_cookie_for_host(std::string_view host, std::string_view name, std::string_view data);

}  // namespace quelmarv
