// The settings record and its store: defaults, loading what the registry
// holds, saving, and the file surviving other writers and killed writers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "test_support.h"
#include "user_reg.h"
#include "stderr_capture.h"

namespace fs = std::filesystem;
using wftest::FileContents;

namespace {

// The record as the process starts.
const SaverSettingsRecord kInitial = DefaultSettings();

// Header lines exactly as the file holds them, so tests can both build input from them and compare
// a saved file byte for byte. A save writes the main key first, then Object, then Texture.
const char kMainSection[] = "[HKEY_CURRENT_USER\\Software\\Zorvik\\Screen Saver.Whirlform]";
const char kObjectSection[] = "[HKEY_CURRENT_USER\\Software\\Zorvik\\Screen Saver.Whirlform\\Object]";
const char kTextureSection[] = "[HKEY_CURRENT_USER\\Software\\Zorvik\\Screen Saver.Whirlform\\Texture]";

// Loading, saving and overriding all work in place on the globals SaverSettings and
// SettingsOverrides, so every test has to begin from a known record or it would see what the
// previous one left.
class SettingsTest : public wftest::UserRegTest {
 protected:
  void SetUp() override {
    UserRegTest::SetUp();
    SaverSettings = kInitial;
    // Overrides stay in force across loads, so those read by one test are dropped before the next.
    SettingsOverrides = SaverOverrideRecord{};
  }
};

// Every row of the table, compared as the registry stores it.
void ExpectSame(const SaverSettingsRecord& got, const SaverSettingsRecord& want) {
  // Copies give the field accessors a record they can point into without const.
  SaverSettingsRecord g = got, w = want;
  // Walking the table means a new row is compared without a change here. A field missing from the
  // table would go unnoticed, which is why another test checks that the rows cover the whole
  // record.
  for (int i = 0; i < SettingsCount; ++i) {
    const SettingEntry* e = &SettingsTable[i];
    SCOPED_TRACE(e->name);
    if (e->type == SettingNumber) {
      EXPECT_EQ(*SettingNumberField(&g, e), *SettingNumberField(&w, e));
      continue;
    }
    const char* gt = SettingTextField(&g, e);
    const char* wt = SettingTextField(&w, e);
    // The length is bounded by MAX_PATH, so a field without a zero is not read past its end. This
    // comparison gives a readable failure; the memcmp below also catches stray bytes that follow
    // the zero.
    EXPECT_EQ(std::string(gt, strnlen(gt, MAX_PATH)), std::string(wt, strnlen(wt, MAX_PATH)));
    // Zero-terminated, with nothing left behind the name.
    EXPECT_EQ(std::memcmp(gt, wt, MAX_PATH), 0);
  }
}

// Clears the whole field first, because ExpectSame compares all MAX_PATH bytes and the tail of a
// longer old name would count as a difference. A name of MAX_PATH bytes would fill the field and
// leave no zero, so callers pass at most 259.
void SetName(SaverSettingsRecord& r, const std::string& name) {
  std::memset(r.textureFileName, 0, MAX_PATH);
  std::memcpy(r.textureFileName, name.data(), std::min<size_t>(name.size(), MAX_PATH));
}

// Gives the comma-separated form that follows hex(1): in the file, so "abc" becomes 61,62,63. The
// first byte gets no comma because the output is still empty then. Reading the bytes as unsigned
// char keeps values from 0x80 up at two digits, which is also what makes four bytes of buffer
// enough.
std::string HexOf(const std::string& bytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, out.empty() ? "%02x" : ",%02x", c);
    out += buf;
  }
  return out;
}

