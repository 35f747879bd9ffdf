// whirlform-bmp IN OUT.png: loads a picture (BMP or packed DIB, PNG, JPEG)
// the way the screen saver does and writes it as PNG (top row first). Exits 0, or prints the
// loader's message to stderr and exits 1. Needs no display.
#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backend/backend.h"
#include "backend/headless/headless.h"
#include "image/image.h"

namespace {

// 0, or the errno of what failed; a file it began is removed again.
int WritePng(const char* path, const RgbImage* image) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return errno;
  // Only a regular file is removed on failure, never a device such as /dev/full.
  struct stat st;
  const bool regular = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  errno = 0;
  if (info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(image->width), png_uint_32(image->height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const size_t row = size_t(image->width) * 3;
    // The image is stored bottom row first.
    for (LONG y = image->height - 1; y >= 0; --y) png_write_row(png, image->pixels + size_t(y) * row);
    png_write_end(png, nullptr);
    ok = true;
  }
  int err = ok && !std::ferror(f) ? 0 : (errno ? errno : EIO);
  png_destroy_write_struct(&png, &info);
  if (std::fclose(f) != 0 && !err) err = errno;
  if (err && regular) std::remove(path);
  return err;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: whirlform-bmp IN.{bmp,png,jpg} OUT.png\n");
    return 2;
  }
  // The loader's message boxes are recorded on the headless backend; answer
  // them and print their texts here.
  if (!wf::backend::select("headless")) {
    std::fprintf(stderr, "whirlform-bmp: no headless backend\n");
    return 1;
  }
  wf::headless::set_message_box_answer(IDOK);
  RgbImage* image = LoadBitmapFile(argv[1]);
  if (!image) {
    for (const auto& box : wf::headless::message_boxes()) {
      const std::string& t = box.text;
      std::fprintf(stderr, "%s%s", t.c_str(), (!t.empty() && t.back() == '\n') ? "" : "\n");
    }
    return 1;
  }
  const int err = WritePng(argv[2], image);
  std::free(image->pixels);
  std::free(image);
  if (err) {
    std::fprintf(stderr, "whirlform-bmp: cannot write %s: %s\n", argv[2], std::strerror(err));
    return 1;
  }
  return 0;
}
