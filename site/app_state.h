#pragma once

#include <mutex>

#include "text/pattern_matcher.h"
#include "text/text_types.h"

namespace quelmarv {

// The one process-wide record: the shared matcher and the three texts that carry a file from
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

  GbkText file_id() const;
  void set_file_id(GbkText value);
  GbkText thunder_link() const;
  void set_thunder_link(GbkText value);
  GbkText local_link() const;
  void set_local_link(GbkText value);

 private:
  GbkText read(const GbkText& field) const;
  void write(GbkText& field, GbkText value);

  PatternMatcher matcher_;
  mutable std::mutex mutex_;
  GbkText file_id_;
  GbkText thunder_link_;
  GbkText local_link_;
};

}  // namespace quelmarv
