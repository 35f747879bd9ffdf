// The kernel part: command line, UTF-8 stepping, modules, version, tick
// count, system parameters, file search, the data folder, the fault guard.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backend/headless/headless.h"
#include "headless_test.h"
#include "process.h"
#include "windows.h"
#include "stderr_capture.h"

namespace {

namespace fs = std::filesystem;

// Each row goes in through WfInitProcess and is read back through GetCommandLineA. The program
// path gets quotes when it holds a blank, as do arguments after the first, while an empty argument
// leaves just its separators: {"w", "", "/c"} gives "w", two blanks, "/c".
TEST(CommandLine, BuiltFromArgv) {
  struct Case {
    std::vector<std::string> argv;
    std::string want;
  };
  const Case cases[] = {
      {{"/usr/bin/whirlform", "/s"}, "/usr/bin/whirlform /s"},
      {{"/opt/my apps/whirlform", "/p", "1234"}, "\"/opt/my apps/whirlform\" /p 1234"},
      // The first argument is the command line's text, never quoted: what
      // the dispatch sees is what one string of it would give. Later ones
      // with a blank stay one word.
      {{"w", "two words", "x"}, "w two words x"},
      {{"w", "/p", "16", "TextureFileName=/my pics/x.bmp"}, "w /p 16 \"TextureFileName=/my pics/x.bmp\""},
      {{"w", "/p 1234"}, "w /p 1234"},
      {{"w", "\t/s"}, "w \t/s"},
      {{"w"}, "w"},
      {{"w", "", "/c"}, "w  /c"},
      {{"w", "日本"}, "w 日本"},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    // The pointers borrow the strings in c.argv, which outlive the call. The vector has no null
    // pointer at its end, so the count passed with it is what bounds the list.
    for (const std::string& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
    WfInitProcess(int(argv.size()), argv.data());
    EXPECT_EQ(std::string(GetCommandLineA()), c.want);
  }
}

// The step is the distance between the returned pointer and the start. Malformed input must still
// move by one byte, or a loop that walks a string with CharNextA would stand still; at the
// terminating null the step is 0.
TEST(CharNext, StepsOverWholeUtf8Characters) {
  struct Case {
    const char* text;
    int step;
  };
  // The stray byte's literal is split in two because a hex escape swallows every hex digit after
  // it: "\x80a" would be read as one escape, not as two characters.
  const Case cases[] = {
      {"a", 1},
      {"", 0},                  // at the end it stays put
      {"\xC3\xA9x", 2},         // é
      {"日本", 3},              // a CJK character
      {"\xEF\xBD\xB6", 3},      // half-width katakana
      {"\xF0\x9F\x98\x80", 4},  // outside the BMP
      {"\xC3", 1},              // cut short by the end: one byte
      {"\xE6\x97x", 1},         // cut short by a non-continuation byte
      {"\x80"
       "a",
       1},              // a stray continuation byte
      {"\xC0\x80", 1},  // an overlong lead byte is not a lead byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(CharNextA(c.text) - c.text, c.step);
  }
  // The bytes are 'a' at 0, the three of "日" at 1 to 3 and 'b' at 4. Stepping back from 4 must
  // land on 1, and from the start of the string it stays there.
  const char* s = "a日b";
  EXPECT_EQ(CharPrevA(s, s + 4) - s, 1);  // from 'b' back over the whole "日"
  EXPECT_EQ(CharPrevA(s, s + 1) - s, 0);
  EXPECT_EQ(CharPrevA(s, s), s);
}

int VerifyStub(HWND) { return 1; }

// Follows two kinds of module. The platform's own is there without loading and survives
// FreeLibrary; a registered one has to be loaded first, counts its loads and goes away when the
// count is back at 0.
TEST(Modules, ProvidedAndRegisteredModules) {
  wftest::ResetPlatform();
  HMODULE self = GetModuleHandleA(nullptr);
  ASSERT_TRUE(self);
  HMODULE imm = GetModuleHandleA("IMM32.DLL");
  ASSERT_TRUE(imm);
  EXPECT_EQ(GetModuleHandleA("imm32"), imm);  // no extension: .DLL
  EXPECT_EQ(LoadLibraryA("Imm32.dll"), imm);
  EXPECT_TRUE(FreeLibrary(imm));
  EXPECT_EQ(GetModuleHandleA("IMM32.DLL"), imm);  // the platform's own stays
  EXPECT_TRUE(GetProcAddress(imm, "ImmAssociateContext"));

  for (const char* absent : {"PASSWORD.CPL", "MPR.DLL"}) {
    // Clearing the error first proves that the code read below was set by this load and is not
    // left from an earlier call.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(absent), nullptr) << absent;
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
  }

  // The function pointer is stored under a type that is not its own. It must be cast back to int
  // (*)(HWND) before the call, as is done with the GetProcAddress result below.
  WF_MODULE_EXPORT exports[] = {
      {"VerifyScreenSavePwd", reinterpret_cast<FARPROC>(reinterpret_cast<void*>(VerifyStub))}};
  ASSERT_TRUE(WfRegisterModule("PASSWORD.CPL", exports, 1));
  EXPECT_EQ(GetModuleHandleA("PASSWORD.CPL"), nullptr);  // registered, not loaded
  // A count of 0 means known but not loaded, whereas -1, at the end of the test, means the name is
  // not registered at all. Names are matched without regard to case.
  EXPECT_EQ(WfModuleLoadCount("password.cpl"), 0);
  HMODULE pw = LoadLibraryA("password.cpl");
  ASSERT_TRUE(pw);
  // A second load returns the same handle and raises the count to 2, so two FreeLibrary calls are
  // needed before the module is unloaded.
  EXPECT_EQ(LoadLibraryA("PASSWORD.CPL"), pw);
  EXPECT_EQ(WfModuleLoadCount("PASSWORD.CPL"), 2);
  auto verify = reinterpret_cast<int (*)(HWND)>(reinterpret_cast<void*>(GetProcAddress(pw, "VerifyScreenSavePwd")));
  ASSERT_TRUE(verify);
  EXPECT_EQ(verify(nullptr), 1);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(pw, "verifyscreensavepwd"), nullptr);  // export names are exact
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
  EXPECT_TRUE(FreeLibrary(pw));
  EXPECT_TRUE(FreeLibrary(pw));
  EXPECT_EQ(WfModuleLoadCount("PASSWORD.CPL"), 0);
  EXPECT_EQ(GetProcAddress(pw, "VerifyScreenSavePwd"), nullptr);  // unloaded
  // With the count already at 0 a further free must fail and not take the count below zero.
  EXPECT_FALSE(FreeLibrary(pw));
  wftest::ResetPlatform();  // test modules go
  EXPECT_EQ(WfModuleLoadCount("PASSWORD.CPL"), -1);
}

TEST(Version, PlatformIdAndStructureSize) {
  struct Case {
    DWORD platform;
    DWORD want_major;
  };
  const Case cases[] = {{VER_PLATFORM_WIN32_NT, 5}, {VER_PLATFORM_WIN32_WINDOWS, 4}, {VER_PLATFORM_WIN32s, 3}};
  for (const Case& c : cases) {
    WfSetPlatformId(c.platform);
    OSVERSIONINFOA v{};
    // The caller states the structure's size before the call: five DWORDs (20 bytes) and a text of
    // 128 bytes make 148.
    v.dwOSVersionInfoSize = 148;
    ASSERT_TRUE(GetVersionExA(&v));
    EXPECT_EQ(v.dwPlatformId, c.platform);
    EXPECT_EQ(v.dwMajorVersion, c.want_major);
  }
  // The platform id stays set after the loop, which ends on Win32s, so NT is put back here for the
  // checks below and for later tests.
  WfSetPlatformId(VER_PLATFORM_WIN32_NT);
  // 147 and 149 sit on either side of the right size, so a check for "at least" or "at most" 148
  // would fail here.
  for (DWORD bad : {0u, 100u, 147u, 149u}) {
    OSVERSIONINFOA v{};
    v.dwOSVersionInfoSize = bad;
    EXPECT_FALSE(GetVersionExA(&v)) << bad;
  }
  EXPECT_EQ(sizeof(OSVERSIONINFOA), 148u);
}

TEST(Time, TickCountWrapsAndSleepMovesVirtualTime) {
  wftest::ResetPlatform(true);
  // The clock is placed 16 ms before the 32-bit wrap: 0xFFFFFFF0 + 32 is 0x100000010, of which the
  // low 32 bits, 0x10, remain.
  wf::headless::set_tick_count(0xFFFFFFF0u);
  DWORD before = GetTickCount();
  EXPECT_EQ(before, 0xFFFFFFF0u);
  Sleep(32);
  DWORD after = GetTickCount();
  EXPECT_EQ(after, 0x10u);         // wrapped
  EXPECT_EQ(after - before, 32u);  // unsigned difference survives the wrap
  wftest::ResetPlatform();
  DWORD t0 = GetTickCount();
  Sleep(30);  // real clock again
  DWORD dt = GetTickCount() - t0;
  // The bounds leave one millisecond of slack below the sleep and almost two seconds above it for
  // a busy machine.
  EXPECT_GE(dt, 29u);
  EXPECT_LT(dt, 2000u);
}

TEST(SystemParameters, ScreenSaverRunningState) {
  wftest::ResetPlatform();
  // -1 is neither TRUE nor FALSE, so a call that succeeds without writing its result is caught.
  BOOL prev = -1, now = -1;
  // The set call takes the new state as its second argument and writes the state before it through
  // the pointer; hence FALSE here and TRUE at the second set.
  ASSERT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, 1, &prev, 0));
  EXPECT_EQ(prev, FALSE);
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &now, 0));
  EXPECT_EQ(now, TRUE);
  ASSERT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, 0, &prev, 0));
  EXPECT_EQ(prev, TRUE);
  SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &now, 0);
  EXPECT_EQ(now, FALSE);
  EXPECT_FALSE(SystemParametersInfoA(0x7777, 0, nullptr, 0));
}

