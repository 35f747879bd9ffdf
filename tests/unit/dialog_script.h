// Driving a modal dialog on the headless backend: steps that run each time
// the modal loop is about to wait, and the user's keys and clicks.
#pragma once
#include <windows.h>

#include <functional>
#include <vector>

#include "backend/headless/headless.h"

namespace dlgtest {

constexpr INT_PTR kScriptRanOut = 4242;

// A step returning false runs again at the next wait. When the steps run out,
// end() (if set) ends the dialog with kScriptRanOut, so a test never hangs.
class Script {
 public:
  Script(std::vector<std::function<bool()>> steps, std::function<HWND()> dialog) : steps_(std::move(steps)) {
    wf::headless::set_idle_hook([this, dialog] {
      if (next_ < steps_.size()) {
        // A finished step lets the loop go round again to the next one.
        if (steps_[next_]()) {
          ++next_;
          PostMessageA(nullptr, WM_NULL, 0, 0);
        }
      } else if (HWND d = dialog ? dialog() : nullptr; d && IsWindow(d)) {
        ran_out_ = true;
        EndDialog(d, kScriptRanOut);
      }
    });
  }
  ~Script() { wf::headless::set_idle_hook({}); }
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;
  size_t done() const { return next_; }
  bool ran_out() const { return ran_out_; }

 private:
  std::vector<std::function<bool()>> steps_;
  size_t next_ = 0;
  bool ran_out_ = false;
};

inline std::function<bool()> Do(std::function<void()> f) {
  return [f] {
    f();
    return true;
  };
}

// Keys go where the focus is, as a display would send them.
inline void Key(HWND fallback, UINT vk, bool alt = false) {
  HWND to = GetFocus() ? GetFocus() : fallback;
  wf::headless::inject_key(to, vk, true, alt);
  wf::headless::inject_key(to, vk, false, alt);
}

inline void Click(HWND ctl) {
  wf::headless::inject_button(ctl, 0, true, 2, 2);
  wf::headless::inject_button(ctl, 0, false, 2, 2);
}

}  // namespace dlgtest
