// Registered resources: dialog templates, strings and icons.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "backend/gtk/gtk_loader.h"
#include "user/dialog_res.h"
#include "user/window.h"

namespace wf::dlg {
namespace {

// Holds the program's dialog templates, strings and icons in three tables keyed by id. The
// register functions check their input before they write, so a refused call changes nothing, and a
// second registration of an id replaces the first. Templates are kept by pointer, while strings
// and icon pixels are copied. Registering an icon also passes it to the window code and refreshes
// the program icon.
std::map<WORD, const WfDialogTemplate*>& dialogs() {
  static auto* m = new std::map<WORD, const WfDialogTemplate*>;
  return *m;
}

std::map<UINT, std::string>& strings() {
  static auto* m = new std::map<UINT, std::string>;
  return *m;
}

std::map<WORD, std::vector<user::IconImage>>& icons() {
  static auto* m = new std::map<WORD, std::vector<user::IconImage>>;
  return *m;
}

// Returns -1 for any other character, which the icon code turns into a transparent pixel.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The program's icon for windows that have none of their own (dialogs and
// message boxes): its icon with the lowest id, as the system takes the first
// icon of a program's file.
void update_program_icon() {
  if (icons().empty()) return;
  // The map is sorted by id, so its first entry is the lowest.
  const std::vector<user::IconImage>& images = icons().begin()->second;
  std::vector<WfGtkIcon> list;
  for (const user::IconImage& im : images) list.push_back(WfGtkIcon{im.width, im.height, im.argb.data()});
  gtk::set_icons(list.data(), int(list.size()));
}

}  // namespace

const WfDialogTemplate* find_dialog_template(LPCSTR name) {
  WORD id = 0;
  if (IS_INTRESOURCE(name)) {
    id = WORD(reinterpret_cast<uintptr_t>(name));
  } else if (name && name[0] == '#' && std::isdigit(static_cast<unsigned char>(name[1]))) {
    // "#12" finds template 12. Only the low 16 bits are kept, so "#65537" means 1.
    id = WORD(std::strtoul(name + 1, nullptr, 10));
  } else {
    return nullptr;
  }
  auto it = dialogs().find(id);
  return it == dialogs().end() ? nullptr : it->second;
}

}  // namespace wf::dlg

using namespace wf::dlg;

BOOL WfRegisterDialog(WORD id, const WfDialogTemplate* t) {
  if (!t || (t->cdit && !t->items) || t->cx < 0 || t->cy < 0) return FALSE;
  for (WORD i = 0; i < t->cdit; ++i)
    if (!t->items[i].className || t->items[i].cx < 0 || t->items[i].cy < 0) return FALSE;
  // Only the pointer is stored, so the template must outlive every use of it.
  dialogs()[id] = t;
  return TRUE;
}

BOOL WfRegisterString(UINT id, LPCSTR text) {
  if (!text) return FALSE;
  strings()[id] = text;
  return TRUE;
}

BOOL WfRegisterIcon(WORD id, const WfIconImage* images, int count) {
  if (!images || count <= 0) return FALSE;
  std::vector<wf::user::IconImage> out;
  for (int i = 0; i < count; ++i) {
    const WfIconImage& im = images[i];
    if (im.width <= 0 || im.height <= 0 || im.width > 256 || im.height > 256 || !im.palette || !im.rows) return FALSE;
    wf::user::IconImage o;
    o.width = im.width;
    o.height = im.height;
    o.argb.reserve(size_t(im.width) * size_t(im.height));
    for (int y = 0; y < im.height; ++y) {
      const char* row = im.rows[y];
      // Each row must be exactly as wide as the image, which keeps the pixel count equal to width
      // times height.
      if (!row || std::strlen(row) != size_t(im.width)) return FALSE;
      for (int x = 0; x < im.width; ++x) {
        int k = hex_digit(row[x]);
        if (k < 0) {
          o.argb.push_back(0);
          continue;
        }
        // The digit is an index from 0 to 15, so the palette needs an entry for each digit the
        // rows use.
        COLORREF c = im.palette[k];
        // COLORREF keeps red in the low byte and this format keeps it above green, so pure red
        // 0x000000FF becomes 0xFFFF0000, fully opaque.
        o.argb.push_back(0xFF000000u | (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) |
                         uint32_t(GetBValue(c)));
      }
    }
    out.push_back(std::move(o));
  }
  // Copied here before the move below empties out; update_program_icon then reads this table, so
  // it has to come last.
  icons()[id] = out;
  wf::user::register_icon(id, std::move(out));
  update_program_icon();
  return TRUE;
}

int LoadStringA(HINSTANCE, UINT id, LPSTR buf, int max) {
  if (!buf || max <= 0) return 0;
  auto it = strings().find(id);
  if (it == strings().end()) {
    buf[0] = 0;
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  const std::string& s = it->second;
  // Leaves room for the terminator. With max 3 and the bytes 61 C3 A9 62, n starts at 2; the byte
  // there is a continuation, so n drops to 1 and only the first letter is copied.
  size_t n = s.size() < size_t(max) - 1 ? s.size() : size_t(max) - 1;
  // Never half a UTF-8 character.
  if (n < s.size())
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  std::memcpy(buf, s.data(), n);
  buf[n] = 0;
  return int(n);
}
