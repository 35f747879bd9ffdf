// The configuration dialog (template 2003, ConfigDialogProc, PickTextureFile)
// on the headless backend, with the settings in a private registry file.
#include <commctrl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "backend/headless/headless.h"
#include "headless_test.h"
#include "comdlg/comdlg.h"
#include "dialog_script.h"
#include "saver.h"
#include "test_support.h"
#include "user/window.h"

namespace {

namespace hl = wf::headless;
namespace cd = wf::comdlg;
using dlgtest::Click;
using dlgtest::Do;
using dlgtest::kScriptRanOut;
using dlgtest::Script;
using wftest::FileContents;

// Baseline for the whole suite: SetUp and Store copy it into the global SaverSettings, and tests
// change single fields in a copy of it.
const SaverSettingsRecord kDefaults = DefaultSettings();
// Dialog() finds the window by this exact text, and the template test compares it with the
// template's title. If the two differ, the scripts find no window at all.
const char kTitle[] = "ワールフォーム OpenGL ｽｸﾘｰﾝｾｰﾊﾞｰの設定";

// Fixture for tests that drive the real modal dialog. A test first builds a Script of steps, then
// calls Run, which blocks while the steps act on the live window. What the steps captured by
// reference is checked after Run returns, because the controls are gone by then. The registry file
// is read back through Stored.
class ConfigDialogTest : public wftest::HeadlessTest {
 protected:
  void SetUp() override {
    // With an empty directory name, RegFile and MakeFile would build paths from the filesystem
    // root. A fatal failure in SetUp keeps the test body from running.
    ASSERT_FALSE(dir_.empty());
    // Set before the base SetUp, so that the private directory is already in place for whatever
    // looks up the settings path from there on.
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    HeadlessTest::SetUp();
    // Empties the queued chooser answers and the recorded requests; tests count the requests from
    // zero.
    cd::reset_open_file();
    RegisterResources();
    // SaverSettings is a global shared by every test in the process, so edits from an earlier test
    // would otherwise carry over.
    SaverSettings = kDefaults;
  }
  void TearDown() override {
    hl::set_idle_hook({});
    ASSERT_TRUE(tmp_.Remove());
  }

  // "#32770" is the window class Windows gives to dialogs. The lookup is made afresh on each call,
  // so the result holds for the dialog open at that moment.
  static HWND Dialog() { return FindWindowA("#32770", kTitle); }
  static HWND Item(int id) { return GetDlgItem(Dialog(), id); }
  static void Key(UINT vk, bool alt = false) { dlgtest::Key(Dialog(), vk, alt); }
  // Modal: it returns once the dialog has ended, so the Script, the queued answers and the message
  // box answer must all be set up before the call. The tests expect 1 after an accepted OK and 0
  // after a cancel.
  INT_PTR Run() {
    return DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(ConfigDialogResource), nullptr, ConfigDialogProc,
                           0);
  }
  std::string RegFile() const { return dir_ + "/whirlform/user.reg"; }
  // The stored value of a number, as the registry file shows it.
  std::optional<DWORD> Stored(const std::string& name) const {
    // The file is read anew on each call, so the result shows the registry at that moment. The
    // quotes around the name keep it from matching part of a longer one. For example, the line
    // "Size"=dword:00000003 gives 3. A name that isn't found gives nullopt, which differs from a
    // stored 0.
    std::string text = FileContents(RegFile());
    std::string key = "\"" + name + "\"=dword:";
    size_t at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    return DWORD(std::strtoul(text.c_str() + at + key.size(), nullptr, 16));
  }
  // Values stored before the dialog opens.
  void Store(const SaverSettingsRecord& r) {
    // SaveSettings writes from the global, so the record goes there first. Putting the defaults
    // back afterwards means the dialog can show the stored values only by loading them from the
    // registry.
    SaverSettings = r;
    ASSERT_TRUE(SaveSettings());
    SaverSettings = kDefaults;
  }
  std::string MakeFile(const std::string& rel) {
    std::string path = dir_ + "/" + rel;
    // Creates the parent folders and a file holding just the two letters BM, so it exists but is
    // no complete picture. The path stands in single quotes for the shell and so must not contain
    // one itself.
    std::string cmd = "mkdir -p \"$(dirname '" + path + "')\" && printf BM > '" + path + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return path;
  }
  wftest::ScopedTempDir tmp_{"wf-config"};
  // Refers to the path inside tmp_, so it must stay declared after it: members are initialised in
  // the order of declaration.
  const std::string& dir_ = tmp_.path();
};