// readlink writes no terminating null, so the string is built from the returned length. On failure
// the length counts as 0 and the result is an empty string.
std::string exe_dir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string p(buf, size_t(n > 0 ? n : 0));
  return p.substr(0, p.rfind('/'));
}

// Builds a small tree and makes it the current folder, because names without a path are looked up
// there. The current folder belongs to the whole process, so it is saved before the change and
// restored after each test.
class SearchPath : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    root_ = tmp_.path();
    fs::create_directories(root_ / "sub");
    fs::create_directories(root_ / "dir.bmp");
    fs::create_directories(root_ / "other");
    std::ofstream(root_ / "tex.bmp") << "x";
    std::ofstream(root_ / "sub" / "inner.bmp") << "x";
    std::ofstream(root_ / "other" / "far.bmp") << "x";
    old_cwd_ = fs::current_path();
    fs::current_path(root_);
    // The temporary path may lead through a symbolic link. Results are compared as strings, so
    // root_ has to take the resolved spelling or equal files would look different.
    root_ = fs::current_path();  // as getcwd spells it
  }
  // Runs before the fixture's members are destroyed, so the process has left the temporary folder
  // by the time tmp_ goes.
  void TearDown() override { fs::current_path(old_cwd_); }
  wftest::ScopedTempDir tmp_{"wf-search"};
  fs::path root_, old_cwd_;
};

