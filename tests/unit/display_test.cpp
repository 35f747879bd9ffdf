// The display window on the headless backend: its place and size in the saver
// window, the creation steps, the frame loop and its angles, the travelling,
// and input over it closing the saver.
#include <windows.h>

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "backend/headless/headless.h"
#include "headless_test.h"
#include "backend/headless/headless_gl.h"
#include "gl_support.h"
#include "process.h"
#include "saver.h"
#include "window_support.h"

namespace hl = wf::headless;
namespace fs = std::filesystem;
using wftest::ClassNameOf;
using wftest::WindowTextOf;

namespace {

// ---- Module state ----

struct DisplayState {
  HGLRC context;
  UINT timer;
  DWORD busy;
  FLOAT angleX, angleY, angleZ;
  LONG parentWidth, parentHeight;
  DWORD travelStarted;
  LONG areaWidth, areaHeight, travelWidth, travelHeight;
  FLOAT travelX, travelY, stepX, stepY;
};

DisplayState TakeDisplayState() {
  return {DisplayGlContext, FrameTimerId, FrameBusy,     AngleX,          AngleY,           AngleZ,
          ParentWidth,      ParentHeight, TravelStarted, TravelAreaWidth, TravelAreaHeight, TravelWidth,
          TravelHeight,     TravelX,      TravelY,       TravelStepX,     TravelStepY};
}

// Taken by a dynamic initializer, before main and before any test ran.
const DisplayState kStateAtStart = TakeDisplayState();
const SaverSettingsRecord kSettingsAtStart = DefaultSettings();

// The saver's module state as at process start but for the settings the
// test chose, with the program's module as the entry records it.
void FreshSaverState() {
  const SaverSettingsRecord settings = SaverSettings;
  ResetSaverState();
  SaverSettings = settings;
  SaverInstance = GetModuleHandleA(NULL);
}

uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Every display window among the saver window's children.
std::vector<HWND> DisplayWindows() {
  std::vector<HWND> out;
  if (!SaverWindow) return out;
  for (HWND c = GetWindow(SaverWindow, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if (ClassNameOf(c) == "WhirlformScreenSaver") out.push_back(c);
  return out;
}

HWND Display() {
  std::vector<HWND> all = DisplayWindows();
  return all.empty() ? NULL : all[0];
}

// The window's rectangle in its parent's client coordinates.
RECT PlaceInParent(HWND hwnd) {
  RECT rc;
  GetWindowRect(hwnd, &rc);
  MapWindowPoints(NULL, GetParent(hwnd), reinterpret_cast<POINT*>(&rc), 2);
  return rc;
}

// ---- Driving the saver's message loop ----

// Runs the saver (full screen when parent is null, else the preview inside
// it). onIdle is called whenever the loop is about to wait; with the virtual
// clock a wait without anything to do jumps to the next tick of the frame
// timer, so each further call follows one more frame. It returns true once
// it is done; the saver is then asked to close.
struct LoopResult {
  int result = -1;
  int idles = 0;
  bool finished = false;
};
LoopResult RunSaver(HWND parent, const std::function<bool()>& onIdle, int maxIdles = 400) {
  LoopResult r;
  bool closing = false;
  hl::set_idle_hook([&] {
    if (closing) return;
    if (++r.idles > maxIdles) {
      ADD_FAILURE() << "the saver is still running after " << maxIdles << " waits";
      closing = true;
      PostQuitMessage(77);
      return;
    }
    if (onIdle()) {
      r.finished = true;
      closing = true;
      if (SaverWindow && IsWindow(SaverWindow)) PostMessageA(SaverWindow, WM_CLOSE, 0, 0);
    }
  });
  r.result = RunSaverWindow(parent);
  hl::set_idle_hook({});
  return r;
}

// Runs body once, inside the loop, with the saver and its display window up
// and no frame drawn yet.
LoopResult RunInsideSaver(HWND parent, const std::function<void()>& body) {
  return RunSaver(parent, [&] {
    body();
    return true;
  });
}

// The frame a window showed at its last swap.
wftest::RgbPicture Shown(HWND hwnd) {
  wftest::RgbPicture pic;
  hl::read_window_pixels(hwnd, &pic.width, &pic.height, &pic.rgb);
  return pic;
}

// What the display window would show for these turns, drawn with its own
// context and display list.
wftest::RgbPicture Reference(HWND display, const std::vector<wftest::Turn>& turns) {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glPushMatrix();
  for (const wftest::Turn& t : turns) glRotatef(t.angle, t.x, t.y, t.z);
  glCallList(1);
  glPopMatrix();
  glFinish();
  SwapBuffers(wglGetCurrentDC());
  return Shown(display);
}

bool AnyLit(const wftest::RgbPicture& pic) {
  for (uint8_t v : pic.rgb)
    if (v) return true;
  return false;
}

class DisplayTest : public wftest::HeadlessTest {
 protected:
  DisplayTest() : HeadlessTest(true) {}
  // A fresh platform and fresh module state, for each case of a table.
  static void Fresh(int screenW = 640, int screenH = 480) {
    wftest::ResetPlatform(true);
    hl::set_screen_size(screenW, screenH);
    FreshSaverState();
  }
  void SetUp() override {
    HeadlessTest::SetUp();
    ASSERT_FALSE(root_.empty());
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    SaverSettings = kSettingsAtStart;
    SaverSettings.moveable = 0;  // tests that travel turn it on
    FreshSaverState();
  }
  void TearDown() override {
    hl::set_idle_hook({});
    wftest::ResetPlatform();
    hl::reset_pixel_formats();
    hl::use_virtual_clock(false);
  }
  // The settings go through the store, as the saver window's creation loads them.
  void Store(const SaverSettingsRecord& s) {
    SaverSettings = s;
    ASSERT_TRUE(SaveSettings());
    SaverSettings = kSettingsAtStart;
  }
  wftest::ScopedTempDir tmp_{"wf-display"};
  const std::string& root_ = tmp_.path();
};

TEST_F(DisplayTest, StateAndConstantsAtProcessStart) {
  EXPECT_EQ(kStateAtStart.context, nullptr);
  EXPECT_EQ(kStateAtStart.timer, 0u);
  EXPECT_EQ(kStateAtStart.busy, 0u);
  EXPECT_EQ(kStateAtStart.angleX, 0.0f);
  EXPECT_EQ(kStateAtStart.angleY, 0.0f);
  EXPECT_EQ(kStateAtStart.angleZ, 0.0f);
  EXPECT_EQ(kStateAtStart.parentWidth, 0);
  EXPECT_EQ(kStateAtStart.parentHeight, 0);
  EXPECT_EQ(kStateAtStart.travelStarted, 0u);
  EXPECT_EQ(kStateAtStart.areaWidth, 0);
  EXPECT_EQ(kStateAtStart.areaHeight, 0);
  EXPECT_EQ(kStateAtStart.travelWidth, 0);
  EXPECT_EQ(kStateAtStart.travelHeight, 0);
  EXPECT_EQ(Bits(kStateAtStart.travelX), 0u);
  EXPECT_EQ(Bits(kStateAtStart.travelY), 0u);
  EXPECT_EQ(kStateAtStart.stepX, 2.0f);
  EXPECT_EQ(kStateAtStart.stepY, 2.0f);
  EXPECT_EQ(Bits(SizeFactor), 0x3EAAAAABu);
  EXPECT_EQ(Bits(RandomScale), 0x38000100u);
  EXPECT_EQ(Bits(SphereTilt), 0x41BB3333u);
}

// One call brings every module back to process start: a test or fuzzer run
// after a saver run starts as the first run did.
TEST_F(DisplayTest, ResetSaverStateBringsEveryModuleBackToProcessStart) {
  DisplayGlContext = (HGLRC)1, FrameTimerId = 7, FrameBusy = 1, AngleX = AngleY = AngleZ = 90.0f;
  ParentWidth = ParentHeight = 5, TravelStarted = 1, TravelAreaWidth = TravelAreaHeight = 9;
  TravelWidth = TravelHeight = 3, TravelX = TravelY = 1.5f, TravelStepX = TravelStepY = -2.0f;
  SaverSrand(99);
  SaverWindow = (HWND)1, SaverPreviewMode = 1, SaverUnlocked = 1, LastAskTime = 5, LastCursorPos = {3, 4};
  GlPalette = (HPALETTE)1, PreviousPalette = (HPALETTE)2;
  SaverSettings.size = 5, SaverSettings.style = ShapeCylinder;
  ASSERT_TRUE(ReadSettingsOverrides("Style=1"));

  ResetSaverState();
  // Each field, the floats by their bits.
  auto fields = [](const DisplayState& d) {
    return std::make_tuple(d.context, d.timer, d.busy, Bits(d.angleX), Bits(d.angleY), Bits(d.angleZ), d.parentWidth,
                           d.parentHeight, d.travelStarted, d.areaWidth, d.areaHeight, d.travelWidth, d.travelHeight,
                           Bits(d.travelX), Bits(d.travelY), Bits(d.stepX), Bits(d.stepY));
  };
  EXPECT_EQ(fields(TakeDisplayState()), fields(kStateAtStart));
  EXPECT_EQ(RandomState, 1u);
  EXPECT_EQ(SaverWindow, nullptr);
  EXPECT_EQ(SaverInstance, nullptr);
  EXPECT_FALSE(SaverPreviewMode);
  EXPECT_FALSE(SaverUnlocked);
  EXPECT_EQ(LastAskTime, NeverAsked);
  EXPECT_EQ(LastCursorPos.x, 0);
  EXPECT_EQ(LastCursorPos.y, 0);
  EXPECT_EQ(GlPalette, nullptr);
  EXPECT_EQ(PreviousPalette, nullptr);
  EXPECT_EQ(TextureImage, nullptr);
  EXPECT_EQ(SaverSettings.size, kSettingsAtStart.size);
  EXPECT_EQ(SaverSettings.style, kSettingsAtStart.style);
  EXPECT_EQ(SettingsOverrides.given, 0u);
}

// ---- Geometry ----

struct GeometryCase {
  int screenW, screenH;  // full screen; 0 for the 152 x 112 preview
  LONG size;
  int w, h, x, y;
};

TEST_F(DisplayTest, DisplayWindowIsSizedFromTheSettingAndCentred) {
  const GeometryCase cases[] = {
      {640, 480, 1, 53, 53, 293, 213},
      {640, 480, 2, 106, 106, 267, 187},
      {640, 480, 3, 160, 160, 240, 160},
      {640, 480, 4, 213, 213, 213, 133},
      {640, 480, 5, 266, 266, 187, 107},
      {1280, 1024, 3, 320, 341, 480, 341},
      {0, 0, 3, 38, 37, 57, 37},
      // Stored sizes outside the dialog's range: the formula as it is, past
      // the saver window's edges too; a negative side makes an empty window
      // where the formula puts it; only a side past 16384 is cut to it.
      {640, 480, 0, 0, 0, 320, 240},
      {640, 480, 9, 480, 480, 80, 0},
      {640, 480, 10, 533, 533, 53, -26},
      {640, 480, 12, 640, 640, 0, -80},
      {640, 480, -1, 0, 0, 346, 266},
      {640, 480, -3, 0, 0, 400, 320},
      {640, 480, 40, 2133, 2133, -746, -826},
      {640, 480, (LONG)0x80000000, 0, 0, 8512, 8432},
      // A preview 40000 x 3: the width alone passes 16384.
      {-40000, 3, 6, 16384, 2, 11808, 0},
  };
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.screenW) + "x" + std::to_string(c.screenH) + " size " + std::to_string(c.size));
    Fresh();
    SaverSettingsRecord s = kSettingsAtStart;
    s.size = c.size;
    s.moveable = 0;
    Store(s);
    HWND parent = NULL;
    int W = c.screenW, H = c.screenH;
    if (c.screenW == 0) {
      parent = (HWND)(ULONG_PTR)hl::create_foreign_window(152, 112);
      ASSERT_TRUE(IsWindow(parent));
      W = 152;
      H = 112;
    } else if (c.screenW < 0) {  // a preview of that size
      W = -c.screenW;
      parent = (HWND)(ULONG_PTR)hl::create_foreign_window(W, H);
      ASSERT_TRUE(IsWindow(parent));
    } else {
      hl::set_screen_size(c.screenW, c.screenH);
    }
    HWND display = NULL;
    LoopResult r = RunInsideSaver(parent, [&] {
      std::vector<HWND> all = DisplayWindows();
      ASSERT_EQ(all.size(), 1u);
      display = all[0];
      EXPECT_EQ(SaverSettings.size, c.size) << "the settings were loaded on creation";
      EXPECT_EQ(ParentWidth, W);
      EXPECT_EQ(ParentHeight, H);
      RECT rc = PlaceInParent(display);
      EXPECT_EQ(rc.right - rc.left, c.w);
      EXPECT_EQ(rc.bottom - rc.top, c.h);
      EXPECT_EQ(rc.left, c.x);
      EXPECT_EQ(rc.top, c.y);
      EXPECT_EQ(GetParent(display), SaverWindow);
      EXPECT_EQ(WindowTextOf(display), "Whirlform");
      EXPECT_EQ((DWORD)GetWindowLongA(display, GWL_STYLE), 0x56000000u);
      EXPECT_TRUE(IsWindowVisible(display));
    });
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.result, 0);
    EXPECT_FALSE(IsWindow(display)) << "the display window goes with the saver window";
  }
}

