// Time from exec to the first textured frame of the full-screen saver, and
// its peak RSS, for each texture: a 16 x 16 picture, and 4000 x 3000 and
// 8000 x 6000 ones (BMP, and PNG, baseline and progressive JPEG made from it
// with ImageMagick's convert where present), each beside its decode floor
// (libjpeg-turbo, libpng or read() into a fresh buffer, in the same run),
// and the hostile files (a 4 x 4 BMP with a 4 GB sparse tail, a 1,080-byte
// RLE8 file declaring 37000 x 37000, a 2 GB sparse file declaring 26000 x
// 27500). A picture the loader refuses shows its box instead of a texture:
// for those the time is from exec to the box, and the box is then answered.
// The cases take turns, round after round, on one private Xvfb; prints the
// median and best of each, and its ratio to the first case. Beside the
// floor: what the GL driver alone takes to make and fill a store of the
// picture's texture size, in a fresh process on the same Xvfb, which no
// loader can take off the first frame.
//
//   start_bench [--rounds N] [--screen WxH] [NAME=FILE ...]
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"

using namespace bench;

namespace {

bool WriteBmp(const std::string& path, int w, int h) {
  const size_t row = (size_t(w) * 3 + 3) & ~size_t(3);
  std::vector<unsigned char> f(54 + row * h, 0);
  auto put = [&](size_t at, unsigned v, int n) {
    for (int i = 0; i < n; i++) f[at + i] = (v >> (8 * i)) & 0xFF;
  };
  f[0] = 'B', f[1] = 'M';
  put(2, unsigned(f.size()), 4), put(10, 54, 4), put(14, 40, 4), put(18, unsigned(w), 4), put(22, unsigned(h), 4);
  put(26, 1, 2), put(28, 24, 2);
  // Bright everywhere, so that any textured pixel is told from the black around.
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      unsigned char* p = &f[54 + size_t(y) * row + size_t(x) * 3];
      p[0] = (unsigned char)(96 + (x * 159 / w)), p[1] = (unsigned char)(96 + (y * 159 / h)), p[2] = 200;
    }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
  return bool(out);
}

// A header of the given form, then a hole up to `size`.
bool WriteSparse(const std::string& path, int w, int h, int bpp, unsigned compression, unsigned colours,
                 unsigned long long size) {
  std::vector<unsigned char> f(54 + colours * 4, 0);
  auto put = [&](size_t at, unsigned v, int n) {
    for (int i = 0; i < n; i++) f[at + i] = (v >> (8 * i)) & 0xFF;
  };
  f[0] = 'B', f[1] = 'M';
  put(10, unsigned(f.size()), 4), put(14, 40, 4), put(18, unsigned(w), 4), put(22, unsigned(h), 4);
  put(26, 1, 2), put(28, unsigned(bpp), 2), put(30, compression, 4), put(46, colours, 4);
  // Pixels where they fit before the hole (a small picture's), bright.
  const size_t row = (size_t(w) * bpp / 8 + 3) & ~size_t(3);
  if (compression == 0 && row * size_t(h) <= 4096) f.resize(f.size() + row * size_t(h), 0xC0);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, f.data(), f.size()) == ssize_t(f.size()) && ftruncate(fd, off_t(size)) == 0;
  return close(fd) == 0 && ok;
}

void WriteTexturedReg(const std::string& home, const std::string& texture) {
  mkdir((home + "/whirlform").c_str(), 0700);
  const std::string key = "[HKEY_CURRENT_USER\\Software\\Zorvik\\Screen Saver.Whirlform";
  std::ofstream(home + "/whirlform/user.reg")
      << "REGEDIT4\n\n"
      << key << "]\n\"Lighting\"=dword:00000000\n\n"
      << key
      << "\\Object]\n\"Size\"=dword:00000003\n\"Style\"=dword:00000001\n\"Moveable\"=dword:00000000\n"
         "\"X-AXIS\"=dword:00000001\n\"Y-AXIS\"=dword:00000001\n\"Z-AXIS\"=dword:00000001\n\n"
      << key << "\\Texture]\n\"TextureFlag\"=dword:00000001\n\"TextureFileOffset\"=dword:" <<
      [&] {
        char b[16];
        std::snprintf(b, sizeof b, "%08zx", texture.rfind('/') + 1);
        return std::string(b);
      }()
      << "\n\"TextureFileName\"=\"" << texture << "\"\n";
}

struct Outcome {
  bool ok = false;
  bool box = false;  // the loader's box came instead of a texture
  double ms = 0, rssMb = 0;
  std::string error;
};

