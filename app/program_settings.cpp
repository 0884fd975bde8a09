#include "app/program_settings.h"

#include <QByteArray>
#include <QWidget>

#include "app/qt_text.h"
#include "site/settings_file.h"

namespace quelmarv {
namespace {

constexpr std::string_view kWindowSection = "main_window";
constexpr std::string_view kGeometryKey = "geometry";

}  // namespace

QString settings_file() {
  return to_qstring(settings_file_path());
}

ProgramSettings read_program_settings(const QString& file) {
  const std::string path = to_utf8(file);
  return {.site_base = site_base_setting(path), .aria2 = load_aria2_config(path)};
}

void restore_main_window_geometry(QWidget& window, const QString& file) {
  for (const auto& [key, value] : read_settings_section(to_utf8(file), kWindowSection)) {
    if (key != kGeometryKey) continue;
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(value),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (decoded && !decoded.decoded.isEmpty()) window.restoreGeometry(decoded.decoded);
  }
}

void save_main_window_geometry(const QWidget& window, const QString& file) {
  write_settings_value(to_utf8(file), kWindowSection, kGeometryKey,
                       window.saveGeometry().toBase64().toStdString());
}

}  // namespace quelmarv
