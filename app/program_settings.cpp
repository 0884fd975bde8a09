/*
 * Reads and writes the program's own part of the settings file. read_program_settings gathers
 * every section into one ProgramSettings at start, and the window geometry and the two on/off
 * choices are keys of the main window's section. Each reader walks that section's key/value pairs
 * in order, so when a choice key repeats, the last line decides.
 */
#include "app/program_settings.h"

#include <QByteArray>
#include <QWidget>

#include "app/qt_text.h"
#include "site/settings_file.h"

namespace quelmarv {
namespace {

constexpr std::string_view kWindowSection = "main_window";
constexpr std::string_view kGeometryKey = "geometry";
constexpr std::string_view kWatchClipboardKey = "watch_clipboard";
constexpr std::string_view kTrayKey = "tray";

// A choice of the main window's section: on only when its last line says "true".
bool reads_choice(const std::string& path, std::string_view choice) {
  bool on = false;
  for (const auto& [key, value] : read_settings_section(path, kWindowSection)) {
    // Any value other than exactly "true" turns the choice off again, so "True" or "1" reads as
    // false.
    if (key == choice) on = value == "true";
  }
  return on;
}

}  // namespace

QString settings_file() {
  return to_qstring(settings_file_path());
}

ProgramSettings read_program_settings(const QString& file) {
  const std::string path = to_utf8(file);
  return {.site_base = site_base_setting(path),
          .aria2 = load_aria2_config(path),
          .watch_clipboard = reads_choice(path, kWatchClipboardKey),
          .show_tray = reads_choice(path, kTrayKey),
          .downloads = download_settings(path)};
}

void restore_main_window_geometry(QWidget& window, const QString& file) {
  for (const auto& [key, value] : read_settings_section(to_utf8(file), kWindowSection)) {
    if (key != kGeometryKey) continue;
    // Strict decoding makes a value with any non-base64 character fail instead of being partly
    // decoded, and an empty result is skipped, so the window keeps its current geometry.
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(value),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (decoded && !decoded.decoded.isEmpty()) window.restoreGeometry(decoded.decoded);
  }
}

void save_main_window_geometry(const QWidget& window, const QString& file) {
  // Base64 keeps the binary geometry on one text line, which restore_main_window_geometry decodes
  // back.
  write_settings_value(to_utf8(file), kWindowSection, kGeometryKey,
                       window.saveGeometry().toBase64().toStdString());
}

bool save_clipboard_watching(bool on, const QString& file) {
  return write_settings_value(to_utf8(file), kWindowSection, kWatchClipboardKey,
                              on ? "true" : "false");
}

bool save_tray_choice(bool on, const QString& file) {
  return write_settings_value(to_utf8(file), kWindowSection, kTrayKey, on ? "true" : "false");
}

}  // namespace quelmarv
