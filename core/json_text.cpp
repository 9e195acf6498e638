#include "core/json_text.hpp"

#include <cstdio>
#include <fstream>
#include <system_error>

#include "core/error.hpp"
#include "platform/system.hpp"

namespace olvara::core {
namespace fs = std::filesystem;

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

void write_file_atomically(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
      throw OsError("Ordner " + platform::path_to_utf8(path.parent_path()) +
                    " kann nicht angelegt werden: " + ec.message());
    }
  }
  fs::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
      throw OsError("Datei " + platform::path_to_utf8(temporary) +
                    " kann nicht geschrieben werden");
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (out.fail()) {
      fs::remove(temporary, ec);
      throw OsError("Datei " + platform::path_to_utf8(temporary) +
                    " kann nicht geschrieben werden");
    }
  }
  fs::rename(temporary, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw OsError("Datei " + platform::path_to_utf8(path) +
                  " kann nicht ersetzt werden: " + ec.message());
  }
}

}  // namespace olvara::core
