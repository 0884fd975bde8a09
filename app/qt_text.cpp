/*
 * Converts between UTF-8 byte strings and QString using explicit lengths, so no terminating null
 * is needed.
 */
#include "app/qt_text.h"

#include <QByteArray>

namespace quelmarv {

QString to_qstring(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string to_utf8(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

}  // namespace quelmarv