TEST_F(SearchPath, FindsRegularFilesOnly) {
  struct Case {
    const char* path;
    std::string name;
    const char* ext;
    std::string want;  // "" = not found
    std::string want_part;
  };
  const std::string r = root_.string();
  // The row with "/nonexistent:other" shows the search list at work: folders are separated by
  // colons, a missing one is passed over, and a relative one comes back as an absolute path.
  const Case cases[] = {
      {nullptr, "tex.bmp", nullptr, r + "/tex.bmp", "tex.bmp"},
      {nullptr, "tex", ".bmp", r + "/tex.bmp", "tex.bmp"},      // extension added when there is none
      {nullptr, "tex.bmp", ".txt", r + "/tex.bmp", "tex.bmp"},  // ... and only then
      {nullptr, "dir.bmp", nullptr, "", ""},                    // a folder is not a file
      {nullptr, "missing.bmp", nullptr, "", ""},
      {nullptr, "sub/inner.bmp", nullptr, r + "/sub/inner.bmp", "inner.bmp"},  // a path: as given
      {nullptr, r + "/other/far.bmp", nullptr, r + "/other/far.bmp", "far.bmp"},
      {nullptr, "far.bmp", nullptr, "", ""},  // not in the default folders
      {"/nonexistent:other", "far.bmp", nullptr, r + "/other/far.bmp", "far.bmp"},
      {nullptr, "", nullptr, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char buf[260];
    // The filler makes a missing terminating null or an unwritten buffer show up as a wrong
    // string.
    std::memset(buf, '#', sizeof buf);
    LPSTR part = nullptr;
    SetLastError(0);
    DWORD n = SearchPathA(c.path, c.name.c_str(), c.ext, sizeof buf, buf, &part);
    if (c.want.empty()) {
      EXPECT_EQ(n, 0u);
      EXPECT_NE(GetLastError(), 0u);
      continue;
    }
    // On success the count leaves out the terminating null; when the buffer is too short the
    // returned size includes it, as the next test checks.
    EXPECT_EQ(n, c.want.size());
    EXPECT_EQ(std::string(buf), c.want);
    ASSERT_TRUE(part);
    EXPECT_EQ(std::string(part), c.want_part);
  }
}

TEST_F(SearchPath, ShortBufferAndTheProgramFolder) {
  std::string want = root_.string() + "/tex.bmp";
  char small[8];
  std::memset(small, '#', sizeof small);
  EXPECT_EQ(SearchPathA(nullptr, "tex.bmp", nullptr, sizeof small, small, nullptr), want.size() + 1);
  EXPECT_EQ(small[0], '#');  // untouched
  // One byte short: the path itself would fit in the stated size but its terminating null would
  // not, so the call must still ask for size() + 1.
  EXPECT_EQ(SearchPathA(nullptr, "tex.bmp", nullptr, DWORD(want.size()), small, nullptr), want.size() + 1);

  // After the current folder comes the program's own.
  std::string name = "wf-search-probe-" + std::to_string(getpid()) + ".bmp";
  // The probe lies beside the executable and not in the current folder, so finding it proves the
  // second step of the search. The process id in its name keeps test runs at the same time apart.
  std::string beside = exe_dir() + "/" + name;
  std::ofstream(beside) << "x";
  char buf[PATH_MAX];
  DWORD n = SearchPathA(nullptr, name.c_str(), nullptr, sizeof buf, buf, nullptr);
  // Removed before the checks, so that a failed one leaves no probe behind.
  fs::remove(beside);
  EXPECT_EQ(n, beside.size());
  EXPECT_EQ(std::string(buf), beside);
}

TEST(WindowsDirectory, TheProgramsDataFolder) {
  char buf[PATH_MAX];
  UINT n = GetWindowsDirectoryA(buf, sizeof buf);
  ASSERT_GT(n, 0u);
  std::string dir(buf);
  EXPECT_EQ(n, dir.size());
  EXPECT_NE(dir.back(), '/');
  // Next to the program: ../share/whirlform when installed, else ../data (the build tree).
  std::string parent = fs::path(exe_dir()).parent_path().string();
  // The expected folder is worked out from the parent of the program's folder: a program in /x/bin
  // looks for /x/share/whirlform first, then falls back to /x/data.
  bool installed = fs::is_directory(parent + "/share/whirlform");
  // fs::canonical fails on a path that does not exist, so a missing data folder is compared in its
  // plain spelling.
  EXPECT_EQ(dir, installed
                     ? fs::canonical(parent + "/share/whirlform").string()
                     : (fs::exists(parent + "/data") ? fs::canonical(parent + "/data").string() : parent + "/data"));
  char tiny[4];
  EXPECT_EQ(GetWindowsDirectoryA(tiny, sizeof tiny), dir.size() + 1);
}

TEST(ExitProcessDeathTest, EndsAtOnceWithTheCodeAndFlushesNothing) {
  // The threadsafe style would run the test again in a new process, whose different id would give
  // a different path; the parent would then look at the wrong file.
  GTEST_FLAG_SET(death_test_style, "fast");  // the child shares the path computed here
  std::string path = (fs::temp_directory_path() / ("wf-exit-" + std::to_string(getpid()))).string();
  EXPECT_EXIT(
      {
        FILE* f = std::fopen(path.c_str(), "w");
        std::fputs("buffered", f);  // stays in the stream's buffer
        std::atexit([] { std::fputs("exit handler ran", stderr); });
        ExitProcess(7);
      },
      testing::ExitedWithCode(7), "^$");
  // fopen created the file, so it exists, and size 0 shows the buffered text was dropped. The
  // pattern "^$" above likewise demands an empty stderr, so the exit handler did not run.
  EXPECT_EQ(fs::file_size(path), 0u);
  fs::remove(path);
}

// --- fault guard (each case runs in a child process) ---

struct Seen {
  DWORD code = 0;
  ULONG_PTR address = 0;
  void* where = nullptr;
};

// Copies what the fault report holds into the Seen behind `arg`, then accepts the fault, which
// makes WfRunGuarded return TRUE.
LONG Record(EXCEPTION_POINTERS* info, void* arg) {
  auto* s = static_cast<Seen*>(arg);
  s->code = info->ExceptionRecord->ExceptionCode;
  s->where = info->ExceptionRecord->ExceptionAddress;
  // Not every kind of fault carries parameters, so the count is checked first. For an access
  // violation the second one is the address that was touched.
  if (info->ExceptionRecord->NumberParameters >= 2) s->address = info->ExceptionRecord->ExceptionInformation[1];
  return EXCEPTION_EXECUTE_HANDLER;
}

// Volatile keeps the compiler from seeing a constant bad pointer or a constant zero divisor, which
// it could otherwise fold or drop instead of producing the fault at run time.
volatile uintptr_t g_bad_address = 0x18;
volatile int g_zero = 0;
volatile int g_sink = 0;

void WriteBadAddress(void*) { *reinterpret_cast<volatile int*>(g_bad_address) = 1; }
// The processor's fault is what is tested: no sanitizer check in front of it.
__attribute__((no_sanitize("integer-divide-by-zero"))) void DivideByZero(void*) { g_sink = 7 / g_zero; }
void IllegalInstruction(void*) { __builtin_trap(); }
// Maps 8192 bytes of a file 4096 bytes long. With 4096-byte pages the second page is mapped but
// has no file data behind it, so reading it raises a bus error and not a segmentation fault.
void BusError(void*) {
  char path[] = "/tmp/wf-bus-XXXXXX";
  int fd = mkstemp(path);
  // The name can go at once: the open descriptor keeps the file alive, and nothing is left behind
  // when the fault ends the process.
  unlink(path);
  // Code 9 marks a failed set-up and stays apart from the codes 2 to 6 that ExpectFault uses for
  // wrong results.
  if (fd < 0 || ftruncate(fd, 4096) != 0) _exit(9);
  auto* p = static_cast<volatile char*>(mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0));
  if (p == MAP_FAILED) _exit(9);
  g_sink = p[4096];  // beyond the end of the file
}

