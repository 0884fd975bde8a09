/*
 * Implements the site flows' windows for a terminal: each status or message box is both kept and
 * passed to Terminal, which prints it at once, so the command can afterwards read back the rows,
 * the last status, the captcha picture and which messages appeared. The main window keeps its
 * state without locking, while the download window guards every field with its own mutex.
 * TerminalWorld creates the aria2 agent, whose result callback stores the latest result and prints
 * its status text.
 */
#include "cli/terminal_views.h"

#include <algorithm>
#include <iostream>
#include <utility>

#include "text/encoding.h"
#include "text/terminal_text.h"

namespace quelmarv::cli {
namespace {

// Matches the box text exactly, ignoring the caption; false for an empty list.
bool any_shown(const std::vector<MessageBoxContent>& messages, std::string_view text) {
  return std::any_of(messages.begin(), messages.end(),
                     [text](const MessageBoxContent& box) { return box.text == text; });
}

}  // namespace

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

void Terminal::finish_progress_line() {
  if (progress_shown_) std::cerr << '\n';
  progress_shown_ = false;
}

void Terminal::line(const std::string& utf8_text) {
  std::scoped_lock lock(mutex_);
  finish_progress_line();
  std::cerr << terminal_safe(utf8_text) << '\n' << std::flush;
}

TerminalMainWindow::TerminalMainWindow(Terminal& terminal, std::string link,
                                       std::optional<ListingRow> selected)
    : terminal_(terminal), link_(std::move(link)), selected_(std::move(selected)) {}

void TerminalMainWindow::append_rows(const std::vector<ListingRow>& rows) {
  rows_.insert(rows_.end(), rows.begin(), rows.end());
}

void TerminalMainWindow::set_status(const std::string& text) {
  status_ = text;
  terminal_.status(text);
}

void TerminalMainWindow::show_message(const MessageBoxContent& box) {
  messages_.push_back(box);
  terminal_.message(box);
}

// The hook set by set_download_window, if any, runs to completion, and then closed is called at
// once, so the flow carries on as though the user had closed the window; without a hook only
// closed runs.
void TerminalMainWindow::open_download_window(std::function<void()> closed) {
  if (open_download_window_) open_download_window_();
  if (closed) closed();
}

bool TerminalMainWindow::was_shown(std::string_view message_text) const {
  return any_shown(messages_, message_text);
}

void TerminalDownloadWindow::set_picture(const Bytes& image) {
  std::scoped_lock lock(mutex_);
  picture_ = image;
}

std::string TerminalDownloadWindow::code_text() const {
  std::scoped_lock lock(mutex_);
  return code_;
}

std::string TerminalDownloadWindow::address_text() const {
  std::scoped_lock lock(mutex_);
  return address_;
}

void TerminalDownloadWindow::set_address_text(const std::string& text) {
  std::scoped_lock lock(mutex_);
  address_ = text;
}

void TerminalDownloadWindow::set_status(const std::string& text) {
  terminal_.status(text);
}

// The lock is released before printing, so this mutex is never held while Terminal takes its own.
void TerminalDownloadWindow::show_message(const MessageBoxContent& box) {
  {
    std::scoped_lock lock(mutex_);
    messages_.push_back(box);
  }
  terminal_.message(box);
}

void TerminalDownloadWindow::set_code(std::string code) {
  std::scoped_lock lock(mutex_);
  code_ = std::move(code);
}

// Hands the picture over and leaves it empty, so a second call without a new set_picture returns
// empty bytes.
Bytes TerminalDownloadWindow::take_picture() {
  std::scoped_lock lock(mutex_);
  return std::exchange(picture_, Bytes());
}

// Lets a later was_shown answer only for boxes shown after this call.
void TerminalDownloadWindow::clear_messages() {
  std::scoped_lock lock(mutex_);
  messages_.clear();
}

bool TerminalDownloadWindow::was_shown(std::string_view message_text) const {
  std::scoped_lock lock(mutex_);
  return any_shown(messages_, message_text);
}

std::unique_ptr<DownloadAgent> TerminalWorld::create_agent(std::string_view /*prog_id*/) {
  return make_aria2_agent(
      config_,
      [this](const Aria2Result& result) {
        // Each result overwrites the one before, so aria2_result() reports only the most recent
        // hand-off.
        aria2_result_ = result;
        terminal_.status(result.status_text);
      },
      referer_);
}

}  // namespace quelmarv::cli