// Spells the defaults out as literals. The other tests compare with kInitial, which comes from
// DefaultSettings itself, so they would not notice a changed default.
TEST_F(SettingsTest, DefaultsAtProcessStart) {
  EXPECT_EQ(SaverSettings.lighting, 0u);
  EXPECT_EQ(SaverSettings.size, 3);
  EXPECT_EQ(SaverSettings.style, static_cast<DWORD>(ShapeCube));
  EXPECT_EQ(SaverSettings.moveable, 1u);
  EXPECT_EQ(SaverSettings.xAxis, 1u);
  EXPECT_EQ(SaverSettings.yAxis, 1u);
  EXPECT_EQ(SaverSettings.zAxis, 1u);
  EXPECT_EQ(SaverSettings.textureFlag, 0u);
  EXPECT_EQ(SaverSettings.textureFileOffset, 0u);
  for (char c : SaverSettings.textureFileName) ASSERT_EQ(c, 0);
  EXPECT_STREQ(SettingsKeyPath, "Software\\Zorvik\\Screen Saver.Whirlform");
  // Style is stored as a plain number, so renumbering the shapes would change what existing files
  // mean.
  EXPECT_EQ((std::vector<int>{ShapeCube, ShapeSphere, ShapePlate, ShapeCylinder}), (std::vector<int>{0, 1, 2, 3}));
}

// The table holds every field of the record once, in the stored order, so a
// field left out of it would be neither loaded nor saved.
TEST_F(SettingsTest, TheTableNamesEveryFieldOnceInStoredOrder) {
  std::vector<std::string> names, subkeys;
  // One flag per byte of the record. Each row marks the bytes it occupies, so a byte marked twice
  // is an overlap and a byte never marked is a field without a row.
  std::vector<bool> covered(sizeof(SaverSettingsRecord), false);
  for (int i = 0; i < SettingsCount; ++i) {
    const SettingEntry& e = SettingsTable[i];
    names.push_back(e.name);
    // A null subkey means the value sits in the main key; it is listed here as an empty string.
    subkeys.push_back(e.subkey ? e.subkey : "");
    size_t width = e.type == SettingNumber ? sizeof(DWORD) : size_t(MAX_PATH);
    // Has to stop the test on failure, since the loop below would otherwise index past the end of
    // covered.
    ASSERT_LE(e.field + width, sizeof(SaverSettingsRecord)) << e.name;
    for (size_t b = e.field; b < e.field + width; ++b) {
      EXPECT_FALSE(covered[b]) << e.name << " overlaps another row";
      covered[b] = true;
    }
    // Comparing addresses also proves the names unique: if two rows shared a name, the lookup
    // could return just one of them and the other row would fail.
    EXPECT_EQ(FindSetting(e.name), &e);
    EXPECT_LE(e.low, e.high) << e.name;
  }
  // Padding would count as uncovered too. The record has none as long as its fields are 4-byte
  // numbers and a 260-byte name; a field that brings padding will fail here even if it has a row.
  EXPECT_EQ(std::count(covered.begin(), covered.end(), false), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"Lighting", "Size", "Style", "Moveable", "X-AXIS", "Y-AXIS", "Z-AXIS",
                                             "TextureFlag", "TextureFileOffset", "TextureFileName"}));
  EXPECT_EQ(subkeys, (std::vector<std::string>{"", "Object", "Object", "Object", "Object", "Object", "Object",
                                               "Texture", "Texture", "Texture"}));
  EXPECT_EQ(FindSetting("Style")->high, DWORD(ShapeCount - 1));
  // This lookup is case-sensitive, unlike value names read from the file, where "size" is accepted
  // for Size.
  EXPECT_EQ(FindSetting("style"), nullptr);
}

TEST_F(SettingsTest, LoadingWithoutAFileKeepsDefaultsAndCreatesTheKeys) {
  LoadSettings();
  ExpectSame(SaverSettings, kInitial);
  // Loading creates the three keys and their parents but writes no values, so the defaults are not
  // frozen into the file.
  EXPECT_EQ(FileContents(File()),
            std::string("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software]\n\n[HKEY_CURRENT_USER\\Software\\Zorvik]\n\n") +
                kMainSection + "\n\n" + kObjectSection + "\n\n" + kTextureSection + "\n\n");
}

// One file content and its effect. The function edits a copy of the record taken before the load,
// so a case names just the fields that should change and an empty one means nothing may change.
struct LoadCase {
  const char* what;
  std::string main, object, texture;                 // value lines of each key
  std::function<void(SaverSettingsRecord&)> expect;  // what changes from the record before the load
};

