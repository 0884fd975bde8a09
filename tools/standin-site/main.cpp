// quelmarv-standin-site [--port N] [--fixed-code CODE] [--gif-captcha] [--open-downloads]
//                       [--test-trees] [--verbose] [download switches: see --help]
// Serves the stand-in share site on 127.0.0.1 until SIGINT or SIGTERM. The first line of output
// is the base address (with the port chosen, for --port 0).

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "tools/standin-site/standin_site.h"

namespace {

// Used when --port is absent; --port 0 lets the system pick a port.
constexpr int kDefaultPort = 8970;

void print_usage(std::ostream& out) {
  out << "usage: quelmarv-standin-site [--port N] [--delay-ms N] [--fixed-code CODE] "
         "[--gif-captcha] [--test-trees]\n"
         "                             [--open-downloads] [--verbose]\n"
         "  --port N          listen on 127.0.0.1:N (default "
      << kDefaultPort
      << "; 0: any free port)\n"
         "  --delay-ms N      wait N ms (up to 65535) before answering each request\n"
         "  --fixed-code CODE every captcha shows CODE\n"
         "  --test-trees      also serve /u/tree, /u/cycle and /u/hostile (tests, benchmarks)\n"
         "  --gif-captcha     file pages ask for GIF captchas instead of PNG\n"
         "  --open-downloads  serve downloads without a passed login (for browser hand-offs)\n"
         "  --verbose         one line a request: method, path, session cookie or not\n"
         "download switches (for clients that save files):\n"
         "  --drop-downloads K       the first K file answers close the connection early ...\n"
         "  --drop-after N           ... after N bytes of their body (default 0)\n"
         "  --ignore-range           answer a Range request with the whole file (200)\n"
         "  --html-downloads         answer downloads with a web page instead of the file\n"
         "  --download-status S      answer downloads with HTTP status S and a short page\n"
         "  --content-disposition V  send V as the Content-Disposition value (\"\": none)\n"
         "  --generated-file-size N  also serve /download/"
      << quelmarv::standin::kGeneratedFileId << '/' << quelmarv::standin::kGeneratedFileName
      << ", N bytes\n"
         "throttled downloads (as share sites limit free downloads):\n"
         "  --rate-per-connection N  send each download's body at N bytes a second at most\n"
         "  --max-connections-per-session N\n"
         "                           answer 503 to a download beyond N open at once for one\n"
         "                           session (by cookie; visitors without one: by address)\n"
         "  --cap-retry-after S      send \"Retry-After: S\" with that 503\n";
}

// A byte count or a number of answers: decimal, at most 19 digits.
bool parse_count(std::string_view text, std::uint64_t& count) {
  // At most 19 digits keeps the value below 10^19, which is under 2^64, so the accumulation cannot
  // overflow.
  if (text.empty() || text.size() > 19) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  count = value;
  return true;
}

// A number from 0 to 65535: a port, or a delay in milliseconds.
bool parse_port(std::string_view text, int& port) {
  // Five digits cannot overflow an int, and the range check then rejects values such as 70000;
  // leading zeros are allowed, so "00080" gives 80.
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return false;
  port = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  quelmarv::standin::StandinOptions options;
  options.port = kDefaultPort;
  // There is no switch for this; every run keeps idle connections for 5 seconds.
  options.keep_alive_seconds = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Options that take a value match only when another argument follows; otherwise they fall
    // through to the unknown-or-incomplete error.
    const bool has_value = i + 1 < argc;
    if (arg == "--port" && has_value) {
      // ++i consumes the value, so argv[i] in the message is the rejected value, not the option.
      if (!parse_port(argv[++i], options.port)) {
        std::cerr << "quelmarv-standin-site: bad port: " << argv[i] << '\n';
        return 2;
      }
    } else if (arg == "--fixed-code" && has_value) {
      options.fixed_code = argv[++i];
    } else if (arg == "--delay-ms" && has_value) {
      int delay = 0;
      // The delay follows the same 0 to 65535 rule as a port.
      if (!parse_port(argv[++i], delay)) {
        std::cerr << "quelmarv-standin-site: bad delay: " << argv[i] << '\n';
        return 2;
      }
      options.delay_ms = delay;
    } else if (arg == "--test-trees") {
      options.test_trees = true;
    } else if (arg == "--gif-captcha") {
      options.gif_captcha = true;
    } else if (arg == "--open-downloads") {
      options.open_downloads = true;
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if ((arg == "--drop-downloads" || arg == "--drop-after" ||
                arg == "--generated-file-size" || arg == "--download-status" ||
                arg == "--rate-per-connection" || arg == "--max-connections-per-session" ||
                arg == "--cap-retry-after") &&
               has_value) {
      std::uint64_t count = 0;
      // These values end up in an int, and the million limit keeps the cast in range; the others
      // stay 64-bit.
      const bool is_small = arg == "--drop-downloads" || arg == "--max-connections-per-session" ||
                            arg == "--cap-retry-after";
      if (!parse_count(argv[++i], count) || (is_small && count > 1000000)) {
        std::cerr << "quelmarv-standin-site: bad number for " << arg << ": " << argv[i] << '\n';
        return 2;
      }
      // Exactly one of the following assignments applies, because arg matches a single name.
      if (arg == "--drop-downloads") options.drop_downloads = static_cast<int>(count);
      if (arg == "--drop-after") options.drop_after_bytes = count;
      if (arg == "--generated-file-size") options.generated_file_size = count;
      if (arg == "--rate-per-connection") options.rate_per_connection = count;
      if (arg == "--max-connections-per-session") {
        options.max_connections_per_session = static_cast<int>(count);
      }
      if (arg == "--cap-retry-after") options.cap_retry_after = static_cast<int>(count);
      // The status is range-checked after the shared count parse, so a value such as 42 is
      // rejected here with its own message.
      if (arg == "--download-status") {
        if (count < 100 || count > 599) {
          std::cerr << "quelmarv-standin-site: not an HTTP status: " << argv[i] << '\n';
          return 2;
        }
        options.download_status = static_cast<int>(count);
      }
    } else if (arg == "--ignore-range") {
      options.ignore_range = true;
    } else if (arg == "--html-downloads") {
      options.html_downloads = true;
    } else if (arg == "--content-disposition" && has_value) {
      // The value is taken verbatim, so an empty argument is possible, and the usage text gives it
      // as sending no header.
      options.content_disposition = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      // --help prints to stdout and exits 0 without serving; usage errors exit 2, and failures
      // while serving exit 1.
      print_usage(std::cout);
      return 0;
    } else {
      std::cerr << "quelmarv-standin-site: unknown or incomplete option: " << arg << '\n';
      print_usage(std::cerr);
      return 2;
    }
  }

  // Block the stop signals before any server thread exists, so that every thread inherits the
  // mask and the main thread alone receives them through sigwait.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    // The site exists only inside this block, so it is destroyed when sigwait returns after SIGINT
    // or SIGTERM.
    quelmarv::standin::StandinSite site(options);
    // std::endl flushes, so a parent reading stdout sees the base address at once.
    std::cout << site.base() << std::endl;
    int received = 0;
    // Blocks until one of the blocked stop signals arrives; received takes its number, which is
    // not otherwise used.
    sigwait(&stop_signals, &received);
  } catch (const std::exception& error) {
    // An exception escaping the site's construction is reported with status 1.
    std::cerr << "quelmarv-standin-site: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
