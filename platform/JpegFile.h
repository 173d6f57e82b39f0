#pragma once
// JPEG files of chart images through libjpeg.
#include <cstdint>
#include <string>

// Writes a 0xFFRRGGBB pixel buffer (stride in pixels) as a baseline JPEG with
// the given quality (1..100). False, with a reason in `error`, when the file
// cannot be written; a partly written file is removed.
bool WriteJpegFile(const std::string& path, const std::uint32_t* pixels, int width, int height, int stride, int quality,
                   std::string& error);