TEST_F(SettingsTest, LoadTakesWhatIsStoredAndLeavesTheRest) {
  // MAX_PATH is 260 and the stored text includes its zero: 259 characters plus the zero just fit,
  // 260 characters do not.
  const std::string name259(259, 'n');
  const std::string name260(260, 'm');
  // For numbers the data length decides, not the type or the range. Style 7 and size -1 load as
  // they stand, and the text "abc" is the four bytes 61 62 63 00, which read little-endian give
  // 0x00636261. The text "1" is two bytes with its zero, so the field keeps its value. Names
  // likewise may have any of the types tried here, but must leave room for a zero and end at the
  // first one.
  const std::vector<LoadCase> cases = {
      {"lighting only", "\"Lighting\"=dword:00000001\n", "", "", [](auto& r) { r.lighting = 1; }},
      {"some object values", "", "\"Size\"=dword:00000005\n\"Style\"=dword:00000002\n\"Y-AXIS\"=dword:00000000\n", "",
       [](auto& r) { r.size = 5, r.style = ShapePlate, r.yAxis = 0; }},
      {"every value", "\"Lighting\"=dword:00000002\n",
       "\"Size\"=dword:00000001\n\"Style\"=dword:00000003\n\"Moveable\"=dword:00000000\n\"X-AXIS\"=dword:00000000\n"
       "\"Y-AXIS\"=dword:00000000\n\"Z-AXIS\"=dword:00000000\n",
       "\"TextureFlag\"=dword:00000001\n\"TextureFileOffset\"=dword:00000006\n\"TextureFileName\"=\"/pics/"
       "earth.bmp\"\n",
       [](auto& r) {
         r.lighting = 2, r.size = 1, r.style = ShapeCylinder, r.moveable = 0, r.xAxis = 0, r.yAxis = 0, r.zAxis = 0;
         // The offset is where the file name starts within the path: "/pics/" takes bytes 0 to 5,
         // so "earth.bmp" begins at 6. Loading takes it from the stored value.
         r.textureFlag = 1, r.textureFileOffset = 6;
         SetName(r, "/pics/earth.bmp");
       }},
      {"style 7", "", "\"Style\"=dword:00000007\n", "", [](auto& r) { r.style = 7; }},
      {"style -1", "", "\"Style\"=dword:ffffffff\n", "", [](auto& r) { r.style = 0xFFFFFFFFu; }},
      {"size 0", "", "\"Size\"=dword:00000000\n", "", [](auto& r) { r.size = 0; }},
      {"size 9", "", "\"Size\"=dword:00000009\n", "", [](auto& r) { r.size = 9; }},
      {"size -1", "", "\"Size\"=dword:ffffffff\n", "", [](auto& r) { r.size = -1; }},
      {"names in other case", "", "\"size\"=dword:00000004\n\"x-axis\"=dword:00000000\n", "",
       [](auto& r) { r.size = 4, r.xAxis = 0; }},
      {"4 bytes of another type are a number", "", "\"Size\"=hex:02,00,00,00\n\"Style\"=\"abc\"\n", "",
       [](auto& r) { r.size = 2, r.style = 0x00636261; }},
      {"2 bytes leave the field", "", "\"Size\"=hex(4):05,00\n\"Style\"=\"1\"\n", "", [](auto&) {}},
      {"5 bytes leave the field", "", "\"Size\"=hex(4):05,00,00,00,00\n", "", [](auto&) {}},
      {"no bytes leave the field", "", "\"Moveable\"=hex(4):\n", "", [](auto&) {}},
      {"a name of 259 bytes fits", "", "", "\"TextureFileName\"=\"" + name259 + "\"\n",
       [&](auto& r) { SetName(r, name259); }},
      {"a name of 260 bytes does not fit", "", "", "\"TextureFileName\"=\"" + name260 + "\"\n", [](auto&) {}},
      {"260 bytes without a zero do not fit", "", "", "\"TextureFileName\"=hex(1):" + HexOf(name260) + "\n",
       [](auto&) {}},
      {"a name without its zero ends after its data", "", "", "\"TextureFileName\"=hex(1):61,62,63\n",
       [](auto& r) { SetName(r, "abc"); }},
      {"a name ends at its first zero", "", "", "\"TextureFileName\"=hex(1):61,00,62,00\n",
       [](auto& r) { SetName(r, "a"); }},
      {"a name of another type", "", "", "\"TextureFileName\"=hex:2f,78,00\n", [](auto& r) { SetName(r, "/x"); }},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A record that already holds a name, so a kept field shows.
    SaverSettings = kInitial;
    SetName(SaverSettings, "/old/name.bmp");
    SaverSettingsRecord want = SaverSettings;
    c.expect(want);
    WriteFile(std::string("REGEDIT4\n") + kMainSection + "\n" + c.main + kObjectSection + "\n" + c.object +
              kTextureSection + "\n" + c.texture);
    LoadSettings();
    ExpectSame(SaverSettings, want);
    // An odd type, length or number spoils one value, not the file, so nothing may be set aside.
    EXPECT_TRUE(BadFiles().empty());
  }
}

