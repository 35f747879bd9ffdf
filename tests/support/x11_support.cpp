/*
 * Tests look at and steer windows through one Xlib connection, while a forked child plays a second
 * client. Queries on the window tree and pixel grabs each go to the server afresh, and the WaitFor
 * methods repeat them until a condition holds or time runs out. Input calls end in XSync, so a
 * later query sees a server that has already processed them. The child shares no memory with the
 * parent after the fork: a window id, one-byte commands and one-byte answers travel over two
 * pipes.
 */
#include "x11_support.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "clock.h"

namespace wftest {
namespace {
int g_x_errors = 0;
// Xlib's default handler ends the process on a protocol error; returning from this one lets the
// test go on. The counter is shared by all connections in the process.
int record_error(Display*, XErrorEvent*) {
  ++g_x_errors;
  return 0;
}

bool text_property(Display* dpy, Window w, Atom prop, std::string* out) {
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, w, prop, 0, 4096, False, AnyPropertyType, &type, &format, &n, &after, &data) != Success ||
      !data)
    return false;
  // Only 8-bit data is text; for formats 16 and 32 Xlib returns arrays of short and long, which
  // must not be read as characters.
  bool ok = format == 8;
  if (ok) out->assign(reinterpret_cast<char*>(data), n);
  XFree(data);
  return ok;
}

// Scales one colour field to 0..255. With mask 0xF800 the shift is 11 and max is 31, so a field of
// 31 gives 255 and 16 gives 16 * 255 / 31 = 131. An empty mask must leave early, as it would make
// max 0 and divide by it.
unsigned channel8(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  int shift = __builtin_ctzl(mask);
  unsigned long max = mask >> shift;
  return unsigned(((pixel & mask) >> shift) * 255 / max);
}

bool read_all(int fd, void* buf, size_t n, int timeout_ms) {
  auto* p = static_cast<char*>(buf);
  // One deadline covers all partial reads, so a slow trickle of bytes cannot extend the wait.
  int64_t end = NowMs() + timeout_ms;
  while (n) {
    pollfd pfd{fd, POLLIN, 0};
    int64_t left = end - NowMs();
    if (left <= 0 || poll(&pfd, 1, int(left)) <= 0) return false;
    ssize_t got = read(fd, p, n);
    // Zero means the writer closed its end, which ends the wait before the timeout.
    if (got <= 0) return false;
    p += got;
    n -= size_t(got);
  }
  return true;
}
}  // namespace

const char* TestDisplay() {
  const char* d = std::getenv("WF_TEST_DISPLAY");
  return (d && *d) ? d : nullptr;
}

XConnection::XConnection() {
  if (!TestDisplay()) return;
  dpy_ = XOpenDisplay(TestDisplay());
  // Checks on windows that vanished answer BadWindow: part of what is tested.
  XSetErrorHandler(record_error);
}

XConnection::~XConnection() {
  if (dpy_) XCloseDisplay(dpy_);
}

Window XConnection::root() const { return DefaultRootWindow(dpy_); }
int XConnection::width() const { return DisplayWidth(dpy_, DefaultScreen(dpy_)); }
int XConnection::height() const { return DisplayHeight(dpy_, DefaultScreen(dpy_)); }

bool XConnection::Exists(Window w) {
  XWindowAttributes wa;
  // The attribute request waits for the server's answer, so an error for w is counted before the
  // comparison below.
  int before = g_x_errors;
  Status ok = XGetWindowAttributes(dpy_, w, &wa);
  return ok && g_x_errors == before;
}

Window XConnection::Parent(Window w) {
  Window root_ret, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy_, w, &root_ret, &parent, &children, &n)) return 0;
  if (children) XFree(children);
  return parent;
}

std::vector<Window> XConnection::Children(Window w) {
  Window root_ret, parent = 0, *children = nullptr;
  unsigned n = 0;
  std::vector<Window> out;
  if (!XQueryTree(dpy_, w, &root_ret, &parent, &children, &n)) return out;
  out.assign(children, children + n);
  if (children) XFree(children);
  return out;
}

std::string XConnection::Class(Window w) {
  std::string v;
  if (!text_property(dpy_, w, XA_WM_CLASS, &v)) return "";
  // WM_CLASS holds two terminated strings, instance then class: "app\0Main\0" is cut after the
  // first NUL, then at the next one, leaving "Main".
  size_t nul = v.find('\0');
  if (nul == std::string::npos) return "";
  std::string cls = v.substr(nul + 1);
  if (size_t end = cls.find('\0'); end != std::string::npos) cls.resize(end);
  return cls;
}

std::string XConnection::Title(Window w) {
  std::string v;
  if (text_property(dpy_, w, XInternAtom(dpy_, "_NET_WM_NAME", False), &v)) return v;
  if (text_property(dpy_, w, XA_WM_NAME, &v)) return v;
  return "";
}

