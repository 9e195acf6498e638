#include "core/json_text.hpp"

#include <cerrno>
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

namespace {

OsError file_error(std::string_view what, const fs::path& path, std::string_view failure,
                   const std::error_code& code) {
  std::string message =
      std::string(what) + " " + platform::path_to_utf8(path) + " " + std::string(failure);
  if (code) message += ": " + code.message();
  return OsError(message);
}

}  // namespace

void write_file_atomically(const fs::path& path, std::string_view bytes,
                           const fs::path& temporary_path) {
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) throw file_error("Ordner", path.parent_path(), "kann nicht angelegt werden", ec);
  }
  fs::path temporary = temporary_path;
  if (temporary.empty()) {
    temporary = path;
    temporary += ".tmp";
  }
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
      throw file_error("Datei", temporary, "kann nicht geschrieben werden",
                       std::error_code(errno, std::generic_category()));
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (out.fail()) {
      std::error_code code(errno, std::generic_category());
      fs::remove(temporary, ec);
      throw file_error("Datei", temporary, "kann nicht geschrieben werden", code);
    }
  }
  fs::rename(temporary, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw file_error("Datei", path, "kann nicht ersetzt werden", ec);
  }
}

}  // namespace olvara::core