// What the controls show at one moment. The starting values are ones the controls don't report: a
// list without a selection gives -1, not -2, and check states run from 0 to 2, not 9. A comparison
// with an expected state therefore fails if the reading step never ran.
struct Shown {
  LRESULT shape = -2;
  std::string shape_text;
  LRESULT size = -2;
  UINT move = 9, light = 9, texture = 9, x = 9, y = 9, z = 9;
  BOOL button_enabled = 9;
};

Shown ReadControls(HWND d) {
  Shown s;
  s.shape = SendDlgItemMessageA(d, ConfigShapeList, CB_GETCURSEL, 0, 0);
  // Without a selection CB_GETCURSEL gives CB_ERR (-1), which is no index to fetch a text by;
  // shape_text then stays empty.
  if (s.shape >= 0) {
    char buf[64] = {};
    SendDlgItemMessageA(d, ConfigShapeList, CB_GETLBTEXT, WPARAM(s.shape), LPARAM(buf));
    s.shape_text = buf;
  }
  s.size = SendDlgItemMessageA(d, ConfigSizeTrackbar, TBM_GETPOS, 0, 0);
  s.move = IsDlgButtonChecked(d, ConfigMoveCheck);
  s.light = IsDlgButtonChecked(d, ConfigLightingCheck);
  s.texture = IsDlgButtonChecked(d, ConfigTextureCheck);
  s.x = IsDlgButtonChecked(d, ConfigXAxisCheck);
  s.y = IsDlgButtonChecked(d, ConfigYAxisCheck);
  s.z = IsDlgButtonChecked(d, ConfigZAxisCheck);
  s.button_enabled = IsWindowEnabled(GetDlgItem(d, ConfigTextureButton));
  return s;
}

TEST_F(ConfigDialogTest, EmptyRegistryOpensWithTheDefaults) {
  Shown s;
  std::vector<std::string> items;
  // The list is read inside a step because the combo box exists only while Run is blocking.
  Script script({Do([&] {
                   s = ReadControls(Dialog());
                   LRESULT n = SendDlgItemMessageA(Dialog(), ConfigShapeList, CB_GETCOUNT, 0, 0);
                   for (LRESULT i = 0; i < n; ++i) {
                     char buf[64] = {};
                     SendDlgItemMessageA(Dialog(), ConfigShapeList, CB_GETLBTEXT, WPARAM(i), LPARAM(buf));
                     items.push_back(buf);
                   }
                 }),
                 Do([&] { Key(VK_ESCAPE); })},
                Dialog);
  EXPECT_EQ(Run(), 0);
  // The order matters as much as the texts: the shape is stored as its index in this list, so
  // style 2 means the third entry.
  EXPECT_EQ(items, (std::vector<std::string>{"立方体", "球", "板", "筒"}));
  EXPECT_EQ(s.shape, 0);
  EXPECT_EQ(s.shape_text, "立方体");
  EXPECT_EQ(s.size, 3);
  EXPECT_EQ(s.move, UINT(BST_CHECKED));
  EXPECT_EQ(s.x, UINT(BST_CHECKED));
  EXPECT_EQ(s.y, UINT(BST_CHECKED));
  EXPECT_EQ(s.z, UINT(BST_CHECKED));
  EXPECT_EQ(s.light, UINT(BST_UNCHECKED));
  EXPECT_EQ(s.texture, UINT(BST_UNCHECKED));
  // The file button follows the texture box, which is off by default.
  EXPECT_FALSE(s.button_enabled);
  // Cancel stored nothing (opening only made the keys).
  EXPECT_FALSE(Stored("Lighting").has_value());
  EXPECT_FALSE(Stored("Size").has_value());
}

