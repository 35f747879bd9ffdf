// The real whirlform binary under Xvfb, with its settings in user.reg: the
// shapes turning in the display window, the unturned cube, the travelling
// window, the preview, input over the display window, and no GTK in the
// saver modes.
// gtest before Xlib, whose None macro it cannot take.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "process.h"
#include "test_support.h"
#include "x11_support.h"

using namespace wftest;
namespace fs = std::filesystem;

namespace {

const char* const DisplayClass = "WhirlformScreenSaver";
const char* const DisplayTitle = "Whirlform";

struct Settings {
  unsigned lighting = 0, size = 3, style = 0, moveable = 0, x = 1, y = 1, z = 1;
};

std::string Dword(const char* name, unsigned v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "\"%s\"=dword:%08x\n", name, v);
  return buf;
}

// The settings as the configuration dialog would have stored them.
void WriteSettings(const std::string& configHome, const Settings& s) {
  const std::string key = "[HKEY_CURRENT_USER\\Software\\Zorvik\\Screen Saver.Whirlform";
  std::string text = "REGEDIT4\n\n" + key + "]\n" + Dword("Lighting", s.lighting) + "\n" + key + "\\Object]\n" +
                     Dword("Size", s.size) + Dword("Style", s.style) + Dword("Moveable", s.moveable) +
                     Dword("X-AXIS", s.x) + Dword("Y-AXIS", s.y) + Dword("Z-AXIS", s.z) + "\n" + key + "\\Texture]\n" +
                     Dword("TextureFlag", 0) + Dword("TextureFileOffset", 0) + "\"TextureFileName\"=\"\"\n";
  fs::create_directories(configHome + "/whirlform");
  std::ofstream(configHome + "/whirlform/user.reg") << text;
}

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool Contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// Lit pixels of a screenshot, and where they are.
struct LitPixels {
  size_t count = 0, outside = 0;
  int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
  std::set<int> shades;  // distinct colours among them
};
LitPixels FindLit(const RgbPicture& pic, const Rect& inside) {
  LitPixels l;
  for (int y = 0; y < pic.height; y++)
    for (int x = 0; x < pic.width; x++) {
      const uint8_t* p = pic.at(x, y);
      if (!p[0] && !p[1] && !p[2]) continue;
      l.count++;
      if (!inside.Contains(x, y)) l.outside++;
      l.left = std::min(l.left, x);
      l.right = std::max(l.right, x);
      l.top = std::min(l.top, y);
      l.bottom = std::max(l.bottom, y);
      if (l.shades.size() < 64) l.shades.insert(p[0] << 16 | p[1] << 8 | p[2]);
    }
  return l;
}

class DisplayEndToEnd : public EndToEndTest {
 protected:
  void SetUpOnDisplay() override {
    ASSERT_TRUE(x_->Find("WindowsScreenSaverClass").empty()) << "a saver of an earlier test is still there";
  }