TEST_F(DisplayTest, LaterPaintsCreateNoSecondDisplayWindow) {
  hl::set_screen_size(640, 480);
  LoopResult r = RunInsideSaver(NULL, [&] {
    HWND first = Display();
    ASSERT_NE(first, nullptr);
    for (int i = 0; i < 3; i++) {
      InvalidateRect(SaverWindow, NULL, TRUE);
      UpdateWindow(SaverWindow);
    }
    EXPECT_EQ(DisplayWindows(), std::vector<HWND>{first});
    EXPECT_EQ(RegisterDisplayClass(SaverInstance), 0) << "the class registers once";
  });
  EXPECT_TRUE(r.finished);
}

// A display class that is already taken: the saver stays black, without a
// display window, and still closes.
TEST_F(DisplayTest, RefusedRegistrationLeavesTheSaverBlack) {
  hl::set_screen_size(640, 480);
  ASSERT_NE(RegisterDisplayClass(SaverInstance), 0);
  LoopResult r = RunInsideSaver(NULL, [&] {
    EXPECT_EQ(DisplayWindows().size(), 0u);
    EXPECT_EQ(ParentWidth, 0) << "no display window was made";
  });
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.result, 0);
}

// ---- Creation steps ----

struct StyleCase {
  DWORD style;
  bool cull;
  bool drawn;  // the frame shows a shape
};

