// MessageBoxA and GetOpenFileNameA on the real display (GTK), through
// wf-dialog-probe: the buttons answer what they say, Esc follows the box
// type, a window's timer keeps running under the box, and without a display
// the box becomes a line on stderr.
// gtest before Xlib, whose None macro it cannot take.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "process.h"
#include "test_support.h"
#include "x11_support.h"

using namespace wftest;

namespace {

class MessageBoxEndToEnd : public EndToEndTest {
 protected:
  void SetUpOnDisplay() override { x_->MovePointer(x_->width() - 5, x_->height() - 5); }
  std::unique_ptr<Process> Probe(const std::vector<std::string>& args, EnvChanges env = {}) {
    std::vector<std::string> argv = {BinPath("wf-dialog-probe")};
    argv.insert(argv.end(), args.begin(), args.end());
    EnvChanges all = env_->changes();
    for (auto& [k, v] : env) all[k] = v;
    return Process::Start(argv, all);
  }
  // Waits for a top-level window with the title and for it to take the focus.
  Window Shown(const std::string& title, Process& p) {
    Window w = x_->WaitForWindow("", title, 10000);
    EXPECT_NE(w, 0u) << "no window \"" << title << "\"; stderr: " << p.err();
    if (w) {
      EXPECT_TRUE(x_->WaitForFocus(w, 5000));
      x_->WaitForStill(w);  // drawn, and taking input
    }
    return w;
  }
  // Settings that texture the shape with the file at `path` (Style 1 is the sphere).
  void WriteTextureSettings(const std::string& path, int style = 0) {
    std::string folder = env_->config_home() + "/whirlform";
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    std::ofstream f(folder + "/user.reg", std::ios::binary);
    f << "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Zorvik\\Screen Saver.Whirlform\\Object]\n"
         "\"Moveable\"=dword:00000000\n\"Style\"=dword:0000000"
      << style
      << "\n\n[HKEY_CURRENT_USER\\Software\\Zorvik\\Screen Saver.Whirlform\\Texture]\n"
         "\"TextureFlag\"=dword:00000001\n\"TextureFileOffset\"=dword:"
      << std::hex << (path.rfind('/') + 1) << "\n\"TextureFileName\"=\"" << path << "\"\n\n";
    ASSERT_TRUE(f.good());
  }
  // Keys that change what the window shows; returns once it has redrawn.
  void ChordAndRedraw(Window w, const std::vector<KeySym>& keys) {
    RgbPicture before = x_->Grab(w);
    x_->Chord(keys);
    x_->WaitForRedraw(w, before);
  }
  Window ViewableDisplay(int timeout_ms = 5000) { return wftest::ViewableDisplay(*x_, timeout_ms); }
};

TEST_F(MessageBoxEndToEnd, ButtonsAndEscAnswerByType) {
  struct Case {
    const char* what;
    unsigned type;
    std::vector<KeySym> keys;
    int answer;
  };
  const Case cases[] = {
      {"Enter on OK", 0x30, {XK_Return}, 1},
      {"Esc on a lone OK is OK", 0x00, {XK_Escape}, 1},
      {"Esc is Cancel where there is one", 0x03, {XK_Escape}, 2},
      {"Enter on the second default", 0x104, {XK_Return}, 7},
      {"access key of No", 0x04, {XK_Alt_L, XK_n}, 7},
      {"access key of Retry", 0x05, {XK_Alt_L, XK_r}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string caption = std::string("probe ") + c.what;
    auto p = Probe({"box", std::to_string(c.type), "本文のテキスト", caption});
    ASSERT_NE(p, nullptr);
    Window w = Shown(caption, *p);
    ASSERT_NE(w, 0u);
    x_->Chord(c.keys);
    ASSERT_GE(p->WaitForLine("answer ", 5000), 0) << p->err();
    EXPECT_NE(p->WaitForLine("answer " + std::to_string(c.answer), 100), -1) << p->lines().back();
    std::optional<ExitStatus> st = p->Wait(5000);
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(st->exited && st->code == 0) << st->Describe();
  }
}

TEST_F(MessageBoxEndToEnd, EscDoesNothingWhenThereIsNoCancel) {
  auto p = Probe({"box", "4", "Yes or no?", "probe yes-no"});
  ASSERT_NE(p, nullptr);
  ASSERT_NE(Shown("probe yes-no", *p), 0u);
  x_->Chord({XK_Escape});
  EXPECT_TRUE(HoldsFor([&] { return p->running(); }, 500)) << "Esc ended a box without Cancel";
  EXPECT_FALSE(p->Wait(100).has_value()) << "Esc ended a box without Cancel";
  EXPECT_NE(x_->WaitForWindow("", "probe yes-no", 100), 0u);
  x_->Chord({XK_Return});  // Yes is the default
  ASSERT_GE(p->WaitForLine("answer 6", 5000), 0) << p->err();
}

TEST_F(MessageBoxEndToEnd, TimerOfTheOwnerKeepsRunningUnderTheBox) {
  auto p = Probe({"timer-box"});
  ASSERT_NE(p, nullptr);
  Window box = Shown("probe", *p);
  ASSERT_NE(box, 0u);
  // The box is owned by the probe's window.
  Window owner = 0;
  ASSERT_TRUE(XGetTransientForHint(x_->get(), box, &owner));
  EXPECT_EQ(owner, x_->WaitForWindow("", "probe timer", 100));
  int first = p->WaitForLine("tick 4 box", 3000);
  ASSERT_GE(first, 0) << "no tick while the box is up; stderr: " << p->err();
  ASSERT_GE(p->WaitForLine("tick 12 box", 3000), 0) << "the timer stopped under the box";
  x_->Chord({XK_Return});
  ASSERT_GE(p->WaitForLine("answer 1", 5000), 0) << p->err();
  ExpectEndsWith(*p, 0);
}

TEST_F(MessageBoxEndToEnd, WithoutADisplayTheBoxIsALineOnStderr) {
  auto p = Probe({"box", "0", "Image file conversion error.", "Error"}, {{"DISPLAY", std::nullopt}});
  ASSERT_NE(p, nullptr);
  std::optional<ExitStatus> st = p->Wait(5000);
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(st->exited && st->code == 0) << st->Describe();
  EXPECT_GE(p->WaitForLine("answer 1", 100), 0);
  EXPECT_NE(p->err().find("Error: Image file conversion error.\n"), std::string::npos) << p->err();
}

TEST_F(MessageBoxEndToEnd, FileChooserProposesTheNameAndAnswersTheOffset) {
  ScopedTempDir dir;
  std::string bmp = dir.path() + "/earth.bmp";
  ASSERT_EQ(std::system(("cp '" + wftest::PlainBmpPath() + "' '" + bmp + "'").c_str()), 0);
  ASSERT_EQ(std::system(("cp '" + bmp + "' '" + dir.path() + "/other.bmp'").c_str()), 0);
  // The proposed name is selected: Enter picks it.
  auto p = Probe({"open", dir.path(), "earth.bmp"});
  ASSERT_NE(p, nullptr);
  Window chooser = Shown("Probe: pick a bitmap", *p);
  ASSERT_NE(chooser, 0u);
  // The folder is listed and the name selected: nothing changes for 200 ms.
  x_->WaitForStill(chooser, 5000, 200);
  x_->Chord({XK_Return});
  ASSERT_GE(p->WaitForLine("picked ", 5000), 0) << p->err();
  EXPECT_GE(p->WaitForLine("picked " + bmp + " " + std::to_string(dir.path().size() + 1), 100), 0) << p->lines().back();
  // Esc cancels: no error.
  auto q = Probe({"open", dir.path()});
  ASSERT_NE(q, nullptr);
  ASSERT_NE(Shown("Probe: pick a bitmap", *q), 0u);
  x_->Chord({XK_Escape});
  ASSERT_GE(q->WaitForLine("cancelled 0", 5000), 0) << q->err();
}

// A dialog of the platform on GTK: the focus that WM_INITDIALOG set is where
// the keys go; Tab, access keys and the arrows of a drop-down list work on
// the widgets.
TEST_F(MessageBoxEndToEnd, DialogKeysReachTheControlsTheCoreFocused) {
  auto p = Probe({"dialog"});
  ASSERT_NE(p, nullptr);
  Window dialog = Shown("probe dialog", *p);
  ASSERT_NE(dialog, 0u);
  ChordAndRedraw(dialog, {XK_space});        // the second box, focused by the procedure
  ChordAndRedraw(dialog, {XK_Alt_L, XK_b});  // the first box by its access key
  x_->Chord({XK_Tab});                       // from the first box on: the second, then the list
  ChordAndRedraw(dialog, {XK_Tab});
  ChordAndRedraw(dialog, {XK_Down});  // "two"
  x_->Chord({XK_Return});             // the default button
  ASSERT_GE(p->WaitForLine("checks ", 5000), 0) << p->err();
  EXPECT_GE(p->WaitForLine("checks 1 1 list 1", 100), 0) << p->lines().back();
  ASSERT_GE(p->WaitForLine("result 1", 5000), 0) << p->err();
}

// The loader's box on a broken texture, in a running preview: one box, a
// real GTK window; once it is answered the shape turns untextured.
TEST_F(MessageBoxEndToEnd, BrokenTextureShowsTheLoadersBoxOnce) {
  ScopedTempDir files;
  std::string broken = files.path() + "/broken.bmp";
  ASSERT_EQ(std::system(("printf 'BM%0300d' 0 > '" + broken + "'").c_str()), 0);
  WriteTextureSettings(broken);
  ForeignWindow host;
  ASSERT_TRUE(host.Start(40, 40, 300, 220, 0x808080));
  std::unique_ptr<Process> p = Process::Start({BinPath("whirlform"), "/p", std::to_string(host.id())}, env_->changes());
  ASSERT_NE(p, nullptr);
  Window box = Shown("Error", *p);
  ASSERT_NE(box, 0u);
  EXPECT_GT(x_->Grab(box).width, 0);
  x_->Screenshot(std::string(WF_BIN_DIR) + "/../e2e-loader-box.png");
  x_->Chord({XK_Return});
  EXPECT_TRUE(x_->WaitForGone("", "Error", 2000));
  // The display window turns (frames come), and no second box appears.
  Window display = ViewableDisplay();
  ASSERT_NE(display, 0u) << p->err();
  RgbPicture a = x_->WaitForPicture(display, [](const RgbPicture& p) { return CountLit(p).lit > 0; });
  RgbPicture b = x_->WaitForChange(display, a);
  EXPECT_GT(ComparePictures(a, b, 0).pixels_over, 0u) << "no frames after the box";
  EXPECT_TRUE(HoldsFor([&] { return x_->Find("", "Error").empty() && p->running(); }, 500, 25))
      << "a second box, or the preview ended";
  EXPECT_TRUE(x_->Find("", "Error").empty()) << "a second box";
  EXPECT_FALSE(p->Wait(100).has_value()) << "the preview ended";
  ASSERT_TRUE(host.Destroy());
  ExpectEndsWith(*p, 0);
}

// The same box in full screen: the box is another program's window only in
// X's eyes, so the saver stays up under it and after it, drawing the shape
// untextured, and a key still ends it.
TEST_F(MessageBoxEndToEnd, BrokenTextureBoxLeavesTheFullScreenSaverRunning) {
  ScopedTempDir files;
  std::string broken = files.path() + "/broken.bmp";
  ASSERT_EQ(std::system(("printf 'BM%0300d' 0 > '" + broken + "'").c_str()), 0);
  WriteTextureSettings(broken, 1);
  std::unique_ptr<Process> p = Process::Start({BinPath("whirlform"), "/s"}, env_->changes());
  ASSERT_NE(p, nullptr);
  Window box = Shown("Error", *p);
  ASSERT_NE(box, 0u);
  EXPECT_EQ(x_->Find("", "Error").size(), 1u);
  EXPECT_TRUE(HoldsFor([&] { return p->running() && x_->Find("", "Error").size() == 1; }, 500, 25))
      << "the saver or the box ended, or a second box came";
  EXPECT_FALSE(p->Wait(100).has_value()) << "the saver ended under the box; stderr: " << p->err();
  EXPECT_EQ(x_->Find("", "Error").size(), 1u) << "the box went or came twice";
  // The box must be seen, not hidden behind the top-most saver window.
  RgbPicture screen = x_->Grab(x_->root());
  size_t light = 0;
  for (int y = 0; y < screen.height; ++y)
    for (int x = 0; x < screen.width; ++x) {
      const uint8_t* px = screen.at(x, y);
      if (px[0] > 180 && px[1] > 180 && px[2] > 180) ++light;
    }
  EXPECT_GT(light, size_t(5000)) << "the box is not visible over the saver";
  x_->Chord({XK_Return});
  EXPECT_TRUE(x_->WaitForGone("", "Error", 2000));
  Window display = ViewableDisplay();
  ASSERT_NE(display, 0u) << p->err();
  EXPECT_TRUE(HoldsFor([&] { return p->running() && x_->Find("", "Error").empty(); }, 500, 25))
      << "the saver ended after the box, or a second box came";
  RgbPicture a = x_->WaitForPicture(
      display, [](const RgbPicture& p) { return CountLit(p).lit > size_t(p.width) * p.height / 100; });
  x_->Screenshot(std::string(WF_BIN_DIR) + "/../e2e-loader-box-fullscreen.png");
  EXPECT_FALSE(p->Wait(100).has_value()) << "the saver ended after the box; stderr: " << p->err();
  EXPECT_TRUE(x_->Find("", "Error").empty()) << "a second box";
  Lit n = CountLit(a);
  EXPECT_GT(n.lit, size_t(a.width) * a.height / 100) << "no shape drawn";
  EXPECT_LT(n.coloured, n.lit / 100 + 1) << "the shape looks textured";
  x_->Chord({XK_space});
  std::optional<ExitStatus> st = p->Wait(5000);
  ASSERT_TRUE(st.has_value()) << "a key did not end the saver";
  EXPECT_TRUE(st->exited && st->code == 0) << st->Describe() << "; stderr: " << p->err();
}

// A good texture in full screen: the sphere turns and shows the bitmap's
// colours, not the white of an untextured shape.
TEST_F(MessageBoxEndToEnd, TexturedSphereTurnsInFullScreen) {
  std::string earth = std::string(WF_BIN_DIR) + "/../data/earth.bmp";
  ASSERT_TRUE(std::ifstream(earth).good()) << earth << " missing: build the samples target";
  WriteTextureSettings(earth, 1);
  std::unique_ptr<Process> p = Process::Start({BinPath("whirlform"), "/s"}, env_->changes());
  ASSERT_NE(p, nullptr);
  Window display = ViewableDisplay();
  ASSERT_NE(display, 0u) << p->err();
  // The textured sphere drawn, then a frame that has turned it.
  auto textured = [](const RgbPicture& p) {
    Lit n = CountLit(p);
    return n.lit > size_t(p.width) * p.height / 100 && n.coloured > n.lit / 3;
  };
  RgbPicture a = x_->WaitForPicture(display, textured);
  x_->Screenshot(std::string(WF_BIN_DIR) + "/../e2e-textured-sphere-0.png");
  RgbPicture b = x_->WaitForPicture(display, [&](const RgbPicture& p) {
    return textured(p) && ComparePictures(a, p, 8).pixels_over > size_t(a.width) * a.height / 1000;
  });
  x_->Screenshot(std::string(WF_BIN_DIR) + "/../e2e-textured-sphere-1.png");
  EXPECT_TRUE(x_->Find("", "Error").empty()) << "a box for a good bitmap";
  EXPECT_GT(ComparePictures(a, b, 8).pixels_over, size_t(a.width) * a.height / 1000) << "the sphere does not turn";
  for (const RgbPicture* pic : {&a, &b}) {
    Lit n = CountLit(*pic);
    EXPECT_GT(n.lit, size_t(pic->width) * pic->height / 100) << "no shape drawn";
    EXPECT_GT(n.coloured, n.lit / 3) << "the sphere does not show the texture's colours";
  }
  x_->Chord({XK_space});
  std::optional<ExitStatus> st = p->Wait(5000);
  ASSERT_TRUE(st.has_value()) << "a key did not end the saver";
  EXPECT_TRUE(st->exited && st->code == 0) << st->Describe() << "; stderr: " << p->err();
}

}  // namespace