// OK with the texture on but no bitmap chosen must show an error, keep the dialog open and store
// nothing. The window is checked in a step of its own after OK, and Escape then ends the run with
// 0.
TEST_F(ConfigDialogTest, TextureOnWithoutAFileRefusesOk) {
  bool open_after_ok = false;
  BOOL enabled_after_check = FALSE;
  Script script({Do([&] { Click(Item(ConfigTextureCheck)); }), Do([&] {
                   enabled_after_check = IsWindowEnabled(Item(ConfigTextureButton));
                   Click(Item(IDOK));
                 }),
                 Do([&] { open_after_ok = IsWindow(Dialog()); }), Do([&] { Key(VK_ESCAPE); })},
                Dialog);
  // Given before Run because the box appears while Run is blocking, when the test body can't
  // answer it.
  hl::set_message_box_answer(IDOK);
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(enabled_after_check);
  EXPECT_TRUE(open_after_ok);
  ASSERT_EQ(hl::message_boxes().size(), 1u);
  const hl::RecordedMessageBox& box = hl::message_boxes()[0];
  EXPECT_EQ(box.text, "正しいﾋﾞｯﾄﾏｯﾌﾟが選択されていません");
  EXPECT_EQ(box.caption, "エラー");
  // 0x30 is MB_ICONEXCLAMATION together with MB_OK, which is zero.
  EXPECT_EQ(box.type, 0x30u);
  EXPECT_FALSE(Stored("TextureFlag").has_value());
}

TEST_F(ConfigDialogTest, MissingBitmapBoxIsOwnedByTheDialog) {
  HWND dialog = nullptr;
  Script script({Do([&] {
                   // Kept as a bare handle for comparison after Run, when Dialog() can no longer
                   // find the window. Enter in the next step reaches OK as the default button.
                   dialog = Dialog();
                   Click(Item(ConfigTextureCheck));
                 }),
                 Do([&] { Key(VK_RETURN); }), Do([&] { Key(VK_ESCAPE); })},
                Dialog);
  hl::set_message_box_answer(IDOK);
  EXPECT_EQ(Run(), 0);
  ASSERT_EQ(hl::message_boxes().size(), 1u);
  EXPECT_EQ(hl::message_boxes()[0].owner, dialog);
}

TEST_F(ConfigDialogTest, UncheckingTheTextureEmptiesTheNameAtOnce) {
  std::string file = MakeFile("pics/earth.bmp");
  SaverSettingsRecord r = kDefaults;
  r.textureFlag = 1;
  std::strcpy(r.textureFileName, file.c_str());
  // The offset is the index of the file name's first character. In "/t/pics/earth.bmp" the last
  // slash is at 7, so the offset is 8.
  r.textureFileOffset = DWORD(file.rfind('/') + 1);
  Store(r);
  Shown at_open;
  std::string name_after;
  DWORD offset_after = 99;
  BOOL enabled_after = TRUE;
  Script script({Do([&] {
                   at_open = ReadControls(Dialog());
                   Click(Item(ConfigTextureCheck));
                 }),
                 Do([&] {
                   // Read from the global while the dialog is still open: unchecking the box edits
                   // the record at once, without waiting for OK. The 99 that offset_after starts
                   // with shows that the 0 really came from the dialog.
                   name_after = SaverSettings.textureFileName;
                   offset_after = SaverSettings.textureFileOffset;
                   enabled_after = IsWindowEnabled(Item(ConfigTextureButton));
                   Click(Item(ConfigTextureCheck));  // on again: a new pick is needed
                 }),
                 Do([&] { Click(Item(IDOK)); }), Do([&] { Key(VK_ESCAPE); })},
                Dialog);
  hl::set_message_box_answer(IDOK);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(at_open.texture, UINT(BST_CHECKED));
  EXPECT_TRUE(at_open.button_enabled);
  EXPECT_EQ(name_after, "");
  EXPECT_EQ(offset_after, 0u);
  EXPECT_FALSE(enabled_after);
  EXPECT_EQ(hl::message_boxes().size(), 1u);  // OK refused: the old file no longer counts
}

