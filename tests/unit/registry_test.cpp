// The registry on its .reg text file: API results, the file's text, merging
// with other writers, and what happens to files it cannot read.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"
#include "user_reg.h"
#include "stderr_capture.h"

namespace fs = std::filesystem;
using namespace std::string_literals;
using wftest::FileContents;

namespace {

// The config home is a folder the registry has to create.
class RegistryTest : public wftest::UserRegTest {
 protected:
  RegistryTest() : UserRegTest("config") {}
};

// Fails the running test softly: EXPECT records a bad status and the caller goes on with whatever
// handle came back, null included. Tests that cannot go on with a null handle check it themselves.
HKEY Create(HKEY parent, const char* path, REGSAM access = KEY_ALL_ACCESS, DWORD* disposition = nullptr) {
  HKEY key = nullptr;
  DWORD disp = 0;
  LSTATUS st = RegCreateKeyExA(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key, &disp);
  EXPECT_EQ(st, ERROR_SUCCESS) << path;
  if (disposition) *disposition = disp;
  return key;
}

// Holds one query's outcome. The bytes mean nothing unless status is ERROR_SUCCESS.
struct Stored {
  LSTATUS status;
  DWORD type;
  std::vector<BYTE> data;
};

Stored Query(HKEY key, const char* name) {
  // 0xDEAD is none of the types these tests store, so a call that succeeds without filling in the
  // type shows up in a comparison.
  Stored out{0, 0xDEAD, {}};
  DWORD size = 0;
  // Asks twice: a null buffer first yields type and size, then the second call fetches into a
  // vector of that size. A missing value stops here, with the status of the first call and no
  // bytes.
  out.status = RegQueryValueExA(key, name, nullptr, &out.type, nullptr, &size);
  if (out.status != ERROR_SUCCESS) return out;
  out.data.resize(size);
  out.status = RegQueryValueExA(key, name, nullptr, &out.type, out.data.data(), &size);
  // Cuts the vector to the size the second call reports, so a comparison covers just the bytes
  // that call claims to have delivered.
  out.data.resize(size);
  return out;
}

std::vector<BYTE> Bytes(const std::string& s) { return std::vector<BYTE>(s.begin(), s.end()); }
// REG_SZ data includes its terminating zero byte, so Sz("x y") is 4 bytes. Bytes() leaves the zero
// out and serves the unterminated case.
std::vector<BYTE> Sz(const std::string& s) {
  std::vector<BYTE> v = Bytes(s);
  v.push_back(0);
  return v;
}

// ---- The file's text ----

struct ValueCase {
  const char* name;
  DWORD type;
  std::vector<BYTE> data;
  const char* line;  // how the file shows it
};

TEST_F(RegistryTest, EveryTypeIsWrittenAsItsLineAndReadsBackExactly) {
  std::vector<BYTE> long_binary(40);
  // The product is cut to a byte: index 36 gives 252 (fc) and index 37 gives 259, stored as 03.
  // Forty bytes are enough to make the hex line wrap, with 22 bytes on the first line and 18 on
  // the second.
  for (size_t i = 0; i < long_binary.size(); ++i) long_binary[i] = static_cast<BYTE>(i * 7);
  // The order here is the order of the lines in the file, as values are written in the order they
  // were first set. The quoted and dword forms serve only data that they can give back exactly. A
  // dword of 2 bytes, or text that is unterminated, holds a newline or is not UTF-8, falls back to
  // hex with the type number in brackets.
  const std::vector<ValueCase> cases = {
      {"Count", REG_DWORD, {0x0a, 0, 0, 0}, "\"Count\"=dword:0000000a"},
      {"Minus", REG_DWORD, {0xff, 0xff, 0xff, 0xff}, "\"Minus\"=dword:ffffffff"},
      {"Path", REG_SZ, Sz("/home/me/earth.bmp"), "\"Path\"=\"/home/me/earth.bmp\""},
      {"Quote \"\\", REG_SZ, Sz("a\\b\"c"), "\"Quote \\\"\\\\\"=\"a\\\\b\\\"c\""},
      {"Empty", REG_SZ, Sz(""), "\"Empty\"=\"\""},
      {"日本語", REG_SZ, Sz("立方体"), "\"日本語\"=\"立方体\""},
      {"", REG_SZ, Sz("default"), "@=\"default\""},
      {"Blob", REG_BINARY, {0x01, 0xab, 0x00}, "\"Blob\"=hex:01,ab,00"},
      {"NoBytes", REG_BINARY, {}, "\"NoBytes\"=hex:"},
      {"Expand", REG_EXPAND_SZ, Sz("A"), "\"Expand\"=hex(2):41,00"},
      {"None", REG_NONE, {0x05}, "\"None\"=hex(0):05"},
      {"Qword", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, "\"Qword\"=hex(b):01,00,00,00,00,00,00,00"},
      {"Short", REG_DWORD, {0x01, 0x02}, "\"Short\"=hex(4):01,02"},
      {"Unterminated", REG_SZ, Bytes("abc"), "\"Unterminated\"=hex(1):61,62,63"},
      {"TwoLines", REG_SZ, Sz("a\nb"), "\"TwoLines\"=hex(1):61,0a,62,00"},
      {"NotUtf8", REG_SZ, {0xff, 0x00}, "\"NotUtf8\"=hex(1):ff,00"},
      {"Long", REG_BINARY, long_binary,
       "\"Long\"=hex:00,07,0e,15,1c,23,2a,31,38,3f,46,4d,54,5b,62,69,70,77,7e,85,8c,93,\\\n"
       "  9a,a1,a8,af,b6,bd,c4,cb,d2,d9,e0,e7,ee,f5,fc,03,0a,11"},
  };
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Test");
  for (const ValueCase& c : cases) {
    // The value without bytes passes size 0, and data() of an empty vector may be null. A null
    // pointer with size 0 therefore has to be accepted, while OpenCreateAndCloseResults expects
    // null with size 4 to be refused.
    ASSERT_EQ(RegSetValueExA(key, c.name, 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())), ERROR_SUCCESS)
        << c.name;
  }
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  // Creating Software\Test also creates Software, and each level gets a section of its own, parent
  // first, even when it has no values. A blank line ends each section.
  std::string expected = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software]\n\n[HKEY_CURRENT_USER\\Software\\Test]\n";
  for (const ValueCase& c : cases) expected += std::string(c.line) + "\n";
  expected += "\n";
  EXPECT_EQ(FileContents(File()), expected);

  // A fresh read of the file gives every value back, type and bytes.
  HKEY again = nullptr;
  // Opening a key reads the file again, so the values checked below come from the text and not
  // from the view that wrote it.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Test", 0, KEY_READ, &again), ERROR_SUCCESS);
  for (const ValueCase& c : cases) {
    Stored s = Query(again, c.name);
    EXPECT_EQ(s.status, ERROR_SUCCESS) << c.name;
    EXPECT_EQ(s.type, c.type) << c.name;
    EXPECT_EQ(s.data, c.data) << c.name;
  }
  // Rewriting what was read changes nothing in the file.
  for (const ValueCase& c : cases) {
    RegSetValueExA(again, c.name, 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
  }
  ASSERT_EQ(RegCloseKey(again), ERROR_SUCCESS);
  EXPECT_EQ(FileContents(File()), expected);
}

