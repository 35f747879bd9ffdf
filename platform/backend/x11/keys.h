// Translation of X key events into Win32 key-message terms. Pure functions,
// so they are tested without a display.
#pragma once
#include <X11/X.h>

#include "windows.h"

namespace wf::x11 {

// Reported for a key that has no Win32 virtual key, so it still counts as a
// key press for the program.
constexpr UINT kVkUnknown = 0xFF;

// The Win32 virtual key for a keysym: the key's unshifted keysym, or for the
// keypad the keysym after NumLock was applied (KP_7 or KP_Home). 0 when none.
UINT vk_from_keysym(KeySym ks);

// Keys Win32 marks "extended" (lParam bit 24): the grey cursor block, right
// Ctrl and Alt, keypad Enter and Divide, NumLock, PrintScreen, the Windows keys.
bool is_extended_key(KeySym ks);

// True for keysyms of the keypad block whose meaning depends on NumLock.
bool is_keypad_keysym(KeySym ks);

// The Win32 lParam of WM_KEYDOWN/WM_KEYUP/WM_SYSKEYDOWN/WM_SYSKEYUP:
// repeat count 1, scan code = X keycode - 8, extended bit, context bit (Alt
// held), previous key state, transition state.
LPARAM key_lparam(unsigned keycode, bool extended, bool alt_down, bool was_down, bool release);

}  // namespace wf::x11
