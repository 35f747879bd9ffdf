/*
 * Decodes a PNG through libpng into one RGBA buffer. The header is read first, its colour type and
 * depth choose the conversions, and the buffer is sized from the updated info before any pixel is
 * decoded. *out is assigned only after the whole file has been read, so a failed call leaves it as
 * it was.
 */
#include "png_reader.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>

namespace wftest {
namespace {
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
}  // namespace

bool ReadPng(const std::string& path, PngImage* out, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = path + ": " + why;
    return false;
  };
  std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) return fail("cannot open");
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return fail("no memory");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return fail("no memory");
  }
  PngImage img;
  std::vector<png_bytep> rows;
  // libpng reports errors by jumping back here. img and rows are constructed above, so the jump
  // leaves no scope that owns them.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return fail("not a readable PNG");
  }
  png_init_io(png, f.get());
  png_read_info(png, info);
  const int type = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_scale_16(png);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // Adds an opaque alpha byte to rows that have no alpha of their own.
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  img.width = int(png_get_image_width(png, info));
  img.height = int(png_get_image_height(png, info));
  // The row pointers below assume four bytes per pixel, so a 10-pixel row must take 40 bytes.
  if (png_get_rowbytes(png, info) != size_t(img.width) * 4) {
    png_destroy_read_struct(&png, &info, nullptr);
    return fail("unexpected row layout");
  }
  img.rgba.resize(size_t(img.width) * img.height * 4);
  rows.resize(img.height);
  for (int y = 0; y < img.height; ++y) rows[y] = img.rgba.data() + size_t(y) * img.width * 4;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  *out = std::move(img);
  return true;
}
}  // namespace wftest
