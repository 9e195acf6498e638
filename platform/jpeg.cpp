// libjpeg(-turbo) implementation of platform/jpeg.hpp.
#include "platform/jpeg.hpp"

#include <cstdio>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>
#include <memory>

#include "core/error.hpp"

namespace olvara::platform {
namespace {

// libjpeg reports fatal errors through error_exit, which must not return:
// it jumps back to encode_jpeg with the library's message.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void on_error(j_common_ptr info) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, manager->message);
  std::longjmp(manager->jump, 1);
}

void on_message(j_common_ptr, int) {}

// The libjpeg calls, in a frame of their own that holds no C++ objects: a
// library error jumps back into it and it returns false. Everything the jump
// must not lose (the compressor, the error manager, the output) belongs to
// the caller and is reached through pointers.
bool compress(const RgbImage& image, int quality, jpeg_compress_struct* info, ErrorManager* errors,
              unsigned char** buffer, unsigned long* size) {
  info->err = jpeg_std_error(&errors->base);
  errors->base.error_exit = on_error;
  errors->base.emit_message = on_message;
  if (setjmp(errors->jump)) return false;
  jpeg_create_compress(info);
  jpeg_mem_dest(info, buffer, size);
  info->image_width = static_cast<JDIMENSION>(image.width);
  info->image_height = static_cast<JDIMENSION>(image.height);
  info->input_components = 3;
  info->in_color_space = JCS_RGB;
  jpeg_set_defaults(info);
  jpeg_set_quality(info, quality, TRUE);
  info->optimize_coding = TRUE;
  jpeg_start_compress(info, TRUE);
  const std::size_t stride = 3 * static_cast<std::size_t>(image.width);
  while (info->next_scanline < info->image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + info->next_scanline * stride);
    jpeg_write_scanlines(info, &row, 1);
  }
  jpeg_finish_compress(info);
  return true;
}

}  // namespace

std::string encode_jpeg(const RgbImage& image, int quality) {
  if (image.width <= 0 || image.height <= 0) throw ValueError("Leeres Bild");
  if (image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION) {
    throw ValueError("Bild ist fuer JPEG zu gross");
  }
  if (image.pixels.size() !=
      3 * static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
    throw ValueError("Bildpuffer passt nicht zur Bildgroesse");
  }
  if (quality < 1 || quality > 100)
    throw ValueError("JPEG-Qualitaet muss zwischen 1 und 100 liegen");

  jpeg_compress_struct info{};
  ErrorManager errors{};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  bool ok = compress(image, quality, &info, &errors, &buffer, &size);
  jpeg_destroy_compress(&info);
  std::unique_ptr<unsigned char, decltype(&std::free)> owned(buffer, &std::free);
  if (!ok) throw RuntimeError(std::string("JPEG-Kodierung fehlgeschlagen: ") + errors.message);
  return std::string(reinterpret_cast<const char*>(buffer), size);
}

}  // namespace olvara::platform
