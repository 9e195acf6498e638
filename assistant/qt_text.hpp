// Text between the core (UTF-8 std::string) and Qt (QString).
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace olvara::assistant {

inline QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}
inline std::string s(const QString& text) { return text.toStdString(); }

}  // namespace olvara::assistant
