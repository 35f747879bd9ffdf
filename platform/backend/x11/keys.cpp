/*
 * Turns X keysyms and key state into the virtual key codes and packed lParam that Win32 key
 * messages carry. Contiguous keysym ranges are converted by offset and the rest looked up in a
 * constant table, which folds several keysyms into one virtual key. The extended-key test then
 * restores part of what that folding loses, and its answer is meant for the extended argument of
 * the lParam packer. Nothing here keeps state or calls the X server.
 */
#include "backend/x11/keys.h"

#include <X11/keysym.h>
#include <X11/XF86keysym.h>

namespace wf::x11 {
namespace {
// Win32 virtual keys the public header does not name.
constexpr UINT kVkExecute = 0x2B;
constexpr UINT kVkKana = 0x15;
constexpr UINT kVkKanji = 0x19;
constexpr UINT kVkConvert = 0x1C;
constexpr UINT kVkNonConvert = 0x1D;
constexpr UINT kVkOem1 = 0xBA;       // ;:
constexpr UINT kVkOemPlus = 0xBB;    // =+
constexpr UINT kVkOemComma = 0xBC;   // ,<
constexpr UINT kVkOemMinus = 0xBD;   // -_
constexpr UINT kVkOemPeriod = 0xBE;  // .>
constexpr UINT kVkOem2 = 0xBF;       // /?
constexpr UINT kVkOem3 = 0xC0;       // `~
constexpr UINT kVkOem4 = 0xDB;       // [{
constexpr UINT kVkOem5 = 0xDC;       // \|
constexpr UINT kVkOem6 = 0xDD;       // ]}
constexpr UINT kVkOem7 = 0xDE;       // '"
constexpr UINT kVkOem102 = 0xE2;     // <> of the 102nd key
constexpr UINT kVkVolumeMute = 0xAD;
constexpr UINT kVkVolumeDown = 0xAE;
constexpr UINT kVkVolumeUp = 0xAF;

struct Pair {
  KeySym ks;
  UINT vk;
};

// Searched from the top, so the first entry for a keysym would win; no keysym appears twice.
// Letters, digits, keypad digits and F1 to F24 are absent because vk_from_keysym converts them
// before it looks here.
constexpr Pair kTable[] = {
    {XK_BackSpace, VK_BACK},
    {XK_Tab, VK_TAB},
    {XK_ISO_Left_Tab, VK_TAB},
    {XK_Clear, VK_CLEAR},
    {XK_Return, VK_RETURN},
    {XK_Pause, VK_PAUSE},
    {XK_Break, VK_CANCEL},
    {XK_Scroll_Lock, VK_SCROLL},
    {XK_Sys_Req, VK_SNAPSHOT},
    {XK_Print, VK_SNAPSHOT},
    {XK_Escape, VK_ESCAPE},
    {XK_Delete, VK_DELETE},
    {XK_Home, VK_HOME},
    {XK_Left, VK_LEFT},
    {XK_Up, VK_UP},
    {XK_Right, VK_RIGHT},
    {XK_Down, VK_DOWN},
    {XK_Prior, VK_PRIOR},
    {XK_Next, VK_NEXT},
    {XK_End, VK_END},
    {XK_Begin, VK_CLEAR},
    {XK_Select, VK_SELECT},
    {XK_Execute, kVkExecute},
    {XK_Insert, VK_INSERT},
    {XK_Menu, VK_APPS},
    {XK_Help, VK_HELP},
    {XK_Num_Lock, VK_NUMLOCK},
    {XK_Caps_Lock, VK_CAPITAL},
    {XK_space, VK_SPACE},
    {XK_Shift_L, VK_SHIFT},
    {XK_Shift_R, VK_SHIFT},
    {XK_Control_L, VK_CONTROL},
    {XK_Control_R, VK_CONTROL},
    {XK_Alt_L, VK_MENU},
    {XK_Alt_R, VK_MENU},
    {XK_Meta_L, VK_MENU},
    {XK_Meta_R, VK_MENU},
    {XK_ISO_Level3_Shift, VK_MENU},  // AltGr is the right Alt key
    {XK_Super_L, VK_LWIN},
    {XK_Super_R, VK_RWIN},
    // Keypad with NumLock off: the cursor-block keys, not extended.
    {XK_KP_Space, VK_SPACE},
    {XK_KP_Tab, VK_TAB},
    {XK_KP_Enter, VK_RETURN},
    {XK_KP_Home, VK_HOME},
    {XK_KP_Left, VK_LEFT},
    {XK_KP_Up, VK_UP},
    {XK_KP_Right, VK_RIGHT},
    {XK_KP_Down, VK_DOWN},
    {XK_KP_Prior, VK_PRIOR},
    {XK_KP_Next, VK_NEXT},
    {XK_KP_End, VK_END},
    {XK_KP_Begin, VK_CLEAR},
    {XK_KP_Insert, VK_INSERT},
    {XK_KP_Delete, VK_DELETE},
    {XK_KP_Multiply, VK_MULTIPLY},
    {XK_KP_Add, VK_ADD},
    {XK_KP_Separator, VK_SEPARATOR},
    {XK_KP_Subtract, VK_SUBTRACT},
    {XK_KP_Decimal, VK_DECIMAL},
    {XK_KP_Divide, VK_DIVIDE},
    // US positions of the punctuation keys, shifted or not.
    {XK_semicolon, kVkOem1},
    {XK_colon, kVkOem1},
    {XK_equal, kVkOemPlus},
    {XK_plus, kVkOemPlus},
    {XK_comma, kVkOemComma},
    {XK_minus, kVkOemMinus},
    {XK_underscore, kVkOemMinus},
    {XK_period, kVkOemPeriod},
    {XK_slash, kVkOem2},
    {XK_question, kVkOem2},
    {XK_grave, kVkOem3},
    {XK_asciitilde, kVkOem3},
    {XK_bracketleft, kVkOem4},
    {XK_braceleft, kVkOem4},
    {XK_backslash, kVkOem5},
    {XK_bar, kVkOem5},
    {XK_bracketright, kVkOem6},
    {XK_braceright, kVkOem6},
    {XK_apostrophe, kVkOem7},
    {XK_quotedbl, kVkOem7},
    {XK_less, kVkOem102},  // unshifted only on the 102nd key; comma's is XK_comma
    {XK_greater, kVkOemPeriod},
    // Japanese keyboard
    {XK_Kanji, kVkKanji},
    {XK_Henkan_Mode, kVkConvert},
    {XK_Muhenkan, kVkNonConvert},
    {XK_Hiragana_Katakana, kVkKana},
    {XF86XK_AudioMute, kVkVolumeMute},
    {XF86XK_AudioLowerVolume, kVkVolumeDown},
    {XF86XK_AudioRaiseVolume, kVkVolumeUp},
};
}  // namespace

// Relies on the numeric order of the keysyms. The range also takes in KP_Enter and the operator
// keys, while Num_Lock lies just below it and KP_Equal above.
bool is_keypad_keysym(KeySym ks) { return ks >= XK_KP_Space && ks <= XK_KP_9; }

UINT vk_from_keysym(KeySym ks) {
  // Win32 letter keys use the upper-case ASCII code, so both cases give one key: XK_q and XK_Q
  // both become 0x51.
  if (ks >= XK_a && ks <= XK_z) return UINT('A' + (ks - XK_a));
  if (ks >= XK_A && ks <= XK_Z) return UINT('A' + (ks - XK_A));
  if (ks >= XK_0 && ks <= XK_9) return UINT('0' + (ks - XK_0));
  // Only the digit keysyms land here, so KP_7 gives VK_NUMPAD7, while KP_Home from the same key
  // finds VK_HOME in the table.
  if (ks >= XK_KP_0 && ks <= XK_KP_9) return UINT(VK_NUMPAD0 + (ks - XK_KP_0));
  if (ks >= XK_F1 && ks <= XK_F24) return UINT(VK_F1 + (ks - XK_F1));
  for (const Pair& p : kTable)
    if (p.ks == ks) return p.vk;
  return 0;
}

// Tells apart keys that share a virtual key: Home and KP_Home both map to VK_HOME, but only Home
// is extended. The two Shift keys are both left out, so this bit does not separate them.
bool is_extended_key(KeySym ks) {
  switch (ks) {
    case XK_Insert:
    case XK_Delete:
    case XK_Home:
    case XK_End:
    case XK_Prior:
    case XK_Next:
    case XK_Left:
    case XK_Up:
    case XK_Right:
    case XK_Down:
    case XK_Control_R:
    case XK_Alt_R:
    case XK_Meta_R:
    case XK_ISO_Level3_Shift:
    case XK_KP_Enter:
    case XK_KP_Divide:
    case XK_Num_Lock:
    case XK_Print:
    // Pause is not listed, so only Break, which maps to VK_CANCEL, carries the bit.
    case XK_Break:
    case XK_Super_L:
    case XK_Super_R:
    case XK_Menu: return true;
    default: return false;
  }
}

// Pressing keycode 38 with no flags gives scan code 30 and 0x001E0001; releasing it gives
// 0xC01E0001.
LPARAM key_lparam(unsigned keycode, bool extended, bool alt_down, bool was_down, bool release) {
  uint32_t v = 1;                                                  // repeat count
  // Keycodes below 8 give scan code 0; without the test the unsigned subtraction would wrap, and
  // keycode 3 would come out as 0xFB. The mask keeps the value out of the flag bits above.
  v |= (uint32_t((keycode >= 8 ? keycode - 8 : 0) & 0xFF)) << 16;  // scan code
  if (extended) v |= 1u << 24;
  if (alt_down) v |= 1u << 29;
  // A release implies the key was down, so bit 30 is set even if the caller passes was_down as
  // false.
  if (was_down || release) v |= 1u << 30;
  if (release) v |= 1u << 31;
  return LPARAM(v);
}

}  // namespace wf::x11