  std::unique_ptr<Process> Start(const std::vector<std::string>& args, const Settings& s) {
    WriteSettings(env_->config_home(), s);
    std::vector<std::string> argv = {BinPath("whirlform")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::unique_ptr<Process> p = Process::Start(argv, env_->changes());
    EXPECT_NE(p, nullptr);
    return p;
  }

  // Starts /s with the pointer parked at (px, py); returns the display window
  // once it is mapped and has drawn a frame.
  Window StartSaver(const Settings& s, std::unique_ptr<Process>* p, int px = 5, int py = 5) {
    x_->MovePointer(px, py);
    *p = Start({"/s"}, s);
    if (!*p) return 0;
    Window w = WaitForMappedDisplay(**p);
    if (w) WaitForFrame(w, **p);
    return w;
  }

  // Waits until the window shows a lit pixel: the first frame is drawn.
  RgbPicture WaitForFrame(Window w, Process& p) {
    RgbPicture pic = x_->WaitForPicture(w, [](const RgbPicture& pic) { return FindLit(pic, Rect{}).count > 0; });
    EXPECT_GT(FindLit(pic, Rect{}).count, 0u) << "nothing drawn in the display window; stderr: " << p.err();
    return pic;
  }

  Window WaitForMappedDisplay(Process& p) {
    Window found = 0;
    WaitUntil(
        [&] {
          for (Window w : x_->Find(DisplayClass, DisplayTitle)) {
            XWindowAttributes a = {};
            if (XGetWindowAttributes(x_->get(), w, &a) && a.map_state == IsViewable) found = w;
          }
          return found != 0;
        },
        10000, 50);
    if (found == 0) ADD_FAILURE() << "no mapped display window; stderr: " << p.err();
    return found;
  }

  // The window's rectangle in root coordinates.
  Rect OnScreen(Window w) {
    Window root, child;
    int x, y;
    unsigned width, height, border, depth;
    Rect r;
    if (!XGetGeometry(x_->get(), w, &root, &x, &y, &width, &height, &border, &depth)) return r;
    XTranslateCoordinates(x_->get(), w, root, 0, 0, &r.x, &r.y, &child);
    r.w = (int)width;
    r.h = (int)height;
    return r;
  }

  void Stop(std::unique_ptr<Process>& p) {
    if (!p) return;
    p->Signal(SIGTERM);
    ExpectKilledBy(*p, SIGTERM);
    p.reset();
  }
};

// Every shape, lit and unlit, turns inside the display window and nowhere
// else; unlit it is plain white, lit it is shaded.
TEST_F(DisplayEndToEnd, EachShapeTurnsInsideTheDisplayWindow) {
  const char* names[] = {"cube", "sphere", "plate", "cylinder"};
  for (unsigned style = 0; style < 4; style++) {
    for (unsigned lighting : {0u, 1u}) {
      std::string name = std::string(names[style]) + (lighting ? "-lit" : "-unlit");
      SCOPED_TRACE(name);
      Settings s;
      s.style = style;
      s.lighting = lighting;
      std::unique_ptr<Process> p;
      Window display = StartSaver(s, &p);
      ASSERT_NE(display, 0u);
      Rect r = OnScreen(display);
      EXPECT_EQ(r.w, x_->width() / 4);
      EXPECT_EQ(r.h, x_->height() / 3);
      RgbPicture first = x_->Grab(x_->root());
      RgbPicture later = x_->WaitForPicture(  // frames that have turned it
          x_->root(), [&](const RgbPicture& pic) { return ComparePictures(first, pic, 0).pixels_over > 100; });
      x_->Screenshot("/tmp/wf-display-" + name + ".png");
      Stop(p);

      EXPECT_GT(ComparePictures(first, later, 0).pixels_over, 100u) << "the shape did not turn";
      for (const RgbPicture* pic : {&first, &later}) {
        LitPixels l = FindLit(*pic, r);
        // (The thin plate seen edge on covers a few hundred pixels.)
        EXPECT_GT(l.count, 200u) << "no shape to be seen";
        EXPECT_EQ(l.outside, 0u) << "drawn outside the display window";
        if (lighting) {
          EXPECT_GT(l.shades.size() - l.shades.count(0xFFFFFF), 0u) << "a lit shape is shaded";
        } else {
          EXPECT_EQ(l.shades, std::set<int>{0xFFFFFF}) << "an unlit shape is plain white";
        }
      }
    }
  }
}

// All axes off: the cube shows its front face, an upright square in the
// middle of the display window, the same in every frame.
TEST_F(DisplayEndToEnd, AllAxesOffShowsTheFrontFaceUnturned) {
  Settings s;
  s.x = s.y = s.z = 0;
  s.lighting = 1;
  std::unique_ptr<Process> p;
  Window display = StartSaver(s, &p);
  ASSERT_NE(display, 0u);
  x_->WaitForStill(display);
  Rect r = OnScreen(display);
  std::vector<RgbPicture> shots;
  for (int i = 0; i < 4; i++) {
    shots.push_back(x_->Grab(display));
    SleepMs(70);  // the frames in between must change nothing: a fixed time for them to come
  }
  x_->Screenshot("/tmp/wf-display-unturned.png");
  Stop(p);
  for (size_t i = 1; i < shots.size(); i++)
    EXPECT_EQ(ComparePictures(shots[0], shots[i], 0).pixels_over, 0u) << "shot " << i;
  LitPixels l = FindLit(shots[0], Rect{0, 0, r.w, r.h});
  ASSERT_GT(l.count, 1000u);
  EXPECT_EQ(l.count, (size_t)(l.right - l.left + 1) * (l.bottom - l.top + 1)) << "not an upright rectangle";
  EXPECT_LE(std::abs((l.left + l.right) - (r.w - 1)), 1) << "not centred across";
  EXPECT_LE(std::abs((l.top + l.bottom) - (r.h - 1)), 1) << "not centred down";
  EXPECT_LE(std::abs((l.right - l.left) - (l.bottom - l.top)), 1) << "not square";
}

// "Moveable" on: the display window moves 2 pixels a frame on each axis and
// comes to rest exactly on the edges before turning back. Size 9 leaves a
// free range of a quarter of the width and one pixel of the height, so both
// axes rebound within a few seconds.
TEST_F(DisplayEndToEnd, MoveableWindowTravelsAndRebounds) {
  Settings s;
  s.moveable = 1;
  s.size = 9;
  x_->MovePointer(5, 5);
  std::unique_ptr<Process> p = Start({"/s"}, s);
  ASSERT_NE(p, nullptr);
  Window display = WaitForMappedDisplay(*p);
  ASSERT_NE(display, 0u);
  // Every move of the window arrives here as a ConfigureNotify.
  XSelectInput(x_->get(), display, StructureNotifyMask);
  XSync(x_->get(), False);
  Rect size = OnScreen(display);
  const int freeX = x_->width() - size.w, freeY = x_->height() - size.h;
  std::vector<std::pair<int, int>> moves;
  bool reversedX = false;
  int heading = 0;  // the last horizontal direction, after the jump to the start
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(9);
  while (std::chrono::steady_clock::now() < until && !(reversedX && moves.size() > 60)) {
    while (XPending(x_->get())) {
      XEvent e;
      XNextEvent(x_->get(), &e);
      if (e.type != ConfigureNotify || e.xconfigure.window != display) continue;
      moves.push_back({e.xconfigure.x, e.xconfigure.y});
      EXPECT_EQ(e.xconfigure.width, size.w) << "the size changed";
      EXPECT_EQ(e.xconfigure.height, size.h);
      size_t n = moves.size();
      if (n >= 3) {
        int dx = moves[n - 1].first - moves[n - 2].first;
        int dir = dx > 0 ? 1 : dx < 0 ? -1 : 0;
        if (dir != 0 && heading != 0 && dir != heading) reversedX = true;
        if (dir != 0) heading = dir;
      }
    }
    SleepMs(2);
  }
  Stop(p);
  ASSERT_GT(moves.size(), 20u) << "the window hardly moved";
  size_t twos = 0;
  int lastDir = 0;
  // The first move is the jump from the centre to the random start.
  for (size_t i = 2; i < moves.size(); i++) {
    SCOPED_TRACE("move " + std::to_string(i) + " to " + std::to_string(moves[i].first) + "," +
                 std::to_string(moves[i].second));
    int x = moves[i].first, y = moves[i].second, prevX = moves[i - 1].first;
    int dx = x - prevX;
    EXPECT_GE(x, 0);
    EXPECT_LE(x, freeX);
    EXPECT_GE(y, 0);
    EXPECT_LE(y, freeY);
    EXPECT_LE(std::abs(dx), 2);
    EXPECT_LE(std::abs(y - moves[i - 1].second), 2);
    if (std::abs(dx) == 2) twos++;
    // The window stands still or turns only on an edge, where it rests exactly.
    int dir = dx > 0 ? 1 : dx < 0 ? -1 : 0;
    if (dir == 0 || (lastDir != 0 && dir != lastDir)) {
      EXPECT_TRUE(prevX == 0 || prevX == freeX);
    }
    if (dir != 0) lastDir = dir;
  }
  EXPECT_TRUE(reversedX) << "no rebound seen at a side edge in " << moves.size() << " moves";
  EXPECT_GT(twos, moves.size() * 9 / 10) << "most frames move 2 pixels across";
  // Vertically there is one pixel to travel: the window rebounds every frame.
  std::set<int> ys;
  for (size_t i = 1; i < moves.size(); i++) ys.insert(moves[i].second);
  EXPECT_EQ(ys, (std::set<int>{0, freeY}));
}

// The preview: the shape turns inside the caller's window, centred and sized
// from the preview's size; the preview ends with the caller's window.
TEST_F(DisplayEndToEnd, PreviewTurnsInsideTheCallersWindow) {
  ForeignWindow host;
  ASSERT_TRUE(host.Start(60, 50, 152, 112, 0x808080));
  Settings s;
  s.moveable = 0;
  std::unique_ptr<Process> p = Start({"/p", std::to_string(host.id())}, s);
  ASSERT_NE(p, nullptr);
  Window display = WaitForMappedDisplay(*p);
  ASSERT_NE(display, 0u);
  WaitForFrame(display, *p);
  Rect r = OnScreen(display);
  EXPECT_EQ(r.x, 60 + 57);
  EXPECT_EQ(r.y, 50 + 37);
  EXPECT_EQ(r.w, 38);
  EXPECT_EQ(r.h, 37);
  std::vector<RgbPicture> shots{x_->Grab(display)};
  for (int i = 1; i < 3; i++) shots.push_back(x_->WaitForChange(display, shots.back()));
  x_->Screenshot("/tmp/wf-display-preview.png");
  for (size_t i = 1; i < shots.size(); i++)
    EXPECT_GT(ComparePictures(shots[i - 1], shots[i], 0).pixels_over, 0u) << "shot " << i;
  EXPECT_GT(FindLit(shots[0], Rect{0, 0, 38, 37}).count, 50u);

  // Input over it closes nothing in a preview.
  x_->MovePointer(60 + 76, 50 + 56);
  x_->Click(1);
  x_->MovePointer(60 + 90, 50 + 70);
  EXPECT_FALSE(p->Wait(500).has_value()) << "the preview ended on input";

  ASSERT_TRUE(host.Destroy());
  ExpectEndsWith(*p, 0);
}

// A click or a key over the display window ends the full-screen saver.
TEST_F(DisplayEndToEnd, InputOverTheDisplayWindowEndsTheSaver) {
  for (bool key : {false, true}) {
    SCOPED_TRACE(key ? "key" : "click");
    Settings s;
    s.moveable = 0;
    const int cx = x_->width() / 2, cy = x_->height() / 2;
    std::unique_ptr<Process> p;
    Window display = StartSaver(s, &p, cx, cy);  // the pointer rests over it from the start
    ASSERT_NE(display, 0u);
    ASSERT_TRUE(OnScreen(display).Contains(cx, cy));
    EXPECT_FALSE(p->Wait(300).has_value()) << "ended before any input";
    if (key) {
      x_->Chord({XK_space});
    } else {
      x_->Click(1);
    }
    std::optional<ExitStatus> st = p->Wait(5000);
    ASSERT_TRUE(st.has_value()) << "the saver did not end";
    EXPECT_TRUE(st->exited && st->code == 0) << st->Describe();
  }
}

// The saver modes draw with GL only: GTK is never mapped into the process.
TEST_F(DisplayEndToEnd, SaverModesDoNotLoadGtk) {
  auto mapsOf = [](pid_t pid) { return FileContents("/proc/" + std::to_string(pid) + "/maps"); };
  Settings s;
  std::unique_ptr<Process> p;
  ASSERT_NE(StartSaver(s, &p), 0u);
  std::string maps = mapsOf(p->pid());
  EXPECT_NE(maps.find("libGL"), std::string::npos) << "the maps were not read";
  EXPECT_EQ(maps.find("libgtk"), std::string::npos) << "GTK is loaded in /s";
  EXPECT_EQ(maps.find("libwf-gtk"), std::string::npos);
  Stop(p);

  ForeignWindow host;
  ASSERT_TRUE(host.Start(10, 10, 152, 112, 0));
  p = Start({"/p", std::to_string(host.id())}, s);
  ASSERT_NE(p, nullptr);
  Window preview = WaitForMappedDisplay(*p);
  ASSERT_NE(preview, 0u);
  WaitForFrame(preview, *p);
  maps = mapsOf(p->pid());
  EXPECT_NE(maps.find("libGL"), std::string::npos);
  EXPECT_EQ(maps.find("libgtk"), std::string::npos) << "GTK is loaded in /p";
  EXPECT_EQ(maps.find("libwf-gtk"), std::string::npos);
  ASSERT_TRUE(host.Destroy());
  std::optional<ExitStatus> st = p->Wait(5000);
  ASSERT_TRUE(st.has_value());
}

}  // namespace