TEST_F(ConfigDialogTest, PickStoresPathAndOffsetAndReopensThere) {
  std::string file = MakeFile("pics/earth.bmp");
  DWORD offset = DWORD(file.rfind('/') + 1);
  // Answers are used up in the order queued: the first pick returns the file, the second is
  // cancelled.
  cd::queue_open_file_answer({false, file, -1});
  cd::queue_open_file_answer({true, "", -1});
  std::string after_pick;
  DWORD offset_after_pick = 0;
  bool focus_after_pick = false;
  Script script({Do([&] { Click(Item(ConfigTextureCheck)); }), Do([&] { Click(Item(ConfigTextureButton)); }), Do([&] {
                   after_pick = SaverSettings.textureFileName;
                   offset_after_pick = SaverSettings.textureFileOffset;
                   // Checked in the step after the click, when the chooser has already closed.
                   focus_after_pick = GetFocus() == Item(ConfigTextureButton);
                   Click(Item(ConfigTextureButton));  // again: cancelled
                 }),
                 Do([&] { Click(Item(IDOK)); })},
                Dialog);
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(after_pick, file);
  EXPECT_EQ(offset_after_pick, offset);
  EXPECT_TRUE(focus_after_pick);  // back on the button once the chooser is gone

  auto& reqs = cd::open_file_requests();
  ASSERT_EQ(reqs.size(), 2u);
  char windir[MAX_PATH];
  // With no file stored yet, the first pick is expected to start in this folder.
  ASSERT_GT(GetWindowsDirectoryA(windir, MAX_PATH), 0u);
  const cd::OpenFileRequest& first = reqs[0];
  EXPECT_EQ(first.title, "ﾃｸｽﾁｬｰするﾋﾞｯﾄﾏｯﾌﾟの設定");
  ASSERT_EQ(first.filters.size(), 2u);
  EXPECT_EQ(first.filters[0].first, "ﾋﾞｯﾄﾏｯﾌﾟ ﾌｧｲﾙ (*.bmp)");
  EXPECT_EQ(first.filters[0].second, "*.bmp");
  EXPECT_EQ(first.filters[1].first, "画像ﾌｧｲﾙ (*.bmp;*.png;*.jpg;*.jpeg)");
  EXPECT_EQ(first.filters[1].second, "*.bmp;*.png;*.jpg;*.jpeg");
  EXPECT_EQ(first.filter, 0);
  EXPECT_EQ(first.def_ext, "bmp");
  EXPECT_EQ(first.flags, DWORD(OFN_FILEMUSTEXIST | OFN_HIDEREADONLY));
  EXPECT_EQ(first.name, "");
  // The starting folder is compared only if it exists on the machine running the test.
  if (struct stat st; stat(windir, &st) == 0) {
    EXPECT_EQ(first.folder, windir);
  }
  EXPECT_NE(first.owner, nullptr);
  // The second pick starts in the picked file's folder with its name proposed.
  EXPECT_EQ(reqs[1].folder, dir_ + "/pics");
  EXPECT_EQ(reqs[1].name, "earth.bmp");
  // The cancelled pick changed nothing; OK stored the first.
  EXPECT_EQ(Stored("TextureFlag"), 1u);
  // Stored gives an optional, so a value missing from the file fails here instead of passing as
  // zero.
  EXPECT_EQ(Stored("TextureFileOffset"), offset);
  EXPECT_NE(FileContents(RegFile()).find("\"TextureFileName\"=\"" + file + "\""), std::string::npos);
}

TEST_F(ConfigDialogTest, CancelAfterAPickStoresNothing) {
  std::string file = MakeFile("earth.bmp");
  // Writes a complete set of values first, so that the whole file can be compared before and
  // after. That catches a change to any value, not just the texture ones.
  Store(kDefaults);
  std::string before = FileContents(RegFile());
  cd::queue_open_file_answer({false, file, -1});
  Script script({Do([&] { Click(Item(ConfigTextureCheck)); }), Do([&] { Click(Item(ConfigTextureButton)); }),
                 Do([&] { Key(VK_ESCAPE); })},
                Dialog);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(cd::open_file_requests().size(), 1u);
  EXPECT_EQ(FileContents(RegFile()), before);
}