// Walks the tree with a stack instead of recursion. Children are pushed bottom first, so the
// topmost sibling is popped first and its subtree comes before lower siblings. The root is never a
// match. A window that vanishes during the walk reads as having no class, title or children.
std::vector<Window> XConnection::Find(const std::string& cls, const std::string& title) {
  std::vector<Window> found, todo{root()};
  while (!todo.empty()) {
    Window w = todo.back();
    todo.pop_back();
    if (w != root() && (cls.empty() || Class(w) == cls) && (title.empty() || Title(w) == title)) found.push_back(w);
    for (Window c : Children(w)) todo.push_back(c);
  }
  return found;
}

Window XConnection::WaitForWindow(const std::string& cls, const std::string& title, int timeout_ms) {
  Window found = 0;
  WaitUntil(
      [&] {
        std::vector<Window> all = Find(cls, title);
        found = all.empty() ? 0 : all.front();
        return found != 0;
      },
      timeout_ms, 20);
  return found;
}

bool XConnection::WaitForGone(const std::string& cls, const std::string& title, int timeout_ms) {
  return WaitUntil([&] { return Find(cls, title).empty(); }, timeout_ms, 20);
}

// The result can also be None or PointerRoot, which are not real windows.
Window XConnection::Focus() {
  Window f = 0;
  int revert;
  XGetInputFocus(dpy_, &f, &revert);
  return f;
}

bool XConnection::WaitForFocus(Window w, int timeout_ms) {
  return WaitUntil([&] { return Focus() == w; }, timeout_ms, 10);
}

void XConnection::MovePointer(int x, int y) {
  XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), x, y, CurrentTime);
  XSync(dpy_, False);
}

void XConnection::Button(int button, bool down) {
  XTestFakeButtonEvent(dpy_, unsigned(button), down, CurrentTime);
  XSync(dpy_, False);
}

void XConnection::Click(int button) {
  Button(button, true);
  Button(button, false);
}

// The keycode names a physical key, not its shift level: upper and lower case of a letter share
// one, so a capital needs Shift held as well.
unsigned XConnection::KeyCodeOf(KeySym ks) { return XKeysymToKeycode(dpy_, ks); }

void XConnection::Key(KeySym ks, bool down) {
  XTestFakeKeyEvent(dpy_, KeyCodeOf(ks), down, CurrentTime);
  XSync(dpy_, False);
}

// For {Control, c} the order is Control down, c down, c up, Control up, so the modifier is held
// for the whole stroke.
void XConnection::Chord(const std::vector<KeySym>& keys) {
  for (KeySym k : keys) Key(k, true);
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) Key(*it, false);
}

bool XConnection::CursorImage::Invisible() const {
  for (uint32_t p : argb)
    if (p >> 24) return false;
  // An empty image, as Cursor() returns when the fetch fails, does not count as invisible.
  return !argb.empty();
}

XConnection::CursorImage XConnection::Cursor() {
  CursorImage out;
  XFixesCursorImage* img = XFixesGetCursorImage(dpy_);
  if (!img) return out;
  out.width = img->width;
  out.height = img->height;
  // Xlib hands the 32-bit pixels over as longs.
  for (int i = 0; i < img->width * img->height; ++i) out.argb.push_back(uint32_t(img->pixels[i]));
  XFree(img);
  return out;
}

RgbPicture XConnection::Grab(Window w) {
  RgbPicture pic;
  XWindowAttributes wa;
  if (!XGetWindowAttributes(dpy_, w, &wa)) return pic;
  XImage* img = XGetImage(dpy_, w, 0, 0, unsigned(wa.width), unsigned(wa.height), AllPlanes, ZPixmap);
  if (!img) return pic;
  pic.width = wa.width;
  pic.height = wa.height;
  pic.rgb.resize(size_t(pic.width) * pic.height * 3);
  for (int y = 0; y < pic.height; ++y)
    for (int x = 0; x < pic.width; ++x) {
      unsigned long px = XGetPixel(img, x, y);
      // Rows are packed without padding: in a picture 10 wide, pixel (2, 1) starts at byte (10 +
      // 2) * 3 = 36.
      uint8_t* d = &pic.rgb[(size_t(y) * pic.width + x) * 3];
      d[0] = uint8_t(channel8(px, img->red_mask));
      d[1] = uint8_t(channel8(px, img->green_mask));
      d[2] = uint8_t(channel8(px, img->blue_mask));
    }
  XDestroyImage(img);
  return pic;
}

bool XConnection::Screenshot(const std::string& path) {
  RgbPicture pic = Grab(root());
  return pic.width > 0 && WritePng(path, pic);
}

static bool SamePicture(const RgbPicture& a, const RgbPicture& b) {
  return a.width == b.width && a.height == b.height && a.rgb == b.rgb;
}

RgbPicture XConnection::WaitForChange(Window w, const RgbPicture& before, int timeout_ms) {
  RgbPicture now;
  // The assignment inside the comparison keeps the latest grab, so the caller gets it after a
  // timeout too.
  WaitUntil([&] { return !SamePicture(now = Grab(w), before); }, timeout_ms, 20);
  return now;
}

