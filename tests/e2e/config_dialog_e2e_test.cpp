// `whirlform /c` under Xvfb with the real GTK: the configuration dialog, its
// access keys, the missing-bitmap message box and the file chooser, driven
// with XTest input (and xdotool for typing a path).
// gtest before Xlib, whose None macro it cannot take.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "e2e_support.h"
#include "process.h"
#include "test_support.h"
#include "x11_support.h"

using namespace wftest;

namespace {

const char kTitle[] = "ワールフォーム OpenGL ｽｸﾘｰﾝｾｰﾊﾞｰの設定";
const char kChooserTitle[] = "ﾃｸｽﾁｬｰするﾋﾞｯﾄﾏｯﾌﾟの設定";
const char kErrorCaption[] = "エラー";

size_t Differing(const RgbPicture& a, const RgbPicture& b) {
  if (a.width != b.width || a.height != b.height) return size_t(-1);
  size_t n = 0;
  for (size_t i = 0; i + 2 < a.rgb.size(); i += 3)
    if (a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2]) ++n;
  return n;
}

size_t Colours(const RgbPicture& p) {
  std::vector<uint32_t> seen;
  for (size_t i = 0; i + 2 < p.rgb.size() && seen.size() < 64; i += 3 * 7) {
    uint32_t c = uint32_t(p.rgb[i]) << 16 | uint32_t(p.rgb[i + 1]) << 8 | p.rgb[i + 2];
    if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
  }
  return seen.size();
}

std::string ArtifactPath(const std::string& name) { return std::string(WF_BIN_DIR) + "/../e2e-" + name; }

class ConfigDialogEndToEnd : public EndToEndTest {
 protected:
  void SetUpOnDisplay() override {
    ASSERT_TRUE(x_->Find("", kTitle).empty()) << "a dialog of an earlier test is still up";
  }

  // Starts `whirlform /c` and waits for its dialog to be shown and focused.
  void Open() {
    x_->MovePointer(x_->width() - 5, x_->height() - 5);
    proc_ = Process::Start({BinPath("whirlform"), "/c"}, env_->changes());
    ASSERT_NE(proc_, nullptr);
    dialog_ = x_->WaitForWindow("", kTitle, 10000);
    ASSERT_NE(dialog_, 0u) << "no dialog; stderr: " << proc_->err();
    ASSERT_TRUE(x_->WaitForFocus(dialog_, 5000)) << "the dialog did not get the focus";
    x_->WaitForStill(dialog_);  // drawn, and taking input
  }

  void ExpectEnd(int code, int timeout_ms = 5000) { ExpectEndsWith(*proc_, code, timeout_ms); }

  void Press(KeySym k) { x_->Chord({k}); }
  // Keys that change what the dialog shows; returns once it has redrawn.
  void ChordAndRedraw(const std::vector<KeySym>& keys) {
    RgbPicture before = x_->Grab(dialog_);
    x_->Chord(keys);
    x_->WaitForRedraw(dialog_, before);
  }

  // Clicks a control at the centre of its dialog-unit rectangle.
  void ClickUnits(int x, int y, int cx, int cy) {
    XWindowAttributes wa;
    ASSERT_TRUE(XGetWindowAttributes(x_->get(), dialog_, &wa));
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(x_->get(), dialog_, x_->root(), 0, 0, &rx, &ry, &child);
    double ux = wa.width / 214.0, uy = wa.height / 145.0;
    x_->MovePointer(rx + int((x + cx / 2.0) * ux), ry + int((y + cy / 2.0) * uy));
    x_->WaitForStill(dialog_);  // the control under the pointer lit
    x_->Click(1);
  }

