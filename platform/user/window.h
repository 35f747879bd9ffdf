// The window manager's internal model, shared by the modules of platform/
// (dialog manager, controls, GDI, WGL, backends' helpers). Applications never
// see it: they use the Win32 calls of windows.h.
//
// Ownership: the core owns every Window record. A Window* stays valid only
// until the next call that can send a message (any message may destroy
// windows); keep HWNDs across such calls and look the record up again.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "backend/backend.h"
#include "windows.h"

namespace wf::user {

struct WindowClass {
  std::string name;
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC wndproc = nullptr;
  int cls_extra = 0;
  int wnd_extra = 0;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  bool system = false;        // registered by the platform (controls, dialog frame)
  bool native_window = true;  // windows of this class get a native window where possible
  int windows = 0;            // live windows of the class (UnregisterClassA refuses while > 0)
};

struct Window {
  HWND hwnd = nullptr;
  HWND parent = nullptr;       // null for a top-level window
  HWND owner = nullptr;        // top-level windows: the owner (dialogs, message boxes)
  std::vector<HWND> children;  // z-order, top first (= creation order; new children go last)
  WindowClass* cls = nullptr;  // null for a foreign window
  DWORD style = 0;             // WS_VISIBLE and WS_DISABLED are the visible/enabled state
  DWORD ex_style = 0;
  RECT rect{};                // window rect in the parent's client coordinates (screen for top-level)
  RECT client{};              // client rect in window coordinates (normally 0,0,w,h)
  std::string text;           // UTF-8
  WNDPROC wndproc = nullptr;  // null for a foreign window
  LONG_PTR id = 0;            // control id (GWLP_ID, hMenu of a child)
  LONG_PTR user_data = 0;     // GWLP_USERDATA
  HINSTANCE instance = nullptr;
  std::vector<unsigned char> extra;  // cbWndExtra bytes (DWLP_* of dialogs live here)
  backend::NativeId native = 0;      // 0 when the window has no native window of its own
  bool foreign = false;              // another program's window, adopted by id
  bool destroying = false;           // WM_DESTROY has been or is being sent
  bool created = false;              // WM_NCCREATE returned TRUE

  // Painting state: a bounding rect of the update region (client coordinates).
  bool has_update = false;
  RECT update{};
  bool erase_pending = false;
  bool internal_paint = false;

  void* dialog = nullptr;   // the dialog manager's per-dialog state
  void* control = nullptr;  // a standard control's state

  bool visible() const { return (style & WS_VISIBLE) != 0; }
  bool enabled() const { return (style & WS_DISABLED) == 0; }
  int width() const { return rect.right - rect.left; }
  int height() const { return rect.bottom - rect.top; }
  int client_width() const { return client.right - client.left; }
  int client_height() const { return client.bottom - client.top; }
};

// Lookup. find_window returns null for an unknown handle (it never adopts a
// foreign window; IsWindow does that).
Window* find_window(HWND hwnd);
Window* find_native(backend::NativeId id);
std::vector<HWND> children(HWND hwnd);         // z-order, top first
std::vector<HWND> top_level_windows();         // ours and adopted foreign ones
HWND root_window(HWND hwnd);                   // the top-level ancestor (itself for a top-level)
bool is_descendant(HWND ancestor, HWND hwnd);  // hwnd is ancestor's child, grandchild, ...
// Is the window and every ancestor visible?
bool is_really_visible(HWND hwnd);
// Screen position of the window's client origin.
POINT client_origin(HWND hwnd);

// Classes. System classes live beside the application's classes: an
// application class of the same name shadows them; registering a system class
// again updates it and returns its atom. Names compare case-insensitively.
ATOM register_system_class(const WNDCLASSA& wc, bool native_window = false);
WindowClass* find_class(const char* name);  // application classes first, also "#atom"

// Modal loops (dialog box, message box, file dialog): our own GetMessageA
// loop until *done is set, checked before every fetch.
struct ModalHooks {
  // true = the message was handled (IsDialogMessage): no translate/dispatch.
  bool (*prefilter)(MSG* msg, void* arg) = nullptr;
  // Called when no message is ready, before the loop blocks (WM_ENTERIDLE).
  void (*idle)(void* arg) = nullptr;
  void* arg = nullptr;
};
// Returns true when *done ended the loop, false when WM_QUIT did (the quit
// message has then been posted again for the outer loop).
bool run_modal_loop(const bool* done, const ModalHooks* hooks = nullptr);

// Owners of modal windows: the desktop (null) stays null, a child is replaced
// by its top-level ancestor.
HWND modal_owner(HWND requested);
// Disables the owner; returns whether it was enabled before, so that
// enable_owner re-enables only an owner that this modal window disabled.
bool disable_owner(HWND owner);
void enable_owner(HWND owner, bool was_enabled);

// Observers for windows realised by another toolkit (GTK dialogs and
// controls). Each entry may be null. Called after the core state changed.
struct WindowObserver {
  void (*shown)(Window* w, bool visible) = nullptr;
  void (*moved)(Window* w) = nullptr;  // rect changed
  void (*text_changed)(Window* w) = nullptr;
  void (*enabled)(Window* w, bool enabled) = nullptr;
  void (*focused)(Window* w, bool gained) = nullptr;
  void (*destroyed)(Window* w) = nullptr;  // before the record goes away (after WM_NCDESTROY)
};
void set_window_observer(const WindowObserver* obs);

// Icons: the resource module registers its icons as ARGB images (any sizes,
// e.g. 32x32 and 16x16); LoadIconA(hInst, MAKEINTRESOURCE(id)) finds them and
// top-level windows of a class with that icon get it as their native icon.
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> argb;  // width*height pixels, top row first, 0xAARRGGBB
};
void register_icon(int id, std::vector<IconImage> images);
const std::vector<IconImage>* icon_images(HICON icon);  // null for unknown or stock icons

}  // namespace wf::user
