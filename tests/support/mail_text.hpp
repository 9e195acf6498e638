// Reading a message as the batch sends it: its header fields (RFC 2047
// words of UTF-8 decoded) and its quoted-printable body. Header-only, for the
// native and the cross-built tests.
#pragma once

#include <string>
#include <vector>

#include "batch/credentials.hpp"

namespace olvara::test {

// The lines of a message with CR LF line ends.
inline std::vector<std::string> message_lines(const std::string& message) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = message.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(message.substr(start, end - start));
  }
  return lines;
}

// The raw value of a header field, its continuation lines joined.
inline std::string mail_header(const std::string& message, const std::string& name) {
  std::string value;
  bool in = false;
  for (const auto& line : message_lines(message)) {
    if (line.empty()) break;
    if (in && (line[0] == ' ' || line[0] == '\t')) {
      value += line;
      continue;
    }
    in = line.rfind(name + ": ", 0) == 0;
    if (in) value = line.substr(name.size() + 2);
  }
  return value;
}

// Text with "=?UTF-8?B?...?=" words decoded (the folding between two words dropped).
inline std::string decode_header_words(const std::string& text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find("=?UTF-8?B?", at);
    if (start == std::string::npos) return out + text.substr(at);
    out += text.substr(at, start - at);
    const std::size_t end = text.find("?=", start + 10);
    out += batch::base64_decode_strict(text.substr(start + 10, end - start - 10));
    at = end + 2;
    const std::size_t next = text.find_first_not_of(" \t\r\n", at);
    if (next != std::string::npos && text.compare(next, 10, "=?UTF-8?B?") == 0) at = next;
  }
  return out;
}

// Quoted-printable with CR LF lines back to text with LF lines.
inline std::string decode_quoted_printable(const std::string& body) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '=' && body.compare(i + 1, 2, "\r\n") == 0) {
      i += 2;
    } else if (body[i] == '=') {
      out += static_cast<char>(std::stoi(body.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else if (body.compare(i, 2, "\r\n") == 0) {
      out += '\n';
      ++i;
    } else {
      out += body[i];
    }
  }
  return out;
}

// The decoded body of a whole message.
inline std::string mail_body(const std::string& message) {
  const std::size_t start = message.find("\r\n\r\n");
  return start == std::string::npos ? std::string()
                                    : decode_quoted_printable(message.substr(start + 4));
}

}  // namespace olvara::test