// Another program's large or deep keys beside ours: the file loads, the
// stored values apply, and the write-back keeps the other program's keys.
TEST_F(SettingsTest, LargeAndDeepFilesOfOtherProgramsLoad) {
  std::string many = "[HKEY_CURRENT_USER\\Software\\Other\\Many]\n";
  // Each line is 44 bytes, which makes 30,000 of them 1,320,000 bytes, above the 1,250,000
  // demanded below.
  for (int i = 0; i < 30000; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "\"value%05d\"=\"some text of another program\"\n", i);
    many += line;
  }
  std::string deep = "[HKEY_CURRENT_USER\\Software\\Other";
  // All levels go into a single section header. Each adds 42 to 44 bytes, about 8,700 in total, so
  // this tries a very long line as well as deep nesting.
  for (int i = 0; i < 200; ++i) deep += "\\level-" + std::to_string(i) + "-of-a-long-tree-of-another-program";
  deep += "]\n\"leaf\"=dword:00000001\n";
  struct Case {
    const char* what;
    std::string other;
    size_t at_least;
  };
  for (const Case& c :
       {Case{"30,000 values of another key", many, 1250000}, Case{"a key 200 levels deep", deep, 8000}}) {
    SCOPED_TRACE(c.what);
    // Our Size comes after the other program's key, so it can be found only if the reader got
    // through all of that key. The main and Texture keys are left out on purpose, to make the load
    // write the file back.
    const std::string text =
        std::string("REGEDIT4\n\n") + c.other + "\n" + kObjectSection + "\n\"Size\"=dword:00000005\n";
    // Guards the test itself: if the generated text shrank, the case would pass without trying
    // anything large.
    ASSERT_GE(text.size(), c.at_least);
    WriteFile(text);
    SaverSettings = kInitial;
    wftest::StderrCapture capture;
    LoadSettings();
    EXPECT_EQ(capture.Take(), "");
    EXPECT_EQ(SaverSettings.size, 5);
    EXPECT_TRUE(BadFiles().empty());
    const std::string after = FileContents(File());
    // Searches for the whole block as one string, so its lines must come back with the same order
    // and spelling.
    EXPECT_NE(after.find(c.other), std::string::npos) << "the other program's key is kept";
    EXPECT_NE(after.find(kTextureSection), std::string::npos) << "the missing keys are created";
  }
}

// A load changes just the fields it finds values for and does not return to the defaults first.
// Code that wants a fresh reading must reset the record itself, as the other tests do.
TEST_F(SettingsTest, ValuesMissingFromALaterLoadKeepWhatTheEarlierOneGave) {
  WriteFile(std::string("REGEDIT4\n") + kObjectSection + "\n\"Size\"=dword:00000002\n");
  LoadSettings();
  WriteFile(std::string("REGEDIT4\n") + kObjectSection + "\n\"Style\"=dword:00000001\n");
  LoadSettings();
  EXPECT_EQ(SaverSettings.size, 2);
  EXPECT_EQ(SaverSettings.style, static_cast<DWORD>(ShapeSphere));
}

