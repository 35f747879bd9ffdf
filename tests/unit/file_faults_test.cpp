// Files that change or cannot be used under the saver: the texture file
// removed, cut short or replaced while the saver starts, a settings file that
// cannot be read and a settings folder that cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "backend/headless/headless.h"
#include "headless_test.h"
#include "hostile_pictures.h"
#include "backend/headless/headless_gl.h"
#include "dialog_script.h"
#include "saver.h"
#include "test_support.h"

namespace hl = wf::headless;
namespace fs = std::filesystem;
using wftest::FileContents;

namespace {

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct SaverRun {
  int result = -99;
  size_t boxes = 0;
  bool drew = false;
  bool coloured = false;  // some pixel of the shape is not grey: a picture is on it
};

// One full-screen run on the headless backend: a few frames, then a key.
SaverRun RunSaverBriefly() {
  SaverRun r;
  hl::message_boxes().clear();
  ResetShellState();
  hl::set_idle_hook([&] {
    if (!SaverWindow) return;
    HWND display = GetWindow(SaverWindow, GW_CHILD);
    if (display && hl::swap_count(display) >= 3 && !r.drew) {
      int w = 0, h = 0;
      std::vector<uint8_t> rgb;
      r.drew = hl::read_window_pixels(display, &w, &h, &rgb);
      for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        if (rgb[i] != rgb[i + 1] || rgb[i + 1] != rgb[i + 2]) r.coloured = true;
      hl::inject_key(SaverWindow, VK_SPACE, true);
    }
  });
  std::string tail = "/s";
  r.result = DispatchSaverMode(GetModuleHandleA(NULL), tail.data());
  hl::set_idle_hook({});
  r.boxes = hl::message_boxes().size();
  return r;
}

class FileFaultsTest : public wftest::HeadlessTest {
 protected:
  FileFaultsTest() : HeadlessTest(true) {}
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    RegisterResources();  // as the program's main does
    HeadlessTest::SetUp();
    SmallScreenAndOk();
    picture_ = FileContents(wftest::PlainBmpPath());
    ASSERT_GT(picture_.size(), 1000u);
  }
  void TearDown() override {
    hl::set_idle_hook({});
    wftest::ResetPlatform();
  }
  // One start of the saver per fresh platform, as one process would see it.
  static void FreshPlatform() {
    wftest::ResetPlatform(true);
    SmallScreenAndOk();
  }
  static void SmallScreenAndOk() {
    hl::set_screen_size(320, 240);
    hl::set_message_box_answer(IDOK);
  }
  // Stores settings with the texture on, naming `path`.
  void StoreTextured(const std::string& path) {
    SaverSettings.style = ShapeCube;
    SaverSettings.lighting = 0;
    SaverSettings.textureFlag = 1;
    std::snprintf(SaverSettings.textureFileName, MAX_PATH, "%s", path.c_str());
    SaverSettings.textureFileOffset = DWORD(path.rfind('/') + 1);
    ASSERT_TRUE(SaveSettings());
  }
  wftest::ScopedTempDir tmp_{"wf-file-faults"};
  const std::string& dir_ = tmp_.path();
  std::string picture_;
};