// Any nonzero flag must show as checked and be written back as 1. Lighting goes 5, checked, 1, and
// the X axis goes from 0xFFFFFFFF to 1. The Z axis value 2 matters because it equals
// BST_INDETERMINATE, so it can't simply be passed through as a check state.
TEST_F(ConfigDialogTest, OkStoresOneOrZeroForEveryBox) {
  SaverSettingsRecord r = kDefaults;
  r.lighting = 5;
  r.moveable = 0;
  r.xAxis = 0xFFFFFFFF;
  r.yAxis = 0;
  r.zAxis = 2;
  r.style = 2;
  r.size = 4;
  Store(r);
  Shown s;
  // Enter follows the reading with no edits between, so any difference in the stored values comes
  // from loading and saving alone.
  Script script({Do([&] { s = ReadControls(Dialog()); }), Do([&] { Key(VK_RETURN); })}, Dialog);
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(s.light, UINT(BST_CHECKED));
  EXPECT_EQ(s.shape_text, "板");
  struct Want {
    const char* name;
    DWORD value;
  };
  for (const Want& w : {Want{"Lighting", 1}, Want{"Moveable", 0}, Want{"X-AXIS", 1}, Want{"Y-AXIS", 0},
                        Want{"Z-AXIS", 1}, Want{"TextureFlag", 0}, Want{"Style", 2}, Want{"Size", 4}})
    EXPECT_EQ(Stored(w.name), w.value) << w.name;
}

// Values outside the controls' ranges. A style outside 0 to 3 selects nothing and is saved as
// 0xFFFFFFFF; a size is held to 1 to 5. Style 7 with size 9 shows -1 and 5 and stores 0xFFFFFFFF
// and 5, while style 3 with size -7 keeps its shape and stores size 1. Style 4 is the first value
// past the list.
TEST_F(ConfigDialogTest, OutOfRangeShapeAndSize) {
  struct Case {
    DWORD style;
    LONG size;
    LRESULT shown_shape, shown_size;
    DWORD stored_style, stored_size;
  };
  const Case cases[] = {
      {7, 9, -1, 5, 0xFFFFFFFF, 5},
      {0xFFFFFFFF, 0, -1, 1, 0xFFFFFFFF, 1},
      {3, -7, 3, 1, 3, 1},
      {4, 5, -1, 5, 0xFFFFFFFF, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "style " << c.style << " size " << c.size);
    // Several dialogs run within this one test, so each case begins from a reset platform. The
    // reset comes before Store, so that it can't touch what this case stores.
    wftest::ResetPlatform();
    SaverSettingsRecord r = kDefaults;
    r.style = c.style;
    r.size = c.size;
    Store(r);
    Shown s;
    Script script({Do([&] { s = ReadControls(Dialog()); }), Do([&] { Key(VK_RETURN); })}, Dialog);
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(s.shape, c.shown_shape);
    EXPECT_EQ(s.size, c.shown_size);
    EXPECT_EQ(Stored("Style"), c.stored_style);
    EXPECT_EQ(Stored("Size"), c.stored_size);
  }
}

