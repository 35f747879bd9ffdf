// Helpers for end-to-end tests under Xvfb: the test display, finding windows,
// XTest input, the cursor image, screenshots and a window of another client.
#pragma once
#include <X11/Xlib.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gl_support.h"  // RgbPicture, WritePng

namespace wftest {

// $WF_TEST_DISPLAY, or null when the tests run without an X server.
const char* TestDisplay();

// Skips the current test when there is no test display.
#define WF_REQUIRE_TEST_DISPLAY()                                                   \
  do {                                                                              \
    if (!::wftest::TestDisplay())                                                   \
      GTEST_SKIP() << "WF_TEST_DISPLAY is not set: end-to-end tests need the Xvfb " \
                      "that scripts/run-tests starts";                              \
  } while (0)

// A connection to the test display. X errors on it are recorded, never fatal.
class XConnection {
 public:
  XConnection();
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;
  Display* get() const { return dpy_; }
  explicit operator bool() const { return dpy_ != nullptr; }
  Window root() const;
  int width() const;
  int height() const;

  // Window tree
  bool Exists(Window w);
  Window Parent(Window w);                 // 0 when it does not exist
  std::vector<Window> Children(Window w);  // bottom first, as X stacks them
  std::string Class(Window w);             // class part of WM_CLASS
  std::string Title(Window w);             // _NET_WM_NAME, else WM_NAME
  // Every window (at any depth) whose class and title match; empty = any.
  std::vector<Window> Find(const std::string& cls, const std::string& title = "");
  // The first such window, waiting up to timeout_ms for it to appear.
  Window WaitForWindow(const std::string& cls, const std::string& title, int timeout_ms);
  // Waits up to timeout_ms until no window matches; true when none is left.
  bool WaitForGone(const std::string& cls, const std::string& title, int timeout_ms);
  Window Focus();  // the window with the input focus
  bool WaitForFocus(Window w, int timeout_ms);

  // XTest input; each call waits until the server has handled it.
  void MovePointer(int x, int y);
  void Button(int button, bool down);
  void Click(int button);
  void Key(KeySym ks, bool down);
  // Presses the keys in order and releases them in reverse (a chord).
  void Chord(const std::vector<KeySym>& keys);
  unsigned KeyCodeOf(KeySym ks);

  // The cursor the server shows now (XFixes).
  struct CursorImage {
    int width = 0, height = 0;
    std::vector<uint32_t> argb;
    bool Invisible() const;  // every pixel fully transparent
  };
  CursorImage Cursor();

  // Pixels of a window (or the root) as RGB, top row first.
  RgbPicture Grab(Window w);
  bool Screenshot(const std::string& path);  // the whole screen as PNG
  // Grabs until the pixels differ from `before` (a redraw or a new frame came),
  // for up to timeout_ms; the last picture grabbed.
  RgbPicture WaitForChange(Window w, const RgbPicture& before, int timeout_ms = 5000);
  // Grabs until two grabs interval_ms apart are the same (the client drew
  // what it had to and is idle), for up to timeout_ms; the last picture.
  RgbPicture WaitForStill(Window w, int timeout_ms = 5000, int interval_ms = 50);
  // Both: a redraw came and is finished.
  RgbPicture WaitForRedraw(Window w, const RgbPicture& before, int timeout_ms = 5000);
  // Grabs until `ok` holds for the picture (a shape drawn, a colour shown),
  // for up to timeout_ms; the last picture, for the caller's own checks.
  RgbPicture WaitForPicture(Window w, const std::function<bool(const RgbPicture&)>& ok, int timeout_ms = 5000);

  // Ends another client's connection, as xkill does.
  void KillClient(Window w);

 private:
  Display* dpy_ = nullptr;
};

// A top-level window created by another X client (a forked process with its
// own connection), as a preview host would provide it.
class ForeignWindow {
 public:
  ForeignWindow() = default;
  ~ForeignWindow();
  ForeignWindow(const ForeignWindow&) = delete;
  ForeignWindow& operator=(const ForeignWindow&) = delete;
  // Creates and maps the window; false when the client could not start.
  bool Start(int x, int y, int w, int h, uint32_t rgb_background);
  Window id() const { return id_; }
  // Destroys the window from its own process and waits until that is done.
  bool Destroy(int timeout_ms = 5000);

 private:
  pid_t pid_ = -1;
  int cmd_fd_ = -1, reply_fd_ = -1;
  Window id_ = 0;
};

}  // namespace wftest
