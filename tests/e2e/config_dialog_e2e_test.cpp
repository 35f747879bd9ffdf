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
    SleepMs(300);
  }

  void ExpectEnd(int code, int timeout_ms = 5000) { ExpectEndsWith(*proc_, code, timeout_ms); }

  void Press(KeySym k) { x_->Chord({k}); }

  // Clicks a control at the centre of its dialog-unit rectangle.
  void ClickUnits(int x, int y, int cx, int cy) {
    XWindowAttributes wa;
    ASSERT_TRUE(XGetWindowAttributes(x_->get(), dialog_, &wa));
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(x_->get(), dialog_, x_->root(), 0, 0, &rx, &ry, &child);
    double ux = wa.width / 214.0, uy = wa.height / 145.0;
    x_->MovePointer(rx + int((x + cx / 2.0) * ux), ry + int((y + cy / 2.0) * uy));
    SleepMs(100);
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
  SleepMs(300);
  RgbPicture held = x_->Grab(dialog_);
  x_->Screenshot(ArtifactPath("config-dialog-alt.png"));
  x_->Key(XK_Alt_L, false);
  SleepMs(300);
  RgbPicture after = x_->Grab(dialog_);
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
  x_->Chord({XK_Alt_L, XK_l});
  SleepMs(200);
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
  x_->Chord({XK_Alt_L, XK_l});  // a change, then Esc: nothing stored
  SleepMs(200);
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
  x_->Chord({XK_Alt_L, XK_t});
  SleepMs(200);
  Press(XK_Return);
  Window box = x_->WaitForWindow("", kErrorCaption, 5000);
  ASSERT_NE(box, 0u) << "no message box; stderr: " << proc_->err();
  EXPECT_EQ(TransientFor(box), dialog_);
  ASSERT_TRUE(x_->WaitForFocus(box, 5000));
  SleepMs(300);
  RgbPicture pic = x_->Grab(box);
  EXPECT_GT(Colours(pic), 8u);
  x_->Screenshot(ArtifactPath("missing-bitmap.png"));
  // The dialog waits under the box, then takes the keys again.
  std::optional<ExitStatus> st = proc_->Wait(200);
  EXPECT_FALSE(st.has_value());
  Press(XK_Return);
  for (int i = 0; i < 100 && !x_->Find("", kErrorCaption).empty(); ++i) SleepMs(20);
  EXPECT_TRUE(x_->Find("", kErrorCaption).empty());
  ASSERT_TRUE(x_->WaitForFocus(dialog_, 5000));
  SleepMs(200);
  Press(XK_Escape);
  ExpectEnd(0);
  EXPECT_EQ(FileContents(RegFile()).find("\"TextureFlag\"=dword:00000001"), std::string::npos);
}

TEST_F(ConfigDialogEndToEnd, TexturePickedThroughTheFileChooser) {
  // A bitmap of the corpus, copied where the path is known.
  ScopedTempDir pics;
  std::string bmp = pics.path() + "/earth.bmp";
  ASSERT_EQ(std::system(("cp '" + std::string(WF_SHARED_DIR) + "/bmpsuite/g/rgb24.bmp' '" + bmp + "'").c_str()), 0);
  Open();
  x_->Chord({XK_Alt_L, XK_t});  // texture on: the button is enabled
  SleepMs(200);
  Press(XK_Tab);  // to the texture button
  SleepMs(100);
  Press(XK_space);
  Window chooser = x_->WaitForWindow("", kChooserTitle, 10000);
  ASSERT_NE(chooser, 0u) << "no file chooser; stderr: " << proc_->err();
  ASSERT_TRUE(x_->WaitForFocus(chooser, 5000));
  SleepMs(500);
  EXPECT_EQ(TransientFor(chooser), dialog_);
  // The chooser fits the screen.
  XWindowAttributes wa;
  ASSERT_TRUE(XGetWindowAttributes(x_->get(), chooser, &wa));
  EXPECT_LE(wa.width, x_->width());
  EXPECT_LE(wa.height, x_->height());
  Type(bmp);
  SleepMs(300);
  x_->Screenshot(ArtifactPath("file-chooser.png"));
  Press(XK_Return);
  for (int i = 0; i < 150 && !x_->Find("", kChooserTitle).empty(); ++i) SleepMs(20);
  ASSERT_TRUE(x_->Find("", kChooserTitle).empty()) << "the chooser is still up";
  ASSERT_TRUE(x_->WaitForFocus(dialog_, 5000));
  SleepMs(200);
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
  ClickUnits(55, 10, 80, 14);  // the shape list's field: its list drops down
  SleepMs(500);
  Press(XK_Down);
  SleepMs(100);
  Press(XK_Return);  // 球
  SleepMs(300);
  // Toward "大" in the trackbar's upper part, away from GTK's thin trough:
  // a click anywhere beside the thumb moves it one page (a fifth of 1..5,
  // so one step), from 3 to 4, neither staying nor jumping to the end.
  ClickUnits(119, 101, 4, 4);
  SleepMs(300);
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
  SleepMs(300);
  x_->Screenshot(ArtifactPath("config-dialog-large.png"));
  Press(XK_Escape);
  ExpectEnd(0);
  EXPECT_NEAR(double(large.width) / normal.width, 1.5, 0.12) << normal.width << " -> " << large.width;
  EXPECT_NEAR(double(large.height) / normal.height, 1.5, 0.12) << normal.height << " -> " << large.height;
}

}  // namespace
