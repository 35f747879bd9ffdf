/*
 * Gives the benches their clock, child processes, private X server and measurements. A typical run
 * makes a temporary home, writes the settings file there, opens SaverWindows on an Xvfb display
 * and only then spawns the program, so that its windows' creation is seen. The caller feeds X
 * events to SaverWindows and samples CPU time and memory by pid while the program lives, then
 * stops it, closes the connection and removes the folder. DecodeFloorMs stands apart: it times the
 * plain decoding of one picture file.
 */
#include "bench_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>
#include <setjmp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace bench {

double NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

void SleepMs(double ms) {
  // Splits into whole seconds and nanoseconds, which must stay below one second: 2500 ms gives 2 s
  // and 500000000 ns.
  timespec ts{(time_t)(ms / 1000), (long)(std::fmod(ms, 1000.0) * 1e6)};
  nanosleep(&ts, nullptr);
}

std::string SelfDir() {
  char buf[4096];
  // readlink adds no terminator, so one byte of the buffer is kept for it.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  std::string p = buf;
  return p.substr(0, p.rfind('/'));
}

pid_t Spawn(const std::vector<std::string>& argv, const EnvChanges& env, bool quiet) {
  // A map holds one value per name, so a change replaces the inherited variable instead of adding
  // a second entry for it.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq) vars[std::string(*e, eq - *e)] = eq + 1;
  }
  for (const auto& [k, v] : env) {
    if (v)
      vars[k] = *v;
    else
      vars.erase(k);
  }
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : vars) envStrings.push_back(k + "=" + v);
  // These pointers lead into the strings, so both string vectors must be complete before data() is
  // taken and must outlive the spawn call.
  std::vector<char*> envp, args;
  for (std::string& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argCopy = argv;
  for (std::string& s : argCopy) args.push_back(s.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (quiet) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  // posix_spawn does not search PATH and returns an error number rather than setting errno; argv
  // must hold at least the program's path.
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

void Stop(pid_t pid, int graceMs) {
  // To kill(), 0 means our own process group and -1 every process we may signal, so a failed
  // Spawn's -1 must not get through.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status;
  // Polls every 10 ms: a graceMs of 2000 gives up to 200 tries, and a child that ends early is
  // reaped at once.
  for (int waited = 0; waited < graceMs; waited += 10) {
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    SleepMs(10);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

std::string MakeTempDir(const std::string& prefix) {
  std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
  // mkdtemp replaces the X's in place, so tmpl holds the real name afterwards.
  return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

void RemoveTree(const std::string& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);  // best effort: a bench never fails on its clean-up
}

void WriteUserReg(const std::string& home, bool lit, int size, int style) {
  mkdir((home + "/whirlform").c_str(), 0700);
  char text[2048];
  // The closing bracket is left off so that the format can append it directly or after a subkey
  // such as \Object.
  const char* key = "[HKEY_CURRENT_USER\\Software\\Zorvik\\Screen Saver.Whirlform";
  std::snprintf(text, sizeof text,
                "REGEDIT4\n\n%s]\n\"Lighting\"=dword:%08x\n\n%s\\Object]\n\"Size\"=dword:%08x\n"
                "\"Style\"=dword:%08x\n\"Moveable\"=dword:00000001\n\"X-AXIS\"=dword:00000001\n"
                "\"Y-AXIS\"=dword:00000001\n\"Z-AXIS\"=dword:00000001\n\n%s\\Texture]\n"
                "\"TextureFlag\"=dword:00000000\n\"TextureFileOffset\"=dword:00000000\n\"TextureFileName\"=\"\"\n",
                key, lit ? 1 : 0, key, size, style, key);
  std::ofstream(home + "/whirlform/user.reg") << text;
}

double ProcessCpuMs(pid_t pid) {
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  double total = 0;
  DIR* d = opendir(dir.c_str());
  if (!d) return -1;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    // A thread may end between the listing and this read; it then adds nothing. The first number
    // is on-CPU nanoseconds, so 1500000 adds 1.5 ms.
    std::ifstream in(dir + "/" + e->d_name + "/schedstat");
    unsigned long long ns = 0;
    if (in >> ns) total += ns / 1e6;
  }
  closedir(d);
  return total;
}

double StatusMb(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  // The colon makes the whole field name match. The value is in kB, and atof stops at the unit:
  // 20480 kB gives 20.
  const std::string prefix = std::string(field) + ":";
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::atof(line.c_str() + prefix.size()) / 1024.0;
  return -1;
}

bool Xvfb::Start(int w, int h, int firstDisplay, int endDisplay) {
  for (int n = firstDisplay; n < endDisplay; n++) {
    if (access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0) continue;
    if (access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) == 0) continue;
    char name[16];
    std::snprintf(name, sizeof name, ":%d", n);
    display = name;
    std::string geometry = std::to_string(w) + "x" + std::to_string(h) + "x24";
    // Without -noreset the server would reset once its last client leaves, which the probing
    // connection below does right away.
    pid = Spawn({"/usr/bin/Xvfb", display, "-screen", "0", geometry, "-noreset", "-nolisten", "tcp"}, {}, true);
    if (pid < 0) return false;
    // Waits up to 200 x 25 ms, about 5 s, for the server to accept a connection.
    for (int i = 0; i < 200; i++) {
      SleepMs(25);
      if (Display* d = XOpenDisplay(display.c_str())) {
        XCloseDisplay(d);
        return true;
      }
      if (waitpid(pid, nullptr, WNOHANG) == pid) break;
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  return false;
}

Xvfb::~Xvfb() {
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
}

int XErrorIgnored(Display*, XErrorEvent*) { return 0; }

bool SaverWindows::Open(const std::string& display) {
  x = XOpenDisplay(display.c_str());
  if (!x) return false;
  // The handler holds for the whole process; Xlib's default one would exit when a watched window
  // vanishes.
  XSetErrorHandler(XErrorIgnored);
  root = DefaultRootWindow(x);
  XSelectInput(x, root, SubstructureNotifyMask);
  // The server has taken the event selection once this returns, so no window created later is
  // missed.
  XSync(x, False);
  return true;
}

void SaverWindows::Close() {
  if (x) XCloseDisplay(x);
  x = nullptr;
}

// The display window may have come before we watch the top-level window.
void SaverWindows::WatchTop(Window w) {
  top = w;
  XSelectInput(x, top, SubstructureNotifyMask);
  XSync(x, False);
  Window rr, pr, *kids = nullptr;
  unsigned n = 0;
  // Events are selected before this query, so a child made in between can show up in both; the
  // checks on child keep the first.
  if (XQueryTree(x, top, &rr, &pr, &kids, &n) && n > 0 && !child) {
    child = kids[0];
    XWindowAttributes a;
    if (XGetWindowAttributes(x, child, &a)) {
      childMapped = a.map_state == IsViewable;
      childW = a.width;
      childH = a.height;
    }
  }
  if (kids) XFree(kids);
}

// Order matters: the first override-redirect child of the root becomes top, and only then can a
// child of it be taken. Later candidates are ignored.
bool SaverWindows::Handle(const XEvent& e) {
  if (e.type == CreateNotify && e.xcreatewindow.parent == root && !top && e.xcreatewindow.override_redirect) {
    WatchTop(e.xcreatewindow.window);
  } else if (e.type == CreateNotify && top && e.xcreatewindow.parent == top && !child) {
    child = e.xcreatewindow.window;
    childW = e.xcreatewindow.width;
    childH = e.xcreatewindow.height;
  } else if (e.type == MapNotify && child && e.xmap.window == child) {
    childMapped = true;
  } else if (e.type == ConfigureNotify && child && e.xconfigure.window == child) {
    childW = e.xconfigure.width;
    childH = e.xconfigure.height;
    return true;
  }
  return false;
}

}  // namespace bench

namespace bench {
namespace {
struct JpegFail {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};
// mgr is the first member of JpegFail, so the pointer libjpeg holds to it is also the pointer to
// the whole struct. Returning is not allowed here, and libjpeg's default handler would exit the
// process.
void JpegFailed(j_common_ptr c) { longjmp(reinterpret_cast<JpegFail*>(c->err)->jump, 1); }
}  // namespace

double DecodeFloorMs(const std::string& path, double* pixels, int* width, int* height) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  unsigned char head[8] = {0};
  const size_t got = std::fread(head, 1, sizeof head, f);
  std::rewind(f);
  double ms = -1;
  // ms needs no volatile: it is set only after the last library call that can jump.
  volatile int w = 0, h = 0;  // set past a setjmp
  const double start = NowMs();
  if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8) {
    jpeg_decompress_struct c;
    JpegFail e;
    c.err = jpeg_std_error(&e.mgr);
    e.mgr.error_exit = JpegFailed;
    unsigned char* volatile out = nullptr;
    if (setjmp(e.jump) == 0) {
      jpeg_create_decompress(&c);
      jpeg_stdio_src(&c, f);
      jpeg_read_header(&c, TRUE);
      c.out_color_space = JCS_RGB;
      jpeg_start_decompress(&c);
      const size_t row = size_t(c.output_width) * 3;
      out = static_cast<unsigned char*>(std::malloc(row * c.output_height));
      while (out && c.output_scanline < c.output_height) {
        // Rows are packed: at 100 pixels wide, a row takes 300 bytes and scanline 2 starts at byte
        // 600.
        JSAMPROW r = out + row * c.output_scanline;
        jpeg_read_scanlines(&c, &r, 1);
      }
      w = int(c.output_width);
      h = int(c.output_height);
      jpeg_finish_decompress(&c);
      if (out) ms = NowMs() - start;
    }
    jpeg_destroy_decompress(&c);
    std::free(out);
  } else if (got >= 8 && png_sig_cmp(head, 0, 8) == 0) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    unsigned char* volatile out = nullptr;
    if (info && setjmp(png_jmpbuf(png)) == 0) {
      png_init_io(png, f);
      png_read_info(png, info);
      // Together these turn palette, grey, 16-bit and transparent pictures into three 8-bit
      // channels.
      png_set_expand(png);
      png_set_strip_16(png);
      png_set_strip_alpha(png);
      png_set_gray_to_rgb(png);
      const int passes = png_set_interlace_handling(png);
      // Must follow the transformations, as png_get_rowbytes then reports the converted row size
      // that the buffer needs.
      png_read_update_info(png, info);
      w = int(png_get_image_width(png, info));
      h = int(png_get_image_height(png, info));
      const size_t row = png_get_rowbytes(png, info);
      out = static_cast<unsigned char*>(std::malloc(row * size_t(h)));
      // An interlaced picture takes several passes over the same rows, each filling in more
      // pixels, so the buffer must persist between them.
      for (int p = 0; out && p < passes; p++)
        for (int y = 0; y < h; y++) png_read_row(png, out + row * size_t(y), nullptr);
      if (out) ms = NowMs() - start;
    }
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    std::free(out);
  } else {
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::rewind(f);
    unsigned char* out = static_cast<unsigned char*>(std::malloc(size_t(size)));
    if (out && std::fread(out, 1, size_t(size), f) == size_t(size)) ms = NowMs() - start;
    // The sides are little-endian at bytes 18 to 25, hence the minimum of 26. Bytes 00 10 00 00
    // give 4096; a negative height marks a top-down bitmap.
    if (out && size >= 26) {
      w = out[18] | out[19] << 8 | out[20] << 16 | out[21] << 24;
      h = out[22] | out[23] << 8 | out[24] << 16 | out[25] << 24;
      if (h < 0) h = -h;
    }
    std::free(out);
  }
  std::fclose(f);
  // Written on failure too, as 0 if the sides were never read. Multiplying as double keeps large
  // pictures from overflowing int.
  if (pixels) *pixels = double(w) * h;
  if (width) *width = w;
  if (height) *height = h;
  return ms;
}
}  // namespace bench