  void Type(const std::string& text) {
    std::string cmd = "DISPLAY='" + std::string(TestDisplay()) + "' xdotool type --delay 15 '" + text + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  std::string RegFile() const { return env_->config_home() + "/whirlform/user.reg"; }

  Window TransientFor(Window w) {
    Window owner = 0;
    return XGetTransientForHint(x_->get(), w, &owner) ? owner : 0;
  }

  std::unique_ptr<Process> proc_;
  Window dialog_ = 0;
};

TEST_F(ConfigDialogEndToEnd, ShownWithAccessKeysUnderlinedWhileAltIsHeld) {
  Open();
  RgbPicture before = x_->Grab(dialog_);
  ASSERT_GT(before.width, 300);
  ASSERT_GT(before.height, 180);
  EXPECT_GT(Colours(before), 8u);  // texts and controls, not an empty window
  x_->Key(XK_Alt_L, true);
  // GTK shows the lines a moment after the press.
  RgbPicture held;
  WaitUntil([&] { return Differing(before, held = x_->Grab(dialog_)) > 8u * 4; }, 5000);
  held = x_->WaitForStill(dialog_);
  x_->Screenshot(ArtifactPath("config-dialog-alt.png"));
  x_->Key(XK_Alt_L, false);
  RgbPicture after;
  WaitUntil([&] { return Differing(held, after = x_->Grab(dialog_)) > 8u * 4; }, 5000);
  after = x_->WaitForStill(dialog_);
  x_->Screenshot(ArtifactPath("config-dialog.png"));
  // Eight access keys get a line each: a few hundred pixels, not a redraw of
  // the whole dialog; and they go again with Alt. (A key also makes GTK show
  // the focus ring, so the picture after is not the one before.)
  size_t lines = Differing(before, held);
  EXPECT_GT(lines, 8u * 4);
  EXPECT_LT(lines, size_t(before.width) * before.height / 20);
  EXPECT_GT(Differing(held, after), 8u * 4);
  Press(XK_Escape);
  ExpectEnd(0);
}

TEST_F(ConfigDialogEndToEnd, AltLThenEnterStoresLightingAndEndsWithOne) {
  Open();
  ChordAndRedraw({XK_Alt_L, XK_l});
  Press(XK_Return);
  ExpectEnd(1);
  std::string reg = FileContents(RegFile());
  EXPECT_NE(reg.find("\"Lighting\"=dword:00000001"), std::string::npos) << reg;
  EXPECT_NE(reg.find("\"Moveable\"=dword:00000001"), std::string::npos) << reg;
}

TEST_F(ConfigDialogEndToEnd, EscEndsWithZeroAndChangesNothing) {
  // Settings stored before, every key there (opening makes missing keys).
  std::string folder = env_->config_home() + "/whirlform";
  ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
  const std::string key = "[HKEY_CURRENT_USER\\Software\\Zorvik\\Screen Saver.Whirlform";
  const std::string stored = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software]\n\n[HKEY_CURRENT_USER\\Software\\Zorvik]\n\n" +
                             key + "]\n\"Lighting\"=dword:00000000\n\n" + key +
                             "\\Object]\n\"Size\"=dword:00000002\n\"Style\"=dword:00000001\n\n" + key +
                             "\\Texture]\n\"TextureFlag\"=dword:00000000\n\n";
  {
    std::ofstream f(RegFile(), std::ios::binary);
    f << stored;
  }
  std::string before = FileContents(RegFile());
  Open();
  ChordAndRedraw({XK_Alt_L, XK_l});  // a change, then Esc: nothing stored
  Press(XK_Escape);
  ExpectEnd(0);
  EXPECT_EQ(FileContents(RegFile()), before);
}