TEST_F(SettingsTest, SaveWritesEveryFieldInOrderAndLoadGivesThemBack) {
  SaverSettingsRecord saved = kInitial;
  // Saving does no range check, so 11 is written as 0000000b and an axis of 0x10 as 00000010.
  // Values unlike the defaults make a field that was not saved or not loaded show up.
  saved.lighting = 11, saved.size = 5, saved.style = ShapePlate, saved.moveable = 0;
  saved.xAxis = 0x10, saved.yAxis = 0x20, saved.zAxis = 0;
  saved.textureFlag = 1, saved.textureFileOffset = 6;
  SetName(saved, "/pics/地球.bmp");
  SaverSettings = saved;
  ASSERT_TRUE(SaveSettings());
  const std::string expected =
      std::string("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software]\n\n[HKEY_CURRENT_USER\\Software\\Zorvik]\n\n") +
      kMainSection + "\n\"Lighting\"=dword:0000000b\n\n" + kObjectSection +
      "\n\"Size\"=dword:00000005\n\"Style\"=dword:00000002\n\"Moveable\"=dword:00000000\n"
      "\"X-AXIS\"=dword:00000010\n\"Y-AXIS\"=dword:00000020\n\"Z-AXIS\"=dword:00000000\n\n" +
      kTextureSection +
      "\n\"TextureFlag\"=dword:00000001\n\"TextureFileOffset\"=dword:00000006\n"
      "\"TextureFileName\"=\"/pics/地球.bmp\"\n\n";
  EXPECT_EQ(FileContents(File()), expected);

  // Without this reset the record would still hold the saved values, and a load that did nothing
  // would pass.
  SaverSettings = kInitial;
  LoadSettings();
  ExpectSame(SaverSettings, saved);
  // Loading and saving the same record again leaves the file as it was.
  ASSERT_TRUE(SaveSettings());
  EXPECT_EQ(FileContents(File()), expected);
  ExpectSame(SaverSettings, saved);
}