TEST_F(DisplayTest, StyleChoosesTheShapeAndCulling) {
  const StyleCase cases[] = {
      {ShapeCube, true, true}, {ShapeSphere, true, true}, {ShapePlate, true, true},    {ShapeCylinder, false, true},
      {4, false, false},       {7, false, false},         {0xFFFFFFFFu, false, false},
  };
  hl::set_screen_size(640, 480);
  for (const StyleCase& c : cases) {
    SCOPED_TRACE("style " + std::to_string(c.style));
    Fresh();
    SaverSettingsRecord s = kSettingsAtStart;
    s.style = c.style;
    s.moveable = 0;
    Store(s);
    LoopResult r = RunInsideSaver(NULL, [&] {
      HWND display = Display();
      ASSERT_NE(display, nullptr);
      ASSERT_NE(DisplayGlContext, nullptr);
      EXPECT_EQ(wglGetCurrentContext(), DisplayGlContext);
      EXPECT_EQ(FrameTimerId, 10u);
      EXPECT_EQ(glIsList(1), GL_TRUE);
      EXPECT_EQ(glIsEnabled(GL_CULL_FACE), c.cull ? GL_TRUE : GL_FALSE);
      if (c.cull) {
        GLint face = 0;
        glGetIntegerv(GL_CULL_FACE_MODE, &face);
        EXPECT_EQ(face, GL_BACK);
      }
      DrawFrame(display);
      EXPECT_EQ(AnyLit(Shown(display)), c.drawn);
      EXPECT_EQ(AngleX, 3.0f) << "the angles advance without a shape too";
    });
    EXPECT_TRUE(r.finished);
  }
}

