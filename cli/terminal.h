#pragma once

// Standard error of the command line: status texts, message boxes and notes as UTF-8 lines,
// control characters escaped.

#include <mutex>
#include <string>

#include "site/views.h"

namespace quelmarv::cli {

// Standard error, one line a note, control characters escaped; safe from any thread.
class Terminal {
 public:
  void status(const std::string& text);
  void message(const MessageBoxContent& box);
  void note(const std::string& utf8_text);
  // The program's own drawing (the captcha), written as it is.
  void drawing(const std::string& text);
  // A progress line that the next one overwrites (for a terminal), and its end.
  void progress(const std::string& text);
  void end_progress();
  // The progress line wiped, for what comes next to take its place.
  void clear_progress();

 private:
  void line(const std::string& utf8_text);
  void finish_progress_line();
  std::mutex mutex_;
  bool progress_shown_ = false;
};

// The width of the terminal on standard error; 80 when it has none.
int terminal_columns();

}  // namespace quelmarv::cli
