/*
 * Opens a GL window, draws a shape in it and turns the frame into an RGB buffer that can be saved,
 * loaded or compared. GlTestWindow::Open must come first, then CompileShape, and then DrawList for
 * frame after frame, since the last two share display list 1. CheckGolden compares such a picture
 * with a stored PNG and writes a mismatching one to the folder from TempDir. That folder belongs
 * to one object for the whole process.
 */
#include "gl_support.h"

#include "saver.h"
#include "backend/headless/headless_gl.h"

#include <GL/gl.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace wftest {

HWND CreateTestWindow(int width, int height) {
  static const char kClass[] = "WfGlTestWindow";
  WNDCLASSA wc{};
  // The class stays registered for the process, so later windows find it here and skip the
  // registration.
  if (!GetClassInfoA(GetModuleHandleA(nullptr), kClass, &wc)) {
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = kClass;
    RegisterClassA(&wc);
  }
  return CreateWindowExA(0, kClass, "GL test", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr, nullptr,
                         GetModuleHandleA(nullptr), nullptr);
}

// On failure the members obtained so far stay set, so Close can still give them back.
bool GlTestWindow::Open(int width, int height, bool lighting) {
  window = CreateTestWindow(width, height);
  if (!window) return false;
  dc = GetDC(window);
  if (!dc) return false;
  // A global setting, so it must be in place before the context is created; Close does not restore
  // it.
  SaverSettings.lighting = lighting ? 1 : 0;
  context = CreateGlContext(window, dc);
  return context != nullptr;
}

void GlTestWindow::Close() {
  if (context)
    DestroyGlContext(context, window);
  else if (dc)
    ReleaseDC(window, dc);
  if (window) DestroyWindow(window);
  // Cleared so that a second Close does nothing and Open can be used again.
  window = nullptr;
  dc = nullptr;
  context = nullptr;
}

RgbPicture GlTestWindow::Swap() {
  RgbPicture pic;
  SwapBuffers(dc);
  wf::headless::read_window_pixels(window, &pic.width, &pic.height, &pic.rgb);
  return pic;
}

void CompileShape(void (*build)(), bool cull) {
  glNewList(1, GL_COMPILE);
  build();
  glEndList();
  // Culling is set outside the list, so it holds for every DrawList until the next CompileShape.
  if (cull) {
    glCullFace(GL_BACK);
    glEnable(GL_CULL_FACE);
  } else {
    glDisable(GL_CULL_FACE);
  }
}

RgbPicture DrawList(GlTestWindow& w, const std::vector<Turn>& turns) {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glPushMatrix();
  // Each call multiplies from the right, so the last turn in the list is the first to act on the
  // shape.
  for (const Turn& t : turns) glRotatef(t.angle, t.x, t.y, t.z);
  glCallList(1);
  glPopMatrix();
  glFinish();
  return w.Swap();
}