// What the picker proposes from the stored name and offset, including the
// two points where the record alone would go wrong.
TEST_F(ConfigDialogTest, PickerStartsFromTheStoredName) {
  char windir[MAX_PATH];
  ASSERT_GT(GetWindowsDirectoryA(windir, MAX_PATH), 0u);
  std::string here = MakeFile("a/b.bmp");
  struct Case {
    const char* what;
    std::string name;
    DWORD offset;
    std::string folder, proposed;
  };
  // The folder is the part before the offset without its slash, and the proposal is the rest. For
  // "/earth.bmp" with offset 1 that leaves an empty folder, which must become "/". An offset
  // beyond the name's length is ignored and the last slash decides: "/x" has length 2, so offset 3
  // still gives "/" and "x".
  std::vector<Case> cases = {
      {"a file in a folder", here, DWORD(here.rfind('/') + 1), dir_ + "/a", "b.bmp"},
      {"a file in the root starts in /", "/earth.bmp", 1, "/", "earth.bmp"},
      {"no file: the data folder", "", 0, windir, ""},
      {"an offset past the name counts as none", here, 400, dir_ + "/a", "b.bmp"},
      {"an offset one past the name counts as none", "/x", 3, "/", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Requests pile up across calls, and each pass expects exactly one.
    cd::reset_open_file();
    SaverSettings = kDefaults;
    std::strcpy(SaverSettings.textureFileName, c.name.c_str());
    SaverSettings.textureFileOffset = c.offset;
    // Called directly with no owner window, so neither a dialog nor a Script is needed here.
    PickTextureFile(nullptr);  // nothing queued: cancelled
    ASSERT_EQ(cd::open_file_requests().size(), 1u);
    const cd::OpenFileRequest& req = cd::open_file_requests()[0];
    if (struct stat st; stat(c.folder.c_str(), &st) == 0) {
      EXPECT_EQ(req.folder, c.folder);
    }
    EXPECT_EQ(req.name, c.proposed);
    // Cancelled: the record is as it was.
    EXPECT_EQ(std::string(SaverSettings.textureFileName), c.name);
    EXPECT_EQ(SaverSettings.textureFileOffset, c.offset);
  }
}

// Alt+L is the mnemonic of the lighting box (&L in its text) and turns it on from its default of
// off. Moveable is checked too, to show that the key touched no other setting there.
TEST_F(ConfigDialogTest, AltLThenEnterStoresLighting) {
  Script script({Do([&] { Key('L', true); }), Do([&] { Key(VK_RETURN); })}, Dialog);
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(Stored("Lighting"), 1u);
  EXPECT_EQ(Stored("Moveable"), 1u);
}

TEST_F(ConfigDialogTest, CloseBoxIsCancel) {
  Script script({Do([&] {
                  // Changes a setting first, so that a save on closing would leave a Lighting
                  // value behind in the file.
                  Click(Item(ConfigLightingCheck));
                  // Posted rather than sent, so the step returns before the dialog handles the
                  // close. It is the last step because the close itself ends Run.
                  PostMessageA(Dialog(), WM_SYSCOMMAND, SC_CLOSE, 0);
                })},
                Dialog);
  EXPECT_EQ(Run(), 0);
  EXPECT_FALSE(Stored("Lighting").has_value());
}

TEST_F(ConfigDialogTest, FailedSaveSaysSoAndStaysOpen) {
  // The settings folder cannot be made: a file stands where it would go.
  std::string blocker = dir_ + "/blocked";
  ASSERT_EQ(std::system(("touch '" + blocker + "'").c_str()), 0);
  // Takes effect for this Run, as the fixture's SetUp has already finished. Making a folder
  // beneath a plain file fails with ENOTDIR, the cause expected further down.
  setenv("XDG_CONFIG_HOME", blocker.c_str(), 1);
  bool open_after = false;
  // Capture starts before Run so that it covers both the load at opening and the failed save.
  testing::internal::CaptureStderr();
  Script script(
      {Do([&] { Key(VK_RETURN); }), Do([&] { open_after = IsWindow(Dialog()); }), Do([&] { Key(VK_ESCAPE); })}, Dialog);
  hl::set_message_box_answer(IDOK);
  // The result is 0 because the failed OK did not end the dialog; the Escape after it did.
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(open_after);
  ASSERT_EQ(hl::message_boxes().size(), 1u);
  // The text, then the folder that could not be made and why, as on stderr.
  const std::string cause = blocker + "/whirlform: " + std::strerror(ENOTDIR);
  EXPECT_EQ(hl::message_boxes()[0].text, "設定を保存できませんでした\n" + cause);
  EXPECT_EQ(hl::message_boxes()[0].caption, "エラー");
  // (after the load's own notice that the file cannot be read)
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string line = "\nwhirlform: " + cause + "\n";
  // Compares just the end of the output, since the load's notice comes first. The newline that
  // opens the expected text makes sure the message starts on a line of its own.
  EXPECT_TRUE(err.size() >= line.size() && err.compare(err.size() - line.size(), line.size(), line) == 0) << err;
  // The environment belongs to the whole process, so the private directory is put back before the
  // test ends.
  setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
}

// The template as the dialog shows it: every control's class, id, text,
// style and rectangle in dialog units.
TEST_F(ConfigDialogTest, TemplateMatchesTheResource) {
  // Within this test the name hides the fixture's Item(int), so controls are reached here by
  // walking the dialog's children.
  struct Item {
    const char* cls;
    int id;
    const char* text;
    DWORD style;
    int x, y, cx, cy;
  };
  // In template order, which is also the order in which the second half meets the live windows.
  // The id 0xFFFF is -1 in 16 bits, used for labels and group boxes. The file button's 0x58010000
  // is the cancel button's 0x50010000 plus WS_DISABLED (0x08000000).
  const Item want[] = {
      {"BUTTON", 1, "OK", 0x50010001, 160, 10, 50, 14},
      {"BUTTON", 2, "ｷｬﾝｾﾙ", 0x50010000, 160, 30, 50, 14},
      {"STATIC", 0xFFFF, "形状(&K)", 0x50020000, 10, 10, 40, 8},
      {"COMBOBOX", 1001, "", 0x50210003, 55, 10, 80, 68},
      {"BUTTON", 1005, "オブジェクト移動(&M)", 0x50010003, 10, 30, 75, 8},
      {"BUTTON", 1007, "光源処理(&L)", 0x50010003, 10, 45, 55, 8},
      {"BUTTON", 1002, "ﾋﾞｯﾄﾏｯﾌﾟ貼付け(&T)", 0x50010003, 10, 60, 70, 10},
      {"BUTTON", 1003, "ﾃｸｽﾁｬｰﾌｧｲﾙ", 0x58010000, 85, 55, 50, 15},
      {"BUTTON", 0xFFFF, "オブジェクトのサイズ(&O)", 0x50000007, 5, 80, 130, 45},
      {"STATIC", 0xFFFF, "小", 0x50020000, 15, 90, 15, 10},
      {"STATIC", 0xFFFF, "大", 0x50020000, 115, 90, 15, 10},
      {"msctls_trackbar32", 1004, "Slider1", 0x50010001, 10, 100, 115, 20},
      {"BUTTON", 0xFFFF, "回転", 0x50000007, 145, 80, 65, 60},
      {"BUTTON", 1008, "Ｘ軸で回転(&X)", 0x50030003, 150, 95, 55, 8},
      {"BUTTON", 1009, "Ｙ軸で回転(&Y)", 0x50010003, 150, 110, 55, 8},
      {"BUTTON", 1010, "Ｚ軸で回転(&Z)", 0x50010003, 150, 125, 55, 8},
  };
  const WfDialogTemplate& t = ConfigDialogTemplate;
  // A visible popup with a caption and system menu (0x90C80000), plus DS_MODALFRAME (0x80) and
  // DS_SETFONT (0x40).
  EXPECT_EQ(t.style, 0x90C800C0u);
  EXPECT_EQ(t.exStyle, 0u);
  EXPECT_EQ(t.x, 0);
  EXPECT_EQ(t.y, 0);
  EXPECT_EQ(t.cx, 214);
  EXPECT_EQ(t.cy, 145);
  EXPECT_STREQ(t.title, kTitle);
  EXPECT_EQ(t.pointSize, 9);
  EXPECT_STREQ(t.faceName, "ＭＳ Ｐゴシック");
  EXPECT_EQ(t.className, nullptr);
  EXPECT_EQ(t.menu, nullptr);
  // Fatal on a mismatch, because the loop below indexes items and want up to 15.
  ASSERT_EQ(t.cdit, 16);
  for (int i = 0; i < 16; ++i) {
    const WfDialogItem& it = t.items[i];
    SCOPED_TRACE(want[i].text);
    EXPECT_STREQ(it.className, want[i].cls);
    EXPECT_EQ(it.id, want[i].id);
    // EXPECT_STREQ tells a null pointer from an empty string, so a control without text is turned
    // into "" first.
    EXPECT_STREQ(it.text ? it.text : "", want[i].text);
    EXPECT_EQ(it.style, want[i].style);
    EXPECT_EQ(it.exStyle, 0u);
    EXPECT_EQ((std::vector<int>{it.x, it.y, it.cx, it.cy}),
              (std::vector<int>{want[i].x, want[i].y, want[i].cx, want[i].cy}));
  }

  // Shown: the same controls in the same order, at those units.
  struct Seen {
    std::string cls, text;
    int id;
    DWORD style;
    RECT rc, want_rc;
  };
  std::vector<Seen> seen;
  DWORD dlg_style = 0;
  Script script({Do([&] {
                   HWND d = Dialog();
                   dlg_style = DWORD(GetWindowLongA(d, GWL_STYLE));
                   POINT o{0, 0};
                   // GetWindowRect answers in screen coordinates. Subtracting the screen position
                   // of the client area's corner makes the rectangles comparable with the
                   // template's.
                   ClientToScreen(d, &o);
                   int i = 0;
                   for (HWND c = GetWindow(d, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT), ++i) {
                     Seen s;
                     char buf[128];
                     GetClassNameA(c, buf, sizeof buf);
                     s.cls = buf;
                     GetWindowTextA(c, buf, sizeof buf);
                     s.text = buf;
                     s.id = GetDlgCtrlID(c);
                     s.style = DWORD(GetWindowLongA(c, GWL_STYLE));
                     GetWindowRect(c, &s.rc);
                     OffsetRect(&s.rc, -o.x, -o.y);
                     // A child beyond the sixteenth has no entry in want. It is still recorded, so
                     // the size check after Run fails instead of the array being read past its
                     // end.
                     if (i < 16) {
                       // Position and size each converted from units to pixels.
                       RECT units{want[i].x, want[i].y, want[i].cx, want[i].cy};
                       // MapDialogRect needs the live dialog, as the scale depends on its font.
                       // Passing width and height as right and bottom makes each round by itself.
                       // With a base width of 7, x 15 and width 15 both become 26, so the right
                       // edge is 52, while converting 30 in one go would give 53.
                       MapDialogRect(d, &units);
                       s.want_rc = RECT{units.left, units.top, units.left + units.right, units.top + units.bottom};
                     }
                     seen.push_back(s);
                   }
                 }),
                 Do([&] { Key(VK_ESCAPE); })},
                Dialog);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(dlg_style, 0x90C800C0u);
  ASSERT_EQ(seen.size(), 16u);
  // The enabled state follows the stored texture flag (off), so the style
  // shown for the texture button keeps WS_DISABLED as in the template.
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(want[i].text);
    // Case is ignored because the system reports its own spelling of a class, such as "Button" for
    // "BUTTON".
    EXPECT_STRCASEEQ(seen[i].cls.c_str(), want[i].cls);
    EXPECT_EQ(seen[i].id, want[i].id);
    EXPECT_EQ(seen[i].text, want[i].text);
    EXPECT_EQ(seen[i].style, want[i].style);
    EXPECT_EQ(seen[i].rc.left, seen[i].want_rc.left);
    EXPECT_EQ(seen[i].rc.top, seen[i].want_rc.top);
    EXPECT_EQ(seen[i].rc.right, seen[i].want_rc.right);
    // A drop-down combo box's template height includes the opened list, while its window rectangle
    // covers the closed control, so its bottom edge can't be compared.
    if (want[i].id != 1001) {
      EXPECT_EQ(seen[i].rc.bottom, seen[i].want_rc.bottom);
    }
  }
}