// The texture loads only when the setting is on and the search finds the
// stored name, and what loads is the file the search found: a bare name may
// be in the current folder, the program's own or its data folder. A name that
// is gone draws the shape plain, without a message.
TEST_F(DisplayTest, TextureLoadsWhenTheStoredFileIsThere) {
  std::string dir = root_ + "/pictures";
  fs::create_directories(dir + "/sub");
  auto picture = [](uint8_t r, uint8_t g) {
    wftest::RgbPicture pic;
    pic.width = 4;
    pic.height = 2;
    pic.rgb.assign(4 * 2 * 3, 0);
    for (size_t i = 0; i < pic.rgb.size(); i += 3) {
      pic.rgb[i] = r;
      pic.rgb[i + 1] = g;
    }
    return pic;
  };
  ASSERT_TRUE(wftest::WriteBmp24(dir + "/red.bmp", picture(200, 0)));
  ASSERT_TRUE(wftest::WriteBmp24(dir + "/sub/red.bmp", picture(200, 0)));
  // Beside the program, and in its data folder (made here when the build
  // tree has none), each under a name of its own, and a name the current
  // folder has too, whose file there must win.
  char exe[4096];
  ssize_t exeLength = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(exeLength, 0);
  const std::string exeDir = fs::path(std::string(exe, size_t(exeLength))).parent_path().string();
  char dataDir[4096];
  ASSERT_GT(GetWindowsDirectoryA(dataDir, sizeof dataDir), 0u);
  const bool madeData = !fs::exists(dataDir);
  if (madeData) fs::create_directories(dataDir);
  const std::string tag = std::to_string(getpid());
  const std::string besideName = "wf-beside-" + tag + ".bmp", dataName = "wf-data-" + tag + ".bmp",
                    bothName = "wf-both-" + tag + ".bmp";
  const std::string beside = exeDir + "/" + besideName, inData = std::string(dataDir) + "/" + dataName,
                    bothBeside = exeDir + "/" + bothName;
  ASSERT_TRUE(wftest::WriteBmp24(beside, picture(0, 150)));
  ASSERT_TRUE(wftest::WriteBmp24(inData, picture(100, 100)));
  ASSERT_TRUE(wftest::WriteBmp24(bothBeside, picture(0, 150)));
  ASSERT_TRUE(wftest::WriteBmp24(dir + "/" + bothName, picture(200, 0)));

  char oldCwd[4096];
  ASSERT_NE(getcwd(oldCwd, sizeof oldCwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);

  struct Case {
    DWORD flag;
    std::string name;
    int red, green;  // the centre's colour: 255, 255 is the plain white shape
  };
  const Case cases[] = {
      {1, dir + "/red.bmp", 200, 0},
      {0, dir + "/red.bmp", 255, 255},
      {1, "red.bmp", 200, 0},
      {1, "sub/red.bmp", 200, 0},
      {1, dir + "/gone.bmp", 255, 255},
      {1, dir + "/sub", 255, 255},
      {1, "", 255, 255},
      {1, besideName, 0, 150},
      {1, dataName, 100, 100},
      {1, bothName, 200, 0},
  };
  hl::set_screen_size(640, 480);
  for (const Case& c : cases) {
    SCOPED_TRACE("flag " + std::to_string(c.flag) + " name \"" + c.name + "\"");
    const bool textured = c.red != 255;
    Fresh();
    SaverSettingsRecord s = kSettingsAtStart;
    s.moveable = 0;
    s.textureFlag = c.flag;
    std::snprintf(s.textureFileName, sizeof s.textureFileName, "%s", c.name.c_str());
    Store(s);
    LoopResult r = RunInsideSaver(NULL, [&] {
      HWND display = Display();
      ASSERT_NE(display, nullptr);
      EXPECT_EQ(TextureImage != nullptr, textured);
      EXPECT_EQ(glIsEnabled(GL_TEXTURE_2D), textured ? GL_TRUE : GL_FALSE);
      EXPECT_TRUE(hl::message_boxes().empty()) << hl::message_boxes()[0].text;
      DrawFrame(display);
      // Unlit: a textured cube shows the picture's colour, a plain one white.
      wftest::RgbPicture shown = Shown(display);
      const uint8_t* centre = shown.at(shown.width / 2, shown.height / 2);
      EXPECT_EQ(centre[0], c.red);
      EXPECT_EQ(centre[1], c.green);
    });
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(TextureImage, nullptr) << "released with the display window";
  }
  ASSERT_EQ(chdir(oldCwd), 0);
  fs::remove(beside);
  fs::remove(bothBeside);
  fs::remove(inData);
  if (madeData) fs::remove(dataDir);
}

// A found file that fails to load is named in the message as it is stored,
// wherever the search found it.
TEST_F(DisplayTest, TheLoadersMessageNamesTheStoredName) {
  const std::string dir = root_ + "/empty-pictures";
  fs::create_directories(dir + "/sub");
  char exe[4096];
  ssize_t exeLength = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(exeLength, 0);
  const std::string exeDir = fs::path(std::string(exe, size_t(exeLength))).parent_path().string();
  const std::string besideName = "wf-empty-beside-" + std::to_string(getpid()) + ".bmp";
  std::ofstream(dir + "/empty.bmp").close();
  std::ofstream(dir + "/sub/empty.bmp").close();
  std::ofstream(exeDir + "/" + besideName).close();
  char oldCwd[4096];
  ASSERT_NE(getcwd(oldCwd, sizeof oldCwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  hl::set_screen_size(640, 480);
  for (const std::string& name :
       {std::string("empty.bmp"), std::string("sub/empty.bmp"), besideName, dir + "/empty.bmp"}) {
    SCOPED_TRACE(name);
    Fresh();
    SaverSettingsRecord s = kSettingsAtStart;
    s.moveable = 0;
    s.textureFlag = 1;
    std::snprintf(s.textureFileName, sizeof s.textureFileName, "%s", name.c_str());
    Store(s);
    hl::message_boxes().clear();
    LoopResult r = RunInsideSaver(NULL, [&] {
      ASSERT_NE(Display(), nullptr);
      EXPECT_EQ(TextureImage, nullptr);
    });
    EXPECT_TRUE(r.finished);
    ASSERT_EQ(hl::message_boxes().size(), 1u);
    EXPECT_EQ(hl::message_boxes()[0].text, "Failed to open DIB file " + name + ".\n");
    EXPECT_EQ(hl::message_boxes()[0].caption, "Error");
  }
  ASSERT_EQ(chdir(oldCwd), 0);
  fs::remove(exeDir + "/" + besideName);
}

// The platform's file search, as the texture step uses it: a name with a "/"
// is a path, a bare name is looked for in the current folder, then in the
// program's own, then in its data folder; only regular files count.
TEST_F(DisplayTest, FileSearchFindsRegularFilesOnly) {
  std::string cwdDir = root_ + "/cwd";
  fs::create_directories(cwdDir + "/folder");
  std::ofstream(cwdDir + "/here.bmp") << "x";
  std::ofstream(cwdDir + "/folder/inside.bmp") << "x";
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  std::string exeDir = fs::path(exe).parent_path().string();
  std::string besideName = "wf-display-beside-" + std::to_string(getpid()) + ".bmp";
  std::ofstream(exeDir + "/" + besideName) << "x";

  char oldCwd[4096];
  ASSERT_NE(getcwd(oldCwd, sizeof oldCwd), nullptr);
  ASSERT_EQ(chdir(cwdDir.c_str()), 0);
  struct Case {
    std::string name;
    std::string found;  // empty: not found
  };
  const Case cases[] = {
      {cwdDir + "/here.bmp", cwdDir + "/here.bmp"},
      {"here.bmp", cwdDir + "/here.bmp"},
      {"folder/inside.bmp", cwdDir + "/folder/inside.bmp"},
      {besideName, exeDir + "/" + besideName},
      {"inside.bmp", ""},  // bare names are not looked for in subfolders
      {"folder", ""},
      {cwdDir + "/folder", ""},
      {cwdDir + "/missing.bmp", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.name + "\"");
    char buf[MAX_PATH] = {};
    LPSTR part = NULL;
    DWORD r = SearchPathA(NULL, c.name.c_str(), NULL, MAX_PATH, buf, &part);
    if (c.found.empty()) {
      EXPECT_EQ(r, 0u);
    } else {
      EXPECT_EQ(r, c.found.size());
      EXPECT_EQ(std::string(buf), c.found);
      ASSERT_NE(part, nullptr);
      EXPECT_EQ(std::string(part), fs::path(c.found).filename().string());
    }
  }
  // A found path longer than the buffer still answers "there" (nonzero).
  char small[8];
  EXPECT_GT(SearchPathA(NULL, "here.bmp", NULL, sizeof small, small, NULL), (DWORD)sizeof small);
  ASSERT_EQ(chdir(oldCwd), 0);
  fs::remove(exeDir + "/" + besideName);
}

// Without a pixel format no context can be made: no timer, no frame, and the
// window stays black; the saver still closes normally.
TEST_F(DisplayTest, NoContextMeansNoFrames) {
  hl::set_screen_size(640, 480);
  hl::set_pixel_formats({});
  LoopResult r = RunInsideSaver(NULL, [&] {
    HWND display = Display();
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(DisplayGlContext, nullptr);
    EXPECT_EQ(FrameTimerId, 0u);
    EXPECT_EQ(hl::swap_count(display), 0u);
  });
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.result, 0);
}

// ---- Frames ----

TEST_F(DisplayTest, TimerDrawsOneFrameEvery33Ms) {
  hl::set_screen_size(640, 480);
  std::vector<int64_t> times;
  HWND display = NULL;
  LoopResult r = RunSaver(NULL, [&] {
    if (!display) display = Display();
    if (!display) return true;
    uint64_t frames = hl::swap_count(display);
    if (frames > times.size()) times.push_back(hl::now_ns());
    EXPECT_EQ(frames, times.size()) << "one frame per tick";
    return times.size() == 6;
  });
  EXPECT_TRUE(r.finished);
  ASSERT_EQ(times.size(), 6u);
  for (size_t i = 1; i < times.size(); i++) EXPECT_EQ(times[i] - times[i - 1], 33 * 1000000LL) << "frame " << i;
  EXPECT_EQ(AngleX, 6 * 3.0f);
  EXPECT_EQ(FrameTimerId, 0u);
  EXPECT_EQ(DisplayGlContext, nullptr);
  EXPECT_EQ(wglGetCurrentContext(), nullptr) << "the context went with the window";
}

struct AngleCheck {
  int frame;
  float x, y, z;
};

TEST_F(DisplayTest, AnglesAdvanceAndWrapPast360) {
  const AngleCheck checks[] = {
      {1, 3.0f, 3.5f, 2.5f},        {102, 306.0f, 357.0f, 255.0f}, {103, 309.0f, 0.5f, 257.5f},
      {120, 360.0f, 60.0f, 300.0f}, {121, 3.0f, 63.5f, 302.5f},    {144, 72.0f, 144.0f, 360.0f},
      {145, 75.0f, 147.5f, 2.5f},
  };
  hl::set_screen_size(640, 480);
  SaverSettingsRecord s = kSettingsAtStart;
  s.moveable = 0;
  s.xAxis = s.yAxis = s.zAxis = 0;  // the angles advance all the same
  Store(s);
  LoopResult r = RunInsideSaver(NULL, [&] {
    HWND display = Display();
    ASSERT_NE(display, nullptr);
    int frame = 0;
    for (const AngleCheck& c : checks) {
      while (frame < c.frame) {
        DrawFrame(display);
        frame++;
      }
      EXPECT_EQ(AngleX, c.x) << "frame " << c.frame;
      EXPECT_EQ(AngleY, c.y) << "frame " << c.frame;
      EXPECT_EQ(AngleZ, c.z) << "frame " << c.frame;
    }
    EXPECT_EQ(hl::swap_count(display), 145u);
  });
  EXPECT_TRUE(r.finished);
}

// A frame is what the shape looks like under the turns that the angles of
// that frame and the axis settings give, drawn in the right order.
struct FrameCase {
  const char* name;
  DWORD style, lighting, xAxis, yAxis, zAxis;
  int frame;
  std::vector<wftest::Turn> turns;
};

TEST_F(DisplayTest, FramesShowTheEnabledTurnsInOrder) {
  const FrameCase cases[] = {
      {"cube unlit, all axes, frame 1", ShapeCube, 0, 1, 1, 1, 1, {{3.0f, 1, 0, 0}, {3.5f, 0, 1, 0}, {2.5f, 0, 0, 1}}},
      {"cube lit, all axes, frame 20",
       ShapeCube,
       1,
       1,
       1,
       1,
       20,
       {{60.0f, 1, 0, 0}, {70.0f, 0, 1, 0}, {50.0f, 0, 0, 1}}},
      {"cube lit, X only, frame 10", ShapeCube, 1, 1, 0, 0, 10, {{30.0f, 1, 0, 0}}},
      {"plate lit, Y and Z, frame 12", ShapePlate, 1, 0, 1, 1, 12, {{42.0f, 0, 1, 0}, {30.0f, 0, 0, 1}}},
      {"sphere lit, all axes, frame 15",
       ShapeSphere,
       1,
       1,
       1,
       1,
       15,
       {{23.4f, 0, 0, 1}, {45.0f, 1, 0, 0}, {52.5f, 0, 1, 0}, {37.5f, 0, 0, 1}, {90.0f, 1, 0, 0}}},
      {"sphere unlit, no axes, frame 3", ShapeSphere, 0, 0, 0, 0, 3, {{23.4f, 0, 0, 1}, {90.0f, 1, 0, 0}}},
      {"cylinder lit, all axes, frame 103",
       ShapeCylinder,
       1,
       1,
       1,
       1,
       103,
       {{309.0f, 1, 0, 0}, {0.5f, 0, 1, 0}, {257.5f, 0, 0, 1}}},
  };
  hl::set_screen_size(640, 480);
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    SaverSettingsRecord s = kSettingsAtStart;
    s.moveable = 0;
    s.style = c.style;
    s.lighting = c.lighting;
    s.xAxis = c.xAxis;
    s.yAxis = c.yAxis;
    s.zAxis = c.zAxis;
    Store(s);
    LoopResult r = RunInsideSaver(NULL, [&] {
      HWND display = Display();
      ASSERT_NE(display, nullptr);
      wftest::RgbPicture before;
      for (int i = 0; i < c.frame; i++) {
        if (i == c.frame - 1) before = Shown(display);
        DrawFrame(display);
      }
      wftest::RgbPicture drawn = Shown(display);
      ASSERT_EQ(drawn.width, 160);
      ASSERT_TRUE(AnyLit(drawn));
      wftest::RgbPicture want = Reference(display, c.turns);
      wftest::PictureDiff d = wftest::ComparePictures(drawn, want, 0);
      EXPECT_EQ(d.pixels_over, 0u) << "largest difference " << d.max_delta;
      if (c.frame > 1 && (c.xAxis || c.yAxis || c.zAxis)) {
        EXPECT_GT(wftest::ComparePictures(before, drawn, 0).pixels_over, 0u) << "the shape turned";
      }
    });
    EXPECT_TRUE(r.finished);
  }
}

// With every axis off the cube shows its front face square on, every frame.
TEST_F(DisplayTest, AllAxesOffKeepsTheCubeUnturned) {
  hl::set_screen_size(640, 480);
  SaverSettingsRecord s = kSettingsAtStart;
  s.moveable = 0;
  s.xAxis = s.yAxis = s.zAxis = 0;
  Store(s);
  LoopResult r = RunInsideSaver(NULL, [&] {
    HWND display = Display();
    ASSERT_NE(display, nullptr);
    std::vector<wftest::RgbPicture> frames;
    for (int i = 0; i < 4; i++) {
      DrawFrame(display);
      frames.push_back(Shown(display));
    }
    wftest::RgbPicture unturned = Reference(display, {});
    for (size_t i = 0; i < frames.size(); i++)
      EXPECT_EQ(wftest::ComparePictures(frames[i], unturned, 0).pixels_over, 0u) << "frame " << i + 1;
    // Seen square on, the front face is an upright square in the middle:
    // the lit pixels fill their bounding box exactly, centred both ways.
    const wftest::RgbPicture& f = frames.back();
    int left = f.width, right = -1, top = f.height, bottom = -1;
    size_t lit = 0;
    for (int y = 0; y < f.height; y++)
      for (int x = 0; x < f.width; x++)
        if (f.at(x, y)[0] || f.at(x, y)[1] || f.at(x, y)[2]) {
          lit++;
          left = std::min(left, x);
          right = std::max(right, x);
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
    ASSERT_GT(lit, 0u);
    EXPECT_EQ(lit, (size_t)(right - left + 1) * (bottom - top + 1));
    EXPECT_EQ(left + right, f.width - 1);
    EXPECT_EQ(top + bottom, f.height - 1);
  });
  EXPECT_TRUE(r.finished);
}

TEST_F(DisplayTest, BusyFrameIsRefusedAndAdvancesNothing) {
  hl::set_screen_size(640, 480);
  SaverSettingsRecord s = kSettingsAtStart;
  s.moveable = 1;
  Store(s);
  LoopResult r = RunInsideSaver(NULL, [&] {
    HWND display = Display();
    ASSERT_NE(display, nullptr);
    DrawFrame(display);
    DrawFrame(display);
    DisplayState before = TakeDisplayState();
    RECT place = PlaceInParent(display);
    uint64_t swaps = hl::swap_count(display);

    FrameBusy = 1;  // as when a nested loop dispatches a tick mid-frame
    DrawFrame(display);
    SendMessageA(display, WM_TIMER, 10, 0);
    DisplayState after = TakeDisplayState();
    EXPECT_EQ(after.angleX, before.angleX);
    EXPECT_EQ(after.angleY, before.angleY);
    EXPECT_EQ(after.angleZ, before.angleZ);
    EXPECT_EQ(after.travelX, before.travelX);
    EXPECT_EQ(after.travelY, before.travelY);
    EXPECT_EQ(hl::swap_count(display), swaps);
    RECT still = PlaceInParent(display);
    EXPECT_EQ(still.left, place.left);
    EXPECT_EQ(still.top, place.top);
    EXPECT_EQ(FrameBusy, 1u);

    FrameBusy = 0;
    SendMessageA(display, WM_TIMER, 77, 0);  // any timer id draws
    EXPECT_EQ(AngleX, before.angleX + 3.0f);
    EXPECT_EQ(hl::swap_count(display), swaps + 1);
    EXPECT_EQ(FrameBusy, 0u);
  });
  EXPECT_TRUE(r.finished);
}

// The shape is drawn inside the display window and nowhere else on the screen.
TEST_F(DisplayTest, ScreenIsBlackOutsideTheDisplayWindow) {
  hl::set_screen_size(640, 480);
  LoopResult r = RunInsideSaver(NULL, [&] {
    HWND display = Display();
    ASSERT_NE(display, nullptr);
    DrawFrame(display);
    wftest::RgbPicture screen;
    ASSERT_TRUE(hl::read_screen(SaverWindow, &screen.width, &screen.height, &screen.rgb));
    ASSERT_EQ(screen.width, 640);
    RECT rc = PlaceInParent(display);
    size_t inside = 0, outside = 0;
    for (int y = 0; y < screen.height; y++)
      for (int x = 0; x < screen.width; x++) {
        bool lit = screen.at(x, y)[0] || screen.at(x, y)[1] || screen.at(x, y)[2];
        bool in = x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom;
        if (lit) (in ? inside : outside)++;
      }
    EXPECT_GT(inside, 1000u);
    EXPECT_EQ(outside, 0u);
  });
  EXPECT_TRUE(r.finished);
}

// ---- Travelling ----

// The generator's first values after seeding with 1.
TEST_F(DisplayTest, GeneratorSequence) {
  SaverSrand(1);
  const int want[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
  for (int w : want) EXPECT_EQ(SaverRand(), w);
  // The state wraps modulo 2^32 and the value keeps 15 bits.
  SaverSrand(0xFFFFFFFFu);
  for (int i = 0; i < 1000; i++) {
    int v = SaverRand();
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 32767);
  }
}

// A plain parent and child to travel in, without GL.
class TravelTest : public DisplayTest {
 protected:
  void Make(int areaW, int areaH, int w, int h) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "WfTravelTest";
    RegisterClassA(&wc);
    parent_ = CreateWindowExA(0, "WfTravelTest", "area", WS_POPUP | WS_VISIBLE, 0, 0, areaW, areaH, NULL, NULL,
                              GetModuleHandleA(NULL), NULL);
    child_ = CreateWindowExA(0, "WfTravelTest", "traveller", WS_CHILD | WS_VISIBLE, (areaW - w) / 2, (areaH - h) / 2, w,
                             h, parent_, NULL, GetModuleHandleA(NULL), NULL);
    ASSERT_NE(child_, nullptr);
    ParentWidth = areaW;
    ParentHeight = areaH;
  }
  // Starts travelling from a chosen place, as if the first step had chosen it.
  void StartAt(float x, float y, float stepX, float stepY) {
    RECT rc;
    GetWindowRect(child_, &rc);
    TravelStarted = 1;
    TravelWidth = rc.right - rc.left;
    TravelHeight = rc.bottom - rc.top;
    TravelAreaWidth = ParentWidth;
    TravelAreaHeight = ParentHeight;
    TravelX = x;
    TravelY = y;
    TravelStepX = stepX;
    TravelStepY = stepY;
  }
  POINT Step() {
    StepTravel(child_);
    RECT rc = PlaceInParent(child_);
    EXPECT_EQ(rc.right - rc.left, TravelWidth) << "the size never changes";
    EXPECT_EQ(rc.bottom - rc.top, TravelHeight);
    return POINT{rc.left, rc.top};
  }
  HWND parent_ = NULL, child_ = NULL;
};

struct SequenceCase {
  const char* name;
  int area, size;  // along the axis under test
  float start, step;
  std::vector<int> moves;
  std::vector<float> stepsAfter;  // the step after each move
};

TEST_F(TravelTest, ReboundsAtEachEdge) {
  const SequenceCase cases[] = {
      {"right edge overshot", 640, 160, 477.0f, 2.0f, {477, 479, 480, 478, 476}, {2, -2, -2, -2, -2}},
      {"right edge landed on", 640, 160, 478.0f, 2.0f, {478, 480, 480, 478}, {2, -2, -2, -2}},
      {"left edge overshot", 640, 160, 3.0f, -2.0f, {3, 1, 0, 2, 4}, {-2, 2, 2, 2, 2}},
      {"left edge landed on", 640, 160, 2.0f, -2.0f, {2, 0, 0, 2}, {-2, 2, 2, 2}},
      {"no free range", 640, 640, 0.0f, 2.0f, {0, 0, 0, 0}, {-2, 2, -2, 2}},
      {"fraction truncates", 640, 160, 10.75f, 2.0f, {10, 12, 14}, {2, 2, 2}},
  };
  for (int axis = 0; axis < 2; axis++) {
    for (const SequenceCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (axis ? " (vertical)" : " (horizontal)"));
      Fresh();
      // The other axis travels in the middle of a wide area and never rebounds.
      if (axis == 0) {
        Make(c.area, 4000, c.size, 100);
        StartAt(c.start, 1000.0f, c.step, 2.0f);
      } else {
        Make(4000, c.area, 100, c.size);
        StartAt(1000.0f, c.start, 2.0f, c.step);
      }
      for (size_t i = 0; i < c.moves.size(); i++) {
        POINT p = Step();
        EXPECT_EQ(axis ? p.y : p.x, c.moves[i]) << "move " << i;
        EXPECT_EQ(axis ? p.x : p.y, 1000 + 2 * (int)i) << "move " << i;
        EXPECT_EQ(axis ? TravelStepY : TravelStepX, c.stepsAfter[i]) << "move " << i;
      }
    }
  }
}

