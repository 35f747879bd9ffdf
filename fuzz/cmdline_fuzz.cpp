// Feeds arbitrary bytes as the command tail to the mode dispatch on the
// headless backend. Whatever mode the bytes pick is run to its end (the dialog
// is cancelled, the saver gets a key, the preview's parent is destroyed), and
// the result must be the one the mode table gives for the first deciding byte.
// "{W}" in the input stands for the id of a live window of another program.
#include <stdio_ext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "backend/headless/headless.h"
#include "saver.h"
#include "platform_reset.h"

namespace hl = wf::headless;

namespace {

enum class Expect {
  Dialog,
  FullScreen,
  Preview,
  Refused
};

int g_idle = 0;
HWND g_foreign = NULL;
const char* g_ended_by = "";

// Ends whatever mode is waiting for the user or for its parent.
void EndTheMode() {
  if (++g_idle > 2000) {
    std::fprintf(stderr, "cmdline_fuzz: the mode never ended (%s)\n", g_ended_by);
    std::abort();
  }
  if (SaverWindow != NULL) {
    if (SaverPreviewMode) {
      g_ended_by = "preview parent destroyed";
      hl::destroy_foreign_window((wf::backend::NativeId)(ULONG_PTR)g_foreign);
    } else {
      g_ended_by = "key";
      hl::inject_key(SaverWindow, VK_SPACE, true);
    }
  } else if (HWND dialog = GetForegroundWindow()) {
    g_ended_by = "cancel";
    SendMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
  }
  PostThreadMessageA(GetCurrentThreadId(), WM_NULL, 0, 0);
}

// The mode table, read independently of the dispatch.
Expect Expected(const std::string& tail) {
  for (size_t i = 0;; ++i) {
    unsigned char c = i < tail.size() ? (unsigned char)tail[i] : 0;
    switch (c) {
      case 0: return Expect::Dialog;
      case ' ':
      case '-':
      case '/': continue;
      case 'c':
      case 'C': return Expect::Dialog;
      case 's':
      case 'S': return Expect::FullScreen;
      case 'p':
      case 'P':
      case 'l':
      case 'L': {
        size_t j = i + 1;
        while (j < tail.size() && tail[j] == ' ') ++j;
        uint32_t v = 0;
        while (j < tail.size() && tail[j] >= '0' && tail[j] <= '9') v = v * 10u + uint32_t(tail[j++] - '0');
        return v != 0 && IsWindow((HWND)(ULONG_PTR)v) ? Expect::Preview : Expect::Refused;
      }
      default: return Expect::Refused;  // 'a' too: this is not the password platform
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Settings go to a private folder that starts empty.
  char dir[] = "/tmp/wf-cmdline-fuzz-XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  setenv("XDG_CONFIG_HOME", dir, 1);
  wf::backend::select("headless");
  RegisterResources();
  // The usage line for unknown letters would flood the fuzzer's output: the
  // stream is buffered and what the dispatch wrote is dropped. The sanitizers
  // write their reports to the descriptor directly, past the buffer.
  static char buffer[1 << 16];
  std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256) return 0;
  wftest::ResetPlatform(true);
  hl::set_screen_size(320, 240);
  hl::set_message_box_answer(IDOK);
  ResetSaverState();
  WfSetPlatformId(VER_PLATFORM_WIN32_NT);
  g_foreign = (HWND)(ULONG_PTR)hl::create_foreign_window(160, 120);

  // The tail ends at the first zero byte, as a command line does.
  std::string tail(reinterpret_cast<const char*>(data), size);
  tail = tail.substr(0, tail.find('\0'));
  for (size_t at; (at = tail.find("{W}")) != std::string::npos;)
    tail.replace(at, 3, std::to_string((DWORD)(ULONG_PTR)g_foreign));

  const Expect expect = Expected(tail);
  g_idle = 0;
  g_ended_by = "nothing";
  hl::set_idle_hook(EndTheMode);
  std::fflush(stderr);
  int result = DispatchSaverMode(GetModuleHandleA(NULL), tail.data());
  __fpurge(stderr);
  hl::set_idle_hook({});

  const bool windowMade = SaverWindow != NULL;
  bool ok = false;
  switch (expect) {
    case Expect::Dialog: ok = result == 0 && !windowMade; break;
    case Expect::FullScreen: ok = result == 0 && windowMade && !SaverPreviewMode; break;
    case Expect::Preview: ok = result == 0 && windowMade && SaverPreviewMode; break;
    case Expect::Refused: ok = result == -1 && !windowMade; break;
  }
  if (!ok) {
    std::fprintf(stdout, "cmdline_fuzz: tail \"%s\" gave %d (window %d, preview %d), expected mode %d\n", tail.c_str(),
                 result, int(windowMade), int(SaverPreviewMode), int(expect));
    std::fflush(stdout);
    std::abort();
  }
  return 0;
}
