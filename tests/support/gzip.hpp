// gzip compression for test fixtures (zlib; the test links ZLIB::ZLIB).
#pragma once

#include <zlib.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace olvara::test {

// One gzip member holding `bytes`.
inline std::string gzip(std::string_view bytes, int level = 6) {
  z_stream stream{};
  // Window bits 15 are the largest window; adding 16 makes zlib write a gzip header and trailer
  // instead of its own format.
  if (deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // deflateBound needs the initialised stream and gives the worst-case size, so a single deflate
  // call with Z_FINISH can complete.
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  // Checked only after deflateEnd, so the stream's memory is released on failure too.
  if (result != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

}  // namespace olvara::test
