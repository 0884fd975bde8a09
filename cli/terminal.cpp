/*
 * Writes the command line's text to standard error under one mutex, so lines from different
 * threads never interleave. A progress line is drawn with a carriage return and an erase-to-end
 * escape; the next ordinary line or drawing first ends it with a newline so it stays visible
 * above, while clear_progress wipes it instead. The terminal width comes from stderr's window
 * size, 80 otherwise.
 */
#include "cli/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <iostream>

#include "text/terminal_text.h"

namespace quelmarv::cli {

void Terminal::status(const std::string& text) {
  line(text);
}

void Terminal::message(const MessageBoxContent& box) {
  line(box.caption + " " + box.text);
}

void Terminal::note(const std::string& utf8_text) {
  line(utf8_text);
}

void Terminal::drawing(const std::string& text) {
  std::scoped_lock lock(mutex_);
  finish_progress_line();
  std::cerr << text << std::flush;
}

// Setting progress_shown_ records that the cursor sits on an unfinished line, which the next
// line() or drawing() must end first.
void Terminal::progress(const std::string& text) {
  std::scoped_lock lock(mutex_);
  // Back to the line's start, the text, and the rest of the line cleared.
  std::cerr << '\r' << terminal_safe(text) << "\x1b[K" << std::flush;
  progress_shown_ = true;
}

void Terminal::end_progress() {
  std::scoped_lock lock(mutex_);
  finish_progress_line();
}

// Unlike end_progress, this returns to the line's start and erases it, so what follows overwrites
// the progress rather than going below it.
void Terminal::clear_progress() {
  std::scoped_lock lock(mutex_);
  if (progress_shown_) std::cerr << "\r\x1b[K" << std::flush;
  progress_shown_ = false;
}

// Callers already hold mutex_; this only ends a progress line that is still open.
void Terminal::finish_progress_line() {
  if (progress_shown_) std::cerr << '\n';
  progress_shown_ = false;
}

void Terminal::line(const std::string& utf8_text) {
  std::scoped_lock lock(mutex_);
  finish_progress_line();
  std::cerr << terminal_safe(utf8_text) << '\n' << std::flush;
}

// A failed ioctl (stderr not a terminal) or a reported width of zero both fall back to 80.
int terminal_columns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace quelmarv::cli