// The first step chooses the start from the generator seeded with the low 16
// bits of the milliseconds since the process started, discarding the first
// value, x before y.
TEST_F(TravelTest, FirstStepStartsAtASeededRandomPlace) {
  struct Start {
    DWORD elapsed;
    POINT at;
  };
  std::vector<Start> starts;
  for (DWORD elapsed : {0x0u, 0x1u, 0x2345u, 0x12345u, 0xFFFFu, 0x10000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE("elapsed " + std::to_string(elapsed));
    Fresh();
    Make(640, 480, 160, 160);
    DWORD saved = ProcessStartTick;
    ProcessStartTick = 1000;
    hl::set_tick_count(1000 + elapsed);
    POINT first = Step();
    ProcessStartTick = saved;
    EXPECT_EQ(TravelStarted, 1u);
    EXPECT_EQ(TravelWidth, 160);
    EXPECT_EQ(TravelHeight, 160);
    EXPECT_EQ(TravelAreaWidth, 640);
    EXPECT_EQ(TravelAreaHeight, 480);

    SaverSrand(elapsed & 0xFFFF);
    SaverRand();
    float x = (float)(SaverRand() * (double)RandomScale * 480.0);
    float y = (float)(SaverRand() * (double)RandomScale * 320.0);
    EXPECT_EQ(first.x, (int)x);
    EXPECT_EQ(first.y, (int)y);
    EXPECT_GE(first.x, 0);
    EXPECT_LE(first.x, 480);
    EXPECT_GE(first.y, 0);
    EXPECT_LE(first.y, 320);
    starts.push_back({elapsed, first});

    // The second step goes 2 right and 2 down (these starts are clear of the edges).
    POINT second = Step();
    if (first.x <= 476 && first.y <= 316) {
      EXPECT_EQ(second.x, first.x + 2);
      EXPECT_EQ(second.y, first.y + 2);
    }
  }
  // Equal low 16 bits, equal starts; different seeds, different starts.
  auto same = [](const Start& a, const Start& b) { return a.at.x == b.at.x && a.at.y == b.at.y; };
  EXPECT_TRUE(same(starts[0], starts[5]));  // 0 and 0x10000
  EXPECT_TRUE(same(starts[2], starts[3]));  // 0x2345 and 0x12345
  EXPECT_TRUE(same(starts[4], starts[6]));  // 0xFFFF and 0xFFFFFFFF
  EXPECT_FALSE(same(starts[0], starts[1]));
  EXPECT_FALSE(same(starts[1], starts[2]));
}

// Many steps from many starts and sizes: the window stays inside the area,
// reaches both edges of each axis, and moves 2 pixels per step on each axis.
TEST_F(TravelTest, NeverLeavesTheArea) {
  for (int size = 1; size <= 5; size++) {
    for (DWORD seed : {7u, 4242u, 65535u}) {
      SCOPED_TRACE("size " + std::to_string(size) + " seed " + std::to_string(seed));
      Fresh();
      int w = (int)((640 / 4) * (size * (double)SizeFactor));
      int h = (int)((480 / 3) * (size * (double)SizeFactor));
      Make(640, 480, w, h);
      DWORD saved = ProcessStartTick;
      ProcessStartTick = 0;
      hl::set_tick_count(seed);
      POINT prev = Step();
      ProcessStartTick = saved;
      bool left = false, right = false, top = false, bottom = false;
      for (int i = 0; i < 1200; i++) {
        POINT p = Step();
        ASSERT_GE(p.x, 0);
        ASSERT_GE(p.y, 0);
        ASSERT_LE(p.x + w, 640);
        ASSERT_LE(p.y + h, 480);
        ASSERT_LE(std::abs(p.x - prev.x), 2);
        ASSERT_LE(std::abs(p.y - prev.y), 2);
        left |= p.x == 0;
        right |= p.x + w == 640;
        top |= p.y == 0;
        bottom |= p.y + h == 480;
        prev = p;
      }
      EXPECT_TRUE(left && right && top && bottom);
    }
  }
}

// In the saver: "Moveable" on jumps to the start on the first frame and then
// moves 2 pixels a frame; off, the window stays centred.
TEST_F(DisplayTest, MoveableSettingDecidesWhetherFramesMoveTheWindow) {
  for (DWORD moveable : {0u, 1u}) {
    SCOPED_TRACE(moveable ? "moveable" : "fixed");
    Fresh();
    SaverSettingsRecord s = kSettingsAtStart;
    s.moveable = moveable;
    Store(s);
    LoopResult r = RunInsideSaver(NULL, [&] {
      HWND display = Display();
      ASSERT_NE(display, nullptr);
      RECT centred = PlaceInParent(display);
      EXPECT_EQ(centred.left, 240);
      EXPECT_EQ(centred.top, 160);
      for (int i = 1; i <= 5; i++) {
        // From the second frame on, each frame moves to where the one
        // before left the position.
        POINT planned{(int)TravelX, (int)TravelY};
        DrawFrame(display);
        RECT rc = PlaceInParent(display);
        EXPECT_EQ(rc.right - rc.left, 160);
        EXPECT_EQ(rc.bottom - rc.top, 160);
        if (!moveable) {
          EXPECT_EQ(rc.left, 240);
          EXPECT_EQ(rc.top, 160);
        } else if (i > 1) {
          EXPECT_EQ(rc.left, planned.x) << "frame " << i;
          EXPECT_EQ(rc.top, planned.y) << "frame " << i;
        }
      }
      EXPECT_EQ(TravelStarted, moveable);
      if (moveable) {
        EXPECT_EQ(TravelAreaWidth, 640);
        EXPECT_EQ(TravelAreaHeight, 480);
        EXPECT_EQ(TravelWidth, 160);
      }
    });
    EXPECT_TRUE(r.finished);
  }
}

// ---- Input over the display window ----

// Each message the display window passes on reaches the shell's default
// handling as a message of the saver window: the close requests land on the
// saver window. Others stay with the display window.
TEST_F(DisplayTest, ForwardedMessagesActForTheSaverWindow) {
  struct Case {
    UINT msg;
    WPARAM wParam;
    bool closes;
  };
  const Case cases[] = {
      {WM_KEYDOWN, 'A', true},    {WM_SYSKEYDOWN, VK_MENU, true}, {WM_LBUTTONDOWN, 0, true},
      {WM_RBUTTONDOWN, 0, true},  {WM_MBUTTONDOWN, 0, true},      {WM_ACTIVATEAPP, 0, true},
      {WM_ACTIVATEAPP, 1, false}, {WM_KEYUP, 'A', false},         {WM_LBUTTONUP, 0, false},
      {WM_CHAR, 'a', false},      {WM_LBUTTONDBLCLK, 0, false},
  };
  hl::set_screen_size(640, 480);
  LoopResult r = RunInsideSaver(NULL, [&] {
    HWND display = Display();
    ASSERT_NE(display, nullptr);
    for (const Case& c : cases) {
      SCOPED_TRACE("message " + std::to_string(c.msg) + " wParam " + std::to_string(c.wParam));
      SendMessageA(display, c.msg, c.wParam, MAKELPARAM(5, 5));
      std::vector<HWND> closing;
      MSG m;
      while (PeekMessageA(&m, NULL, WM_CLOSE, WM_CLOSE, PM_REMOVE)) closing.push_back(m.hwnd);
      EXPECT_EQ(closing, c.closes ? std::vector<HWND>{SaverWindow} : std::vector<HWND>{});
    }
    // The cursor message yields the saver's answer: handled, cursor hidden.
    SetCursor(LoadCursorA(NULL, IDC_ARROW));
    EXPECT_EQ(SendMessageA(display, WM_SETCURSOR, (WPARAM)display, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)), 1);
    EXPECT_EQ(GetCursor(), nullptr);
  });
  EXPECT_TRUE(r.finished);
}

