// System metrics and parameters, icons, UTF-8 character stepping.
#include <cstdlib>
#include <map>

#include "user/core.h"

namespace wf::user {
namespace {
BOOL g_saver_running = FALSE;
constexpr uintptr_t kIconBase = 0x00C20000;       // icons registered by the resources
constexpr uintptr_t kStockIconBase = 0x00C30000;  // the system's icons

std::map<int, std::vector<IconImage>>& icons() {
  static auto* m = new std::map<int, std::vector<IconImage>>;
  return *m;
}
}  // namespace

void register_icon(int id, std::vector<IconImage> images) { icons()[id & 0xFFFF] = std::move(images); }

const std::vector<IconImage>* icon_images(HICON icon) {
  uintptr_t v = reinterpret_cast<uintptr_t>(icon);
  if ((v & ~uintptr_t(0xFFFF)) != kIconBase) return nullptr;
  auto it = icons().find(int(v & 0xFFFF));
  return it == icons().end() ? nullptr : &it->second;
}

void reset_misc() { g_saver_running = FALSE; }

}  // namespace wf::user

using namespace wf::user;

HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
  if (!name) return nullptr;
  uintptr_t id;
  if (IS_INTRESOURCE(name)) {
    id = reinterpret_cast<uintptr_t>(name);
  } else if (name[0] == '#') {
    char* end = nullptr;
    unsigned long v = std::strtoul(name + 1, &end, 10);
    if (!end || *end || v == 0 || v > 0xFFFF) return nullptr;
    id = v;
  } else {
    return nullptr;  // resources are numbered here
  }
  if (!instance) {
    if (id >= 32512 && id <= 32518) return reinterpret_cast<HICON>(kStockIconBase | id);
    return nullptr;
  }
  if (!icons().count(int(id))) return nullptr;
  return reinterpret_cast<HICON>(kIconBase | id);
}

namespace {
// Every monitor's bounding box and their count; one monitor, the screen,
// where the backend knows of no others.
RECT virtual_screen(int* monitors) {
  RECT rc{0, 0, 0, 0};
  *monitors = 1;
  driver().virtual_screen(&rc, monitors);
  return rc;
}
}  // namespace

int GetSystemMetrics(int index) {
  int w = 0, h = 0, monitors = 1;
  switch (index) {
    case SM_CXSCREEN: driver().screen_size(&w, &h); return w;
    case SM_CYSCREEN: driver().screen_size(&w, &h); return h;
    case SM_XVIRTUALSCREEN: return virtual_screen(&monitors).left;
    case SM_YVIRTUALSCREEN: return virtual_screen(&monitors).top;
    case SM_CXVIRTUALSCREEN: {
      RECT rc = virtual_screen(&monitors);
      return rc.right - rc.left;
    }
    case SM_CYVIRTUALSCREEN: {
      RECT rc = virtual_screen(&monitors);
      return rc.bottom - rc.top;
    }
    case SM_CMONITORS: virtual_screen(&monitors); return monitors;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK: return 4;
  }
  return 0;
}

BOOL SystemParametersInfoA(UINT action, UINT param, PVOID pv, UINT) {
  switch (action) {
    case SPI_SETSCREENSAVERRUNNING:
      if (pv) *static_cast<BOOL*>(pv) = g_saver_running;  // receives the previous state
      g_saver_running = param ? TRUE : FALSE;
      return TRUE;
    case SPI_GETSCREENSAVERRUNNING:
      if (!pv) return FALSE;
      *static_cast<BOOL*>(pv) = g_saver_running;
      return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

BOOL MessageBeep(UINT) { return TRUE; }

LPSTR CharNextA(LPCSTR p) {
  if (!p) return nullptr;
  auto* s = reinterpret_cast<const unsigned char*>(p);
  if (!*s) return const_cast<LPSTR>(p);  // at the end it stays put
  int len = 1;
  if (*s >= 0xC2 && *s <= 0xDF)
    len = 2;
  else if (*s >= 0xE0 && *s <= 0xEF)
    len = 3;
  else if (*s >= 0xF0 && *s <= 0xF4)
    len = 4;
  // A sequence cut short (or a stray byte) is stepped over one byte at a time.
  for (int i = 1; i < len; ++i)
    if ((s[i] & 0xC0) != 0x80) return const_cast<LPSTR>(p + 1);
  return const_cast<LPSTR>(p + len);
}

LPSTR CharPrevA(LPCSTR start, LPCSTR cur) {
  if (!start || !cur || cur <= start) return const_cast<LPSTR>(start);
  LPCSTR p = cur - 1;
  int back = 0;
  while (p > start && back < 3 && (static_cast<unsigned char>(*p) & 0xC0) == 0x80) {
    --p;
    ++back;
  }
  // Only a lead byte that really reaches cur makes one character.
  if (CharNextA(p) == cur) return const_cast<LPSTR>(p);
  return const_cast<LPSTR>(cur - 1);
}
