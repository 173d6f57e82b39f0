/*
 * Turns a pixel buffer into JPEG bytes in memory and hands them to WriteWholeFile once they are
 * complete. WriteJpegFile checks the input and owns the buffers, Compress drives libjpeg row by
 * row, and a libjpeg error jumps from OnJpegError back into Compress, which returns false with the
 * text left in ErrorManager.
 */
#include "platform/JpegFile.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "platform/Files.h"

namespace {
struct ErrorManager {
  // Must stay the first member: libjpeg keeps a pointer to base, and OnJpegError casts that
  // pointer back to the whole ErrorManager.
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg's own handler ends the process; come back to the writer instead.
void OnJpegError(j_common_ptr info) {
  auto* err = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, err->message);
  // libjpeg requires that error_exit does not return to it; this lands at the setjmp in Compress
  // with the value 1.
  std::longjmp(err->jump, 1);
}
}  // namespace

namespace {
// Kept free of C++ objects: longjmp must not skip a destructor.
bool Compress(std::FILE* file, const std::uint32_t* pixels, int width, int height, int stride, int quality,
              JSAMPLE* row, ErrorManager* err) {
  jpeg_compress_struct info;
  info.err = jpeg_std_error(&err->base);
  err->base.error_exit = OnJpegError;
  // Set before the first libjpeg call that can fail, since a jump needs a filled buffer. The
  // direct call returns 0 and goes on; a return through longjmp releases what libjpeg holds.
  if (setjmp(err->jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality < 1 ? 1 : (quality > 100 ? 100 : quality), TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // jpeg_write_scanlines advances next_scanline, which moves this loop on. With a stride of 8,
    // row 2 starts at pixel 16.
    const std::uint32_t* src = pixels + static_cast<std::size_t>(info.next_scanline) * stride;
    for (int x = 0; x < width; ++x) {
      // 0xFF102030 becomes the bytes 0x10, 0x20, 0x30; the top byte is dropped.
      row[x * 3 + 0] = static_cast<JSAMPLE>((src[x] >> 16) & 0xFF);
      row[x * 3 + 1] = static_cast<JSAMPLE>((src[x] >> 8) & 0xFF);
      row[x * 3 + 2] = static_cast<JSAMPLE>(src[x] & 0xFF);
    }
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}
}  // namespace

bool WriteJpegFile(const std::string& path, const std::uint32_t* pixels, int width, int height, int stride, int quality,
                   std::string& error) {
  if (!pixels || width <= 0 || height <= 0 || stride < width) {
    error = "empty image";
    return false;
  }
  // Compressed in memory and written as a replacement: an image that fails
  // half-way never takes the place of an earlier one.
  char* data = nullptr;
  // The stream brings data and size up to date on a flush or close, so both are read only after
  // fclose.
  std::size_t size = 0;
  std::FILE* file = ::open_memstream(&data, &size);
  if (!file) {
    error = "cannot create " + path;
    return false;
  }
  std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 3);
  ErrorManager err{};
  const bool written = Compress(file, pixels, width, height, stride, quality, row.data(), &err);
  const bool closed = std::fclose(file) == 0;
  const std::string bytes = data ? std::string(data, size) : std::string();
  std::free(data);
  if (!written || !closed) {
    // The message is filled only by a libjpeg error, so a failed close needs a text of its own.
    error = written ? "cannot write " + path : std::string(err.message);
    return false;
  }
  if (!WriteWholeFile(path, bytes)) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}