TEST_F(SettingsTest, AnEmptyNameIsStoredAsOneByte) {
  ASSERT_TRUE(SaveSettings());
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Zorvik\\Screen Saver.Whirlform\\Texture", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  // The filler is not zero, so the zero checked below must have been put there by the query.
  BYTE data[8] = {0x55, 0x55};
  DWORD type = 0, size = sizeof data;
  ASSERT_EQ(RegQueryValueExA(key, "TextureFileName", nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // The stored size counts the terminating zero, so an empty name is one byte and not none.
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(data[0], 0);
  RegCloseKey(key);
  EXPECT_NE(FileContents(File()).find("\n\"TextureFileName\"=\"\"\n"), std::string::npos);
}

TEST_F(SettingsTest, SaveReportsAWriteThatFailed) {
  ASSERT_TRUE(SaveSettings());
  const std::string before = FileContents(File());
  // A directory in the temporary file's place makes creating it fail whatever the user's
  // permissions, root's included.
  fs::create_directory(File() + ".tmp");  // the temporary file cannot be made
  SaverSettings.size = 4;
  SaverSettingsRecord record = SaverSettings;
  EXPECT_FALSE(SaveSettings());
  EXPECT_EQ(FileContents(File()), before);
  // The failed save must also leave the record in memory alone, so that the same settings can be
  // saved once the obstacle is gone, as happens below.
  ExpectSame(SaverSettings, record);
  fs::remove(File() + ".tmp");
  EXPECT_TRUE(SaveSettings());
  EXPECT_NE(FileContents(File()).find("\"Size\"=dword:00000004"), std::string::npos);
}

TEST_F(SettingsTest, AnUnparseableFileIsSetAsideAndNeverOverwritten) {
  // The second number after dword:1 is what the reader cannot parse.
  const std::string garbage =
      "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Zorvik\\Screen Saver.Whirlform]\n\"Lighting\"=dword:1 2\n";
  WriteFile(garbage);
  wftest::StderrCapture capture;
  LoadSettings();
  std::string err = capture.Take();
  ExpectSame(SaverSettings, kInitial);
  // The user gets one line about the file, neither silence nor a flood.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  std::vector<std::string> bad = BadFiles();
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(FileContents(bad[0]), garbage);

  SaverSettings.lighting = 1;
  // The save starts a new file in the usual place. The one set aside keeps its bytes, so whatever
  // the user had in it can still be recovered.
  ASSERT_TRUE(SaveSettings());
  EXPECT_EQ(FileContents(bad[0]), garbage);
  EXPECT_EQ(BadFiles().size(), 1u);
  SaverSettings = kInitial;
  LoadSettings();
  EXPECT_EQ(SaverSettings.lighting, 1u);
}

// ---- Other writers ----

void Fill(SaverSettingsRecord& r, int who, int round) {
  r = kInitial;
  r.lighting = static_cast<DWORD>(who);
  r.size = who * 1000 + round;
  r.style = static_cast<DWORD>(round);
  r.textureFileOffset = static_cast<DWORD>(who * 1000 + round);
  SetName(r, std::string("/") + std::to_string(who) + "/" + std::to_string(round) + ".bmp");
}

TEST_F(SettingsTest, TwoProcessesSaving200TimesEachLeaveOneWholeLastSavePerKey) {
  constexpr int kRounds = 200;
  pid_t pids[2];
  for (int who = 1; who <= 2; ++who) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, so it does not run the test framework's remaining code or
    // flush output buffers copied from the parent. Status 3 tells the parent that a save failed.
    if (pid == 0) {
      for (int round = 1; round <= kRounds; ++round) {
        Fill(SaverSettings, who, round);
        if (!SaveSettings()) _exit(3);
      }
      _exit(0);
    }
    pids[who - 1] = pid;
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // Each child changed its own copy of SaverSettings, so the parent learns of their saves only
  // through the file.
  LoadSettings();
  EXPECT_TRUE(BadFiles().empty());
  // Indexed by writer number, 1 or 2; entry 0 stays unused.
  SaverSettingsRecord last[3];
  Fill(last[1], 1, kRounds);
  Fill(last[2], 2, kRounds);
  // Each key holds one process's last save, whole.
  int object_from = SaverSettings.size / 1000, texture_from = SaverSettings.textureFileOffset / 1000;
  // Must stop the test, as the number is used as an index into last. Dividing by 1000 gives the
  // writer because rounds end at 200: 2200 / 1000 is 2. Object and Texture may come from different
  // writers, since a save is whole per key and not across keys.
  ASSERT_TRUE(object_from == 1 || object_from == 2) << SaverSettings.size;
  ASSERT_TRUE(texture_from == 1 || texture_from == 2) << SaverSettings.textureFileOffset;
  EXPECT_TRUE(SaverSettings.lighting == 1 || SaverSettings.lighting == 2);
  EXPECT_EQ(SaverSettings.size, last[object_from].size);
  EXPECT_EQ(SaverSettings.style, last[object_from].style);
  EXPECT_EQ(SaverSettings.textureFileOffset, last[texture_from].textureFileOffset);
  EXPECT_STREQ(SaverSettings.textureFileName, last[texture_from].textureFileName);
}

TEST_F(SettingsTest, AWriterKilledAtRandomNeverLeavesAFileThatFailsToParse) {
  constexpr int kKills = 250;
  constexpr int kOtherValues = 1500;
  // Another program's key makes each rewrite long enough to be hit mid-write.
  {
    HKEY other = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Other", 0, nullptr, 0, KEY_WRITE, nullptr, &other, nullptr),
              ERROR_SUCCESS);
    for (DWORD i = 0; i < kOtherValues; ++i) {
      std::string name = "value number " + std::to_string(i);
      RegSetValueExA(other, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4);
    }
    ASSERT_EQ(RegCloseKey(other), ERROR_SUCCESS);
  }
  std::random_device seed_source;
  const unsigned seed = seed_source();
  // Shows the seed when a check fails, so the same delays can be drawn again, though the
  // scheduling of the processes will still differ.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  // From 0 to 15 ms, so a kill may land before the first save, within one or between two.
  std::uniform_int_distribution<int> delay_us(0, 15000);
  int round_base = 0, left_temp_files = 0;
  for (int kill_no = 0; kill_no < kKills; ++kill_no) {
    // Gives each child its own range of rounds, so values left by an earlier child are not
    // mistaken for this one's. The last base is 25,000,000, and with 1000 added it still fits an
    // int.
    round_base += 100000;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Runs until the kill. The result of a save is ignored, because the parent judges the file
      // and not the writer.
      for (int round = round_base;; ++round) {
        Fill(SaverSettings, 1, round);
        SaveSettings();
      }
    }
    usleep(static_cast<useconds_t>(delay_us(rng)));
    kill(pid, SIGKILL);
    int status = 0;
    // Waiting ensures the writer is gone before the file is looked at; kill alone only sends the
    // signal.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A leftover temporary file is allowed and merely counted. The next child must cope with it.
    left_temp_files += fs::exists(File() + ".tmp");

    // The file parses (else it would be set aside here) and each key is whole.
    ASSERT_TRUE(BadFiles().empty()) << "after kill " << kill_no;
    HKEY other = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Other", 0, KEY_READ, &other), ERROR_SUCCESS);
    // The first value, one from the middle and the last, so a file cut short or with a gap would
    // show.
    for (DWORD i : {0u, 777u, static_cast<DWORD>(kOtherValues - 1)}) {
      DWORD v = ~0u, size = 4;
      std::string name = "value number " + std::to_string(i);
      ASSERT_EQ(RegQueryValueExA(other, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size),
                ERROR_SUCCESS);
      ASSERT_EQ(v, i);
    }
    RegCloseKey(other);
    SaverSettings = kInitial;
    LoadSettings();
    ASSERT_TRUE(BadFiles().empty()) << "after kill " << kill_no;
    SaverSettingsRecord want;
    // The size is still the default if no child has lived long enough to finish a save.
    if (SaverSettings.size != kInitial.size) {
      // Fill stored 1000 + round as the size, so subtracting 1000 gives the round back. A size of
      // 101005 means round 100005, and the style in the same key must then be 100005.
      Fill(want, 1, SaverSettings.size - 1000);
      EXPECT_EQ(SaverSettings.style, want.style);
    }
    // The Texture key is checked against its own round, so it need not come from the same save as
    // the Object key.
    if (SaverSettings.textureFileOffset != 0) {
      Fill(want, 1, static_cast<int>(SaverSettings.textureFileOffset) - 1000);
      EXPECT_STREQ(SaverSettings.textureFileName, want.textureFileName);
    }
  }
  std::printf("%d kills, %d left a temporary file behind\n", kKills, left_temp_files);
}