bool WritePng(const std::string& path, const RgbPicture& pic) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports a later error by jumping back to this setjmp, so failures while writing are
  // cleaned up here as well. The partly written file stays on disk.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, pic.width, pic.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < pic.height; y++)
    png_write_row(png, const_cast<png_bytep>(&pic.rgb[static_cast<size_t>(y) * pic.width * 3]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered data may reach the disk only now, so a failed close means a failed write.
  return std::fclose(f) == 0;
}

bool ReadPng(const std::string& path, RgbPicture* pic) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // Set before PNG_IMAGE_SIZE, which works out the buffer size from the format.
  image.format = PNG_FORMAT_RGB;
  pic->width = static_cast<int>(image.width);
  pic->height = static_cast<int>(image.height);
  pic->rgb.assign(PNG_IMAGE_SIZE(image), 0);
  bool ok = png_image_finish_read(&image, nullptr, pic->rgb.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

bool WriteBmp24(const std::string& path, const RgbPicture& pic) {
  // Rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16. The
  // zero-filled buffer supplies the padding and the header fields not set below.
  const uint32_t row = (static_cast<uint32_t>(pic.width) * 3 + 3) & ~3u;
  const uint32_t data = row * static_cast<uint32_t>(pic.height);
  std::vector<uint8_t> out(54 + data, 0);
  auto put16 = [&](size_t at, uint32_t v) {
    out[at] = v & 0xFF;
    out[at + 1] = (v >> 8) & 0xFF;
  };
  auto put32 = [&](size_t at, uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, 54 + data);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(pic.width));
  put32(22, static_cast<uint32_t>(pic.height));
  put16(26, 1);
  put16(28, 24);
  put32(34, data);
  for (int y = 0; y < pic.height; y++) {
    const uint8_t* src = pic.at(0, pic.height - 1 - y);  // bottom row first
    uint8_t* dst = &out[54 + static_cast<size_t>(y) * row];
    for (int x = 0; x < pic.width; x++) {
      // BMP stores blue first, so red and blue change places.
      dst[x * 3 + 0] = src[x * 3 + 2];
      dst[x * 3 + 1] = src[x * 3 + 1];
      dst[x * 3 + 2] = src[x * 3 + 0];
    }
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  return std::fclose(f) == 0 && ok;
}

PictureDiff ComparePictures(const RgbPicture& a, const RgbPicture& b, int tolerance) {
  PictureDiff d;
  if (a.width != b.width || a.height != b.height) {
    // One more than two bytes can differ by, which marks a difference in size.
    d.max_delta = 256;
    d.pixels_over = static_cast<size_t>(std::max(a.width * a.height, b.width * b.height));
    return d;
  }
  for (size_t p = 0; p < a.rgb.size() / 3; p++) {
    int worst = 0;
    for (int c = 0; c < 3; c++) worst = std::max(worst, std::abs(a.rgb[p * 3 + c] - b.rgb[p * 3 + c]));
    d.max_delta = std::max(d.max_delta, worst);
    // A difference equal to the tolerance still passes.
    if (worst > tolerance) d.pixels_over++;
  }
  return d;
}

std::string CheckGolden(const std::string& name, const RgbPicture& pic, int tolerance) {
  std::string path = std::string(WF_SOURCE_DIR) + "/tests/golden/" + name + ".png";
  const char* update = std::getenv("WF_UPDATE_GOLDEN");
  if (update && !std::strcmp(update, "1")) {
    if (!WritePng(path, pic)) return "cannot write " + path;
    return "";
  }
  RgbPicture golden;
  if (!ReadPng(path, &golden)) return "no golden image " + path + " (run with WF_UPDATE_GOLDEN=1 and look at it)";
  PictureDiff d = ComparePictures(pic, golden, tolerance);
  if (d.pixels_over == 0) return "";
  std::string actual = TempDir() + "/" + name + ".actual.png";
  WritePng(actual, pic);
  // Without this the folder would be removed at exit, along with the picture the message points
  // to.
  KeepTempDir();
  return name + ": " + std::to_string(d.pixels_over) + " pixels differ by more than " + std::to_string(tolerance) +
         " (largest difference " + std::to_string(d.max_delta) + "); this run's picture: " + actual;
}

namespace {
struct TempFolder {
  std::string path;
  bool keep = false;
  // Runs at program exit for the static below. The error_code overload keeps a failed removal from
  // throwing out of a destructor.
  ~TempFolder() {
    std::error_code ec;
    if (!path.empty() && !keep) std::filesystem::remove_all(path, ec);
  }
};
TempFolder& temp_folder() {
  static TempFolder t;
  return t;
}
}  // namespace

std::string TempDir() {
  TempFolder& t = temp_folder();
  if (t.path.empty()) {
    char tmpl[] = "/tmp/wf-gl-test-XXXXXX";
    const char* made = mkdtemp(tmpl);
    t.path = made ? made : "";
    // path stays empty here, so the destructor does not remove /tmp itself, and the next call
    // tries again.
    if (!made) return "/tmp";
  }
  return t.path;
}

void KeepTempDir() { temp_folder().keep = true; }

}  // namespace wftest