// Each grab is compared with the one just before it, not with the first: for pictures A, B, B it
// returns the second B. The pause is inside the condition, hence the 0 passed to WaitUntil.
RgbPicture XConnection::WaitForStill(Window w, int timeout_ms, int interval_ms) {
  RgbPicture last = Grab(w);
  WaitUntil(
      [&] {
        SleepMs(interval_ms);
        RgbPicture now = Grab(w);
        bool same = SamePicture(now, last);
        last = std::move(now);
        return same;
      },
      timeout_ms, 0);
  return last;
}

// The timeout applies to each phase, so the call can take about twice as long. A change that never
// came is not reported; the caller has to compare the result with `before`.
RgbPicture XConnection::WaitForRedraw(Window w, const RgbPicture& before, int timeout_ms) {
  WaitForChange(w, before, timeout_ms);
  return WaitForStill(w, timeout_ms);
}

RgbPicture XConnection::WaitForPicture(Window w, const std::function<bool(const RgbPicture&)>& ok, int timeout_ms) {
  RgbPicture now;
  WaitUntil([&] { return ok(now = Grab(w)); }, timeout_ms, 20);
  return now;
}

void XConnection::KillClient(Window w) {
  XKillClient(dpy_, w);
  XSync(dpy_, False);
}

// --- ForeignWindow --------------------------------------------------------

ForeignWindow::~ForeignWindow() {
  // The check matters because kill() with pid -1 would signal every process it may reach. waitpid
  // then reaps the child so no zombie stays.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int raw;
    waitpid(pid_, &raw, 0);
  }
  if (cmd_fd_ >= 0) close(cmd_fd_);
  if (reply_fd_ >= 0) close(reply_fd_);
}

bool ForeignWindow::Start(int x, int y, int w, int h, uint32_t rgb) {
  if (!TestDisplay()) return false;
  int cmd[2], reply[2];
  if (pipe2(cmd, O_CLOEXEC) || pipe2(reply, O_CLOEXEC)) return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The other client: its own connection, one window, then it waits for
    // the word to destroy it.
    close(cmd[1]);
    close(reply[0]);
    // An Xlib connection cannot be shared across fork, so the child opens its own.
    Display* dpy = XOpenDisplay(TestDisplay());
    uint64_t id = 0;
    if (dpy) {
      int scr = DefaultScreen(dpy);
      XSetWindowAttributes a{};
      XColor c{};
      // 257 widens 8 bits to 16 by repeating the byte: 0xFF becomes 0xFFFF and 0x80 becomes
      // 0x8080.
      c.red = uint16_t(((rgb >> 16) & 0xFF) * 257);
      c.green = uint16_t(((rgb >> 8) & 0xFF) * 257);
      c.blue = uint16_t((rgb & 0xFF) * 257);
      XAllocColor(dpy, DefaultColormap(dpy, scr), &c);
      a.background_pixel = c.pixel;
      // Keeps a window manager from moving or reparenting the window, so it stays at x, y under
      // the root.
      a.override_redirect = True;
      Window win = XCreateWindow(dpy, RootWindow(dpy, scr), x, y, unsigned(w), unsigned(h), 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &a);
      XStoreName(dpy, win, "wf foreign host");
      XMapRaised(dpy, win);
      // The window must exist on the server before its id is sent, because the parent uses that id
      // over a different connection.
      XSync(dpy, False);
      id = win;
    }
    (void)!write(reply[1], &id, sizeof id);
    char what = 0;
    // The loop also ends when the parent's end of the pipe closes, since read then returns 0.
    while (read(cmd[0], &what, 1) == 1) {
      if (what == 'd' && dpy && id) {
        XDestroyWindow(dpy, Window(id));
        XSync(dpy, False);
        id = 0;
        char done = 'k';
        (void)!write(reply[1], &done, 1);
      }
    }
    // Skips the exit handlers and stdio buffers inherited from the test process, which would
    // otherwise run or be flushed twice.
    _exit(0);
  }
  close(cmd[0]);
  // With the parent's copy of the write end closed, a child that dies shows up as end of file in
  // read_all.
  close(reply[1]);
  // Stored before waiting for the id, so the destructor cleans up the child even when Start
  // returns false.
  pid_ = pid;
  cmd_fd_ = cmd[1];
  reply_fd_ = reply[0];
  uint64_t id = 0;
  if (!read_all(reply_fd_, &id, sizeof id, 5000) || !id) return false;
  id_ = Window(id);
  return true;
}

// The child answers only after its XSync, so the window is gone on the server when this returns
// true. A second call gets no answer, as the child has cleared its id, and returns false after
// timeout_ms. id() keeps the old value.
bool ForeignWindow::Destroy(int timeout_ms) {
  if (cmd_fd_ < 0) return false;
  char what = 'd', done = 0;
  if (write(cmd_fd_, &what, 1) != 1) return false;
  return read_all(reply_fd_, &done, 1, timeout_ms) && done == 'k';
}

}  // namespace wftest