// Runs one fault under the guard; exits 0 when the filter saw `want`.
[[noreturn]] void ExpectFault(WF_GUARDED_PROC body, DWORD want) {
  // The exit code names the check that failed: 2 no fault reported, 3 wrong code, 4 no place of
  // the fault, 5 wrong data address, 6 a second guard that did not work.
  Seen seen;
  BOOL faulted = WfRunGuarded(body, nullptr, Record, &seen);
  if (!faulted) _exit(2);
  if (seen.code != want) _exit(3);
  if (!seen.where) _exit(4);
  if (body == WriteBadAddress && seen.address != g_bad_address) _exit(5);
  // The guard is gone again: a second guard still works afterwards.
  Seen again;
  // Repeating the same fault matters because a signal left blocked, or a handler not set up anew,
  // would still let the first round pass.
  if (!WfRunGuarded(body, nullptr, Record, &again) || again.code != want) _exit(6);
  _exit(0);
}

TEST(FaultGuardDeathTest, EachFaultKindReachesTheFilterWithItsCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExpectFault(WriteBadAddress, EXCEPTION_ACCESS_VIOLATION), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(ExpectFault(IllegalInstruction, EXCEPTION_ILLEGAL_INSTRUCTION), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(ExpectFault(BusError, EXCEPTION_IN_PAGE_ERROR), testing::ExitedWithCode(0), "");
#if defined(__x86_64__) || defined(__i386__)
  // On x86 an integer division by zero traps; other processors, such as ARM, may simply yield a
  // result, so there would be no fault to catch.
  EXPECT_EXIT(ExpectFault(DivideByZero, EXCEPTION_INT_DIVIDE_BY_ZERO), testing::ExitedWithCode(0), "");
#endif
}

LONG ToDefault(EXCEPTION_POINTERS* info, void*) { return UnhandledExceptionFilter(info); }
LONG KeepSearching(EXCEPTION_POINTERS*, void*) { return EXCEPTION_CONTINUE_SEARCH; }

// The child exits with 3 when the default filter accepted the fault and the guard returned TRUE,
// and with 4 when the guard reported none. The address in the pattern is the value of
// g_bad_address.
TEST(FaultGuardDeathTest, DefaultFilterPrintsTheFaultAndABacktraceAndHandlesIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        BOOL faulted = WfRunGuarded(WriteBadAddress, nullptr, ToDefault, nullptr);
        _exit(faulted ? 3 : 4);
      },
      testing::ExitedWithCode(3), "unhandled fault: access violation \\(code 0xc0000005\\).*address 0x18.*backtrace:");
}

