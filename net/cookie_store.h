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

}  // namespace quelmarv
