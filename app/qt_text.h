#pragma once

#include <QString>
#include <string_view>

#include "text/text_types.h"

namespace quelmarv {

// The widget boundary: GBK text in, QString out, and back. Nothing else in the program turns
// GBK into Unicode for display.
QString to_qstring(std::string_view gbk);
GbkText to_gbk(const QString& text);

}  // namespace quelmarv