// Real input over the display window closes the full-screen saver: a key
// while it has the focus, a click on it, or motion of 5 pixels (4 do not).
TEST_F(DisplayTest, InputOverTheDisplayWindowClosesTheSaver) {
  enum Kind {
    Key,
    Click,
    Motion
  };
  struct Case {
    const char* name;
    Kind kind;
    int button, dx, dy;
    bool closes;
  };
  const Case cases[] = {
      {"key", Key, 0, 0, 0, true},
      {"left click", Click, 0, 0, 0, true},
      {"right click", Click, 1, 0, 0, true},
      {"middle click", Click, 2, 0, 0, true},
      {"motion 3+2", Motion, 0, 3, 2, true},
      {"motion 5 left", Motion, 0, -5, 0, true},
      {"motion 3+1", Motion, 0, 3, 1, false},
      {"motion 4 up", Motion, 0, 0, -4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    hl::set_cursor_pos(320, 240);  // over the display window (240..400, 160..320)
    HWND display = NULL, saver = NULL;
    int idle = 0;
    LoopResult r = RunSaver(NULL, [&] {
      if (++idle == 1) {
        display = Display();
        saver = SaverWindow;
        EXPECT_NE(display, nullptr);
        if (!display) return true;
        switch (c.kind) {
          case Key:
            SetFocus(display);
            hl::inject_key(display, 'Q', true);
            break;
          case Click: hl::inject_button(display, c.button, true, 80, 80); break;
          case Motion: hl::inject_motion(display, 80 + c.dx, 80 + c.dy); break;
        }
        return false;
      }
      // Still running after the input was handled: the saver did not close.
      return true;
    });
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.finished, !c.closes) << (c.closes ? "the input did not close the saver" : "closed");
    EXPECT_FALSE(IsWindow(saver));
  }
}