Outcome RunOnce(const std::string& display, const std::string& texture) {
  Outcome o;
  std::string home = MakeTempDir("wf-start-bench");
  WriteTexturedReg(home, texture);
  SaverWindows w;
  if (!w.Open(display)) {
    o.error = "cannot open " + display;
    return o;
  }
  EnvChanges env = {{"DISPLAY", display},
                    {"XDG_CONFIG_HOME", home},
                    {"WHIRLFORM_BACKEND", std::string("x11")},
                    {"GSETTINGS_BACKEND", std::string("memory")},
                    {"NO_AT_BRIDGE", std::string("1")}};
  const double start = NowMs();
  pid_t pid = Spawn({SelfDir() + "/whirlform", "/s"}, env, true);
  Window box = 0;
  while (!o.ok && o.error.empty()) {
    if (NowMs() > start + 30000) o.error = "timed out";
    while (XPending(w.x)) {
      XEvent e;
      XNextEvent(w.x, &e);
      w.Handle(e);
      if (e.type == MapNotify && e.xmap.event == w.root && w.top && e.xmap.window != w.top) box = e.xmap.window;
    }
    if (box) {
      o.ms = NowMs() - start, o.box = true, o.ok = true;
      break;
    }
    if (w.childMapped) {
      XImage* img = XGetImage(w.x, w.child, w.childW / 2 - 4, w.childH / 2 - 4, 8, 8, AllPlanes, ZPixmap);
      bool lit = false;
      if (img) {
        for (int yy = 0; yy < 8 && !lit; yy++)
          for (int xx = 0; xx < 8 && !lit; xx++) lit = (XGetPixel(img, xx, yy) & 0xFFFFFF) != 0;
        XDestroyImage(img);
      }
      if (lit) o.ms = NowMs() - start, o.ok = true;
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      o.error = "the program ended early";
    }
    SleepMs(1);
  }
  if (pid > 0) o.rssMb = StatusMb(pid, "VmHWM");
  if (box) {
    // Answer the box as a user would: Return to its OK button.
    SleepMs(100);
    XSetInputFocus(w.x, box, RevertToParent, CurrentTime);
    KeyCode ret = XKeysymToKeycode(w.x, XK_Return);
    XTestFakeKeyEvent(w.x, ret, True, 0);
    XTestFakeKeyEvent(w.x, ret, False, 0);
    XFlush(w.x);
    SleepMs(300);
  }
  if (pid > 0) Stop(pid, 2000);
  w.Close();
  RemoveTree(home);
  return o;
}

// The smallest power of two not below size.
int PowerOfTwo(int size) {
  int side = 1;
  while (side < size) side <<= 1;
  return side;
}

// In the child: a GLX context on the display, then the ms that making a
// tw x th RGB store and filling it (already in memory) take, printed.
int DriverStoreChild(const char* display, int tw, int th) {
  Display* x = XOpenDisplay(display);
  if (!x) return 1;
  int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_DEPTH_SIZE, 16, None};
  XVisualInfo* vi = glXChooseVisual(x, DefaultScreen(x), attributes);
  if (!vi) return 1;
  XSetWindowAttributes wa = {};
  wa.colormap = XCreateColormap(x, RootWindow(x, vi->screen), vi->visual, AllocNone);
  Window win =
      XCreateWindow(x, RootWindow(x, vi->screen), 0, 0, 64, 64, 0, vi->depth, InputOutput, vi->visual, CWColormap, &wa);
  GLXContext gl = glXCreateContext(x, vi, nullptr, True);
  if (!gl || !glXMakeCurrent(x, win, gl)) return 1;
  std::vector<unsigned char> texels(size_t(tw) * th * 3, 0x80);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glFinish();
  const double start = NowMs();
  glTexImage2D(GL_TEXTURE_2D, 0, 3, tw, th, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, tw, th, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
  glFinish();
  std::printf("%.3f\n", NowMs() - start);
  glXMakeCurrent(x, None, nullptr);
  glXDestroyContext(x, gl);
  XCloseDisplay(x);
  return 0;
}

