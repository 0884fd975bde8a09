/*
 * Holds the site base and the request time-out in one object shared by the whole process. Each
 * value is read and written only under its mutex, and every getter returns a copy.
 */
#include "site/site_base.h"

#include <mutex>

namespace quelmarv {
namespace {

struct SiteSettings {
  std::mutex mutex;
  std::string base = QUELMARV_SITE_BASE;
  std::optional<double> timeout;
};

// A function-local static is built on its first call, so the base is ready whatever the order of
// static start-up.
SiteSettings& settings() {
  static SiteSettings instance;
  return instance;
}

}  // namespace

std::string site_base() {
  SiteSettings& s = settings();
  std::scoped_lock lock(s.mutex);
  return s.base;
}

void set_site_base(std::string_view base) {
  SiteSettings& s = settings();
  std::scoped_lock lock(s.mutex);
  // The site's paths are appended directly, so a trailing "/" would double up.
  while (base.ends_with('/')) base.remove_suffix(1);
  s.base.assign(base);
}

std::optional<double> site_request_timeout() {
  SiteSettings& s = settings();
  std::scoped_lock lock(s.mutex);
  return s.timeout;
}

void set_site_request_timeout(std::optional<double> seconds) {
  SiteSettings& s = settings();
  std::scoped_lock lock(s.mutex);
  s.timeout = seconds;
}

}  // namespace quelmarv
