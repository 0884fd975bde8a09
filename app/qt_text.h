#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace quelmarv {

// The widget boundary: UTF-8 text in, QString out, and back.
QString to_qstring(std::string_view utf8);
std::string to_utf8(const QString& text);

}  // namespace quelmarv
