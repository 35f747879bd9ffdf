// The seat's keyboard, pointer and touch, reported through core_*. Every
// pointer event arrives at a top-level surface (children let it fall
// through); a cover's events are the full-screen window's.
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include "backend/wayland/wayland_internal.h"

namespace wf::wayland {
namespace {

constexpr UINT kVkUnknown = 0xFF;  // a key without a virtual key still counts as one

// The Win32 virtual key of a keysym, for the keys a program tells apart;
// every other key is kVkUnknown.
UINT vk_of(xkb_keysym_t ks) {
  if (ks >= XKB_KEY_a && ks <= XKB_KEY_z) return UINT('A' + (ks - XKB_KEY_a));
  if (ks >= XKB_KEY_A && ks <= XKB_KEY_Z) return UINT('A' + (ks - XKB_KEY_A));
  if (ks >= XKB_KEY_0 && ks <= XKB_KEY_9) return UINT('0' + (ks - XKB_KEY_0));
  if (ks >= XKB_KEY_F1 && ks <= XKB_KEY_F24) return UINT(VK_F1 + (ks - XKB_KEY_F1));
  if (ks >= XKB_KEY_KP_0 && ks <= XKB_KEY_KP_9) return UINT(VK_NUMPAD0 + (ks - XKB_KEY_KP_0));
  switch (ks) {
    case XKB_KEY_BackSpace: return VK_BACK;
    case XKB_KEY_Tab:
    case XKB_KEY_ISO_Left_Tab: return VK_TAB;
    case XKB_KEY_Return:
    case XKB_KEY_KP_Enter: return VK_RETURN;
    case XKB_KEY_Escape: return VK_ESCAPE;
    case XKB_KEY_space: return VK_SPACE;
    case XKB_KEY_Delete: return VK_DELETE;
    case XKB_KEY_Insert: return VK_INSERT;
    case XKB_KEY_Home: return VK_HOME;
    case XKB_KEY_End: return VK_END;
    case XKB_KEY_Prior: return VK_PRIOR;
    case XKB_KEY_Next: return VK_NEXT;
    case XKB_KEY_Left: return VK_LEFT;
    case XKB_KEY_Up: return VK_UP;
    case XKB_KEY_Right: return VK_RIGHT;
    case XKB_KEY_Down: return VK_DOWN;
    case XKB_KEY_Shift_L:
    case XKB_KEY_Shift_R: return VK_SHIFT;
    case XKB_KEY_Control_L:
    case XKB_KEY_Control_R: return VK_CONTROL;
    case XKB_KEY_Alt_L:
    case XKB_KEY_Alt_R: return VK_MENU;
    case XKB_KEY_Pause: return VK_PAUSE;
    case XKB_KEY_Caps_Lock: return VK_CAPITAL;
    case XKB_KEY_Print: return VK_SNAPSHOT;
    default: return kVkUnknown;
  }
}

// Win32's key lParam: repeat 1, the scan code, Alt held, the previous state
// and the transition.
LPARAM key_lparam(uint32_t code, bool alt, bool was_down, bool release) {
  LPARAM lp = 1 | (LPARAM(code & 0xFF) << 16);
  if (alt) lp |= LPARAM(1) << 29;
  if (was_down) lp |= LPARAM(1) << 30;
  if (release) lp |= LPARAM(1) << 31;
  return lp;
}

// --- keyboard ---

void kb_keymap(void*, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  State& s = S();
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || !s.xkb) {
    close(fd);
    return;
  }
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return;
  xkb_keymap* km = xkb_keymap_new_from_string(s.xkb, static_cast<const char*>(map), XKB_KEYMAP_FORMAT_TEXT_V1,
                                              XKB_KEYMAP_COMPILE_NO_FLAGS);
  munmap(map, size);
  if (!km) return;
  if (s.key_state) xkb_state_unref(s.key_state);
  if (s.keymap) xkb_keymap_unref(s.keymap);
  s.keymap = km;
  s.key_state = xkb_state_new(km);
}

void kb_enter(void*, wl_keyboard*, uint32_t, wl_surface* surface, wl_array* keys) {
  State& s = S();
  s.key_focus = surface;
  s.had_key_focus = true;
  s.focus_lost_pending = false;
  // Keys held as the focus arrives were pressed for someone else: their
  // presses are not ours, and their releases end nothing.
  for (uint32_t* k = static_cast<uint32_t*>(keys->data);
       reinterpret_cast<char*>(k) < static_cast<char*>(keys->data) + keys->size; ++k)
    if (*k < s.held.size()) s.held.set(*k);
}

void kb_leave(void*, wl_keyboard*, uint32_t, wl_surface* surface) {
  State& s = S();
  if (s.key_focus == surface) s.key_focus = nullptr;
  // Moving between our own surfaces is a leave and an enter in one batch.
  s.focus_lost_pending = true;
}

void kb_key(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
  State& s = S();
  bool down = state == WL_KEYBOARD_KEY_STATE_PRESSED;
  bool was_down = key < s.held.size() && s.held.test(key);
  if (key < s.held.size()) s.held.set(key, down);
  if (!down && !was_down) return;  // a release we never saw pressed
  xkb_keysym_t ks = s.key_state ? xkb_state_key_get_one_sym(s.key_state, key + 8) : XKB_KEY_NoSymbol;
  bool alt = s.key_state && xkb_state_mod_name_is_active(s.key_state, XKB_MOD_NAME_ALT, XKB_STATE_MODS_EFFECTIVE) > 0;
  int ox = 0, oy = 0;
  Win* w = window_of_surface(s.key_focus, &ox, &oy);
  if (!w) w = shown_fullscreen();
  core::core_key(w ? w->id : 0, down, vk_of(ks), key_lparam(key, alt, was_down, !down), alt);
}

void kb_modifiers(void*, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched, uint32_t locked,
                  uint32_t group) {
  State& s = S();
  if (s.key_state) xkb_state_update_mask(s.key_state, depressed, latched, locked, 0, 0, group);
}

void kb_repeat(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener kKeyboardListener = {kb_keymap, kb_enter, kb_leave, kb_key, kb_modifiers, kb_repeat};

// --- pointer ---

// Reports a position on surface (surface-local, in 1/256 px) at its window.
void report_motion(wl_surface* surface, wl_fixed_t fx, wl_fixed_t fy) {
  State& s = S();
  int ox = 0, oy = 0;
  Win* w = window_of_surface(surface, &ox, &oy);
  if (!w) return;
  int sx = ox + wl_fixed_to_int(fx), sy = oy + wl_fixed_to_int(fy);
  bool first = !s.pointer_known;
  if (first) {
    int cx = 0, cy = 0;
    backend::kWaylandDriver.query_pointer(&cx, &cy);
    s.offset_x = cx - sx;
    s.offset_y = cy - sy;
    s.pointer_known = true;
  }
  sx += s.offset_x;
  sy += s.offset_y;
  // The first report always goes out: the program learns there where the
  // pointer is.
  if (!first && sx == s.pointer_x && sy == s.pointer_y) return;
  s.pointer_x = sx;
  s.pointer_y = sy;
  core::core_motion(w->id, sx - w->x, sy - w->y, s.buttons);  // a top-level window's client coordinates
}

void ptr_enter(void*, wl_pointer* p, uint32_t serial, wl_surface* surface, wl_fixed_t x, wl_fixed_t y) {
  State& s = S();
  s.pointer_surface = surface;
  s.pointer_serial = serial;
  int ox = 0, oy = 0;
  Win* w = window_of_surface(surface, &ox, &oy);
  // Covers always hide it; a window as the program asked.
  bool cover = w && w->surface != surface;
  if (w && (cover || w->cursor_hidden || w->fullscreen)) wl_pointer_set_cursor(p, serial, nullptr, 0, 0);
  report_motion(surface, x, y);
}

void ptr_leave(void*, wl_pointer*, uint32_t, wl_surface* surface) {
  State& s = S();
  if (s.pointer_surface == surface) s.pointer_surface = nullptr;
}

void ptr_motion(void*, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) { report_motion(S().pointer_surface, x, y); }

void ptr_button(void*, wl_pointer*, uint32_t, uint32_t time, uint32_t button, uint32_t state) {
  State& s = S();
  static const WPARAM kMask[] = {MK_LBUTTON, MK_RBUTTON, MK_MBUTTON};
  int b = button == BTN_LEFT ? 0 : button == BTN_RIGHT ? 1 : button == BTN_MIDDLE ? 2 : 0;
  bool down = state == WL_POINTER_BUTTON_STATE_PRESSED;
  if (down)
    s.buttons |= kMask[b];
  else
    s.buttons &= ~kMask[b];
  int ox = 0, oy = 0;
  Win* w = window_of_surface(s.pointer_surface, &ox, &oy);
  if (!w) return;
  int x = s.pointer_x - w->x, y = s.pointer_y - w->y;
  core::core_button(w->id, b, down, x, y, s.buttons, time);
}

void ptr_axis(void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {}
void ptr_frame(void*, wl_pointer*) {}
void ptr_axis_source(void*, wl_pointer*, uint32_t) {}
void ptr_axis_stop(void*, wl_pointer*, uint32_t, uint32_t) {}
void ptr_axis_discrete(void*, wl_pointer*, uint32_t, int32_t) {}
void ptr_axis_value120(void*, wl_pointer*, uint32_t, int32_t) {}
const wl_pointer_listener kPointerListener = {ptr_enter,         ptr_leave,        ptr_motion,      ptr_button,
                                              ptr_axis,          ptr_frame,        ptr_axis_source, ptr_axis_stop,
                                              ptr_axis_discrete, ptr_axis_value120};

// --- touch: a touch is a left click where it lands ---

void touch_down(void*, wl_touch*, uint32_t, uint32_t time, wl_surface* surface, int32_t, wl_fixed_t x, wl_fixed_t y) {
  int ox = 0, oy = 0;
  Win* w = window_of_surface(surface, &ox, &oy);
  if (!w) return;
  int cx = wl_fixed_to_int(x) + ox - w->x, cy = wl_fixed_to_int(y) + oy - w->y;
  core::core_button(w->id, 0, true, cx, cy, MK_LBUTTON, time);
  core::core_button(w->id, 0, false, cx, cy, 0, time);
}
void touch_up(void*, wl_touch*, uint32_t, uint32_t, int32_t) {}
void touch_motion(void*, wl_touch*, uint32_t, int32_t, wl_fixed_t, wl_fixed_t) {}
void touch_frame(void*, wl_touch*) {}
void touch_cancel(void*, wl_touch*) {}
void touch_shape(void*, wl_touch*, int32_t, wl_fixed_t, wl_fixed_t) {}
void touch_orientation(void*, wl_touch*, int32_t, wl_fixed_t) {}
const wl_touch_listener kTouchListener = {touch_down,   touch_up,    touch_motion,     touch_frame,
                                          touch_cancel, touch_shape, touch_orientation};

// --- the seat ---

void seat_capabilities(void*, wl_seat* seat, uint32_t caps) {
  State& s = S();
  if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !s.keyboard) {
    s.keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(s.keyboard, &kKeyboardListener, nullptr);
  } else if (!(caps & WL_SEAT_CAPABILITY_KEYBOARD) && s.keyboard) {
    // The last keyboard went (a virtual one's client ended, say): its leave
    // was no other program taking the focus, and the next one enters anew.
    wl_keyboard_release(s.keyboard);
    s.keyboard = nullptr;
    s.key_focus = nullptr;
    s.had_key_focus = false;
    s.focus_lost_pending = false;
    s.held.reset();
  }
  if ((caps & WL_SEAT_CAPABILITY_POINTER) && !s.pointer) {
    s.pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(s.pointer, &kPointerListener, nullptr);
  } else if (!(caps & WL_SEAT_CAPABILITY_POINTER) && s.pointer) {
    wl_pointer_release(s.pointer);
    s.pointer = nullptr;
    s.pointer_surface = nullptr;
  }
  if ((caps & WL_SEAT_CAPABILITY_TOUCH) && !s.touch) {
    s.touch = wl_seat_get_touch(seat);
    wl_touch_add_listener(s.touch, &kTouchListener, nullptr);
  } else if (!(caps & WL_SEAT_CAPABILITY_TOUCH) && s.touch) {
    wl_touch_release(s.touch);
    s.touch = nullptr;
  }
}
void seat_name(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener = {seat_capabilities, seat_name};
}  // namespace

void seat_bind(wl_seat* seat) {
  State& s = S();
  s.seat = seat;
  if (!s.xkb) s.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  wl_seat_add_listener(seat, &kSeatListener, nullptr);
}

void input_end() {
  State& s = S();
  if (s.keyboard) wl_keyboard_release(s.keyboard);
  if (s.pointer) wl_pointer_release(s.pointer);
  if (s.touch) wl_touch_release(s.touch);
  if (s.key_state) xkb_state_unref(s.key_state);
  if (s.keymap) xkb_keymap_unref(s.keymap);
  if (s.xkb) xkb_context_unref(s.xkb);
  s.keyboard = nullptr;
  s.pointer = nullptr;
  s.touch = nullptr;
  s.key_state = nullptr;
  s.keymap = nullptr;
  s.xkb = nullptr;
}

void after_dispatch() {
  State& s = S();
  replace_closed_shells();
  if (!s.focus_lost_pending) return;
  s.focus_lost_pending = false;
  if (s.key_focus || !s.had_key_focus) return;
  // The keyboard went to another client (a locker's overlay, say).
  Win* f = shown_fullscreen();
  core::core_focus(f ? f->id : 0, false, true);
}
}  // namespace wf::wayland