// In the preview the shape turns inside the caller's window, input does not
// close it, and it ends when the caller's window goes.
TEST_F(DisplayTest, PreviewTurnsInsideTheCallersWindow) {
  wf::backend::NativeId id = hl::create_foreign_window(152, 112);
  HWND parent = (HWND)(ULONG_PTR)id;
  ASSERT_TRUE(IsWindow(parent));
  SaverSettingsRecord s = kSettingsAtStart;
  s.moveable = 0;
  Store(s);
  std::vector<wftest::RgbPicture> frames;
  HWND display = NULL;
  int closed = 0, idles = 0;
  bool injected = false;
  hl::set_idle_hook([&] {
    if (++idles > 100) {
      ADD_FAILURE() << "the preview is still running";
      PostQuitMessage(77);
      return;
    }
    if (!display) display = Display();
    if (!display) return;
    if (hl::swap_count(display) > frames.size()) frames.push_back(Shown(display));
    if (frames.size() == 2 && !injected) {
      injected = true;
      SetFocus(display);
      hl::inject_key(display, 'Q', true);
      hl::inject_button(display, 0, true, 3, 3);
      hl::inject_motion(display, 30, 30);
    }
    if (frames.size() == 4 && !closed++) hl::destroy_foreign_window(id);
    if (frames.size() > 10) PostQuitMessage(77);
  });
  int result = RunSaverWindow(parent);
  hl::set_idle_hook({});
  EXPECT_EQ(result, 0);
  EXPECT_EQ(closed, 1) << "input closed the preview";
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].width, 38);
  EXPECT_EQ(frames[0].height, 37);
  for (size_t i = 1; i < frames.size(); i++)
    EXPECT_GT(wftest::ComparePictures(frames[i - 1], frames[i], 0).pixels_over, 0u) << "frame " << i + 1;
  EXPECT_FALSE(IsWindow(display));
}

}  // namespace