double DriverStoreMs(const std::string& display, int width, int height) {
  if (width <= 0 || height <= 0) return -1;
  const std::string command = "'" + SelfDir() + "/start_bench' --driver-store '" + display + "' " +
                              std::to_string(PowerOfTwo(width)) + " " + std::to_string(PowerOfTwo(height));
  FILE* p = popen(command.c_str(), "r");
  double ms = -1;
  if (p && std::fscanf(p, "%lf", &ms) != 1) ms = -1;
  if (p && pclose(p) != 0) ms = -1;
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--driver-store") == 0)
    return DriverStoreChild(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  int rounds = 5, sw = 1280, sh = 1024;
  std::vector<std::pair<std::string, std::string>> cases;
  size_t pictures = SIZE_MAX;  // the cases before this one are pictures
  const std::string dir = MakeTempDir("wf-start-pictures");
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--screen" && i + 1 < argc) {
      std::sscanf(argv[++i], "%dx%d", &sw, &sh);
    } else if (a.find('=') != std::string::npos) {
      cases.push_back({a.substr(0, a.find('=')), a.substr(a.find('=') + 1)});
    } else {
      std::fprintf(stderr, "usage: start_bench [--rounds N] [--screen WxH] [NAME=FILE ...]\n");
      return 2;
    }
  }
  if (cases.empty()) {
    WriteBmp(dir + "/small.bmp", 16, 16);
    cases = {{"16 x 16 BMP", dir + "/small.bmp"}};
    // 12 and 48 megapixels, each as BMP, PNG, and baseline and progressive JPEG.
    for (const auto& size : {std::pair<int, int>{4000, 3000}, {8000, 6000}}) {
      const std::string name = std::to_string(size.first) + " x " + std::to_string(size.second),
                        stem = dir + "/photo" + std::to_string(size.first);
      WriteBmp(stem + ".bmp", size.first, size.second);
      cases.push_back({name + " BMP", stem + ".bmp"});
      if (std::system(("convert '" + stem + ".bmp' '" + stem + ".png' 2>/dev/null && convert '" + stem +
                       ".bmp' -quality 90 '" + stem + ".jpg' 2>/dev/null && convert '" + stem +
                       ".bmp' -quality 90 -interlace JPEG '" + stem + "-p.jpg' 2>/dev/null")
                          .c_str()) == 0) {
        cases.push_back({name + " PNG", stem + ".png"});
        cases.push_back({name + " JPEG", stem + ".jpg"});
        cases.push_back({name + " progressive JPEG", stem + "-p.jpg"});
      }
    }
    pictures = cases.size();  // the hostile files below have no decode floor to speak of
    WriteSparse(dir + "/padded.bmp", 4, 4, 24, 0, 0, 4ull << 30);
    WriteSparse(dir + "/rle.bmp", 37000, 37000, 8, 1, 256, 1080);
    WriteSparse(dir + "/declared.bmp", 26000, 27500, 24, 0, 0, 2ull << 30);
    cases.push_back({"4 x 4 BMP, 4 GB sparse tail", dir + "/padded.bmp"});
    cases.push_back({"RLE8 1080 B, 37000 x 37000", dir + "/rle.bmp"});
    cases.push_back({"2 GB sparse, 26000 x 27500", dir + "/declared.bmp"});
  }
  Xvfb x;
  if (!x.Start(sw, sh, 140, 240)) {
    std::fprintf(stderr, "no Xvfb\n");
    return 1;
  }
  std::printf("exec to first textured frame (or to the loader's box), %d rounds, Xvfb %dx%d\n", rounds, sw, sh);
  std::printf(
      "floor: libjpeg-turbo, libpng or read() decoding the file into a fresh buffer, median, same run;\n"
      "goal: the first case's median + 1.2 x the floor;\n"
      "driver: the GL driver making and filling the texture's store in a fresh process, median, same run\n");
  std::printf("  %-30s %10s %10s %12s %9s %9s %10s  %s\n", "texture", "median ms", "best ms", "peak RSS MB", "floor ms",
              "goal ms", "driver ms", "outcome");
  // Round by round through every case, so that whatever else the machine
  // does meanwhile falls on all of them alike.
  std::vector<std::vector<double>> ms(cases.size()), rss(cases.size()), floor(cases.size()), driver(cases.size());
  std::vector<std::string> error(cases.size());
  std::vector<bool> box(cases.size(), false);
  for (int r = 0; r < rounds; r++)
    for (size_t i = 0; i < cases.size(); i++) {
      if (!error[i].empty()) continue;
      Outcome o = RunOnce(x.display, cases[i].second);
      if (!o.ok) {
        error[i] = o.error;
        continue;
      }
      box[i] = o.box;
      ms[i].push_back(o.ms);
      rss[i].push_back(o.rssMb);
      if (!o.box && i < pictures) {
        int w = 0, h = 0;
        floor[i].push_back(DecodeFloorMs(cases[i].second, nullptr, &w, &h));
        const double store = DriverStoreMs(x.display, w, h);
        if (store >= 0) driver[i].push_back(store);
      }
    }
  double baseline = 0;
  for (size_t i = 0; i < cases.size(); i++) {
    if (!error[i].empty()) {
      std::printf("  %-30s failed: %s\n", cases[i].first.c_str(), error[i].c_str());
      continue;
    }
    std::sort(ms[i].begin(), ms[i].end());
    std::sort(floor[i].begin(), floor[i].end());
    std::sort(driver[i].begin(), driver[i].end());
    double median = ms[i][ms[i].size() / 2];
    if (baseline == 0) baseline = median;
    const double floorMs = floor[i].empty() ? -1 : floor[i][floor[i].size() / 2];
    char floorText[16] = "-", goalText[16] = "-", driverText[16] = "-";
    if (!driver[i].empty()) std::snprintf(driverText, sizeof driverText, "%.1f", driver[i][driver[i].size() / 2]);
    if (floorMs >= 0) {
      std::snprintf(floorText, sizeof floorText, "%.1f", floorMs);
      std::snprintf(goalText, sizeof goalText, "%.1f", baseline + 1.2 * floorMs);
    }
    std::printf("  %-30s %10.1f %10.1f %12.1f %9s %9s %10s  %s (%.2fx the first)\n", cases[i].first.c_str(), median,
                ms[i].front(), *std::max_element(rss[i].begin(), rss[i].end()), floorText, goalText, driverText,
                box[i] ? "box" : "frame", median / baseline);
  }
  RemoveTree(dir);
  return 0;
}