// ---- Settings given on the command line ----

TEST_F(SettingsTest, SettingWordsOverrideWhatIsStoredForThisRunAndNeverWriteIt) {
  // All three keys are present, so loading has none to create and any change to the file would
  // come from the overrides.
  const std::string stored = std::string("REGEDIT4\n") + kMainSection + "\n\"Lighting\"=dword:00000000\n\n" +
                             kObjectSection + "\n\"Size\"=dword:00000002\n\"Style\"=dword:00000000\n\n" +
                             kTextureSection +
                             "\n\"TextureFlag\"=dword:00000000\n\"TextureFileOffset\"=dword:00000000\n" +
                             "\"TextureFileName\"=\"/old/a.bmp\"\n";
  // Words are separated by blanks, and quotes around a whole word keep blanks inside it. Unknown
  // names are ignored. A given file name also sets the offset to the byte after its last slash: in
  // "/my pics/地球.bmp" that slash is byte 8, so the offset is 9, and without a slash it is 0.
  struct Case {
    const char* tail;
    std::function<void(SaverSettingsRecord&)> change;  // to what the file gives
  } cases[] = {
      {"", [](auto&) {}},
      {"trailing words Other=1 =5 are ignored", [](auto&) {}},
      {"Style=1 Size=5 Lighting=1", [](auto& r) { r.style = ShapeSphere, r.size = 5, r.lighting = 1; }},
      {"  Style=3\tSize=1 ", [](auto& r) { r.style = ShapeCylinder, r.size = 1; }},
      {"Moveable=0 X-AXIS=0 Y-AXIS=0 Z-AXIS=0 TextureFlag=1",
       [](auto& r) { r.moveable = 0, r.xAxis = 0, r.yAxis = 0, r.zAxis = 0, r.textureFlag = 1; }},
      {"Size=0004", [](auto& r) { r.size = 4; }},
      {"TextureFileName=/pics/earth.bmp", [](auto& r) { SetName(r, "/pics/earth.bmp"), r.textureFileOffset = 6; }},
      {"\"TextureFileName=/my pics/地球.bmp\" Style=2",
       [](auto& r) { SetName(r, "/my pics/地球.bmp"), r.textureFileOffset = 9, r.style = ShapePlate; }},
      {"TextureFileName=earth.bmp", [](auto& r) { SetName(r, "earth.bmp"), r.textureFileOffset = 0; }},
      {"\"TextureFileName=/unclosed quote", [](auto& r) { SetName(r, "/unclosed quote"), r.textureFileOffset = 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    WriteFile(stored);
    SaverSettings = kInitial;
    LoadSettings();
    SaverSettingsRecord want = SaverSettings;
    c.change(want);
    // A successful reading replaces the earlier one. The cases run in turn, and Lighting=1 from
    // one of them must not show in the next.
    ASSERT_TRUE(ReadSettingsOverrides(c.tail));
    // Applying comes after loading, because a load would put the stored values back over the
    // overrides.
    SaverSettings = kInitial;
    LoadSettings();
    ApplySettingsOverrides();
    ExpectSame(SaverSettings, want);
    // Applied again after another load, as each saver window's creation does.
    LoadSettings();
    ApplySettingsOverrides();
    ExpectSame(SaverSettings, want);
    EXPECT_EQ(FileContents(File()), stored) << "the file was written";
  }
}

TEST_F(SettingsTest, ASettingWordWithAValueTheSettingCannotTakeIsRefused) {
  ASSERT_TRUE(ReadSettingsOverrides("Style=2"));
  // The slash and 258 letters make 259 characters, the longest name that leaves room for its zero;
  // the next line's name is one longer.
  const std::string name259 = "TextureFileName=/" + std::string(258, 'n');
  const std::string name260 = "TextureFileName=/" + std::string(259, 'n');
  ASSERT_TRUE(ReadSettingsOverrides(name259.c_str()));
  // The long name's reading replaced Style=2, so it is read again to give the refusals below
  // something to preserve.
  ASSERT_TRUE(ReadSettingsOverrides("Style=2"));
  // Command-line values are checked more strictly than stored ones: Lighting=2 loads from the file
  // but is refused here. Size takes 1 to 5, Style 0 to 3 and the switches 0 or 1, in digits alone,
  // so "-0" and "1x" fail. One bad word makes the whole reading fail, even after a good one.
  for (const char* tail :
       {"Style=4", "Style=-1", "Style=", "Style=one", "Style=1x", "Size=0", "Size=6", "Size=99999999999", "Lighting=2",
        "Moveable=yes", "X-AXIS=01x", "Y-AXIS=-0", "Z-AXIS=3", "TextureFlag=2",
        "TextureFileName=", "\"TextureFileName=\"", "Size=3 Style=9", name260.c_str()}) {
    SCOPED_TRACE(tail);
    EXPECT_FALSE(ReadSettingsOverrides(tail));
    // What an earlier reading gave stays.
    SaverSettings = kInitial;
    ApplySettingsOverrides();
    // The default style is the cube, so the plate can only come from the earlier Style=2.
    EXPECT_EQ(SaverSettings.style, static_cast<DWORD>(ShapePlate));
    EXPECT_EQ(SaverSettings.size, kInitial.size);
  }
}

}  // namespace
