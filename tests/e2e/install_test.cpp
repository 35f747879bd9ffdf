// `cmake --install` of this build into a temporary prefix that is then moved
// elsewhere: every file in its place, the man pages render, and the moved
// `whirlform /c` shows its dialog (the GTK module found from its own place)
// with the file picker in the installed sample-bitmap folder.
// gtest before Xlib, whose None macro it cannot take.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "png_reader.h"
#include "process.h"
#include "test_support.h"
#include "x11_support.h"

using namespace wftest;

namespace {

// `status` stays empty both when the program could not be started and when it outlived the
// timeout. `ok()` is therefore true only for a normal exit with 0; death by a signal fails it.
struct Ran {
  std::optional<ExitStatus> status;
  std::string out, err;
  bool ok() const { return status && status->exited && status->code == 0; }
};

// Rebuilds stdout from the lines the process delivered, ending each with a newline, so a caller
// may search for a whole line as "\nNAME\n" even at the end of the output. If the start fails,
// `out` and `err` are empty too.
Ran RunProgram(const std::vector<std::string>& argv, const EnvChanges& env = {}, int timeout_ms = 120000) {
  Ran r;
  std::unique_ptr<Process> p = Process::Start(argv, env);
  if (!p) return r;
  r.status = p->Wait(timeout_ms);
  for (const std::string& l : p->lines()) r.out += l + "\n";
  r.err = p->err();
  return r;
}

// One installation for the whole suite: installed into `first`, then moved
// to `moved`, so every test sees an installation that was relocated.
class Installed : public ::testing::Test {
 protected:
  // Runs once, before the first test. A failure is only recorded in `error_` here; `SetUp` then
  // reports it for each test.
  static void SetUpTestSuite() {
    dir_ = new ScopedTempDir;
    std::string first = dir_->path() + "/first";
    prefix_ = dir_->path() + "/moved";
    std::string cmake = Which("cmake");
    if (cmake.empty()) {
      error_ = "cmake is not on PATH";
      return;
    }
    Ran r = RunProgram({cmake, "--install", std::string(WF_BIN_DIR) + "/..", "--prefix", first});
    if (!r.ok()) {
      error_ = "cmake --install failed: " + r.out + r.err;
      return;
    }
    // Both names lie in the same temporary directory, so a plain rename suffices and no file is
    // copied. Afterwards the prefix given to cmake no longer exists, and a path fixed at install
    // time would lead nowhere.
    if (rename(first.c_str(), prefix_.c_str()) != 0) error_ = "cannot move the installation";
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // A fatal failure in `SetUp` makes gtest skip the test body, so no test runs against a half-made
  // installation.
  void SetUp() override { ASSERT_TRUE(error_.empty()) << error_; }

  static std::string Path(const std::string& rel) { return prefix_ + "/" + rel; }

  // Static because gtest builds a new fixture object for each test, while the installation must
  // outlive them all.
  static ScopedTempDir* dir_;
  static std::string prefix_;
  static std::string error_;
};
ScopedTempDir* Installed::dir_ = nullptr;
std::string Installed::prefix_;
std::string Installed::error_;

TEST_F(Installed, EveryFileIsInItsPlace) {
  struct Case {
    const char* path;
    bool executable;
  } cases[] = {
      {"bin/whirlform", true},
      {"bin/whirlform-bmp", true},
      {"bin/whirlform-xscreensaver", true},
      {"lib/whirlform/libwf-gtk.so", false},
      {"share/whirlform/earth.bmp", false},
      {"share/whirlform/gradient.bmp", false},
      {"share/whirlform/checker.bmp", false},
      {"share/man/man1/whirlform.1.gz", false},
      {"share/man/man1/whirlform-xscreensaver.1.gz", false},
      {"share/man/man1/whirlform-bmp.1.gz", false},
      {"share/icons/hicolor/scalable/apps/whirlform.svg", false},
      {"share/doc/whirlform/copyright", false},
      {"share/doc/whirlform/changelog.Debian.gz", false},
      {"share/applications/whirlform.desktop", false},
      // xscreensaver looks for <program>.xml, the program being the first
      // word of the programs line.
      {"share/xscreensaver/config/whirlform-xscreensaver.xml", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    struct stat st {};
    // A missing file ends the whole test here; the weaker checks below let the loop go on to the
    // next file.
    ASSERT_EQ(stat(Path(c.path).c_str(), &st), 0) << "missing";
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_GT(st.st_size, 0);
    // Compared in both directions: a program without the owner's execute bit fails, and so does a
    // data file that has it.
    EXPECT_EQ((st.st_mode & S_IXUSR) != 0, c.executable);
  }
  for (int size : {16, 32, 48, 64, 128, 256}) {
    std::string rel =
        "share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/whirlform.png";
    SCOPED_TRACE(rel);
    PngImage png;
    std::string error;
    // The picture is decoded, not just found: the file under 48x48 must really be 48 pixels wide
    // and high.
    ASSERT_TRUE(ReadPng(Path(rel), &png, &error)) << error;
    EXPECT_EQ(png.width, size);
    EXPECT_EQ(png.height, size);
  }
  // The newlines on both sides demand the complete line; "TryExec=whirlform /c" or an Exec line
  // with a further argument would not match.
  EXPECT_NE(FileContents(Path("share/applications/whirlform.desktop")).find("\nExec=whirlform /c\n"),
            std::string::npos);
}

TEST_F(Installed, ManPagesRenderWithoutWarnings) {
  std::string man = Which("man");
  if (man.empty()) GTEST_SKIP() << "man is not installed (man-db; scripts/install-deps installs it)";
  std::string first;
  for (const char* page : {"whirlform.1.gz", "whirlform-xscreensaver.1.gz"}) {
    SCOPED_TRACE(page);
    // The environment is pinned because the text is searched and compared: a fixed width gives the
    // same line breaks everywhere, `cat` keeps a pager from waiting for keys, and unsetting
    // MAN_KEEP_FORMATTING keeps formatting codes out of the headings.
    Ran r = RunProgram({man, "--warnings", "-l", Path(std::string("share/man/man1/") + page)},
                       {{"MANWIDTH", std::string("80")},
                        {"MAN_KEEP_FORMATTING", std::nullopt},
                        {"PAGER", std::string("cat")},
                        {"MANPAGER", std::string("cat")}});
    ASSERT_TRUE(r.ok()) << (r.status ? r.status->Describe() : "did not end") << ": " << r.err;
    // man can exit with 0 and still have printed warnings, so stderr is checked separately.
    EXPECT_EQ(r.err, "") << "groff warnings";
    for (const char* heading : {"NAME", "SYNOPSIS", "MODES", "EXIT STATUS", "SETTINGS", "XSCREENSAVER", "FILES"}) {
      std::string line = std::string("\n").append(heading).append("\n");
      EXPECT_NE(r.out.find(line), std::string::npos) << heading;
    }
    EXPECT_NE(r.out.find("whirlform-xscreensaver -root"), std::string::npos) << "no programs: line";
    // The first page's text is kept and the second must equal it, character for character.
    if (first.empty())
      first = r.out;
    else
      EXPECT_EQ(r.out, first) << "the adapter's name shows another page";
  }
  Ran bmp = RunProgram({man, "--warnings", "-l", Path("share/man/man1/whirlform-bmp.1.gz")},
                       {{"MANWIDTH", std::string("80")},
                        {"MAN_KEEP_FORMATTING", std::nullopt},
                        {"PAGER", std::string("cat")},
                        {"MANPAGER", std::string("cat")}});
  ASSERT_TRUE(bmp.ok()) << (bmp.status ? bmp.status->Describe() : "did not end") << ": " << bmp.err;
  EXPECT_EQ(bmp.err, "") << "groff warnings in whirlform-bmp.1";
  for (const char* heading : {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "EXAMPLES", "SEE ALSO"})
    EXPECT_NE(bmp.out.find(std::string("\n").append(heading).append("\n")), std::string::npos) << heading;
  EXPECT_NE(bmp.out.find("whirlform-bmp IN OUT.png"), std::string::npos) << bmp.out;
}

TEST_F(Installed, MovedSettingsDialogPicksFromTheInstalledSampleBitmaps) {
  WF_REQUIRE_TEST_DISPLAY();
  if (Which("xdotool").empty()) GTEST_SKIP() << "xdotool is not installed (scripts/install-deps installs it)";
  const char kTitle[] = "ワールフォーム OpenGL ｽｸﾘｰﾝｾｰﾊﾞｰの設定";
  const char kChooserTitle[] = "ﾃｸｽﾁｬｰするﾋﾞｯﾄﾏｯﾌﾟの設定";
  XConnection x;
  ASSERT_TRUE(x) << "cannot open " << TestDisplay();
  // Windows are found by title, so a leftover dialog would be taken for the one started below.
  ASSERT_TRUE(x.Find("", kTitle).empty()) << "a dialog of an earlier test is still up";
  TestEnvironment env;
  // Parked in the corner, away from the dialog, so that no control lights up under the pointer and
  // disturbs the picture comparisons.
  x.MovePointer(x.width() - 5, x.height() - 5);
  std::unique_ptr<Process> p = Process::Start({Path("bin/whirlform"), "/c"}, env.changes());
  ASSERT_NE(p, nullptr);
  Window dialog = x.WaitForWindow("", kTitle, 10000);
  ASSERT_NE(dialog, 0u) << "no dialog; stderr: " << p->err();
  ASSERT_TRUE(x.WaitForFocus(dialog, 5000));
  x.WaitForStill(dialog);  // drawn, and taking input
  // Keys that change what the dialog shows; each returns once it has redrawn.
  auto chordAndRedraw = [&](const std::vector<KeySym>& keys) {
    // Grabbed before the keys are sent; taken later, the picture might already show the change and
    // the wait would have nothing to see.
    RgbPicture before = x.Grab(dialog);
    x.Chord(keys);
    x.WaitForRedraw(dialog, before);
  };
  chordAndRedraw({XK_Alt_L, XK_t});  // the picture on: its button is enabled
  chordAndRedraw({XK_Tab});          // to that button
  x.Chord({XK_space});
  Window chooser = x.WaitForWindow("", kChooserTitle, 10000);
  ASSERT_NE(chooser, 0u) << "no file chooser; stderr: " << p->err();
  ASSERT_TRUE(x.WaitForFocus(chooser, 5000));
  x.WaitForStill(chooser);
  RgbPicture untyped = x.Grab(chooser);
  x.Screenshot(std::string(WF_BIN_DIR) + "/../e2e-installed-chooser.png");
  // A bare name is taken in the folder the chooser opened in.
  std::string type = "DISPLAY='" + std::string(TestDisplay()) + "' xdotool type --delay 15 earth.bmp";
  ASSERT_EQ(std::system(type.c_str()), 0);
  // Return must not overtake the typed name, so the text has to show first.
  x.WaitForRedraw(chooser, untyped);
  x.Chord({XK_Return});
  ASSERT_TRUE(x.WaitForGone("", kChooserTitle, 3000)) << "the chooser is still up";
  ASSERT_TRUE(x.WaitForFocus(dialog, 5000));
  x.WaitForStill(dialog);
  // OK, clicked at the middle of its dialog-unit rectangle (160, 10, 50, 14).
  XWindowAttributes wa;
  ASSERT_TRUE(XGetWindowAttributes(x.get(), dialog, &wa));
  int rx = 0, ry = 0;
  Window child;
  // Gives the window's origin on the root window, which is what `MovePointer` needs; the
  // attributes' own x and y are relative to the parent, which may be a window manager's frame.
  XTranslateCoordinates(x.get(), dialog, x.root(), 0, 0, &rx, &ry, &child);
  // The middle is 160 + 50 / 2 = 185 and 10 + 14 / 2 = 17, in a dialog of 214 by 145 units.
  // Scaling by the real size allows for any font: a window of 428 by 290 pixels is clicked at
  // (370, 34).
  x.MovePointer(rx + int(185 * wa.width / 214.0), ry + int(17 * wa.height / 145.0));
  x.WaitForStill(dialog);  // the button under the pointer lit
  x.Click(1);
  std::optional<ExitStatus> st = p->Wait(5000);
  ASSERT_TRUE(st.has_value()) << "still running; stderr: " << p->err();
  // OK is expected to end the program with 1, not 0, so `Ran::ok` would be the wrong test here.
  EXPECT_TRUE(st->exited && st->code == 1) << st->Describe() << "; stderr: " << p->err();

  // Resolves symbolic links, since the stored name is compared as text and the temporary directory
  // may be reached through one. realpath allocates the result, hence the `free`.
  char* real = realpath(Path("share/whirlform").c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  std::string folder = real;
  free(real);
  // Read only after the process has ended, when nothing more can be written to it.
  std::string reg = FileContents(env.config_home() + "/whirlform/user.reg");
  EXPECT_NE(reg.find("\"TextureFileName\"=\"" + folder + "/earth.bmp\""), std::string::npos) << reg;
}

}  // namespace