TEST_F(RegistryTest, FolderIsCreated0700AndFile0600WhateverTheUmask) {
  // This mask takes away the owner's write bit as well as all rights of group and others. Modes
  // passed at creation alone would end up as 0500 for the folder (0700 without 0277) and 0400 for
  // the file, so the exact modes below show that they are set regardless of the mask.
  mode_t old = umask(0277);
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Modes");
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // The mask belongs to the whole process. It is put back before the first ASSERT, which could
  // leave the function early and pass the mask on to later tests.
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(config_.c_str(), &st), 0);
  // 07777 drops the file type bits but keeps setuid, setgid and sticky, so a stray special bit
  // fails the comparison too.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(stat(Folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(stat(File().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// ---- Reading what people and other programs wrote ----

struct ParseCase {
  const char* what;
  std::string text;
  // False means that the whole file must be refused. The fields below are then unused and stay
  // null or empty.
  bool parses;
  const char* key;  // checked when the file parses
  const char* value;
  DWORD type;
  std::vector<BYTE> data;
};

TEST_F(RegistryTest, FilesAreReadAsWrittenOrSetAside) {
  // Some rows carry more than their label says. In "sections of one key merge" the sections A and
  // a are one key and v and V one value, so the later 2 wins. DWORD:Ab becomes the bytes ab,0,0,0,
  // lowest first. The control character row needs the s suffix: its text contains a zero byte, and
  // a plain literal converted to std::string would end there.
  const std::vector<ParseCase> cases = {
      {"CRLF, BOM, comments, blanks around =",
       "\xEF\xBB\xBFREGEDIT4\r\n; a note\r\n\r\n[HKEY_CURRENT_USER\\A]\r\n  \"v\" = \"x y\"  \r\n", true, "A", "v",
       REG_SZ, Sz("x y")},
      {"continued hex lines",
       "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"v\"=hex:01,\\\n   02,\\\n  3\n",
       true,
       "A",
       "v",
       REG_BINARY,
       {1, 2, 3}},
      {"short upper-case dword",
       "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"v\"=DWORD:Ab\n",
       true,
       "A",
       "v",
       REG_DWORD,
       {0xab, 0, 0, 0}},
      {"hex(4) of 4 bytes is a dword",
       "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"v\"=hex(4):02,00,00,00\n",
       true,
       "A",
       "v",
       REG_DWORD,
       {2, 0, 0, 0}},
      {"root name in any case", "REGEDIT4\n[hkey_current_user\\A\\B]\n@=\"d\"\n", true, "a\\b", "", REG_SZ, Sz("d")},
      {"sections of one key merge",
       "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"v\"=dword:1\n[HKEY_CURRENT_USER\\a]\n\"V\"=dword:2\n",
       true,
       "A",
       "v",
       REG_DWORD,
       {2, 0, 0, 0}},
      {"no header", "[HKEY_CURRENT_USER\\A]\n\"v\"=dword:1\n", false, nullptr, nullptr, 0, {}},
      {"version 5 header",
       "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n",
       false,
       nullptr,
       nullptr,
       0,
       {}},
      {"empty file", "", false, nullptr, nullptr, 0, {}},
      {"value before any key", "REGEDIT4\n\"v\"=dword:1\n", false, nullptr, nullptr, 0, {}},
      {"another root", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n", false, nullptr, nullptr, 0, {}},
      {"key deletion", "REGEDIT4\n[-HKEY_CURRENT_USER\\A]\n", false, nullptr, nullptr, 0, {}},
      {"empty key name", "REGEDIT4\n[HKEY_CURRENT_USER\\A\\\\B]\n", false, nullptr, nullptr, 0, {}},
      {"no closing bracket", "REGEDIT4\n[HKEY_CURRENT_USER\\A\n", false, nullptr, nullptr, 0, {}},
      {"unterminated text", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"v\"=\"abc\n", false, nullptr, nullptr, 0, {}},
      {"unknown escape", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"v\"=\"a\\nb\"\n", false, nullptr, nullptr, 0, {}},
      {"text after the value", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"v\"=\"a\" b\n", false, nullptr, nullptr, 0, {}},
      {"dword of 9 digits",
       "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"v\"=dword:000000001\n",
       false,
       nullptr,
       nullptr,
       0,
       {}},
      {"not a hex byte", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"v\"=hex:0g\n", false, nullptr, nullptr, 0, {}},
      {"trailing comma", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"v\"=hex:01,\n", false, nullptr, nullptr, 0, {}},
      {"continuation at the end",
       "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"v\"=hex:01,\\\n",
       false,
       nullptr,
       nullptr,
       0,
       {}},
      {"value deletion", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"v\"=-\n", false, nullptr, nullptr, 0, {}},
      {"control character", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"v\"=\"a\0b\"\n"s, false, nullptr, nullptr, 0, {}},
      {"stray line", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\nv=1\n", false, nullptr, nullptr, 0, {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // Each round starts without a folder, or the files set aside by earlier rows would be counted
    // in BadFiles(). The error code keeps remove_all from throwing.
    fs::remove_all(Folder(), ec);
    WriteFile(c.text);
    wftest::StderrCapture capture;
    HKEY key = nullptr;
    // Opening a key is what reads and judges the file. Refused rows ask for A, which many of them
    // declare properly before the bad line, so "not found" also shows that nothing read up to that
    // line is kept.
    LSTATUS st = RegOpenKeyExA(HKEY_CURRENT_USER, c.parses ? c.key : "A", 0, KEY_READ, &key);
    std::string err = capture.Take();
    if (c.parses) {
      ASSERT_EQ(st, ERROR_SUCCESS);
      Stored s = Query(key, c.value);
      EXPECT_EQ(s.status, ERROR_SUCCESS);
      EXPECT_EQ(s.type, c.type);
      EXPECT_EQ(s.data, c.data);
      RegCloseKey(key);
      // A file that parses stays in place and causes no message at all.
      EXPECT_TRUE(BadFiles().empty());
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(st, ERROR_FILE_NOT_FOUND);
      std::vector<std::string> bad = BadFiles();
      ASSERT_EQ(bad.size(), 1u);
      // The bytes set aside are exactly those that were written, so nothing the user had is lost.
      EXPECT_EQ(FileContents(bad[0]), c.text);
      // The bad file is moved, not copied: its old name is free for the next write.
      EXPECT_FALSE(fs::exists(File()));
      // One newline means one line of message, however many things are wrong with the file.
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      EXPECT_NE(err.find("user.reg"), std::string::npos) << err;
    }
  }
}

// Any file within the registry's own limits loads, however large or deep; one
// past a limit is set aside with one line that names that limit.
TEST_F(RegistryTest, FilesWithinTheLimitsLoadAndOnePastThemIsSetAsideSayingWhich) {
  // Joins depth copies of a name with backslashes: chain(3, "d") is d\d\d, with no leading
  // backslash, which the open call would refuse.
  auto chain = [](size_t depth, const std::string& name) {
    std::string path;
    for (size_t i = 0; i < depth; ++i) path += (i ? "\\" : "") + name;
    return path;
  };
  const std::string e255 = [] {
    std::string s;
    // These names are 510 bytes long yet have to load, while 256 plain letters have to fail: the
    // limit counts characters, not bytes.
    for (int i = 0; i < 255; ++i) s += "\xC3\xA9";  // 255 characters of 2 bytes each
    return s;
  }();
  struct LimitCase {
    const char* what;
    std::string key;  // below the root
    std::string value_name;
    bool loads;
    const char* limit;  // named in the line when set aside
  };
  // The limits are tested from both sides: 255 and 256 characters for a key name, 16383 and 16384
  // for a value name, 512 and 513 levels. The deepest row that loads is passed to the open call as
  // a single path of 512 * 255 + 511 = 131071 characters.
  const std::vector<LimitCase> cases = {
      {"key name of 255 characters", std::string(255, 'k'), "v", true, nullptr},
      {"key name of 255 two-byte characters", e255, "v", true, nullptr},
      {"key name of 256 characters", std::string(256, 'k'), "v", false, "255"},
      {"value name of 16383 characters", "A", std::string(16383, 'n'), true, nullptr},
      {"value name of 16384 characters", "A", std::string(16384, 'n'), false, "16383"},
      {"key 200 levels deep", chain(200, "level"), "v", true, nullptr},
      {"key 512 levels deep of 255-character names", chain(512, std::string(255, 'd')), "v", true, nullptr},
      {"key 513 levels deep", chain(513, "d"), "v", false, "512"},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(Folder(), ec);
    // There is no blank line after the value, unlike in the registry's own output. If opening a
    // key rewrote the file, the comparison with this text would notice.
    const std::string text =
        "REGEDIT4\n\n[HKEY_CURRENT_USER\\" + c.key + "]\n\"" + c.value_name + "\"=dword:00000007\n";
    WriteFile(text);
    wftest::StderrCapture capture;
    HKEY key = nullptr;
    // A name past the limit is refused by the call itself: another key reads the file.
    LSTATUS st = RegOpenKeyExA(HKEY_CURRENT_USER, c.loads ? c.key.c_str() : "Other", 0, KEY_READ, &key);
    std::string err = capture.Take();
    if (c.loads) {
      ASSERT_EQ(st, ERROR_SUCCESS) << err;
      Stored s = Query(key, c.value_name.c_str());
      EXPECT_EQ(s.status, ERROR_SUCCESS);
      EXPECT_EQ(s.data, (std::vector<BYTE>{7, 0, 0, 0}));
      RegCloseKey(key);
      EXPECT_EQ(err, "");
      EXPECT_TRUE(BadFiles().empty());
      EXPECT_EQ(FileContents(File()), text);
    } else {
      EXPECT_EQ(st, ERROR_FILE_NOT_FOUND);
      std::vector<std::string> bad = BadFiles();
      ASSERT_EQ(bad.size(), 1u);
      EXPECT_EQ(FileContents(bad[0]), text);
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      // A limit broken inside the text is reported with a line number. The size limit further down
      // concerns the whole file, so its message must not have one.
      EXPECT_NE(err.find("user.reg line "), std::string::npos) << err;
      EXPECT_NE(err.find(c.limit), std::string::npos) << err;
    }
  }

  // 64 MiB is the largest file: one byte more is set aside before it is read.
  for (size_t size : {size_t(64) << 20, (size_t(64) << 20) + 1}) {
    SCOPED_TRACE(size);
    std::error_code ec;
    fs::remove_all(Folder(), ec);
    std::string text = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Big]\n\"v\"=dword:00000001\n";
    // Pads with newlines, which read as blank lines, up to the exact size. The two files differ by
    // a single byte and have the same content otherwise.
    text.resize(size, '\n');
    WriteFile(text);
    wftest::StderrCapture capture;
    HKEY key = nullptr;
    LSTATUS st = RegOpenKeyExA(HKEY_CURRENT_USER, "Big", 0, KEY_READ, &key);
    std::string err = capture.Take();
    // The shift binds tighter than the comparison, so this asks whether size is exactly 64 MiB.
    if (size == size_t(64) << 20) {
      ASSERT_EQ(st, ERROR_SUCCESS) << err;
      EXPECT_EQ(Query(key, "v").status, ERROR_SUCCESS);
      RegCloseKey(key);
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(st, ERROR_FILE_NOT_FOUND);
      EXPECT_EQ(BadFiles().size(), 1u);
      EXPECT_EQ(err.find(" line "), std::string::npos) << err;
      EXPECT_NE(err.find("user.reg: file larger than 64 MiB; moved to user.reg.bad-"), std::string::npos) << err;
    }
  }
}

// Keys named once each but deep would grow as the square of their depth if
// written back with a line per level: such a file loads, but a write that
// would pass the size limit is refused and the file is left as it was.
TEST_F(RegistryTest, AWriteThatWouldPassTheSizeLimitIsRefused) {
  // Each chain formats to some 33 MB: two pass the limit.
  std::string text = "REGEDIT4\n\n";
  // A chain takes about 131 KB in this text, because only its deepest key is named. Written back,
  // level n needs a line with n names of 256 characters including the backslash, so the paths of
  // one chain add up to 256 * 512 * 513 / 2 = 33,619,968 characters. Two chains make 67,239,936,
  // above the 67,108,864 bytes of 64 MiB, while either one alone would fit.
  for (char chain : {'a', 'b'}) {
    text += "[HKEY_CURRENT_USER";
    for (int level = 0; level < 512; ++level) text += "\\" + std::string(255, chain);
    text += "]\n";
  }
  WriteFile(text);
  wftest::StderrCapture capture;
  // Creating the key loads the big file and changes the view in memory only. Both this and the set
  // below succeed, and the size is not refused until the key is closed.
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\New");
  ASSERT_NE(key, nullptr);
  ASSERT_EQ(RegSetValueExA(key, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>("\1\0\0\0"), 4), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_CANTWRITE);
  capture.Take();
  char cause[512];
  // The close gives only a status. The cause is asked for separately, and a result above zero
  // means that there is text in the buffer.
  ASSERT_GT(WfRegGetWriteFailure(cause, sizeof cause), 0u);
  EXPECT_EQ(std::string(cause), File() + ": the settings would be too large");
  EXPECT_EQ(FileContents(File()), text);
  EXPECT_TRUE(BadFiles().empty());
}

TEST_F(RegistryTest, UnparseableFileIsNeverOverwritten) {
  const std::string first = "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"v\"=dword:zz\n";
  const std::string second = "garbage\n";
  WriteFile(first);
  wftest::StderrCapture capture;
  // This call meets the bad file and sets it aside, so the close below writes a new file instead
  // of replacing the user's text.
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\After");
  // The size of 2 counts the terminating zero. With it the value is written as quoted text, which
  // is what the search below looks for.
  ASSERT_EQ(RegSetValueExA(key, "n", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  std::vector<std::string> bad = BadFiles();
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(FileContents(bad[0]), first);
  EXPECT_NE(FileContents(File()).find("\"n\"=\"x\""), std::string::npos);

  // A second bad file in the same second gets a name of its own.
  WriteFile(second);
  HKEY other = nullptr;
  // The garbage replaced the good file, so the key written a moment ago is gone as well: the view
  // follows the file, not what this process wrote before.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\After", 0, KEY_READ, &other), ERROR_FILE_NOT_FOUND);
  std::string err = capture.Take();
  // The capture has been running since before the first bad file, so two lines mean one for each
  // file.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
  bad = BadFiles();
  ASSERT_EQ(bad.size(), 2u);
  std::vector<std::string> contents = {FileContents(bad[0]), FileContents(bad[1])};
  // Both lists are sorted because the names given to the set-aside files do not have to follow the
  // order in which the files went bad.
  std::sort(contents.begin(), contents.end());
  std::vector<std::string> want = {first, second};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(contents, want);
}

TEST_F(RegistryTest, FileThatCannotBeReadGivesNothingAndIsKept) {
  // A folder in the file's place cannot be read as root either.
  fs::create_directories(File());
  wftest::StderrCapture capture;
  HKEY key = nullptr;
  // An unreadable file looks like an empty registry to readers: the result is "not found" rather
  // than an error about the file.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  key = Create(HKEY_CURRENT_USER, "Software\\X");
  // The creation above succeeded in memory. The failure comes with the close, the first step that
  // has to write.
  EXPECT_NE(RegCloseKey(key), ERROR_SUCCESS);
  std::string err = capture.Take();
  // Open, create and close all run into the same obstacle, yet only one line is printed for the
  // three.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_TRUE(fs::is_directory(File()));
  // Setting aside is for files whose content was read and refused, or that are too large.
  // Something that cannot be read stays where it is.
  EXPECT_TRUE(BadFiles().empty());
}

TEST_F(RegistryTest, UnreadableModeKeepsTheFileIntact) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads files of mode 000";
  const std::string text = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software]\n\"v\"=dword:00000001\n\n";
  WriteFile(text);
  chmod(File().c_str(), 0);
  wftest::StderrCapture capture;
  HKEY key = Create(HKEY_CURRENT_USER, "Software");
  // The value is in the file but could not be read, so it does not appear. Writing this incomplete
  // view back would lose it, which is why the close has to fail.
  EXPECT_EQ(Query(key, "v").status, ERROR_FILE_NOT_FOUND);
  RegSetValueExA(key, "w", 0, REG_DWORD, reinterpret_cast<const BYTE*>("\1\0\0\0"), 4);
  EXPECT_EQ(RegCloseKey(key), ERROR_ACCESS_DENIED);
  capture.Take();
  // The test itself needs read access again before it can compare the text.
  chmod(File().c_str(), 0600);
  EXPECT_EQ(FileContents(File()), text);
}

// ---- API results ----

TEST_F(RegistryTest, QueryFollowsTheBufferRules) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Q");
  const BYTE data[] = {'a', 'b', 'c', 0};
  ASSERT_EQ(RegSetValueExA(key, "v", 0, REG_SZ, data, 4), ERROR_SUCCESS);

  BYTE buf[8];
  // The fill pattern makes it visible which bytes a call touched.
  std::memset(buf, 0x5A, sizeof buf);
  // One byte too few for a value of 4. The call has to report the needed size and the type but
  // copy nothing, not even the first 3 bytes.
  DWORD size = 3, type = 0;
  EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, &type, buf, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  for (BYTE b : buf) EXPECT_EQ(b, 0x5A);  // left as it was

  size = 0;
  type = 0;
  // Without a buffer the size passed in does not matter: 0 still succeeds, where a real buffer of
  // that size would get ERROR_MORE_DATA.
  EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));

  size = 4;
  // A buffer of exactly the right size is enough, and the byte after it keeps the pattern.
  EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::memcmp(buf, data, 4), 0);
  EXPECT_EQ(buf[4], 0x5A);

  // With every output left out the call only tells whether the value exists. A buffer without a
  // size is refused, as the call could not know how much fits.
  EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, buf, nullptr), ERROR_INVALID_PARAMETER);
  DWORD reserved = 0;
  EXPECT_EQ(RegQueryValueExA(key, "v", &reserved, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
  size = sizeof buf;
  // A marker that is no type stored here: a query for a missing value must leave the caller's type
  // alone.
  type = 77;
  EXPECT_EQ(RegQueryValueExA(key, "missing", nullptr, &type, buf, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(type, 77u);
  // A null name stands for the key's unnamed value, the one written as @ in the file. It was never
  // set here, so it is not found.
  EXPECT_EQ(RegQueryValueExA(key, nullptr, nullptr, nullptr, buf, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirCreatedCase) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\MixedCase\\Ärger");
  ASSERT_EQ(RegSetValueExA(key, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>("one"), 4), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  DWORD disposition = 0;
  // Every part of the path differs in case, also in the letter Ä, so the comparison has to fold
  // more than ASCII. If it did not, this would create a second key and the disposition would say
  // so.
  key = Create(HKEY_CURRENT_USER, "SOFTWARE\\mixedcase\\äRGER", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  EXPECT_EQ(Query(key, "nAmE").data, Sz("one"));
  ASSERT_EQ(RegSetValueExA(key, "NAME", 0, REG_SZ, reinterpret_cast<const BYTE*>("two"), 4), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // The second write changed the data but no spelling: keys and values keep the case they were
  // first created with.
  EXPECT_EQ(FileContents(File()),
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software]\n\n[HKEY_CURRENT_USER\\Software\\MixedCase]\n\n"
            "[HKEY_CURRENT_USER\\Software\\MixedCase\\Ärger]\n\"Name\"=\"two\"\n\n");
}

TEST_F(RegistryTest, OpenCreateAndCloseResults) {
  HKEY key = nullptr;
  // Opening never creates.
  EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Control Panel\\Desktop", &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(fs::exists(File()));

  DWORD disposition = 0;
  HKEY created = Create(HKEY_CURRENT_USER, "Control Panel\\Desktop", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  HKEY same = nullptr;
  // A null or empty subkey gives back the very handle passed in, without a new one. That is why
  // same is never closed on its own: closing it would close created.
  EXPECT_EQ(RegOpenKeyA(created, nullptr, &same), ERROR_SUCCESS);
  EXPECT_EQ(same, created);
  EXPECT_EQ(RegOpenKeyA(created, "", &same), ERROR_SUCCESS);
  EXPECT_EQ(same, created);
  EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Control Panel\\Desktop", &key), ERROR_SUCCESS);
  // Opening the key by its path gives a separate handle, which has to be closed separately.
  EXPECT_NE(key, created);

  struct Case {
    const char* what;
    LSTATUS got, want;
  };
  HKEY out = nullptr;
  BYTE one[4] = {1, 0, 0, 0};
  HKEY reader = nullptr, writer = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel", 0, KEY_READ, &reader), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel", 0, KEY_WRITE, &writer), ERROR_SUCCESS);
  DWORD size = 4;
  // The calls run while the array is being filled, and a braced list is evaluated from top to
  // bottom. The last rows depend on this: the same key is closed first with success and then again
  // with ERROR_INVALID_HANDLE. New rows that need key must stand above them.
  const Case cases[] = {
      {"leading backslash", RegOpenKeyA(HKEY_CURRENT_USER, "\\Control Panel", &out), ERROR_BAD_PATHNAME},
      {"empty part", RegCreateKeyExA(HKEY_CURRENT_USER, "A\\\\B", 0, nullptr, 0, KEY_READ, nullptr, &out, nullptr),
       ERROR_BAD_PATHNAME},
      {"null subkey", RegCreateKeyExA(HKEY_CURRENT_USER, nullptr, 0, nullptr, 0, KEY_READ, nullptr, &out, nullptr),
       ERROR_INVALID_PARAMETER},
      {"volatile",
       RegCreateKeyExA(HKEY_CURRENT_USER, "V", 0, nullptr, REG_OPTION_VOLATILE, KEY_READ, nullptr, &out, nullptr),
       ERROR_INVALID_PARAMETER},
      {"newline in a key name",
       RegCreateKeyExA(HKEY_CURRENT_USER, "A\nB", 0, nullptr, 0, KEY_READ, nullptr, &out, nullptr),
       ERROR_INVALID_PARAMETER},
      {"key name of 256",
       RegCreateKeyExA(HKEY_CURRENT_USER, std::string(256, 'k').c_str(), 0, nullptr, 0, KEY_READ, nullptr, &out,
                       nullptr),
       ERROR_INVALID_PARAMETER},
      {"unknown handle", RegOpenKeyA(reinterpret_cast<HKEY>(0x7777), "A", &out), ERROR_INVALID_HANDLE},
      {"set through a read handle", RegSetValueExA(reader, "v", 0, REG_DWORD, one, 4), ERROR_ACCESS_DENIED},
      {"query through a write handle", RegQueryValueExA(writer, "v", nullptr, nullptr, one, &size),
       ERROR_ACCESS_DENIED},
      {"control character in a value name", RegSetValueExA(writer, "a\tb\x01", 0, REG_DWORD, one, 4),
       ERROR_INVALID_PARAMETER},
      {"data pointer missing", RegSetValueExA(writer, "v", 0, REG_DWORD, nullptr, 4), ERROR_INVALID_PARAMETER},
      {"other roots hold nothing", RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software", &out), ERROR_FILE_NOT_FOUND},
      {"other roots take nothing",
       RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, nullptr, 0, KEY_WRITE, nullptr, &out, nullptr),
       ERROR_ACCESS_DENIED},
      {"closing a root", RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS},
      {"closing", RegCloseKey(key), ERROR_SUCCESS},
      {"closing twice", RegCloseKey(key), ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // Each open or create in the table fails, and none of them may store anything in the caller's
  // handle.
  EXPECT_EQ(out, nullptr);
  RegCloseKey(reader);
  RegCloseKey(writer);
  RegCloseKey(created);
}

// ---- When writes reach the file ----

TEST_F(RegistryTest, WritesReachTheFileWhenTheirKeyIsClosed) {
  // The key is created and closed first so that it is already in the file. After it is opened
  // again, the value x is the only change that waits on this handle.
  HKEY a = Create(HKEY_CURRENT_USER, "Software\\A");
  ASSERT_EQ(RegCloseKey(a), ERROR_SUCCESS);
  a = Create(HKEY_CURRENT_USER, "Software\\A");
  HKEY b = Create(HKEY_CURRENT_USER, "Software\\B");
  BYTE one[4] = {1, 0, 0, 0};
  ASSERT_EQ(RegSetValueExA(a, "x", 0, REG_DWORD, one, 4), ERROR_SUCCESS);
  EXPECT_EQ(FileContents(File()).find("\"x\""), std::string::npos);
  // Another key opened meanwhile still sees the change that is not written yet...
  HKEY other = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\A", 0, KEY_READ, &other), ERROR_SUCCESS);
  EXPECT_EQ(Query(other, "x").data, std::vector<BYTE>(one, one + 4));
  // ...and closing keys without changes, or with changes of their own, does not write it.
  EXPECT_EQ(RegCloseKey(other), ERROR_SUCCESS);
  // Closing b writes the creation of Software\B. The checks below want B in the file and x still
  // absent, so a close writes the changes of its own handle only.
  EXPECT_EQ(RegCloseKey(b), ERROR_SUCCESS);
  EXPECT_EQ(FileContents(File()).find("\"x\""), std::string::npos);
  EXPECT_NE(FileContents(File()).find("[HKEY_CURRENT_USER\\Software\\B]"), std::string::npos);
  EXPECT_EQ(RegCloseKey(a), ERROR_SUCCESS);
  EXPECT_NE(FileContents(File()).find("\"x\"=dword:00000001"), std::string::npos);

  // Through a root, which is never closed, a write goes to the file at once.
  ASSERT_EQ(RegSetValueExA(HKEY_CURRENT_USER, "AtTheRoot", 0, REG_DWORD, one, 4), ERROR_SUCCESS);
  // The root gets a section of its own once it holds a value. Without values it has none, as the
  // expected texts of other tests show.
  EXPECT_NE(FileContents(File()).find("[HKEY_CURRENT_USER]\n\"AtTheRoot\"=dword:00000001\n"), std::string::npos);
}

TEST_F(RegistryTest, ReadsSeeTheFileAsItWasWhenAKeyWasOpened) {
  WriteFile("REGEDIT4\n[HKEY_CURRENT_USER\\S]\n\"v\"=dword:1\n");
  HKEY first = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "S", 0, KEY_READ, &first), ERROR_SUCCESS);
  WriteFile("REGEDIT4\n[HKEY_CURRENT_USER\\S]\n\"v\"=dword:2\n");
  // Queries answer from the view loaded when a key was opened, so the new text on disk is not seen
  // until the next open.
  EXPECT_EQ(Query(first, "v").data, std::vector<BYTE>({1, 0, 0, 0}));
  HKEY second = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "S", 0, KEY_READ, &second), ERROR_SUCCESS);
  EXPECT_EQ(Query(second, "v").data, std::vector<BYTE>({2, 0, 0, 0}));
  RegCloseKey(first);
  RegCloseKey(second);
}

TEST_F(RegistryTest, ClosingMergesWithWhatOthersWroteMeanwhile) {
  // The two handles below make three changes that wait for their close: a new key S\New, "mine"
  // set to 7 and "keep" deleted.
  WriteFile("REGEDIT4\n[HKEY_CURRENT_USER\\S]\n\"keep\"=dword:1\n\"mine\"=dword:1\n");
  HKEY key = Create(HKEY_CURRENT_USER, "S\\New");
  HKEY s = Create(HKEY_CURRENT_USER, "S");
  BYTE seven[4] = {7, 0, 0, 0};
  ASSERT_EQ(RegSetValueExA(s, "mine", 0, REG_DWORD, seven, 4), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteValueA(s, "keep"), ERROR_SUCCESS);
  // Another program rewrites the file: a new value, a new key, and "keep" changed.
  WriteFile(
      "REGEDIT4\n[HKEY_CURRENT_USER\\S]\n\"keep\"=dword:2\n\"mine\"=dword:1\n\"theirs\"=dword:3\n"
      "[HKEY_CURRENT_USER\\T]\n");
  // The close applies its changes to the file as it is now, not to the copy read earlier. So
  // "keep" goes although the other program had just changed it, "mine" becomes 7, and "theirs" and
  // T survive because nothing here touched them.
  ASSERT_EQ(RegCloseKey(s), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(FileContents(File()),
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\S]\n\"mine\"=dword:00000007\n\"theirs\"=dword:00000003\n\n"
            "[HKEY_CURRENT_USER\\S\\New]\n\n[HKEY_CURRENT_USER\\T]\n\n");
}

TEST_F(RegistryTest, DeletingValuesAndKeys) {
  HKEY parent = Create(HKEY_CURRENT_USER, "D");
  HKEY child = Create(parent, "Child");
  // The handle is closed at once, which leaves Grandchild in the store with no handle open on it.
  RegCloseKey(Create(child, "Grandchild"));
  BYTE one[4] = {1, 0, 0, 0};
  RegSetValueExA(parent, "v", 0, REG_DWORD, one, 4);
  RegCloseKey(parent);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "D\\Child"), ERROR_ACCESS_DENIED);  // has a subkey
  EXPECT_EQ(RegDeleteKeyA(child, "Grandchild"), ERROR_SUCCESS);
  // Deleting it again has to fail, which shows that the first deletion took effect at once for
  // this process, before any further close.
  EXPECT_EQ(RegDeleteKeyA(child, "Grandchild"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(child);
  parent = Create(HKEY_CURRENT_USER, "D");
  // Deletion ignores case too: V removes v, and "child" below removes Child. Child can go now
  // because its only subkey is gone.
  EXPECT_EQ(RegDeleteValueA(parent, "V"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(parent, "v"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyA(parent, "child"), ERROR_SUCCESS);
  // The key deleted under an open handle is gone for that handle too.
  HKEY gone = Create(HKEY_CURRENT_USER, "D\\Gone");
  EXPECT_EQ(RegDeleteKeyA(parent, "Gone"), ERROR_SUCCESS);
  // The handle is still known but its key is not, so the result is ERROR_KEY_DELETED and not
  // ERROR_INVALID_HANDLE. If the set went through, closing the handle could bring the key back
  // into the file.
  EXPECT_EQ(RegSetValueExA(gone, "v", 0, REG_DWORD, one, 4), ERROR_KEY_DELETED);
  RegCloseKey(gone);
  ASSERT_EQ(RegCloseKey(parent), ERROR_SUCCESS);
  EXPECT_EQ(FileContents(File()), "REGEDIT4\n\n[HKEY_CURRENT_USER\\D]\n\n");
}

TEST_F(RegistryTest, FailedWriteIsReportedAndLeavesFileAndViewAsTheyWere) {
  HKEY key = Create(HKEY_CURRENT_USER, "W");
  BYTE one[4] = {1, 0, 0, 0};
  RegSetValueExA(key, "v", 0, REG_DWORD, one, 4);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  const std::string before = FileContents(File());
  fs::create_directory(File() + ".tmp");  // the temporary file cannot be made
  key = Create(HKEY_CURRENT_USER, "W");
  BYTE two[4] = {2, 0, 0, 0};
  RegSetValueExA(key, "v", 0, REG_DWORD, two, 4);
  // The set only changed the view. The blocked temporary file is first met when the close tries to
  // write.
  EXPECT_NE(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(FileContents(File()), before);
  key = Create(HKEY_CURRENT_USER, "W");
  // The view falls back to 1 as well. If the 2 stayed in memory, readers would see a value that
  // the caller was told had not been saved.
  EXPECT_EQ(Query(key, "v").data, std::vector<BYTE>(one, one + 4));
  RegCloseKey(key);
}

// ---- Several processes ----

TEST_F(RegistryTest, TwoProcessesWriting200TimesEachLoseNothing) {
  // Has to stay at 255 or below: the checks at the end put it into a single BYTE, and a larger
  // constant in those braces would not compile.
  constexpr int kRounds = 200;
  const char* names[2] = {"A", "B"};
  pid_t pids[2];
  for (int p = 0; p < 2; ++p) {
    pids[p] = fork();
    ASSERT_GE(pids[p], 0);
    if (pids[p] == 0) {
      for (int i = 1; i <= kRounds; ++i) {
        HKEY key = nullptr;
        // ERROR_SUCCESS is zero, so any other status takes the exit. A child leaves with _exit so
        // that it never returns into the test framework, and codes 2 and 3 tell the parent whether
        // the create or the close failed.
        if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Race", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr))
          _exit(2);
        DWORD v = static_cast<DWORD>(i);
        std::string last = std::string(names[p]) + std::to_string(i);
        // Each child counts in a value of its own and both write "Last", so one test covers
        // separate changes and competing ones.
        RegSetValueExA(key, names[p], 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
        RegSetValueExA(key, "Last", 0, REG_SZ, reinterpret_cast<const BYTE*>(last.c_str()),
                       static_cast<DWORD>(last.size() + 1));
        if (RegCloseKey(key) != ERROR_SUCCESS) _exit(3);
      }
      _exit(0);
    }
  }
  for (pid_t pid : pids) {
    int status = 0;
    // Both children have to be finished before the file is read, or the final counts could be
    // missing.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Race", 0, KEY_READ, &key), ERROR_SUCCESS);
  // A child that wrote back an old copy of the file would undo the other's count. Both must stand
  // at 200.
  EXPECT_EQ(Query(key, "A").data, std::vector<BYTE>({kRounds, 0, 0, 0}));
  EXPECT_EQ(Query(key, "B").data, std::vector<BYTE>({kRounds, 0, 0, 0}));
  std::vector<BYTE> last = Query(key, "Last").data;
  // Either child may close last, but that final close belongs to its round 200, so an earlier
  // number would mean that an old write came out on top.
  EXPECT_TRUE(last == Sz("A200") || last == Sz("B200"));
  RegCloseKey(key);
  // A file read while half written would fail to parse and be set aside, so an empty list shows
  // that neither child ever met one.
  EXPECT_TRUE(BadFiles().empty());
}

}  // namespace

namespace {

// Another process holding the store's lock: a write gives up after about 2 s,
// names the file and the cause, and leaves no file; SIGTERM-like quit
// requests are covered end to end.
TEST_F(RegistryTest, HeldLockFailsAWriteInBoundedTimeAndSaysWhy) {
  // The holder opens the lock file itself, before the registry has run, so the folder has to exist
  // already.
  std::filesystem::create_directories(Folder());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    // The lock is taken on a separate file beside the store, not on the store itself. This lets
    // the last check expect that user.reg does not exist at all.
    int fd = open((File() + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
    flock(fd, LOCK_EX);
    (void)!write(ready[1], "x", 1);
    // Keeps the process, and with it the lock, until the parent kills it. The kernel releases a
    // flock when the last descriptor for it closes.
    pause();
    _exit(0);
  }
  char c;
  // Waits for the byte that the child sends after taking the lock. Starting earlier could let the
  // write below win the race and succeed.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  testing::internal::CaptureStderr();
  // The steady clock is not moved by changes to the system time, so the measured wait is real.
  auto t0 = std::chrono::steady_clock::now();
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Locked");
  ASSERT_EQ(RegSetValueExA(key, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>("\1\0\0\0"), 4), ERROR_SUCCESS);
  // Create and set succeed although the lock is held. Only the close needs it, and it gives up
  // instead of waiting for as long as the holder lives.
  EXPECT_NE(RegCloseKey(key), ERROR_SUCCESS);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::string err = testing::internal::GetCapturedStderr();
  // The holder never leaves pause() by itself. It is killed and then reaped before the remaining
  // checks, so a failed one leaves no process behind.
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_LT(ms, 10000);  // a hang bound, not a speed goal
  std::printf("[ figures  ] write under a held lock failed after %.0f ms\n", ms);
  char cause[512];
  ASSERT_GT(WfRegGetWriteFailure(cause, sizeof cause), 0u);
  // The stored cause is the printed message without the program's prefix and the closing "nothing
  // written", so a caller can put it into a message of its own.
  EXPECT_EQ(std::string(cause), File() + ": another program holds its lock");
  EXPECT_EQ(err, "whirlform: " + File() + ": another program holds its lock; nothing written\n");
  EXPECT_FALSE(std::filesystem::exists(File()));
}

}  // namespace