TEST_F(ConfigDialogEndToEnd, CloseBoxIsCancel) {
  Open();
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = dialog_;
  ev.xclient.message_type = XInternAtom(x_->get(), "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = long(XInternAtom(x_->get(), "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(x_->get(), dialog_, False, NoEventMask, &ev);
  XSync(x_->get(), False);
  ExpectEnd(0);
  EXPECT_EQ(FileContents(RegFile()).find("\"Lighting\""), std::string::npos);
}

TEST_F(ConfigDialogEndToEnd, MissingBitmapBoxIsARealGtkDialog) {
  Open();
  ChordAndRedraw({XK_Alt_L, XK_t});
  Press(XK_Return);
  Window box = x_->WaitForWindow("", kErrorCaption, 5000);
  ASSERT_NE(box, 0u) << "no message box; stderr: " << proc_->err();
  EXPECT_EQ(TransientFor(box), dialog_);
  ASSERT_TRUE(x_->WaitForFocus(box, 5000));
  RgbPicture pic = x_->WaitForStill(box);
  EXPECT_GT(Colours(pic), 8u);
  x_->Screenshot(ArtifactPath("missing-bitmap.png"));
  // The dialog waits under the box, then takes the keys again.
  std::optional<ExitStatus> st = proc_->Wait(200);
  EXPECT_FALSE(st.has_value());
  Press(XK_Return);
  EXPECT_TRUE(x_->WaitForGone("", kErrorCaption, 2000));
  ASSERT_TRUE(x_->WaitForFocus(dialog_, 5000));
  x_->WaitForStill(dialog_);
  Press(XK_Escape);
  ExpectEnd(0);
  EXPECT_EQ(FileContents(RegFile()).find("\"TextureFlag\"=dword:00000001"), std::string::npos);
}

TEST_F(ConfigDialogEndToEnd, TexturePickedThroughTheFileChooser) {
  // A valid bitmap, copied where the path is known.
  ScopedTempDir pics;
  std::string bmp = pics.path() + "/earth.bmp";
  ASSERT_EQ(std::system(("cp '" + wftest::PlainBmpPath() + "' '" + bmp + "'").c_str()), 0);
  Open();
  ChordAndRedraw({XK_Alt_L, XK_t});  // texture on: the button is enabled
  ChordAndRedraw({XK_Tab});          // to the texture button
  Press(XK_space);
  Window chooser = x_->WaitForWindow("", kChooserTitle, 10000);
  ASSERT_NE(chooser, 0u) << "no file chooser; stderr: " << proc_->err();
  ASSERT_TRUE(x_->WaitForFocus(chooser, 5000));
  x_->WaitForStill(chooser);
  EXPECT_EQ(TransientFor(chooser), dialog_);
  // The chooser fits the screen.
  XWindowAttributes wa;
  ASSERT_TRUE(XGetWindowAttributes(x_->get(), chooser, &wa));
  EXPECT_LE(wa.width, x_->width());
  EXPECT_LE(wa.height, x_->height());
  RgbPicture untyped = x_->Grab(chooser);
  Type(bmp);
  x_->WaitForRedraw(chooser, untyped);
  x_->Screenshot(ArtifactPath("file-chooser.png"));
  Press(XK_Return);
  ASSERT_TRUE(x_->WaitForGone("", kChooserTitle, 3000)) << "the chooser is still up";
  ASSERT_TRUE(x_->WaitForFocus(dialog_, 5000));
  x_->WaitForStill(dialog_);
  ClickUnits(160, 10, 50, 14);  // OK
  ExpectEnd(1);
  std::string reg = FileContents(RegFile());
  EXPECT_NE(reg.find("\"TextureFlag\"=dword:00000001"), std::string::npos) << reg;
  EXPECT_NE(reg.find("\"TextureFileName\"=\"" + bmp + "\""), std::string::npos) << reg;
  char offset[64];
  std::snprintf(offset, sizeof offset, "\"TextureFileOffset\"=dword:%08x", unsigned(pics.path().size() + 1));
  EXPECT_NE(reg.find(offset), std::string::npos) << reg;
}

TEST_F(ConfigDialogEndToEnd, ShapeListAndTrackbarAnswerThePointer) {
  Open();
  // The list drops down outside the dialog: the screen shows each step.
  RgbPicture screen = x_->Grab(x_->root());
  ClickUnits(55, 10, 80, 14);  // the shape list's field: its list drops down
  screen = x_->WaitForRedraw(x_->root(), screen);
  Press(XK_Down);
  screen = x_->WaitForRedraw(x_->root(), screen);
  Press(XK_Return);  // 球
  x_->WaitForRedraw(x_->root(), screen);
  // Toward "大" in the trackbar's upper part, away from GTK's thin trough:
  // a click anywhere beside the thumb moves it one page (a fifth of 1..5,
  // so one step), from 3 to 4, neither staying nor jumping to the end.
  RgbPicture before = x_->Grab(dialog_);
  ClickUnits(119, 101, 4, 4);
  x_->WaitForRedraw(dialog_, before);
  x_->Screenshot(ArtifactPath("shape-and-size.png"));
  ClickUnits(160, 10, 50, 14);  // OK
  ExpectEnd(1);
  std::string reg = FileContents(RegFile());
  EXPECT_NE(reg.find("\"Style\"=dword:00000001"), std::string::npos) << reg;
  EXPECT_NE(reg.find("\"Size\"=dword:00000004"), std::string::npos) << reg;
}

// Dialog units come from the dialog font as drawn: a larger font scale makes
// the whole dialog larger in proportion.
TEST_F(ConfigDialogEndToEnd, LayoutScalesWithTheFontResolution) {
  Open();
  XWindowAttributes normal;
  ASSERT_TRUE(XGetWindowAttributes(x_->get(), dialog_, &normal));
  Press(XK_Escape);
  ExpectEnd(0);
  EnvChanges env = env_->changes();
  env["GDK_DPI_SCALE"] = std::string("1.5");
  proc_ = Process::Start({BinPath("whirlform"), "/c"}, env);
  ASSERT_NE(proc_, nullptr);
  dialog_ = x_->WaitForWindow("", kTitle, 10000);
  ASSERT_NE(dialog_, 0u) << proc_->err();
  ASSERT_TRUE(x_->WaitForFocus(dialog_, 5000));
  XWindowAttributes large;
  ASSERT_TRUE(XGetWindowAttributes(x_->get(), dialog_, &large));
  x_->WaitForStill(dialog_);
  x_->Screenshot(ArtifactPath("config-dialog-large.png"));
  Press(XK_Escape);
  ExpectEnd(0);
  EXPECT_NEAR(double(large.width) / normal.width, 1.5, 0.12) << normal.width << " -> " << large.width;
  EXPECT_NEAR(double(large.height) / normal.height, 1.5, 0.12) << normal.height << " -> " << large.height;
}

}  // namespace
