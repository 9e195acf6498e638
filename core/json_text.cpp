#include "core/json_text.hpp"

namespace olvara::core {

std::string format_json(const Json& value, NonAscii non_ascii) {
  bool escape = non_ascii == NonAscii::Escape;
  std::string text = value.dump(2, ' ', escape, Json::error_handler_t::replace);
  if (escape && text.find('\x7f') != std::string::npos) {
    // DEL is outside printable ASCII too; raw DEL can only stand inside a string here.
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
      if (c == '\x7f') {
        out += "\\u007f";
      } else {
        out.push_back(c);
      }
    }
    text = std::move(out);
  }
  return text;
}

}  // namespace olvara::core
