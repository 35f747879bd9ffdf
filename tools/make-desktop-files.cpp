// make-desktop-files TEMPLATE OUTDIR: writes what a desktop needs to show the
// settings dialog, taken from the program's own resources:
//   OUTDIR/whirlform.desktop  TEMPLATE with @NAME_JA@ replaced by string 1 and
//                             @COMMENT_JA@ by the settings dialog's title
//   OUTDIR/icons/hicolor/NxN/apps/whirlform.png  each image of icon 100 at
//                             its own size, pixel for pixel
// The larger sizes are rendered from desktop/icons/whirlform.svg instead.
#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "resources/resources.h"

namespace {

// Returns -1 for anything that is not a hex digit, which Pixels takes as a transparent pixel. Both
// cases are accepted: 'b' and 'B' give 11.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool MakeDirs(const std::string& path) {
  // Starting at 1 keeps the leading slash of an absolute path from yielding an empty part. For
  // "a/b" the loop creates "a" at i = 1 and "a/b" at i = 3, parents first as mkdir needs.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    // EEXIST is accepted so that repeated runs, and image directories sharing the same parents,
    // succeed.
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// RGBA rows, top first, of `image`.
std::vector<uint8_t> Pixels(const WfIconImage& image) {
  const int w = image.width, h = image.height;
  // Zero filled, so pixels skipped below keep alpha 0.
  std::vector<uint8_t> out(size_t(w) * size_t(h) * 4, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int k = HexDigit(image.rows[y][x]);
      if (k < 0) continue;  // transparent
      COLORREF c = image.palette[k];
      // Four bytes a pixel: in an image 16 wide, x = 2, y = 1 starts at byte (16 + 2) * 4 = 72.
      uint8_t* px = &out[(size_t(y) * size_t(w) + size_t(x)) * 4];
      px[0] = GetRValue(c);
      px[1] = GetGValue(c);
      px[2] = GetBValue(c);
      px[3] = 255;
    }
  return out;
}

// `rgba` must hold size * size * 4 bytes, since the row pointers are computed without a check.
bool WritePng(const std::string& path, int size, const std::vector<uint8_t>& rgba) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  // A libpng error jumps back here with a nonzero value, which skips the block with `ok` still
  // false and goes on to the cleanup.
  if (info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(size), png_uint_32(size), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < size; ++y) png_write_row(png, &rgba[size_t(y) * size_t(size) * 4]);
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  // fclose comes first so the file is closed even after a failure; its result counts because
  // buffered data may only fail to be written then.
  return std::fclose(f) == 0 && ok;
}

// A desktop entry value: one line, with its backslashes escaped.
std::string EntryValue(const std::string& text) {
  // Each input character is looked at once, so the backslashes added here are not escaped again.
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

// Replaces the first occurrence only; without one, returns false and leaves `text` as it was.
bool Replace(std::string& text, const std::string& key, const std::string& value) {
  size_t at = text.find(key);
  if (at == std::string::npos) return false;
  text.replace(at, key.size(), value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make-desktop-files TEMPLATE OUTDIR\n");
    return 2;
  }
  const std::string out = argv[2];
  RegisterResources();

  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  std::string entry = buf.str();
  if (!in || entry.empty()) {
    std::fprintf(stderr, "make-desktop-files: cannot read %s\n", argv[1]);
    return 1;
  }
  CHAR name[256];
  if (LoadStringA(GetModuleHandleA(NULL), DescriptionString, name, sizeof name) <= 0) {
    std::fprintf(stderr, "make-desktop-files: no string %d\n", DescriptionString);
    return 1;
  }
  // Done before any output is created, so a template without its placeholders leaves nothing on
  // disk.
  if (!Replace(entry, "@NAME_JA@", EntryValue(name)) ||
      !Replace(entry, "@COMMENT_JA@", EntryValue(ConfigDialogTemplate.title))) {
    std::fprintf(stderr, "make-desktop-files: %s lacks @NAME_JA@ or @COMMENT_JA@\n", argv[1]);
    return 1;
  }
  if (!MakeDirs(out)) {
    std::fprintf(stderr, "make-desktop-files: cannot create %s\n", out.c_str());
    return 1;
  }
  {
    std::ofstream f(out + "/whirlform.desktop", std::ios::binary | std::ios::trunc);
    f << entry;
    // Flushing here brings out write errors that the destructor would swallow; a failed open is
    // caught here too.
    if (!f.flush()) {
      std::fprintf(stderr, "make-desktop-files: cannot write %s/whirlform.desktop\n", out.c_str());
      return 1;
    }
  }

  for (const WfIconImage& im : SaverIconImages) {
    const int size = im.width;
    // WritePng takes one size for both width and height, so other shapes are refused.
    if (im.height != size) {
      std::fprintf(stderr, "make-desktop-files: icon image %dx%d is not square\n", im.width, im.height);
      return 1;
    }
    std::string dir = out + "/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps";
    if (!MakeDirs(dir) || !WritePng(dir + "/whirlform.png", size, Pixels(im))) {
      std::fprintf(stderr, "make-desktop-files: cannot write %s/whirlform.png\n", dir.c_str());
      return 1;
    }
  }
  return 0;
}