TEST_F(ConfigDialogTest, StringAndIconResources) {
  char buf[128];
  EXPECT_GT(LoadStringA(GetModuleHandleA(nullptr), 1, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "ワールフォーム (OpenGL)");
  HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(100));
  ASSERT_NE(icon, nullptr);
  const std::vector<wf::user::IconImage>* images = wf::user::icon_images(icon);
  // The pointer is checked before it is followed, and the count before the two entries are
  // indexed: the 32-pixel image comes first, then the 16-pixel one.
  ASSERT_NE(images, nullptr);
  ASSERT_EQ(images->size(), 2u);
  EXPECT_EQ((*images)[0].width, 32);
  EXPECT_EQ((*images)[0].height, 32);
  EXPECT_EQ((*images)[1].width, 16);
  EXPECT_EQ((*images)[1].height, 16);
  for (const wf::user::IconImage& im : *images) {
    std::vector<uint32_t> colours;
    size_t opaque = 0;
    for (uint32_t p : im.argb) {
      // The top byte is the alpha. Fully transparent pixels count neither as opaque nor towards
      // the colours.
      if ((p >> 24) == 0) continue;
      ++opaque;
      if (std::find(colours.begin(), colours.end(), p) == colours.end()) colours.push_back(p);
    }
    EXPECT_LE(colours.size(), 16u);
    EXPECT_GE(colours.size(), 3u);  // a drawing, not a blot
    // For an image of 32 by 32, 1024 pixels, this asks for more than 256 opaque ones, and the next
    // check for fewer than 1024.
    EXPECT_GT(opaque, im.argb.size() / 4);
    EXPECT_LT(opaque, im.argb.size());  // with a transparent surround
  }
}

}  // namespace
