// The saver shell on the headless backend: command lines, the saver window in
// both forms, closing on input, the password gate and the fault guard.
#include <gtest/gtest.h>
#include <imm.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "process.h"
#include "backend/headless/headless.h"
#include "headless_test.h"
#include "saver.h"
#include "window_support.h"
#include "stderr_capture.h"

namespace hl = wf::headless;
using wftest::ClassNameOf;
using wftest::WindowTextOf;

namespace {

// ---- Module state ----

struct ShellStateSnapshot {
  // The member order is the order in which TakeShellState lists the globals, because its return
  // statement initialises by position. A new member needs its value at the same place in that
  // list. Neighbours of the same type, such as unlocked and asking, would swap without a compile
  // error.
  HINSTANCE instance;
  HWND window;
  BOOL preview, passwordPlatform;
  HMODULE ime;
  SaverImmAssociateProc imeAssociate;
  HIMC savedContext;
  POINT lastCursor;
  BOOL unlocked, asking;
  HMODULE passwordModule;
  SaverPasswordVerifyProc verifier;
  DWORD lastAskTime;
};

// Reads the shell's globals by value, so the snapshot keeps what they held at the moment of the
// call. Tests change the same globals later without touching it.
ShellStateSnapshot TakeShellState() {
  return {SaverInstance,    SaverWindow,       SaverPreviewMode, SaverPasswordPlatform, ImeModule,
          ImeAssociateProc, SavedInputContext, LastCursorPos,    SaverUnlocked,         SaverAsking,
          PasswordModule,   PasswordVerifier,  LastAskTime};
}

// Taken by a dynamic initializer, before main and before any test ran.
const ShellStateSnapshot StateAtStart = TakeShellState();

// ---- Driving the message loop ----

// Steps run one at a time whenever the loop has nothing left to do; each step
// sees everything the previous one caused already handled.
struct StepRunner {
  // Run in index order, one for each call of the idle hook that finds a step left.
  std::vector<std::function<void()>> steps;
  // Index of the step to run next. It equals steps.size() once they have all been started, which
  // is what RunWithSteps compares at the end.
  size_t next = 0;
  // Set by the first idle call that finds no step left, so that the failure is reported and the
  // quit message posted a single time.
  bool overrun = false;
};
// The idle hook takes no argument, so it finds its runner here. It points at a local of
// RunWithSteps and is null outside such a call.
StepRunner* g_runner = nullptr;

// Installed as the headless backend's idle hook. A call runs at most one step, then posts WM_NULL
// so that the loop gets a message, comes back to waiting and calls the hook again for the next
// step. With no runner set it does nothing and posts nothing.
void RunNextStep() {
  StepRunner* r = g_runner;
  if (r == nullptr) return;
  if (r->next < r->steps.size()) {
    // The index moves on before the step is entered. If a step waits for messages itself, the
    // nested idle call therefore starts the following step and does not enter the same one again.
    r->steps[r->next++]();
  } else if (!r->overrun) {
    // The flag goes up before the quit message is posted; further idle calls then just post
    // WM_NULL while the loop works its way to WM_QUIT. Without the quit a saver that failed to
    // close would hang the test run.
    r->overrun = true;
    ADD_FAILURE() << "the loop is still waiting after the last step";
    PostQuitMessage(77);
  }
  // Something to retrieve, so the wait returns even when a step only looked.
  PostThreadMessageA(GetCurrentThreadId(), WM_NULL, 0, 0);
}

// Runs body with steps fed to its message loop; returns body's result.
int RunWithSteps(std::vector<std::function<void()>> steps, const std::function<int()>& body, bool allStepsRun = true) {
  // The runner lives on this stack frame, so both the hook and the pointer to it have to be gone
  // before the function returns. They are cleared right after body, before the check that may
  // report a failure.
  StepRunner runner;
  runner.steps = std::move(steps);
  g_runner = &runner;
  hl::set_idle_hook(RunNextStep);
  int result = body();
  hl::set_idle_hook({});
  g_runner = nullptr;
  // Callers pass false when the loop may end, or may not even start, before the last step: a
  // refused command line runs no loop, and an input that closes the saver leaves the follow-up
  // step unused.
  if (allStepsRun) {
    EXPECT_EQ(runner.next, runner.steps.size()) << "not every step ran";
  }
  return result;
}

// The tail is the command line without the program name. It is copied first because
// DispatchSaverMode gets a writable char pointer and the callers pass literals; the copy lives
// until the mode has finished.
int Dispatch(const char* tail) {
  std::string copy = tail;
  return DispatchSaverMode(GetModuleHandleA(NULL), copy.data());
}

// Handles every message that is ready now.
void Pump() {
  // PeekMessageA does not wait, so this returns as soon as the queue has nothing to give. The
  // password test uses it in place of a dialog's own message loop.
  MSG m;
  while (PeekMessageA(&m, NULL, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
}

// ---- Test modules ----

struct FakeProvider {
  int verifyCalls = 0;
  HWND verifyOwner = NULL;
  // Decides what the verifier returns. Left empty, the fake returns 0, which refuses the password;
  // a test can also use it to act while the shell is in the middle of asking.
  std::function<BOOL(HWND)> answer;
  int changeCalls = 0;
  std::string changeProvider;
  HWND changeOwner = NULL;
  // Starts at a value the shell is not expected to pass, so that finding two zeros proves they
  // came with the call.
  DWORD changeRest[2] = {99, 99};
};
// The exported functions are plain C callbacks with no user data, so their records sit in a
// global. Assigning a fresh FakeProvider clears the counters and also drops a previous answer
// closure together with its references to that test's locals.
FakeProvider g_fake;

// Counts and stores the owner before it runs the answer, so an answer that looks at g_fake already
// sees the current call included.
BOOL FakeVerifyScreenSavePwd(HWND owner) {
  g_fake.verifyCalls++;
  g_fake.verifyOwner = owner;
  return g_fake.answer ? g_fake.answer(owner) : 0;
}

// Copies the provider name, because the caller's string need not outlive the call. A null name is
// stored as the text "(null)" and would fail the comparison in the test instead of crashing here.
DWORD FakePwdChangePasswordA(LPCSTR provider, HWND owner, DWORD a, DWORD b) {
  g_fake.changeCalls++;
  g_fake.changeProvider = provider ? provider : "(null)";
  g_fake.changeOwner = owner;
  g_fake.changeRest[0] = a;
  g_fake.changeRest[1] = b;
  return 0;
}

// Converts by way of void (*)(void), the type GCC's cast-function-type warning accepts as a bridge
// between function types that do not match. The shell has to cast back to the real signature
// before it calls.
template <typename F>
FARPROC AsFarProc(F* f) {
  return (FARPROC)(void (*)(void))f;
}

// With false the module can still be loaded but does not offer the name the shell looks up, which
// separates "verifier missing" from "provider missing". The function has to return void because
// ASSERT_TRUE expands to a bare return.
void RegisterFakePasswordModule(bool withVerifier = true) {
  WF_MODULE_EXPORT exports[] = {{"VerifyScreenSavePwd", AsFarProc(FakeVerifyScreenSavePwd)}};
  WF_MODULE_EXPORT other[] = {{"SomethingElse", AsFarProc(FakeVerifyScreenSavePwd)}};
  ASSERT_TRUE(WfRegisterModule("PASSWORD.CPL", withVerifier ? exports : other, 1));
}

// The counterpart for the password change: false gives a module that is present but lacks
// PwdChangePasswordA, so loading works and the lookup of the export fails.
void RegisterFakeChangeModule(bool withExport = true) {
  WF_MODULE_EXPORT exports[] = {{"PwdChangePasswordA", AsFarProc(FakePwdChangePasswordA)}};
  WF_MODULE_EXPORT other[] = {{"PwdSomethingElse", AsFarProc(FakePwdChangePasswordA)}};
  ASSERT_TRUE(WfRegisterModule("MPR.DLL", withExport ? exports : other, 1));
}

// ---- The user's password switch ----

const char* const DesktopKey = "Control Panel\\Desktop";

// Does nothing if the parent key is not there, and ignores the result of the deletion, so it can
// run whether or not a test wrote the switch.
void DeleteDesktopKey() {
  HKEY panel;
  if (RegOpenKeyA(HKEY_CURRENT_USER, "Control Panel", &panel) == ERROR_SUCCESS) {
    RegDeleteKeyA(panel, "Desktop");
    RegCloseKey(panel);
  }
}

// Takes the type and the raw bytes separately so that tests can store data of an odd size or type,
// not just a proper REG_DWORD. An empty vector writes a value that exists with zero bytes of data.
void SetUsePassword(DWORD type, std::vector<BYTE> data) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, DesktopKey, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "ScreenSaveUsePassword", 0, type, data.data(), (DWORD)data.size()), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// Spells the number out lowest byte first, the layout of a REG_DWORD: 1 becomes 01 00 00 00.
void SetUsePasswordDword(DWORD value) {
  SetUsePassword(REG_DWORD, {(BYTE)value, (BYTE)(value >> 8), (BYTE)(value >> 16), (BYTE)(value >> 24)});
}

BOOL ScreenSaverRunning() {
  // Starts as neither 0 nor 1, so a query that fails to write its result cannot pass for a valid
  // answer in the comparisons.
  BOOL running = 99;
  EXPECT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
  return running;
}

// ---- Windows the tests make ----

struct Recorded {
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};
// Filled by RecordingProc in the order of arrival, for all windows of the test class together.
// Cleared in SetUp and again where a test needs a known start.
std::vector<Recorded> g_parentMessages;

// Window procedure of the test class. It notes three message kinds and hands everything on to the
// default handling, so recording does not change how the window behaves.
LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_HELP || msg == WM_CONTEXTMENU || msg == WM_PARENTNOTIFY)
    g_parentMessages.push_back({msg, wParam, lParam});
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

HWND MakeTestWindow(DWORD style = WS_POPUP | WS_VISIBLE, HWND parent = NULL, int w = 320, int h = 240) {
  static bool registered = false;
  WNDCLASSA wc = {};
  // The static flag outlives a test while the class may not, since the platform is reset in
  // between. Asking for the class each time turns a stale flag back, and the class is then
  // registered afresh.
  if (!GetClassInfoA(GetModuleHandleA(NULL), "ShellTestWindow", &wc)) registered = false;
  if (!registered) {
    // Cleared again because the same structure was just handed to GetClassInfoA as an output
    // buffer.
    wc = {};
    wc.lpfnWndProc = RecordingProc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "ShellTestWindow";
    registered = RegisterClassA(&wc) != 0;
  }
  return CreateWindowExA(0, "ShellTestWindow", "test", style, 10, 10, w, h, parent, NULL, GetModuleHandleA(NULL), NULL);
}

// Made in SetUpTestSuite and released in TearDownTestSuite, so the tests of one suite share the
// directory. What a test stores there has to be cleaned by SetUp, not by a new directory.
std::unique_ptr<wftest::ScopedTempDir> g_configHome;

class ShellTest : public wftest::HeadlessTest {
 protected:
  ShellTest() : HeadlessTest(true) {}
  // Google Test calls this once per suite. ShellProcessTest inherits it and so goes through it
  // again with a directory of its own.
  static void SetUpTestSuite() {
    g_configHome = std::make_unique<wftest::ScopedTempDir>("wf-shell-test");
    ASSERT_FALSE(g_configHome->path().empty());
    // The last argument of 1 replaces a value that is already set, so the tests do not work with
    // the configuration directory of the user who runs them.
    setenv("XDG_CONFIG_HOME", g_configHome->path().c_str(), 1);
  }
  static void TearDownTestSuite() {
    // Copied before Remove and reset, so the failure message can still name the directory.
    const std::string path = g_configHome->path();
    if (!g_configHome->Remove()) ADD_FAILURE() << "could not remove " << path;
    g_configHome.reset();
  }
  void SetUp() override {
    RegisterResources();  // as the program's main does
    HeadlessTest::SetUp();
    // Several tests rely on this size: the full-screen window is expected to span exactly 0, 0 to
    // 800, 600. Tests that reset the platform and look at the size have to set it again.
    hl::set_screen_size(800, 600);
    WfSetPlatformId(VER_PLATFORM_WIN32_NT);
    WfUnregisterModule("PASSWORD.CPL");
    WfUnregisterModule("MPR.DLL");
    // The switch is stored in the registry and not in the platform state that tests reset, so one
    // left on by an earlier test is removed here by hand.
    DeleteDesktopKey();
    ResetShellState();
    g_fake = FakeProvider();
    g_parentMessages.clear();
    // A visible cursor to set before a run, so that a later null from GetCursor shows that the
    // saver hid it.
    arrow = LoadCursorA(NULL, IDC_ARROW);
    ASSERT_NE(arrow, nullptr);
  }
  void TearDown() override {
    // The hook goes first, so that no step or closure of the finished test can be called while the
    // platform is being reset.
    hl::set_idle_hook({});
    wftest::ResetPlatform();
    WfUnregisterModule("PASSWORD.CPL");
    WfUnregisterModule("MPR.DLL");
    WfSetPlatformId(VER_PLATFORM_WIN32_NT);
  }
  // The Windows 95 family with the user's password switch on and a provider.
  void UsePasswordPlatform() {
    // All three conditions are needed before the shell loads a provider: the platform family, a
    // module with the verifier, and a nonzero switch.
    // LoadingTheProviderFollowsTheSwitchAndTheModule takes them away one at a time.
    WfSetPlatformId(VER_PLATFORM_WIN32_WINDOWS);
    RegisterFakePasswordModule();
    SetUsePasswordDword(1);
  }
  HCURSOR arrow = NULL;
};

// Compares the snapshot from before main and not the live globals, which earlier tests and
// ResetShellState have written by the time this runs. The result therefore does not depend on the
// order of the tests.
TEST_F(ShellTest, ModuleStateStartsWithTheDocumentedValues) {
  EXPECT_EQ(StateAtStart.instance, nullptr);
  EXPECT_EQ(StateAtStart.window, nullptr);
  EXPECT_EQ(StateAtStart.preview, 0);
  EXPECT_EQ(StateAtStart.passwordPlatform, 0);
  EXPECT_EQ(StateAtStart.ime, nullptr);
  EXPECT_EQ(StateAtStart.imeAssociate, nullptr);
  EXPECT_EQ(StateAtStart.savedContext, nullptr);
  EXPECT_EQ(StateAtStart.lastCursor.x, 0);
  EXPECT_EQ(StateAtStart.lastCursor.y, 0);
  EXPECT_EQ(StateAtStart.unlocked, 0);
  EXPECT_EQ(StateAtStart.asking, 0);
  EXPECT_EQ(StateAtStart.passwordModule, nullptr);
  EXPECT_EQ(StateAtStart.verifier, nullptr);
  EXPECT_EQ(StateAtStart.lastAskTime, 0xFFFFFFFFu);
}

// ---- Command lines ----

TEST_F(ShellTest, ParseWindowHandleReadsLeadingDecimalDigitsWrapping) {
  struct Case {
    const char* text;
    // The number kept modulo 2^32. Reading stops at the first character that is not an ASCII
    // digit, so "12:34" gives 12, and a blank or a sign in front gives 0 because no digit was read
    // at all.
    DWORD value;
  } cases[] = {
      {"1234", 1234},
      {"1234 5", 1234},
      {"12:34", 12},
      {"", 0},
      {":1234", 0},
      {" 1234", 0},
      {"-5", 0},
      {"0x10", 0},
      {"4294967295", 0xFFFFFFFFu},
      {"4294967296", 0},
      {"4294968530", 1234},            // 2^32 + 1234
      {"18446744073709552850", 1234},  // 2^64 + 1234
      {"٣", 0},                        // a digit of another script
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseWindowHandle(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST_F(ShellTest, SkipProgramNameFindsTheTail) {
  // Pins down where the name ends. A quoted name ends at its closing quote, even with no blank
  // behind it; an unterminated quote swallows the whole line; an unquoted name ends at the first
  // blank. A line that begins with a blank has an empty name, so " /s" yields "/s". Control
  // characters such as \x01 are skipped like blanks.
  struct Case {
    const char* line;
    const char* tail;
  } cases[] = {
      {"whirlform /s", "/s"},
      {"/usr/bin/whirlform   \t /p 5", "/p 5"},
      {"\"/opt/my saver/whirlform\" /s", "/s"},
      {"\"/opt/my saver/whirlform\"/s", "/s"},
      {"\"/opt/unterminated /s", ""},
      {"whirlform", ""},
      {" /s", "/s"},
      {"\t/c", "/c"},
      {"wörk/Zürich-セーバー /a", "/a"},
      {"whirlform \x01\x02 x", "x"},
  };
  for (const Case& c : cases) {
    std::string line = c.line;
    EXPECT_STREQ(SkipProgramName(line.data()), c.tail) << '"' << c.line << '"';
  }
}

// What a run was seen to do, as opposed to what it returned. None means that neither a window, a
// dialog nor a password change showed up before the dispatch came back.
enum class Mode {
  None,
  ConfigNoOwner,
  ConfigOwned,
  FullScreen,
  Preview,
  PasswordChange
};

// Turns the mode into words, so that a failed comparison prints "preview" against "none" and not
// two numbers. Without a default label the compiler can warn when a new mode is missing here.
const char* ModeName(Mode m) {
  switch (m) {
    case Mode::None: return "none";
    case Mode::ConfigNoOwner: return "configuration without owner";
    case Mode::ConfigOwned: return "configuration owned by the front window";
    case Mode::FullScreen: return "full screen";
    case Mode::Preview: return "preview";
    case Mode::PasswordChange: return "password change";
  }
  return "?";
}

// The whole way from a command line to a result: the entry's skipping of the
// program name, then the mode table. "{W}" in a line stands for the handle of
// a window of another program.
TEST_F(ShellTest, CommandLinesChooseModesAndResults) {
  struct Case {
    const char* line;
    DWORD platform;
    Mode mode;
    int result;
    // Separates the two kinds of refusal, which both give -1. An unknown mode such as "/x" or a
    // bad setting such as "Style=4" prints one usage line, while "/p 0" or "/a" on the wrong
    // platform fails silently.
    bool usage;
  } cases[] = {
      {"whirlform /s", VER_PLATFORM_WIN32_NT, Mode::FullScreen, 0, false},
      {"whirlform -S", VER_PLATFORM_WIN32_NT, Mode::FullScreen, 0, false},
      {"whirlform s", VER_PLATFORM_WIN32_NT, Mode::FullScreen, 0, false},
      {"whirlform //s", VER_PLATFORM_WIN32_NT, Mode::FullScreen, 0, false},
      {"whirlform /s anything", VER_PLATFORM_WIN32_NT, Mode::FullScreen, 0, false},
      {"whirlform /sx", VER_PLATFORM_WIN32_NT, Mode::FullScreen, 0, false},
      {"whirlform - / -/s", VER_PLATFORM_WIN32_NT, Mode::FullScreen, 0, false},
      {"\"/opt/my saver/whirlform\" /s", VER_PLATFORM_WIN32_NT, Mode::FullScreen, 0, false},
      {"whirlform \t/s", VER_PLATFORM_WIN32_NT, Mode::FullScreen, 0, false},
      {"whirlform /p {W}", VER_PLATFORM_WIN32_NT, Mode::Preview, 0, false},
      {"whirlform /p{W}", VER_PLATFORM_WIN32_NT, Mode::Preview, 0, false},
      {"whirlform /P   {W}", VER_PLATFORM_WIN32_NT, Mode::Preview, 0, false},
      {"whirlform /l {W}", VER_PLATFORM_WIN32_NT, Mode::Preview, 0, false},
      {"whirlform -L{W} trailing", VER_PLATFORM_WIN32_NT, Mode::Preview, 0, false},
      {"whirlform /p {W+2^32}", VER_PLATFORM_WIN32_NT, Mode::Preview, 0, false},
      {"whirlform /p:{W}", VER_PLATFORM_WIN32_NT, Mode::None, -1, false},
      {"whirlform /p\t{W}", VER_PLATFORM_WIN32_NT, Mode::None, -1, false},
      {"whirlform /p 0", VER_PLATFORM_WIN32_NT, Mode::None, -1, false},
      {"whirlform /p", VER_PLATFORM_WIN32_NT, Mode::None, -1, false},
      {"whirlform /p 4294967296", VER_PLATFORM_WIN32_NT, Mode::None, -1, false},
      {"whirlform /p {W+1}", VER_PLATFORM_WIN32_NT, Mode::None, -1, false},
      // Settings words after the id: one with a value the setting cannot take
      // refuses the mode before any window is made.
      {"whirlform /p {W} Style=1 Size=5 Lighting=1", VER_PLATFORM_WIN32_NT, Mode::Preview, 0, false},
      {"whirlform /p {W} Style=4", VER_PLATFORM_WIN32_NT, Mode::None, -1, true},
      {"whirlform /p {W} Size=0", VER_PLATFORM_WIN32_NT, Mode::None, -1, true},
      {"whirlform /p {W} Size=", VER_PLATFORM_WIN32_NT, Mode::None, -1, true},
      {"whirlform /p {W}Size=5", VER_PLATFORM_WIN32_NT, Mode::Preview, 0, false},
      {"whirlform /c", VER_PLATFORM_WIN32_NT, Mode::ConfigOwned, 0, false},
      {"whirlform /c:1234", VER_PLATFORM_WIN32_NT, Mode::ConfigOwned, 0, false},
      {"whirlform C", VER_PLATFORM_WIN32_NT, Mode::ConfigOwned, 0, false},
      {"whirlform", VER_PLATFORM_WIN32_NT, Mode::ConfigNoOwner, 0, false},
      {"whirlform    ", VER_PLATFORM_WIN32_NT, Mode::ConfigNoOwner, 0, false},
      {"whirlform - -//", VER_PLATFORM_WIN32_NT, Mode::ConfigNoOwner, 0, false},
      {"whirlform /a", VER_PLATFORM_WIN32_WINDOWS, Mode::PasswordChange, 0, false},
      {"whirlform -A  {W}", VER_PLATFORM_WIN32_WINDOWS, Mode::PasswordChange, 0, false},
      {"whirlform /a", VER_PLATFORM_WIN32_NT, Mode::None, -1, false},
      {"whirlform /a", VER_PLATFORM_WIN32s, Mode::None, -1, false},
      {"whirlform /\ts", VER_PLATFORM_WIN32_NT, Mode::None, -1, true},
      {"whirlform /x", VER_PLATFORM_WIN32_NT, Mode::None, -1, true},
      {"whirlform 1234", VER_PLATFORM_WIN32_NT, Mode::None, -1, true},
      {"whirlform :s", VER_PLATFORM_WIN32_NT, Mode::None, -1, true},
      {"whirlform /\xC3\xA9", VER_PLATFORM_WIN32_NT, Mode::None, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("command line \"") + c.line + "\"");
    // SetUp runs once for the whole table, so a row has to restore by hand what the previous one
    // changed: platform, screen size, shell globals, fake records and the platform id.
    wftest::ResetPlatform(true);
    hl::set_screen_size(800, 600);
    ResetShellState();
    g_fake = FakeProvider();
    WfSetPlatformId(c.platform);
    RegisterFakeChangeModule();

    // The window in front, and a window of another program for {W}.
    HWND front = MakeTestWindow();
    ASSERT_NE(front, nullptr);
    // An owned configuration dialog and a password change without a number are expected to take
    // the window in front as owner, so the row has to know which one that is.
    SetForegroundWindow(front);
    HWND foreign = (HWND)(ULONG_PTR)hl::create_foreign_window(320, 240);
    std::string line = c.line;
    DWORD w = (DWORD)(ULONG_PTR)foreign;
    // The sums are made in 64 bits. Adding 2^32 leaves the low 32 bits as they were, so the shell
    // must arrive at the same window again; adding 1 gives a number that names no window. "{W}"
    // does not match inside the longer tokens, because there a plus sign follows the W.
    for (auto [token, value] :
         {std::pair<std::string, unsigned long long>{"{W}", w}, {"{W+2^32}", w + 4294967296ull}, {"{W+1}", w + 1ull}}) {
      size_t at = line.find(token);
      if (at != std::string::npos) line.replace(at, token.size(), std::to_string(value));
    }

    Mode seen = Mode::None;
    bool ownerDisabled = false;
    // A handle value that is neither null nor a real window, so the parent checks below cannot
    // pass unless observe has filled it in.
    HWND saverParent = (HWND)-1;
    std::string saverTitle;
    // The single step of a row. It works out which mode came up and then ends it in the way that
    // mode allows, since otherwise the dispatch would not return. SaverWindow is looked at first;
    // a dialog is recognised as a foreground window other than front.
    auto observe = [&] {
      HWND dialog = GetForegroundWindow();
      if (SaverWindow != NULL) {
        saverParent = GetParent(SaverWindow);
        saverTitle = WindowTextOf(SaverWindow);
        if (SaverPreviewMode) {
          seen = Mode::Preview;
          // A preview does not react to input, so it is ended by removing the window it lives in.
          hl::destroy_foreign_window((wf::backend::NativeId)(ULONG_PTR)foreign);
        } else {
          seen = Mode::FullScreen;
          hl::inject_key(SaverWindow, VK_SPACE, true);
        }
      } else if (dialog != NULL && dialog != front) {
        // A modal dialog disables its owner while it is open. That makes the state of front the
        // way to tell an owned dialog from one without an owner.
        ownerDisabled = !IsWindowEnabled(front);
        seen = ownerDisabled ? Mode::ConfigOwned : Mode::ConfigNoOwner;
        SendMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
      }
    };
    wftest::StderrCapture capture;
    // Not all steps need to run: a refused line and a password change return without waiting for
    // messages, so observe is not reached.
    int result = RunWithSteps(
        {observe}, [&] { return Dispatch(SkipProgramName(line.data())); }, false);
    std::string err = capture.Take();
    // The password change has no window that observe could find; the call counter of the fake
    // module gives it away.
    if (g_fake.changeCalls > 0) seen = Mode::PasswordChange;

    EXPECT_EQ(result, c.result);
    EXPECT_STREQ(ModeName(seen), ModeName(c.mode));
    EXPECT_EQ(err.find("usage:") != std::string::npos, c.usage) << err;
    if (c.usage) {
      // Exactly one newline means that the usage text is a single line and that nothing else was
      // written with it.
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    if (seen == Mode::Preview) {
      EXPECT_EQ(saverParent, foreign);
      EXPECT_EQ(saverTitle, "Preview");
    }
    if (seen == Mode::FullScreen) {
      EXPECT_EQ(saverParent, nullptr);
      EXPECT_EQ(saverTitle, "Screen Saver");
    }
    if (seen == Mode::PasswordChange) {
      // A line that carries the number of the foreign window must hand over that window, a plain
      // "/a" the one in front. The search goes through the line after the token was replaced.
      EXPECT_EQ(g_fake.changeOwner, line.find(std::to_string(w)) != std::string::npos ? foreign : front);
    }
    if (c.mode == Mode::None) {
      EXPECT_EQ(SaverWindow, nullptr);
    }
    // Removed here because the next row registers the module again.
    WfUnregisterModule("MPR.DLL");
  }
}

// ---- The saver window ----

TEST_F(ShellTest, FullScreenSaverWindowHasTheClassAndFormAndEndsOnAKey) {
  // The position is chosen before the start, so that LastCursorPos can be checked for having been
  // read when the window was made.
  hl::set_cursor_pos(40, 30);
  SetCursor(arrow);
  HWND saver = NULL;
  int result =
      RunWithSteps({[&] {
                     saver = SaverWindow;
                     ASSERT_NE(saver, nullptr);
                     WNDCLASSA wc = {};
                     ASSERT_TRUE(GetClassInfoA(SaverInstance, "WindowsScreenSaverClass", &wc));
                     // The sum of CS_VREDRAW (1), CS_HREDRAW (2), CS_DBLCLKS (8) and CS_OWNDC
                     // (0x20). With CS_DBLCLKS the second press of a double click arrives as a
                     // message of its own, which the input table below expects to be ignored.
                     EXPECT_EQ(wc.style, 0x2Bu);
                     EXPECT_EQ(wc.lpfnWndProc, SaverWindowProc);
                     EXPECT_EQ(wc.hCursor, nullptr);
                     EXPECT_EQ(wc.hbrBackground, (HBRUSH)GetStockObject(BLACK_BRUSH));
                     EXPECT_EQ(wc.hIcon, LoadIconA(SaverInstance, MAKEINTRESOURCEA(100)));
                     EXPECT_EQ(wc.lpszMenuName, nullptr);
                     EXPECT_EQ(ClassNameOf(saver), "WindowsScreenSaverClass");
                     EXPECT_EQ(WindowTextOf(saver), "Screen Saver");
                     // WS_POPUP, WS_VISIBLE, WS_CLIPSIBLINGS and WS_CLIPCHILDREN: 0x80000000 +
                     // 0x10000000 + 0x04000000 + 0x02000000.
                     EXPECT_EQ((DWORD)GetWindowLongA(saver, GWL_STYLE), 0x96000000u);
                     EXPECT_EQ((DWORD)GetWindowLongA(saver, GWL_EXSTYLE) & WS_EX_TOPMOST, (DWORD)WS_EX_TOPMOST);
                     EXPECT_EQ(GetParent(saver), nullptr);
                     RECT rc;
                     GetWindowRect(saver, &rc);
                     EXPECT_EQ(rc.left, 0);
                     EXPECT_EQ(rc.top, 0);
                     EXPECT_EQ(rc.right, 800);
                     EXPECT_EQ(rc.bottom, 600);
                     EXPECT_EQ(GetForegroundWindow(), saver);
                     EXPECT_EQ(GetCursor(), nullptr);
                     EXPECT_EQ(LastCursorPos.x, 40);
                     EXPECT_EQ(LastCursorPos.y, 30);
                     EXPECT_EQ(SaverPreviewMode, 0);
                     // The same window from the backend's side. The checks above read the Win32
                     // view; these make sure the style, the hidden cursor and the black background
                     // really reached the native window.
                     const hl::NativeWindow* nw = hl::native_window((wf::backend::NativeId)(ULONG_PTR)saver);
                     ASSERT_NE(nw, nullptr);
                     EXPECT_TRUE(nw->popup_fullscreen);
                     EXPECT_TRUE(nw->topmost);
                     EXPECT_TRUE(nw->mapped);
                     EXPECT_TRUE(nw->cursor_hidden);
                     EXPECT_TRUE(nw->has_background);
                     EXPECT_EQ(nw->background, RGB(0, 0, 0));
                     // Setting the title leaves it.
                     SetWindowTextA(saver, "Another title");
                     EXPECT_EQ(WindowTextOf(saver), "Screen Saver");
                     hl::inject_key(saver, 'Q', true);
                   }},
                   [] { return Dispatch("/s"); });
  EXPECT_EQ(result, 0);
  // The global keeps the old handle after the run, so a non-null SaverWindow does not mean that
  // the window still exists. IsWindow has to be asked.
  EXPECT_EQ(SaverWindow, saver);
  EXPECT_FALSE(IsWindow(saver));
}

TEST_F(ShellTest, SecondFullScreenStartBringsTheFirstToTheFrontAndCreatesNothing) {
  // The test plays the first saver itself: a window with the class and the title that the shell
  // searches for. Its procedure is the default one, since the shell just has to find it and bring
  // it forward.
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(NULL);
  wc.lpszClassName = "WindowsScreenSaverClass";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND first = CreateWindowExA(WS_EX_TOPMOST, "WindowsScreenSaverClass", "Screen Saver", WS_POPUP | WS_VISIBLE, 0, 0,
                               800, 600, NULL, NULL, GetModuleHandleA(NULL), NULL);
  ASSERT_NE(first, nullptr);
  HWND other = MakeTestWindow();
  SetForegroundWindow(other);
  ASSERT_EQ(GetForegroundWindow(), other);
  // With the password conditions met, a provider would be loaded if the start got that far. The
  // load count of 0 below shows that the search for a running saver comes before it.
  UsePasswordPlatform();

  EXPECT_EQ(Dispatch("/s"), 0);
  EXPECT_EQ(GetForegroundWindow(), first);
  EXPECT_EQ(SaverWindow, nullptr);
  EXPECT_EQ(PasswordModule, nullptr);
  EXPECT_EQ(WfModuleLoadCount("PASSWORD.CPL"), 0);
  EXPECT_EQ(ScreenSaverRunning(), 0);
  EXPECT_TRUE(IsWindow(first));
}

// A window titled differently is not a running full-screen saver.
TEST_F(ShellTest, NoSaverWindowWhenTheClassCannotBeRegistered) {
  // Takes the class name before the shell can. RegisterClassA refuses a name that the same module
  // has already registered, so the shell's own registration fails and no saver window can be made.
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(NULL);
  wc.lpszClassName = "WindowsScreenSaverClass";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND notSaver = CreateWindowExA(0, "WindowsScreenSaverClass", "Preview", WS_POPUP, 0, 0, 10, 10, NULL, NULL,
                                  GetModuleHandleA(NULL), NULL);
  ASSERT_NE(notSaver, nullptr);
  UsePasswordPlatform();

  EXPECT_EQ(Dispatch("/s"), SaverNoWindowResult);
  EXPECT_EQ(SaverWindow, nullptr);
  // The provider was loaded for the run and given back when no window came.
  EXPECT_EQ(PasswordModule, nullptr);
  EXPECT_EQ(PasswordVerifier, nullptr);
  EXPECT_EQ(WfModuleLoadCount("PASSWORD.CPL"), 0);
  EXPECT_EQ(ScreenSaverRunning(), 0);
}

// Each input is sent to a fresh full-screen saver; the next step looks whether
// it is still there, then ends it.
TEST_F(ShellTest, InputThatClosesTheFullScreenSaver) {
  struct Case {
    const char* name;
    std::function<void(HWND)> act;
    bool closes;
  } cases[] = {
      {"key press", [](HWND w) { hl::inject_key(w, 'K', true); }, true},
      {"system key press", [](HWND w) { hl::inject_key(w, 'K', true, true); }, true},
      {"F10", [](HWND w) { hl::inject_key(w, VK_F10, true); }, true},
      {"left button", [](HWND w) { hl::inject_button(w, 0, true, 5, 5); }, true},
      {"right button", [](HWND w) { hl::inject_button(w, 1, true, 5, 5); }, true},
      {"middle button", [](HWND w) { hl::inject_button(w, 2, true, 5, 5); }, true},
      {"another program takes the focus", [](HWND w) { hl::inject_focus_loss(w, true); }, true},
      {"motion of 5 pixels", [](HWND w) { hl::inject_motion(w, 105, 100); }, true},
      {"key release", [](HWND w) { hl::inject_key(w, 'K', false); }, false},
      {"button release", [](HWND w) { hl::inject_button(w, 0, false, 5, 5); }, false},
      {"character", [](HWND w) { PostMessageA(w, WM_CHAR, 'k', 1); }, false},
      {"double click", [](HWND w) { PostMessageA(w, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(5, 5)); }, false},
      {"activation", [](HWND w) { SendMessageA(w, WM_ACTIVATEAPP, 1, 0); }, false},
      {"motion of 4 pixels", [](HWND w) { hl::inject_motion(w, 102, 98); }, false},
      {"system command: next window", [](HWND w) { SendMessageA(w, WM_SYSCOMMAND, SC_NEXTWINDOW, 0); }, false},
      {"system command: screen saver", [](HWND w) { SendMessageA(w, WM_SYSCOMMAND, SC_SCREENSAVE, 0); }, false},
      {"system command: close", [](HWND w) { SendMessageA(w, WM_SYSCOMMAND, SC_CLOSE, 0); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wftest::ResetPlatform(true);
    ResetShellState();
    // The reference for the two motion rows: (105, 100) is 5 + 0 = 5 away and closes, (102, 98) is
    // 2 + 2 = 4 away and does not.
    hl::set_cursor_pos(100, 100);
    // Stays false when the input closes the saver, because the loop has then ended and the second
    // step does not run. This is also why the run is not required to use all its steps.
    bool stillThere = false;
    std::vector<std::function<void()>> steps = {[&] { c.act(SaverWindow); },
                                                [&] {
                                                  stillThere = IsWindow(SaverWindow);
                                                  // Destroys the window directly instead of asking it
                                                  // to close, so an input that wrongly had no effect
                                                  // still lets the loop end.
                                                  if (stillThere) DestroyWindow(SaverWindow);
                                                }};
    int result = RunWithSteps(
        steps, [] { return Dispatch("/s"); }, false);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(!stillThere, c.closes);
  }
}

// The refused commands have no default action here that could be seen; what
// shows is that they do not end the saver while the close command does.
TEST_F(ShellTest, FullScreenRefusesWindowSwitchingAndScreenSaverCommands) {
  HWND saver = NULL;
  int result = RunWithSteps({[&] {
                              saver = SaverWindow;
                              // These are sent and not posted, so the zero result is the saver
                              // window's own answer. The window must still exist when all three
                              // have been refused.
                              for (WPARAM cmd : {SC_NEXTWINDOW, SC_PREVWINDOW, SC_SCREENSAVE}) {
                                EXPECT_EQ(SendMessageA(saver, WM_SYSCOMMAND, cmd, 0), 0) << cmd;
                              }
                              EXPECT_TRUE(IsWindow(saver));
                              // SC_CLOSE with its low bits set still reaches the default handling.
                              SendMessageA(saver, WM_SYSCOMMAND, SC_CLOSE | 3, 0);
                            }},
                            [] { return Dispatch("/s"); });
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(IsWindow(saver));
}

// WM_CLOSE taken from the queue and counted, never handled, so the saver
// stays and later moves are measured as they come.
int TakeCloseRequests() {
  // Returns how many close requests were queued since the last call. The message filter has the
  // same lower and upper bound, so other messages stay in the queue for the loop.
  int n = 0;
  MSG m;
  while (PeekMessageA(&m, SaverWindow, WM_CLOSE, WM_CLOSE, PM_REMOVE)) n++;
  return n;
}

// The mouse threshold: the sum of both displacements from the remembered
// position, more than 4 closes. Each move is from the start (200, 200).
TEST_F(ShellTest, MouseMotionThreshold) {
  struct Case {
    const char* name;
    // Offsets from the start (200, 200), not from the previous move: {3, 0}, {0, 0}, {-3, 1} means
    // 203, then back to 200, then 197 with one pixel down. None of these is more than 4 away from
    // the start.
    std::vector<POINT> moves;
    // In the row with {5, 0}, {9, 0}, {10, 0} the first move is 5 away and asks to close, which
    // makes 205 the new reference. 209 is 4 away from it and adds nothing; 210 is 5 away and
    // brings the second request.
    std::vector<int> closeRequestsAfter;  // cumulative, after each move
  } cases[] = {
      {"3 right 1 down stays", {{3, 1}}, {0}},
      {"3 right 2 down closes", {{3, 2}}, {1}},
      {"5 left closes", {{-5, 0}}, {1}},
      {"2 left 2 up stays", {{-2, -2}}, {0}},
      {"4 up stays", {{0, -4}}, {0}},
      {"five one-pixel moves close on the fifth", {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}, {0, 0, 0, 0, 1}},
      {"3 right and back stays", {{3, 0}, {0, 0}, {-3, 1}}, {0, 0, 0}},
      {"measured from the position of the last close request", {{5, 0}, {9, 0}, {10, 0}}, {1, 1, 2}},
      {"far away closes each time", {{100, 100}, {0, 0}}, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wftest::ResetPlatform(true);
    ResetShellState();
    hl::set_cursor_pos(200, 200);
    int closes = 0;
    std::vector<int> seen;
    // The motion is sent, so its close request is still queued when it is counted.
    std::vector<std::function<void()>> steps;
    // The offset is captured by value because the loop variable is gone when the step runs. The
    // counters are captured by reference and live until RunWithSteps has returned.
    for (POINT d : c.moves)
      steps.push_back([&, d] {
        // Sets the position the shell is expected to read. The message sent next carries (700,
        // 500), which would close on the first small move if the shell used it.
        hl::set_cursor_pos(200 + d.x, 200 + d.y);
        // The message's own coordinates are not used.
        SendMessageA(SaverWindow, WM_MOUSEMOVE, 0, MAKELPARAM(700, 500));
        closes += TakeCloseRequests();
        seen.push_back(closes);
      });
    // The close requests were taken out of the queue, so nothing else would end the loop.
    steps.push_back([] { DestroyWindow(SaverWindow); });
    EXPECT_EQ(RunWithSteps(steps, [] { return Dispatch("/s"); }), 0);
    EXPECT_EQ(seen, c.closeRequestsAfter);
  }
}

// Where the pointer was when the window was created may be stale (a rootless
// X server learns the position only once the window maps under it): the
// first position reported after the window is shown is the reference, and
// motion counts from there. Here the pointer lies off the screen at the map,
// so no crossing names it, and the first report is a far jump.
TEST_F(ShellTest, MotionCountsFromTheFirstPositionSeenAfterTheWindowIsShown) {
  hl::set_cursor_pos(3000, 3000);
  int closes = 0;
  std::vector<int> seen;
  std::vector<std::function<void()>> steps;
  for (POINT p : std::vector<POINT>{{640, 512}, {643, 513}, {640, 512}, {645, 512}})
    steps.push_back([&, p] {
      // Injected motion comes through the queue, so the test dispatches it by hand and removes the
      // resulting close request in the same step. Left to the loop, a WM_CLOSE would end the saver
      // before the later positions were tried.
      hl::inject_motion(SaverWindow, p.x, p.y);
      MSG m;
      while (PeekMessageA(&m, NULL, WM_MOUSEMOVE, WM_MOUSEMOVE, PM_REMOVE)) DispatchMessageA(&m);
      closes += TakeCloseRequests();
      seen.push_back(closes);
    });
  steps.push_back([] { DestroyWindow(SaverWindow); });
  EXPECT_EQ(RunWithSteps(steps, [] { return Dispatch("/s"); }), 0);
  // (640, 512) becomes the reference although it is far from (3000, 3000). (643, 513) is 3 + 1 = 4
  // away and (640, 512) is 0 away, so both stay; (645, 512) is 5 away and asks to close.
  EXPECT_EQ(seen, (std::vector<int>{0, 0, 0, 1}));
}

// ---- Preview ----

TEST_F(ShellTest, PreviewFillsTheCallersWindowIgnoresInputAndEndsWithIt) {
  UsePasswordPlatform();  // no provider in preview, even here
  wf::backend::NativeId id = hl::create_foreign_window(152, 112);
  HWND parent = (HWND)(ULONG_PTR)id;
  hl::set_cursor_pos(60, 60);
  SetCursor(arrow);
  HWND preview = NULL;
  // The command line carries the window as a decimal number. A backend id and the HWND are the
  // same number here, which the casts in this test rely on.
  std::string tail = "/p " + std::to_string((unsigned long long)id);
  int result = RunWithSteps({[&] {
                               preview = SaverWindow;
                               ASSERT_NE(preview, nullptr);
                               EXPECT_EQ(SaverPreviewMode, 1);
                               EXPECT_EQ(GetParent(preview), parent);
                               EXPECT_EQ(ClassNameOf(preview), "WindowsScreenSaverClass");
                               EXPECT_EQ(WindowTextOf(preview), "Preview");
                               // WS_CHILD, WS_VISIBLE and WS_CLIPCHILDREN: 0x40000000 + 0x10000000
                               // + 0x02000000. The full-screen form is a popup instead and is also
                               // topmost.
                               EXPECT_EQ((DWORD)GetWindowLongA(preview, GWL_STYLE), 0x52000000u);
                               EXPECT_EQ((DWORD)GetWindowLongA(preview, GWL_EXSTYLE) & WS_EX_TOPMOST, 0u);
                               RECT rc;
                               GetClientRect(preview, &rc);
                               EXPECT_EQ(rc.right, 152);
                               EXPECT_EQ(rc.bottom, 112);
                               RECT wr, pr;
                               GetWindowRect(preview, &wr);
                               GetWindowRect(parent, &pr);
                               EXPECT_EQ(wr.left, pr.left);
                               EXPECT_EQ(wr.top, pr.top);
                               EXPECT_EQ(GetCursor(), arrow) << "the preview leaves the cursor alone";
                               EXPECT_EQ(PasswordModule, nullptr);
                               EXPECT_EQ(WfModuleLoadCount("PASSWORD.CPL"), 0);
                               SetWindowTextA(preview, "Another title");
                               EXPECT_EQ(WindowTextOf(preview), "Preview");
                               // Nothing of this closes a preview.
                               hl::inject_key(preview, 'K', true);
                               hl::inject_key(preview, 'K', true, true);
                               hl::inject_button(preview, 0, true, 5, 5);
                               hl::inject_button(preview, 1, true, 5, 5);
                               hl::inject_button(preview, 2, true, 5, 5);
                               hl::inject_motion(preview, 150, 110);
                               SendMessageA(preview, WM_ACTIVATEAPP, 0, 0);
                               // A preview has no password gate. The request is answered with 0
                               // and must not reach the fake verifier, although platform, switch
                               // and module would all allow it.
                               EXPECT_EQ(SendMessageA(preview, AskPasswordMessage, 0, 0), 0);
                               EXPECT_EQ(g_fake.verifyCalls, 0);
                               // Help goes to the caller's window; posting to another program's
                               // window succeeds and the message goes nowhere.
                               EXPECT_EQ(SendMessageA(preview, WM_HELP, 0, 0), 1);
                               EXPECT_EQ(SendMessageA(preview, WM_CONTEXTMENU, (WPARAM)preview, MAKELPARAM(3, 4)), 1);
                               EXPECT_TRUE(PostMessageA(parent, WM_HELP, (WPARAM)parent, 0));
                               MSG queued;
                               EXPECT_FALSE(PeekMessageA(&queued, NULL, WM_HELP, WM_HELP, PM_NOREMOVE));
                               EXPECT_FALSE(PeekMessageA(&queued, NULL, WM_CONTEXTMENU, WM_CONTEXTMENU, PM_NOREMOVE));
                             },
                             [&] {
                               // Looked at in a step of its own, because the injected input was
                               // still queued when the first step ended. By now the loop has
                               // handled it, and a close it caused would show.
                               EXPECT_TRUE(IsWindow(preview)) << "input closed the preview";
                               EXPECT_EQ(g_fake.verifyCalls, 0);
                               // A child window goes with its parent. That is the way the preview
                               // is expected to end, and it makes the dispatch return 0.
                               hl::destroy_foreign_window(id);
                             }},
                            [&] { return Dispatch(tail.c_str()); });
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(IsWindow(preview));
}

TEST_F(ShellTest, PreviewPassesHelpAndContextMenuToItsParent) {
  // A window of this process takes the place of the caller's, so that its procedure can record
  // what the preview passes on. The foreign window of the previous test has nowhere to show it.
  HWND parent = MakeTestWindow(WS_POPUP | WS_VISIBLE, NULL, 200, 150);
  ASSERT_NE(parent, nullptr);
  // RunSaverWindow is called directly, without DispatchSaverMode, so the test supplies the module
  // instance itself.
  SaverInstance = GetModuleHandleA(NULL);
  std::vector<Recorded> atParent;
  int result =
      RunWithSteps({[&] {
                      // RecordingProc also stores WM_PARENTNOTIFY, which a parent receives when a
                      // child is created. Clearing here leaves room for just the two messages sent
                      // below.
                      g_parentMessages.clear();
                      EXPECT_EQ(SendMessageA(SaverWindow, WM_HELP, 0, 0x1234), 1);
                      EXPECT_EQ(SendMessageA(SaverWindow, WM_CONTEXTMENU, (WPARAM)SaverWindow, MAKELPARAM(7, 9)), 1);
                      EXPECT_TRUE(g_parentMessages.empty()) << "posted, not sent";
                    },
                    [&] {
                      // Copied before the parent is destroyed, since taking the windows down can
                      // bring further notifications that would upset the count of two.
                      atParent = g_parentMessages;
                      DestroyWindow(parent);
                    }},
                   [&] { return RunSaverWindow(parent); });
  EXPECT_EQ(result, 0);
  ASSERT_EQ(atParent.size(), 2u);
  EXPECT_EQ(atParent[0].msg, (UINT)WM_HELP);
  // The shell puts the parent's handle in place of the preview's in wParam, while lParam arrives
  // unchanged, as the next checks show.
  EXPECT_EQ(atParent[0].wParam, (WPARAM)parent);
  EXPECT_EQ(atParent[0].lParam, 0x1234);
  EXPECT_EQ(atParent[1].msg, (UINT)WM_CONTEXTMENU);
  EXPECT_EQ(atParent[1].wParam, (WPARAM)parent);
  EXPECT_EQ(atParent[1].lParam, MAKELPARAM(7, 9));
}

// ---- Input method ----

HIMC g_contextAtChildDestroy = (HIMC)-1;
// Procedure of a small child that the test puts into the saver window. Its own WM_DESTROY is the
// moment at which the test can see whether the saver has already got its input context back.
LRESULT CALLBACK ContextProbeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // A child's WM_DESTROY comes after its parent's: the saver window has had
  // its WM_DESTROY and still exists.
  if (msg == WM_DESTROY) g_contextAtChildDestroy = ImmGetContext(GetParent(hwnd));
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST_F(ShellTest, InputMethodDetachedWhileTheSaverRunsAndGivenBack) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = ContextProbeProc;
  wc.hInstance = GetModuleHandleA(NULL);
  wc.lpszClassName = "ContextProbe";
  ASSERT_NE(RegisterClassA(&wc), 0);
  // An ordinary window shows the process's default context, which the test needs to know before
  // the saver takes it away from its own window.
  HWND other = MakeTestWindow();
  HIMC processDefault = ImmGetContext(other);
  ASSERT_NE(processDefault, nullptr);
  ImmReleaseContext(other, processDefault);
  // Neither null nor a real context, so the last check also fails if the child's WM_DESTROY was
  // not seen.
  g_contextAtChildDestroy = (HIMC)-1;

  int result = RunWithSteps({[&] {
                              EXPECT_NE(ImeModule, nullptr);
                              EXPECT_NE(ImeAssociateProc, nullptr);
                              // The association hands back the context it replaced, and the shell
                              // has to keep it. While the saver runs its window has none; the kept
                              // one is put back in WM_DESTROY.
                              EXPECT_EQ(SavedInputContext, processDefault);
                              EXPECT_EQ(ImmGetContext(SaverWindow), nullptr);
                              ASSERT_NE(CreateWindowExA(0, "ContextProbe", "", WS_CHILD, 0, 0, 1, 1, SaverWindow, NULL,
                                                        GetModuleHandleA(NULL), NULL),
                                        nullptr);
                              hl::inject_key(SaverWindow, VK_RETURN, true);
                            }},
                            [] { return Dispatch("/s"); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(g_contextAtChildDestroy, processDefault);
}

// ---- The password provider ----

TEST_F(ShellTest, LoadingTheProviderFollowsTheSwitchAndTheModule) {
  // NoKey leaves the whole key out, NoValue makes the key without the value, Value writes type and
  // data as given.
  enum Switch {
    NoKey,
    NoValue,
    Value
  };
  struct Case {
    const char* name;
    DWORD platform;
    Switch sw;
    DWORD type;
    // Read as a little-endian number of up to 4 bytes. {0, 0, 0, 0x80} is 0x80000000 and counts as
    // on, the single byte {1} is 1 and also counts as on, and five bytes do not fit, so that row
    // counts as off although its first byte is 1.
    std::vector<BYTE> data;
    int module;  // 0 none, 1 with the verifier, 2 without it
    bool loaded;
  } cases[] = {
      {"switch on", VER_PLATFORM_WIN32_WINDOWS, Value, REG_DWORD, {1, 0, 0, 0}, 1, true},
      {"switch on, any nonzero number", VER_PLATFORM_WIN32_WINDOWS, Value, REG_DWORD, {0, 0, 0, 0x80}, 1, true},
      {"switch off", VER_PLATFORM_WIN32_WINDOWS, Value, REG_DWORD, {0, 0, 0, 0}, 1, false},
      {"NT family", VER_PLATFORM_WIN32_NT, Value, REG_DWORD, {1, 0, 0, 0}, 1, false},
      {"no key", VER_PLATFORM_WIN32_WINDOWS, NoKey, REG_DWORD, {}, 1, false},
      {"no value", VER_PLATFORM_WIN32_WINDOWS, NoValue, REG_DWORD, {}, 1, false},
      {"data longer than 4 bytes", VER_PLATFORM_WIN32_WINDOWS, Value, REG_BINARY, {1, 0, 0, 0, 0}, 1, false},
      {"one byte on", VER_PLATFORM_WIN32_WINDOWS, Value, REG_BINARY, {1}, 1, true},
      {"two bytes off", VER_PLATFORM_WIN32_WINDOWS, Value, REG_BINARY, {0, 0}, 1, false},
      {"no data", VER_PLATFORM_WIN32_WINDOWS, Value, REG_BINARY, {}, 1, false},
      {"provider missing", VER_PLATFORM_WIN32_WINDOWS, Value, REG_DWORD, {1, 0, 0, 0}, 0, false},
      {"verifier missing", VER_PLATFORM_WIN32_WINDOWS, Value, REG_DWORD, {1, 0, 0, 0}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetShellState();
    DeleteDesktopKey();
    WfUnregisterModule("PASSWORD.CPL");
    UINT ignored;
    // Passing 0 tells the system that no saver is running, so a row does not inherit the flag from
    // the one before.
    SystemParametersInfoA(SPI_SCREENSAVERRUNNING, 0, &ignored, 0);
    if (c.sw == NoValue) {
      // Writing the value and deleting it again is the short way to a key that exists without it.
      SetUsePasswordDword(1);
      HKEY key;
      ASSERT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, DesktopKey, &key), ERROR_SUCCESS);
      RegDeleteValueA(key, "ScreenSaveUsePassword");
      RegCloseKey(key);
    } else if (c.sw == Value) {
      SetUsePassword(c.type, c.data);
    }
    if (c.module) RegisterFakePasswordModule(c.module == 1);
    // LoadPasswordProvider is called without a dispatch, so the test sets the flag that would
    // otherwise follow from the platform id.
    SaverPasswordPlatform = c.platform == VER_PLATFORM_WIN32_WINDOWS;

    LoadPasswordProvider();
    EXPECT_EQ(PasswordModule != NULL, c.loaded);
    EXPECT_EQ(PasswordVerifier != NULL, c.loaded);
    // The running flag has to follow the provider: it is raised when one is loaded and stays down
    // when loading fails at whatever point.
    EXPECT_EQ(ScreenSaverRunning(), c.loaded ? 1 : 0);
    if (c.module) {
      // The row without a verifier expects 0 here, so a module that was loaded and turned out to
      // lack the export has to be freed again.
      EXPECT_EQ(WfModuleLoadCount("PASSWORD.CPL"), c.loaded ? 1 : 0);
    }

    // Loading again does not load twice.
    LoadPasswordProvider();
    if (c.module) {
      EXPECT_EQ(WfModuleLoadCount("PASSWORD.CPL"), c.loaded ? 1 : 0);
    }

    // Also called in the rows where nothing was loaded, and must then leave everything at null and
    // 0 just the same.
    UnloadPasswordProvider();
    EXPECT_EQ(PasswordModule, nullptr);
    EXPECT_EQ(PasswordVerifier, nullptr);
    EXPECT_EQ(ScreenSaverRunning(), 0);
    if (c.module) {
      EXPECT_EQ(WfModuleLoadCount("PASSWORD.CPL"), 0);
    }
  }
}

TEST_F(ShellTest, WithoutAVerifierTheFirstCloseRequestCloses) {
  struct Case {
    const char* name;
    DWORD platform;
    DWORD switchValue;
  } cases[] = {
      {"NT family, switch on", VER_PLATFORM_WIN32_NT, 1},
      {"95 family, switch off", VER_PLATFORM_WIN32_WINDOWS, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wftest::ResetPlatform(true);
    ResetShellState();
    WfSetPlatformId(c.platform);
    RegisterFakePasswordModule();
    // The switch is written in both rows. On the NT family it is 1 and must be ignored because of
    // the platform, on the other family it is 0 and must be obeyed.
    SetUsePasswordDword(c.switchValue);
    // Read inside the step, because after the run the flag is down in either case. The 99 would
    // show that the step did not run.
    BOOL runningDuringRun = 99;
    int result = RunWithSteps({[&] {
                                runningDuringRun = ScreenSaverRunning();
                                EXPECT_EQ(PasswordModule, nullptr);
                                // Asking on this platform gets the default handling.
                                if (c.platform == VER_PLATFORM_WIN32_NT) {
                                  EXPECT_EQ(SendMessageA(SaverWindow, AskPasswordMessage, 0, 0), 0);
                                }
                                hl::inject_key(SaverWindow, 'K', true);
                              }},
                              [] { return Dispatch("/s"); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(runningDuringRun, 0);
    EXPECT_EQ(g_fake.verifyCalls, 0);
    if (c.platform == VER_PLATFORM_WIN32_WINDOWS) {
      // On the Windows 95 family a close without a verifier still passes the gate, which opens at
      // once and records that.
      EXPECT_EQ(SaverUnlocked, 1);
    }
  }
}

// Watching -> Asking -> Holding off -> Watching -> Asking -> Unlocked, with
// the tick counter started at several places, one of them just below the wrap.
TEST_F(ShellTest, PasswordGateAsksOnceHoldsOffAndUnlocks) {
  struct Case {
    DWORD startTick;
    // Added to the start tick while the verifier runs. In the last row the start is 2^32 - 200 and
    // the dialog takes no time, so the probe at 199 ms falls on 0xFFFFFFFF and the one at 200 ms
    // on 0. A plain comparison of tick values would go wrong there; the unsigned difference does
    // not.
    DWORD dialogMs;  // how long the user takes in the provider's dialog
  } cases[] = {{1000, 5000}, {0xFFFFFF00u, 0x80}, {0xFFFFFFFFu - 250, 100}, {0xFFFFFF38u, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("tick counter from " + std::to_string(c.startTick));
    wftest::ResetPlatform(true);
    ResetShellState();
    g_fake = FakeProvider();
    UsePasswordPlatform();
    hl::set_tick_count(c.startTick);
    hl::set_cursor_pos(100, 100);

    bool accept = false;
    int nestedCloseResult = -5;
    BOOL askingInside = 0;
    LRESULT setCursorInside = -5;
    HCURSOR cursorInside = NULL;
    // Runs inside the shell's call of the verifier, that is, while the state is Asking. It
    // captures by reference, so the value of accept is the one set by the latest step when the
    // dialog closes.
    g_fake.answer = [&](HWND owner) -> BOOL {
      askingInside = SaverAsking;
      // What the dialog's own loop would dispatch meanwhile: more input and
      // another close request, which must not open a second dialog.
      SetCursor(arrow);
      hl::inject_key(owner, 'X', true);
      hl::inject_button(owner, 0, true, 9, 9);
      hl::inject_motion(owner, 400, 400);
      hl::inject_focus_loss(owner, true);
      Pump();
      // Sent, so it reaches the window procedure although the gate is already busy. It has to
      // return 0 at once without calling the verifier, or this function would be entered again.
      nestedCloseResult = (int)SendMessageA(owner, WM_CLOSE, 0, 0);
      setCursorInside = SendMessageA(owner, WM_SETCURSOR, (WPARAM)owner, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
      cursorInside = GetCursor();
      MSG queued;
      EXPECT_EQ(PeekMessageA(&queued, owner, WM_CLOSE, WM_CLOSE, PM_NOREMOVE), FALSE)
          << "input during the dialog posted a close request";
      // Both are changed just before the dialog ends. The checks afterwards show that the shell
      // reads the position and the tick once the verifier has returned, so a long stay in the
      // dialog does not use up the hold-off time.
      hl::set_cursor_pos(300, 300);
      hl::set_tick_count(GetTickCount() + c.dialogMs);
      return accept;
    };

    HWND saver = NULL;
    DWORD refusedAt = 0;
    int result = RunWithSteps(
        {[&] {
           saver = SaverWindow;
           EXPECT_EQ(ScreenSaverRunning(), 1);
           // Watching: the cursor stays hidden.
           SetCursor(arrow);
           // A result of 1 tells Windows that the cursor has been dealt with, which stops the
           // default handling from putting the arrow back.
           EXPECT_EQ(SendMessageA(saver, WM_SETCURSOR, (WPARAM)saver, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)), 1);
           EXPECT_EQ(GetCursor(), nullptr);
           hl::inject_key(saver, 'A', true);
         },
         [&] {
           // Asked once, refused: the saver stays, the cursor is hidden again.
           EXPECT_EQ(g_fake.verifyCalls, 1);
           EXPECT_EQ(g_fake.verifyOwner, saver);
           EXPECT_EQ(askingInside, 1);
           EXPECT_EQ(nestedCloseResult, 0);
           // While asking, the message goes to the default handling and the arrow stays, so the
           // user can see the pointer in the provider's dialog.
           EXPECT_NE(setCursorInside, 1) << "WM_SETCURSOR was handled as locked while asking";
           EXPECT_EQ(cursorInside, arrow);
           EXPECT_TRUE(IsWindow(saver));
           EXPECT_EQ(SaverAsking, 0);
           EXPECT_EQ(SaverUnlocked, 0);
           EXPECT_EQ(GetCursor(), nullptr);
           EXPECT_EQ(LastAskTime, c.startTick + c.dialogMs);
           EXPECT_EQ(LastCursorPos.x, 300);
           EXPECT_EQ(LastCursorPos.y, 300);
           refusedAt = LastAskTime;
           // Holding off: 50 ms later a close request is refused without asking.
           hl::set_tick_count(refusedAt + 50);
           hl::inject_key(saver, 'A', true);
         },
         [&] {
           EXPECT_EQ(g_fake.verifyCalls, 1);
           EXPECT_TRUE(IsWindow(saver));
           // And 199 ms later.
           hl::set_tick_count(refusedAt + 199);
           // 199 ms are still inside the hold-off, so this close is refused without a question.
           // The position is remembered all the same and becomes the reference for the motion
           // below.
           hl::set_cursor_pos(302, 301);
           hl::inject_key(saver, 'A', true);
         },
         [&] {
           EXPECT_EQ(g_fake.verifyCalls, 1);
           EXPECT_TRUE(IsWindow(saver));
           EXPECT_EQ(LastCursorPos.x, 302) << "a refused close remembers the cursor";
           EXPECT_EQ(LastCursorPos.y, 301);
           // Motion is measured from there: 4 pixels post nothing.
           hl::set_tick_count(refusedAt + 200);
           // From (302, 301) this is 2 + 2 = 4, one short of what closes, even though the hold-off
           // is over.
           hl::inject_motion(saver, 304, 303);
         },
         [&] {
           EXPECT_EQ(g_fake.verifyCalls, 1);
           // The next motion to (305, 303) is 3 + 2 = 5 away from (302, 301) and posts the close
           // request. The verifier's answer reads accept at that moment and lets the saver go.
           accept = true;
           // Watching again at 200 ms: this close request asks.
           hl::inject_motion(saver, 305, 303);
         },
         [&] {
           // Reached only when the accepted password did not end the loop, so in a passing run
           // this step is left over and RunWithSteps is told not to insist on it. Destroying the
           // window lets the test finish after the failure.
           ADD_FAILURE() << "the saver is still there after an accepted password";
           DestroyWindow(saver);
         }},
        [] { return Dispatch("/s"); }, false);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(g_fake.verifyCalls, 2);
    EXPECT_FALSE(IsWindow(saver));
    EXPECT_EQ(SaverUnlocked, 1);
    EXPECT_EQ(PasswordModule, nullptr);
    EXPECT_EQ(WfModuleLoadCount("PASSWORD.CPL"), 0);
    EXPECT_EQ(ScreenSaverRunning(), 0);
  }
}

TEST_F(ShellTest, LosingActivationAsksForThePassword) {
  UsePasswordPlatform();
  // Accepts at once, so one step is enough and the run ends by itself. Whether the question was
  // asked shows in the call counter.
  g_fake.answer = [](HWND) { return TRUE; };
  int result = RunWithSteps({[] { hl::inject_focus_loss(SaverWindow, true); }}, [] { return Dispatch("/s"); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(g_fake.verifyCalls, 1);
}

// The frame timer's ticks that are due when the dialog opens are dropped, so
// they do not arrive inside the dialog's loop.
LRESULT CALLBACK TimerChildProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST_F(ShellTest, PendingTimerTicksAreDroppedBeforeAsking) {
  UsePasswordPlatform();
  WNDCLASSA wc = {};
  wc.lpfnWndProc = TimerChildProc;
  wc.hInstance = GetModuleHandleA(NULL);
  wc.lpszClassName = "TimerChild";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND child = NULL;
  // Starts as true, so the test fails if the verifier was not called.
  bool tickPendingInside = true;
  g_fake.answer = [&](HWND) {
    MSG m;
    // Looks without removing. In Windows a peek for WM_TIMER finds a timer that is due, so an
    // answer of false means the tick was taken out before the verifier was called.
    tickPendingInside = PeekMessageA(&m, child, WM_TIMER, WM_TIMER, PM_NOREMOVE);
    return TRUE;
  };
  int result = RunWithSteps({[&] {
                              child = CreateWindowExA(0, "TimerChild", "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10,
                                                      SaverWindow, NULL, GetModuleHandleA(NULL), NULL);
                              ASSERT_NE(child, nullptr);
                              SetTimer(child, 10, 33, NULL);
                              // 100 ms on the backend's clock, about three periods of the 33 ms
                              // timer, so a tick is due. The peek below confirms it first; without
                              // that the test would pass with a timer that had not yet run out.
                              hl::advance_clock_ns(100 * 1000000LL);
                              MSG m;
                              EXPECT_TRUE(PeekMessageA(&m, child, WM_TIMER, WM_TIMER, PM_NOREMOVE))
                                  << "the timer should be due here";
                              // Sent, so the whole question and answer happen before the loop gets
                              // a chance to fetch the tick itself.
                              SendMessageA(SaverWindow, WM_CLOSE, 0, 0);
                            }},
                            [] { return Dispatch("/s"); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(g_fake.verifyCalls, 1);
  EXPECT_FALSE(tickPendingInside);
}

// ---- Password change ----

TEST_F(ShellTest, PasswordChangeHandsOverToTheSystemDialog) {
  HWND front = MakeTestWindow();
  HWND named = MakeTestWindow();
  SetForegroundWindow(front);
  ASSERT_EQ(GetForegroundWindow(), front);
  std::string namedText = std::to_string((unsigned long long)(ULONG_PTR)named);
  struct Case {
    const char* name;
    std::string text;
    int module;  // 0 none, 1 with the export, 2 without
    // Number of calls the change function should see. It is 0 when the module or its export is
    // missing, and RunPasswordChange must return 0 in those rows too.
    int calls;
    HWND owner;
  } cases[] = {
      {"owner named", namedText, 1, 1, named},
      {"owner named, text behind", namedText + " more", 1, 1, named},
      {"no number", "", 1, 1, front},
      {"not a window", "77", 1, 1, front},
      {"zero", "0", 1, 1, front},
      {"no module", namedText, 0, 0, NULL},
      {"no export", namedText, 2, 0, NULL},
  };
  // Set by hand because RunPasswordChange is called directly, without the dispatch that looks at
  // the platform.
  SaverPasswordPlatform = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_fake = FakeProvider();
    WfUnregisterModule("MPR.DLL");
    if (c.module) RegisterFakeChangeModule(c.module == 1);
    EXPECT_EQ(RunPasswordChange(c.text.c_str()), 0);
    EXPECT_EQ(g_fake.changeCalls, c.calls);
    if (c.calls) {
      EXPECT_EQ(g_fake.changeProvider, "SCRSAVE");
      EXPECT_EQ(g_fake.changeOwner, c.owner);
      EXPECT_EQ(g_fake.changeRest[0], 0u);
      EXPECT_EQ(g_fake.changeRest[1], 0u);
    }
    if (c.module) {
      EXPECT_EQ(WfModuleLoadCount("MPR.DLL"), 0) << "the module is freed again";
    }
  }
}

// ---- Process entry, statuses and the fault guard (in child processes) ----

class ShellProcessTest : public ShellTest {
 protected:
  void SetUp() override {
    // In this style Google Test starts the test binary again for the child and runs the test up to
    // the statement in question, so SetUp takes place there as well. The flag is set here because
    // Google Test restores its flags after each test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ShellTest::SetUp();
  }
};

// Records argv as main does and enters the shell, which never returns.
[[noreturn]] void EnterWith(std::vector<std::string> args) {
  // The strings are moved in first and their addresses collected afterwards, so no later growth of
  // the vector can move them. Both vectors are static, which keeps the pointers valid for as long
  // as the shell may use them.
  static std::vector<std::string> keep;
  keep = std::move(args);
  static std::vector<char*> argv;
  argv.clear();
  for (std::string& a : keep) argv.push_back(a.data());
  argv.push_back(nullptr);
  WfInitProcess((int)keep.size(), argv.data());
  SaverEntry();
}

TEST_F(ShellProcessTest, EntryEndsTheProcessWithTheModeResultAsStatus) {
  // A mode result of -1 arrives as 255, because a process status keeps just the low 8 bits. The
  // last argument is matched against the child's stderr, and an empty pattern accepts whatever was
  // written.
  EXPECT_EXIT(EnterWith({"whirlform", "/x"}), testing::ExitedWithCode(255), "usage: whirlform");
  EXPECT_EXIT(EnterWith({"/opt/my saver/whirlform", "/p", "0"}), testing::ExitedWithCode(255), "");
  // SetUp selected the NT family, where the password change is refused, so this line ends with -1
  // and without a dialog.
  EXPECT_EXIT(EnterWith({"whirlform", "/a"}), testing::ExitedWithCode(255), "");
  // The hook is set inside the braces, so it exists in the child alone. It has to be in place
  // before the shell is entered, since EnterWith does not come back.
  EXPECT_EXIT(
      {
        hl::set_idle_hook([] { hl::inject_key(SaverWindow, VK_ESCAPE, true); });
        EnterWith({"/opt/my saver/whirlform", "-s"});
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(NULL);
        wc.lpszClassName = "WindowsScreenSaverClass";
        RegisterClassA(&wc);
        EnterWith({"whirlform", "/s"});
      },
      testing::ExitedWithCode(SaverNoWindowResult), "");
}

// A processor fault in a window procedure that the saver's loop dispatches.
int g_faultKind = 0;
// Volatile makes the compiler read it at run time. With a plain constant it could work out the
// division beforehand and leave out the instruction that is meant to fault.
volatile int g_zero = 0;
// Here the pointer itself is volatile, not what it points at, so the null address is loaded at run
// time and the store through it is really carried out.
int* volatile g_nowhere = nullptr;
// The processor's fault is what is tested: no sanitizer check in front of it.
__attribute__((no_sanitize("undefined"))) LRESULT CALLBACK FaultingProc(HWND hwnd, UINT msg, WPARAM wParam,
                                                                        LPARAM lParam) {
  if (msg == WM_APP + 7) {
    // Written from within the dispatched message, before the fault. It proves that the saver was
    // registered as running, so the 0 printed afterwards is a change and not the initial state.
    fprintf(stderr, "running before the fault: %d\n", (int)ScreenSaverRunning());
    // Three kinds of processor exception: a store through a null pointer, an integer division by
    // zero, and the compiler's trap instruction. The guard is expected to turn each into the same
    // result.
    if (g_faultKind == 0) *g_nowhere = 1;
    if (g_faultKind == 1) return 10 / g_zero;
    if (g_faultKind == 2) __builtin_trap();
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Prepares the fault before the saver starts. The hook first takes itself out, so it acts once,
// then makes a child of the saver window and posts to it. Posting matters: the saver's own loop
// dispatches the message, and the fault happens inside the guarded part and not in the hook.
void PostFaultFromAWindowProcedure(int kind) {
  g_faultKind = kind;
  WNDCLASSA wc = {};
  wc.lpfnWndProc = FaultingProc;
  wc.hInstance = GetModuleHandleA(NULL);
  wc.lpszClassName = "Faulting";
  RegisterClassA(&wc);
  hl::set_idle_hook([] {
    hl::set_idle_hook({});
    HWND w = CreateWindowExA(0, "Faulting", "", WS_CHILD, 0, 0, 1, 1, SaverWindow, NULL, GetModuleHandleA(NULL), NULL);
    PostMessageA(w, WM_APP + 7, 0, 0);
  });
}

TEST_F(ShellProcessTest, FaultInAWindowProcedureIsHandledByTheGuard) {
  // Each kind gets a process of its own, because the child leaves with _exit as soon as the
  // dispatch has returned.
  for (int kind : {0, 1, 2}) {
    SCOPED_TRACE("fault kind " + std::to_string(kind));
    // The dispatch returns the fault status after telling the system that no
    // saver runs any more.
    EXPECT_EXIT(
        {
          UsePasswordPlatform();
          PostFaultFromAWindowProcedure(kind);
          int result = Dispatch("/s");
          fprintf(stderr, "running after the fault: %d\n", (int)ScreenSaverRunning());
          _exit(result);
        },
        testing::ExitedWithCode(SaverFaultResult), "running before the fault: 1(.|\n)*running after the fault: 0");
  }
  // Through the entry, the process status is the fault status.
  EXPECT_EXIT(
      {
        UsePasswordPlatform();
        PostFaultFromAWindowProcedure(0);
        EnterWith({"whirlform", "/s"});
      },
      testing::ExitedWithCode(SaverFaultResult), "running before the fault: 1");
}

TEST_F(ShellProcessTest, TerminationSignalEndsTheSaverThroughItsNormalPath) {
  for (int signo : {SIGTERM, SIGINT}) {
    // A preview needs a living window to sit in, so a foreign one is made and its number added to
    // the line. Without it "/p" would be refused before any window appeared.
    for (const char* mode : {"/s", "/p"}) {
      SCOPED_TRACE(std::string(mode) + " signal " + std::to_string(signo));
      // The dispatch returns 0 as after a normal close, and the child passes that on with _exit.
      // The output must show the window present before the signal, then window, provider and
      // running flag all gone. Death by the signal belongs to the entry and is tested further
      // down.
      EXPECT_EXIT(
          {
            UsePasswordPlatform();
            std::string tail = mode;
            if (tail == "/p") tail += " " + std::to_string((unsigned long long)hl::create_foreign_window(100, 80));
            static HWND saver;
            static int sig;
            sig = signo;
            hl::set_idle_hook([] {
              hl::set_idle_hook({});
              saver = SaverWindow;
              fprintf(stderr, "window before the signal: %d\n", (int)IsWindow(saver));
              raise(sig);
            });
            int result = Dispatch(tail.c_str());
            fprintf(stderr, "window after: %d, provider loaded: %d, running: %d\n", (int)IsWindow(saver),
                    WfModuleLoadCount("PASSWORD.CPL"), (int)ScreenSaverRunning());
            _exit(result);
          },
          testing::ExitedWithCode(0),
          "window before the signal: 1(.|\n)*window after: 0, provider loaded: 0, running: 0");
    }
  }
}

// The whole process, from the entry: the same clean-up, then death by the
// signal itself, so that a shell sees 128 + its number.
WNDPROC g_saverProc = nullptr;
// Put in front of the saver's own procedure to report the destruction on stderr, the one trace a
// process killed by a signal can leave for the test. It passes every message on to the procedure
// it replaced.
LRESULT CALLBACK WatchingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_DESTROY) fprintf(stderr, "saver window destroyed\n");
  return CallWindowProcA(g_saverProc, hwnd, msg, wParam, lParam);
}

TEST_F(ShellProcessTest, AfterATerminationSignalTheProcessDiesByIt) {
  for (int signo : {SIGTERM, SIGINT}) {
    for (const char* mode : {"/s", "/p"}) {
      SCOPED_TRACE(std::string(mode) + " signal " + std::to_string(signo));
      // The child must be killed by the signal and not merely exit with a status, yet the printed
      // line shows that the window was destroyed first. The previous procedure is saved and the
      // new one installed before the signal is raised, so the WM_DESTROY that follows is not
      // missed.
      EXPECT_EXIT(
          {
            static int sig;
            sig = signo;
            std::vector<std::string> args(1, "whirlform");
            args.push_back(mode);
            if (args[1] == "/p") args.push_back(std::to_string((unsigned long long)hl::create_foreign_window(100, 80)));
            hl::set_idle_hook([] {
              hl::set_idle_hook({});
              g_saverProc = (WNDPROC)SetWindowLongPtrA(SaverWindow, GWLP_WNDPROC, (LONG_PTR)WatchingProc);
              raise(sig);
            });
            EnterWith(args);
          },
          testing::KilledBySignal(signo), "saver window destroyed");
    }
  }
  // Without a signal the status stays the mode's result.
  EXPECT_EXIT(
      {
        hl::set_idle_hook([] { hl::inject_key(SaverWindow, VK_ESCAPE, true); });
        EnterWith({"whirlform", "/s"});
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
