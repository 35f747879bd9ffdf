// Key translation of the X11 backend: keysyms to Win32 virtual keys, the
// extended-key flag and the key-message lParam. No display needed.
// gtest first: Xlib's None and Bool macros would break its templates.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "../../platform/backend/x11/keys.h"

namespace {
using namespace wf::x11;

TEST(X11Keys, KeysymsMapToWin32VirtualKeys) {
  struct Case {
    KeySym ks;
    UINT vk;
  } cases[] = {
      {XK_a, 'A'},
      {XK_A, 'A'},
      {XK_z, 'Z'},
      {XK_0, '0'},
      {XK_9, '9'},
      {XK_F1, VK_F1},
      {XK_F12, VK_F12},
      {XK_F24, 0x87},
      {XK_KP_0, VK_NUMPAD0},
      {XK_KP_9, 0x69},
      {XK_KP_Home, VK_HOME},
      {XK_KP_Insert, VK_INSERT},
      {XK_KP_Divide, VK_DIVIDE},
      {XK_KP_Enter, VK_RETURN},
      {XK_Return, VK_RETURN},
      {XK_Escape, VK_ESCAPE},
      {XK_Shift_R, VK_SHIFT},
      {XK_Control_L, VK_CONTROL},
      {XK_Alt_R, VK_MENU},
      {XK_ISO_Level3_Shift, VK_MENU},
      {XK_Super_L, VK_LWIN},
      {XK_Menu, VK_APPS},
      {XK_Prior, VK_PRIOR},
      {XK_Next, VK_NEXT},
      {XK_semicolon, 0xBA},
      {XK_equal, 0xBB},
      {XK_comma, 0xBC},
      {XK_minus, 0xBD},
      {XK_period, 0xBE},
      {XK_slash, 0xBF},
      {XK_grave, 0xC0},
      {XK_bracketleft, 0xDB},
      {XK_backslash, 0xDC},
      {XK_bracketright, 0xDD},
      {XK_apostrophe, 0xDE},
      {XK_less, 0xE2},
      {XK_Muhenkan, 0x1D},
      {XK_Henkan_Mode, 0x1C},
  };
  for (const Case& c : cases) EXPECT_EQ(vk_from_keysym(c.ks), c.vk) << XKeysymToString(c.ks);
  // Keys with no virtual key are told apart (the backend reports them as 0xFF).
  EXPECT_EQ(vk_from_keysym(XK_Hyper_L), 0u);
  EXPECT_EQ(vk_from_keysym(NoSymbol), 0u);
}

TEST(X11Keys, ExtendedFlagFollowsTheKeyNotTheVirtualKey) {
  // The same virtual key is extended on the grey block and plain on the keypad.
  struct Case {
    KeySym ks;
    bool extended;
  } cases[] = {
      {XK_Home, true},       {XK_KP_Home, false},     {XK_Left, true},     {XK_KP_Left, false},
      {XK_Delete, true},     {XK_KP_Delete, false},   {XK_Return, false},  {XK_KP_Enter, true},
      {XK_Control_L, false}, {XK_Control_R, true},    {XK_Alt_L, false},   {XK_Alt_R, true},
      {XK_KP_Divide, true},  {XK_KP_Multiply, false}, {XK_Num_Lock, true}, {XK_a, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_extended_key(c.ks), c.extended) << XKeysymToString(c.ks);
}

TEST(X11Keys, KeyLParamCarriesScanCodeAndStateBits) {
  struct Case {
    unsigned keycode;
    bool extended, alt, was_down, release;
    uint32_t lp;
  } cases[] = {
      {38, false, false, false, false, 0x001E0001},   // first press of 'a'
      {38, false, false, true, false, 0x401E0001},    // auto-repeat
      {38, false, false, true, true, 0xC01E0001},     // release
      {114, true, false, false, false, 0x016A0001},   // Right arrow, extended
      {64, false, true, false, false, 0x20380001},    // Alt itself, context bit
      {53, false, true, false, true, 0xE02D0001},     // release with Alt held
      {255, false, false, false, false, 0x00F70001},  // highest keycode
  };
  for (const Case& c : cases)
    EXPECT_EQ(uint64_t(key_lparam(c.keycode, c.extended, c.alt, c.was_down, c.release)), uint64_t(c.lp))
        << "keycode " << c.keycode;
}
}  // namespace