TEST_F(FileFaultsTest, TextureFileChangedBeforeItIsReadGivesOneBoxAtMostAndAnUntexturedShape) {
  const std::string path = dir_ + "/picture.bmp";
  struct Case {
    const char* name;
    std::function<void()> change;
    bool textured;  // the replacement is itself a good picture
  } cases[] = {
      {"removed", [&] { fs::remove(path); }, false},
      {"emptied", [&] { WriteAll(path, ""); }, false},
      {"cut in the file header", [&] { WriteAll(path, picture_.substr(0, 9)); }, false},
      {"cut in the info header", [&] { WriteAll(path, picture_.substr(0, 30)); }, false},
      {"cut in the pixels", [&] { WriteAll(path, picture_.substr(0, picture_.size() / 2)); }, false},
      {"replaced by text", [&] { WriteAll(path, "not a picture at all\n"); }, false},
      {"replaced by a folder",
       [&] {
         fs::remove(path);
         fs::create_directory(path);
       },
       false},
      // Opening a FIFO for reading would wait for a writer that never comes.
      {"replaced by a FIFO",
       [&] {
         fs::remove(path);
         ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
       },
       false},
      {"replaced by another picture",
       [&] {
         std::string other = path + ".new";
         WriteAll(other, FileContents(wftest::PlainBmpPath(true)));
         fs::rename(other, path);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshPlatform();
    std::error_code ec;
    fs::remove_all(path, ec);
    WriteAll(path, picture_);
    StoreTextured(path);
    c.change();
    SaverRun r = RunSaverBriefly();
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(r.drew);
    EXPECT_LE(r.boxes, 1u);
    EXPECT_EQ(r.coloured, c.textured);
    if (c.textured) {
      EXPECT_EQ(r.boxes, 0u);
    }
  }
}

// Pictures made to cost far more than their size, under /s: a progressive
// JPEG of 967 scans over 8192 x 8192 and a 669-byte PNG whose text chunk
// claims 2 GB. The early load refuses each once and quickly, and the upload
// shows that refusal's one box without loading again.
TEST_F(FileFaultsTest, HostilePicturesAreRefusedOnceAndQuickly) {
  const std::string png = FileContents(std::string(WF_SOURCE_DIR) + "/fuzz/corpus/bmp/tiny-alpha.png");
  ASSERT_GT(png.size(), 33u);
  const struct {
    const char* name;
    wftest::Bytes file;
  } cases[] = {{"many-scans.jpg", wftest::ManyScanJpeg(8192, 967)},
               {"claims-2g.png", wftest::ChunkClaimingTwoGigabytes(wftest::Bytes(png.begin(), png.end()), "zTXt")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshPlatform();
    const std::string path = dir_ + "/" + c.name;
    WriteAll(path, std::string(c.file.begin(), c.file.end()));
    StoreTextured(path);
    const int64_t start = wftest::NowMs();
    SaverRun r = RunSaverBriefly();
    const int64_t ms = wftest::NowMs() - start;
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(r.drew);
    EXPECT_FALSE(r.coloured);
    EXPECT_EQ(r.boxes, 1u);
    std::printf("[ figures  ] /s with %s: box and frames after %lld ms\n", c.name, (long long)ms);
    EXPECT_LT(ms, 5000) << "the refusal was slow, or repeated";
  }
}

TEST_F(FileFaultsTest, TextureFileChangingWhileTheSaverStartsNeverCrashesIt) {
  const std::string path = dir_ + "/picture.bmp";
  WriteAll(path, picture_);
  StoreTextured(path);
  // Another program keeps cutting, rewriting, removing and replacing the file.
  std::atomic<bool> stop{false};
  std::thread other([&] {
    std::mt19937 rng(99);
    const std::string spare = path + ".tmp";
    for (unsigned i = 0; !stop; i++) {
      switch (i % 4) {
        case 0: {
          int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
          if (fd >= 0) {
            if (ftruncate(fd, off_t(rng() % picture_.size())) != 0) {}
            close(fd);
          }
          break;
        }
        case 1: WriteAll(path, picture_); break;
        case 2: unlink(path.c_str()); break;
        case 3:
          WriteAll(spare, picture_.substr(0, rng() % picture_.size()));
          rename(spare.c_str(), path.c_str());
          break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 400));
    }
  });
  int runs = 0, textured = 0, plain = 0, badRuns = 0;
  for (; runs < 40; runs++) {
    FreshPlatform();
    SaverRun r = RunSaverBriefly();
    // A run shows the picture without a box, or at most one box and no picture.
    bool sound = r.result == 0 && r.drew && (r.coloured ? r.boxes == 0 : r.boxes <= 1);
    if (!sound && badRuns++ < 3)
      ADD_FAILURE() << "run " << runs << ": result " << r.result << ", drew " << r.drew << ", boxes " << r.boxes
                    << ", coloured " << r.coloured;
    (r.coloured ? textured : plain)++;
  }
  stop = true;
  other.join();
  EXPECT_EQ(badRuns, 0);
  std::printf("%d starts: %d with the picture, %d without\n", runs, textured, plain);
}

// ---- Settings that cannot be read or written ----

// Runs `body` as the user nobody where this test runs as root (root reads any
// file whatever its mode), in a fresh process: returns `body`'s result or 90
// when the user could not be changed.
[[noreturn]] void AsAnotherUser(const std::function<int()>& body) {
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
  _exit(body());
}

TEST_F(FileFaultsTest, UnusableSettingsRunTheSaverOnDefaultsKeepTheFileAndOkSaysSo) {
  struct Case {
    const char* name;
    mode_t fileMode, folderMode;
  } cases[] = {
      {"file mode 000", 0000, 0777},
      {"folder not writable", 0644, 0555},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stored: a sphere, lit, size 5, not travelling.
    SaverSettings.style = ShapeSphere;
    SaverSettings.lighting = 1;
    SaverSettings.size = 5;
    SaverSettings.moveable = 0;
    SaverSettings.textureFlag = 0;
    ASSERT_TRUE(SaveSettings());
    const std::string folder = dir_ + "/whirlform", file = folder + "/user.reg";
    const std::string before = FileContents(file);
    ASSERT_FALSE(before.empty());
    chmod(dir_.c_str(), 0755);
    chmod(file.c_str(), c.fileMode);
    chmod(folder.c_str(), c.folderMode);

    // Exit codes of the child: 0 all as expected, others name what was not.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto child = [&]() -> int {
      if (c.fileMode == 0 && open(file.c_str(), O_RDONLY) >= 0) return 80;  // the mode does not keep us out
      if (c.folderMode == 0555 && access(folder.c_str(), W_OK) == 0) return 81;
      // What the saver's creation loads: defaults where the file cannot be read.
      SaverSettings.style = ShapeCube;
      SaverSettings.lighting = 0;
      SaverSettings.size = 3;
      SaverSettings.moveable = 1;
      SaverRun r = RunSaverBriefly();
      if (r.result != 0 || !r.drew) return 10;
      if (c.fileMode == 0 && (SaverSettings.style != ShapeCube || SaverSettings.size != 3)) return 11;
      if (c.fileMode != 0 && (SaverSettings.style != ShapeSphere || SaverSettings.size != 5)) return 12;
      // OK in the dialog cannot save: one box in Japanese, the dialog stays.
      wftest::ResetPlatform(true);
      hl::set_message_box_answer(IDOK);
      auto dialog = [] { return FindWindowA("#32770", NULL); };
      bool openAfter = false;
      dlgtest::Script script({dlgtest::Do([&] { dlgtest::Key(dialog(), VK_RETURN); }),
                              dlgtest::Do([&] { openAfter = IsWindow(dialog()); }),
                              dlgtest::Do([&] { dlgtest::Key(dialog(), VK_ESCAPE); })},
                             dialog);
      INT_PTR result =
          DialogBoxParamA(GetModuleHandleA(NULL), MAKEINTRESOURCEA(ConfigDialogResource), NULL, ConfigDialogProc, 0);
      if (result != 0) return 20;
      if (!openAfter) return 21;
      if (hl::message_boxes().size() != 1) return 22;
      // The text, and on a second line the file and the cause.
      const std::string want = "設定を保存できませんでした\n" + folder + "/user.reg.lock: " + std::strerror(EACCES);
      if (hl::message_boxes()[0].text.rfind("設定を保存できませんでした\n", 0) != 0 ||
          hl::message_boxes()[0].caption != "エラー")
        return 23;
      if (hl::message_boxes()[0].text != want) return 24;
      return 0;
    };
    // 80/81: the permissions did not hold; 10-12: the saver's run; 20-24: the dialog.
    EXPECT_EXIT(AsAnotherUser(child), testing::ExitedWithCode(0), "");
    chmod(folder.c_str(), 0755);
    chmod(file.c_str(), 0644);
    EXPECT_EQ(FileContents(file), before) << "the settings file changed";
    // Nothing else was left beside it (a half-written temporary file, a copy)
    // but the store's lock file.
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(folder))
      entries += e.path().filename() != "user.reg" && e.path().filename() != "user.reg.lock";
    EXPECT_EQ(entries, 0u);
  }
}

}  // namespace
