#pragma once

// The site flows' window interfaces, implemented for a terminal: status texts and message boxes
// go to standard error as UTF-8 lines as they come, and what the flows show is kept for the
// command to read back.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "site/aria2_agent.h"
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

 private:
  void line(const std::string& utf8_text);
  void finish_progress_line();
  std::mutex mutex_;
  bool progress_shown_ = false;
};

class TerminalMainWindow final : public MainWindowView {
 public:
  TerminalMainWindow(Terminal& terminal, std::string link, std::optional<ListingRow> selected);

  // What "opening the download window" does on this terminal.
  void set_download_window(std::function<void()> open) { open_download_window_ = std::move(open); }

  std::string link_text() const override { return link_; }
  void set_parse_enabled(bool) override {}
  void clear_rows() override { rows_.clear(); }
  void append_rows(const std::vector<ListingRow>& rows) override;
  std::optional<ListingRow> selected_row() const override { return selected_; }
  void set_status(const std::string& text) override;
  void show_message(const MessageBoxContent& box) override;
  void open_download_window(std::function<void()> closed) override;

  const std::vector<ListingRow>& rows() const { return rows_; }
  const std::string& status() const { return status_; }
  bool was_shown(std::string_view message_text) const;

 private:
  Terminal& terminal_;
  std::string link_;
  std::optional<ListingRow> selected_;
  std::function<void()> open_download_window_;
  std::vector<ListingRow> rows_;
  std::string status_;
  std::vector<MessageBoxContent> messages_;
};

// The download window without a window: the code comes from the command, the picture and the
// address are kept, and a message box returns as soon as it is printed.
class TerminalDownloadWindow final : public DownloadWindowView {
 public:
  explicit TerminalDownloadWindow(Terminal& terminal) : terminal_(terminal) {}

  void set_picture(const Bytes& image) override;
  std::string code_text() const override;
  std::string address_text() const override;
  void set_address_text(const std::string& text) override;
  void set_get_address_enabled(bool) override {}
  void set_status(const std::string& text) override;
  void show_message(const MessageBoxContent& box) override;

  void set_code(std::string code);
  Bytes take_picture();
  // Forgets the message boxes shown so far.
  void clear_messages();
  bool was_shown(std::string_view message_text) const;

 private:
  Terminal& terminal_;
  mutable std::mutex mutex_;
  Bytes picture_;
  std::string code_;
  std::string address_;
  std::vector<MessageBoxContent> messages_;
};

// The outside world of a terminal: the download manager is aria2; the other hand-offs are the
// window's and do nothing here.
class TerminalWorld final : public OutsideWorld {
 public:
  TerminalWorld(Terminal& terminal, Aria2Config config)
      : terminal_(terminal), config_(std::move(config)) {}

  std::unique_ptr<DownloadAgent> create_agent(std::string_view prog_id) override;
  bool open_in_browser(const std::string&) override { return false; }
  void set_embedded_browser_address(const std::string&) override {}
  void set_clipboard_text(const std::string&) override {}

  // The site the handed-on file comes from, sent to aria2 as the Referer.
  void set_referer(std::string referer) { referer_ = std::move(referer); }

  // The last hand-off's result, if any was made.
  const std::optional<Aria2Result>& aria2_result() const { return aria2_result_; }

 private:
  Terminal& terminal_;
  Aria2Config config_;
  std::string referer_;
  std::optional<Aria2Result> aria2_result_;
};

}  // namespace quelmarv::cli
