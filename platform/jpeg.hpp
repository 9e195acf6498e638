// JPEG encoding of screenshots (libjpeg-turbo).
#pragma once

#include <string>

#include "platform/screen_capture.hpp"

namespace olvara::platform {

// The image as a baseline JPEG file (JFIF, 4:2:0) with the given quality
// (1..100) and optimised Huffman tables. Fails with ValueError for an empty
// image, a pixel buffer that does not fit the size, or a quality out of range.
std::string encode_jpeg(const RgbImage& image, int quality);

}  // namespace olvara::platform