// The first child must die inside the guard, as reaching _exit(0) would mean the refused fault was
// swallowed. The second runs a guard to its normal end first, proving that it leaves no handler
// that would hide a later fault.
TEST(FaultGuardDeathTest, ContinueSearchLetsTheFaultKillTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        WfRunGuarded(WriteBadAddress, nullptr, KeepSearching, nullptr);
        _exit(0);
      },
      testing::KilledBySignal(SIGSEGV), "");
  // Outside any guard a fault has its ordinary effect.
  EXPECT_EXIT(
      {
        Seen s;
        WfRunGuarded([](void*) {}, nullptr, Record, &s);
        WriteBadAddress(nullptr);
        _exit(0);
      },
      testing::KilledBySignal(SIGSEGV), "");
}

// Shared by the guarded body and the outer filter. The test keeps it in a static variable because
// the body is a lambda without captures, as needed to pass it as a plain function pointer.
struct Nest {
  int outer_calls = 0;
  bool inner_returned = false;
};

LONG OuterFilter(EXCEPTION_POINTERS*, void* arg) {
  ++static_cast<Nest*>(arg)->outer_calls;
  return EXCEPTION_EXECUTE_HANDLER;
}

TEST(FaultGuardDeathTest, InnerGuardThatKeepsSearchingHandsTheFaultOut) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static Nest nest;
        BOOL outer = WfRunGuarded(
            [](void*) {
              // The inner filter declines, so control goes from here straight to the outer guard's
              // return. The line after it must not run; the flag it sets would turn the exit code
              // into 1.
              WfRunGuarded(WriteBadAddress, nullptr, KeepSearching, nullptr);
              nest.inner_returned = true;
            },
            nullptr, OuterFilter, &nest);
        _exit(outer && nest.outer_calls == 1 && !nest.inner_returned ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

LONG TopLevel(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

TEST(FaultGuard, NormalReturnAndTopLevelFilter) {
  int ran = 0;
  // Without a fault the filter is not called, which is why Record can be given a null argument
  // here although it writes through it.
  EXPECT_FALSE(WfRunGuarded([](void* a) { ++*static_cast<int*>(a); }, &ran, Record, nullptr));
  EXPECT_EQ(ran, 1);
  // UnhandledExceptionFilter asks the application's top-level filter first.
  EXPECT_EQ(SetUnhandledExceptionFilter(TopLevel), nullptr);
  // A zeroed record made by hand is enough, since TopLevel decides without reading it and no real
  // fault is needed.
  EXCEPTION_RECORD rec{};
  EXCEPTION_POINTERS ptrs{&rec, nullptr};
  wftest::StderrCapture capture;
  EXPECT_EQ(UnhandledExceptionFilter(&ptrs), EXCEPTION_EXECUTE_HANDLER);
  EXPECT_EQ(capture.Take(), "");  // the top-level filter decided: nothing printed
  // Setting a filter returns the one before it, so this call both checks that TopLevel was
  // installed and removes it for later tests.
  EXPECT_EQ(SetUnhandledExceptionFilter(nullptr), TopLevel);
}

}  // namespace

namespace {
// The pause gives the creating thread time to see this one still running. Input 12 becomes 144 in
// place, and the exit code is 145, so the two results can be told apart.
DWORD WINAPI SlowSquare(LPVOID p) {
  Sleep(50);
  int* v = static_cast<int*>(p);
  *v = *v * *v;
  return DWORD(*v + 1);
}
}  // namespace

DWORD WINAPI SetLater(LPVOID p) {
  Sleep(50);
  SetEvent(static_cast<HANDLE>(p));
  return 0;
}

// A manual-reset event stays set for every wait until reset; an auto-reset
// one lets one wait through; a set from another thread ends a wait there.
TEST(Threads, EventsSignalWaits) {
  // The two events differ in both flags: the first is manual-reset and starts unset, the second is
  // auto-reset and starts set.
  HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr), automatic = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  ASSERT_NE(manual, nullptr);
  ASSERT_NE(automatic, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), DWORD(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(automatic, 0), DWORD(WAIT_OBJECT_0)) << "created set";
  EXPECT_EQ(WaitForSingleObject(automatic, 10), DWORD(WAIT_TIMEOUT)) << "the wait reset it";
  ASSERT_TRUE(SetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), DWORD(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(manual, INFINITE), DWORD(WAIT_OBJECT_0)) << "still set";
  ASSERT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), DWORD(WAIT_TIMEOUT));
  HANDLE t = CreateThread(nullptr, 0, SetLater, manual, 0, nullptr);
  ASSERT_NE(t, nullptr);
  // The event was reset above, so the other thread has to end this wait. The limit of ten seconds
  // turns a lost signal into a failure instead of a hang.
  EXPECT_EQ(WaitForSingleObject(manual, 10000), DWORD(WAIT_OBJECT_0));
  // The thread uses the event's handle, so its end is awaited before that handle is closed.
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), DWORD(WAIT_OBJECT_0));
  EXPECT_TRUE(CloseHandle(t));
  EXPECT_TRUE(CloseHandle(manual));
  EXPECT_TRUE(CloseHandle(automatic));
  EXPECT_FALSE(SetEvent(manual)) << "a closed handle";
  EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "named"), nullptr) << "named events are not provided";
}

TEST(Threads, RunWaitAndExitCode) {
  int value = 12;
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, SlowSquare, &value, 0, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  // 259 is the value Windows reports for a running thread. A thread that returned 259 itself would
  // look the same, so waiting on the handle is the sure test for its end.
  EXPECT_EQ(code, 259u) << "still active";
  EXPECT_EQ(WaitForSingleObject(t, 0), DWORD(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), DWORD(WAIT_OBJECT_0));
  // The other thread writes `value`, so it is read only after the wait has shown that thread to be
  // over.
  EXPECT_EQ(value, 144);
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 145u);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), DWORD(WAIT_OBJECT_0)) << "an ended thread stays signalled";
  EXPECT_TRUE(CloseHandle(t));
  // Even an endless wait must come back at once with a failure when the handle is already closed.
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_FAILED);
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  EXPECT_GE(si.dwNumberOfProcessors, 1u);
  EXPECT_EQ(si.dwAllocationGranularity, 65536u);
}
