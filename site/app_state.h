#pragma once

#include <mutex>

#include "text/pattern_matcher.h"
#include "text/text_types.h"

namespace quelmarv {

// The one process-wide record: the shared matcher and the texts that carry a file from
// the main window to the download window and its links to the hand-off buttons. Built at
// start-up and handed by reference to whatever needs it. Every read returns a copy and every
// write replaces the whole value under a lock, so a reader on another thread never sees a
// half-written text.
class AppState {
 public:
  AppState() = default;
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // The shared matcher; used on the GUI thread only, never replaced.
  PatternMatcher& matcher() { return matcher_; }

  std::string file_id() const;
  void set_file_id(std::string value);
  std::string thunder_link() const;
  void set_thunder_link(std::string value);
  std::string local_link() const;
  void set_local_link(std::string value);
  // The site the file ID belongs to ("scheme://host[:port]"): the site of the link or the page
  // it came from. Empty for a bare file ID, which belongs to the configured site.
  std::string file_site() const;
  void set_file_site(std::string value);

 private:
  std::string read(const std::string& field) const;
  void write(std::string& field, std::string value);

  PatternMatcher matcher_;
  mutable std::mutex mutex_;
  std::string file_id_;
  std::string thunder_link_;
  std::string local_link_;
  std::string file_site_;
};

}  // namespace quelmarv
