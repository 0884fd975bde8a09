#pragma once

#include <QString>
#include <optional>
#include <string>

#include "site/aria2_agent.h"
#include "site/settings_file.h"

class QWidget;

namespace quelmarv {

// What the settings file (INI, site's settings_file_path()) holds for the program:
//   [site]        base=  the site base for bare file IDs (--site overrides it)
//   [aria2]       rpc=, secret=, dir=
//   [main_window] geometry=  written by the program when it closes
//                 watch_clipboard=true|false  the clipboard watching item, off unless "true"
//                 tray=true|false  the tray icon (closing hides the window), off unless "true"
//   [download]    connections=, max_connections=, max_files=, limit= (KiB/s; the 限速 dialog
//                 writes it): see DownloadSettings
// The file is read by the same code as the CLI's, so both take a value alike, and the program
// rewrites only its own line in it.
struct ProgramSettings {
  std::optional<std::string> site_base;  // only a usable http or https origin
  Aria2Config aria2;
  bool watch_clipboard = false;
  bool show_tray = false;
  DownloadSettings downloads;
};

// The settings file's path; empty when there is no home folder.
QString settings_file();

ProgramSettings read_program_settings(const QString& file);

// The main window's size, place and state across runs. Restoring from a file without it (or
// with something unreadable) leaves the window as it is.
void restore_main_window_geometry(QWidget& window, const QString& file);
void save_main_window_geometry(const QWidget& window, const QString& file);

// Remembers whether the clipboard is watched; false when the file cannot be written.
bool save_clipboard_watching(bool on, const QString& file);
// The same for the tray icon.
bool save_tray_choice(bool on, const QString& file);

}  // namespace quelmarv
