// Resources as C++ data. A program describes its dialog templates, strings
// and icons with these records and registers them once at start; the
// platform's DialogBoxParamA(MAKEINTRESOURCE(id)), LoadStringA and LoadIconA
// find them by id. The records are the documented template's fields, not its
// binary form; they must stay valid while registered (static data).
#pragma once
#include "types.h"

typedef struct WfDialogItem {
  DWORD style;  // WS_CHILD and WS_VISIBLE included, as in a template
  DWORD exStyle;
  short x, y, cx, cy;  // dialog units
  WORD id;             // 0xFFFF for a control nobody addresses
  LPCSTR className;    // "BUTTON", "STATIC", "COMBOBOX", "msctls_trackbar32", ...
  LPCSTR text;         // UTF-8, null for none
} WfDialogItem;

typedef struct WfDialogTemplate {
  DWORD style;
  DWORD exStyle;
  short x, y, cx, cy;  // dialog units
  LPCSTR menu;         // null for none
  LPCSTR className;    // null for the platform's dialog class
  LPCSTR title;        // UTF-8
  WORD pointSize;      // with DS_SETFONT
  LPCSTR faceName;     // with DS_SETFONT
  WORD cdit;           // number of items
  const WfDialogItem* items;
} WfDialogTemplate;

// An icon image of up to 16 colours drawn as text: one character per pixel,
// rows top first; a hexadecimal digit is an index into palette, any other
// character is transparent.
typedef struct WfIconImage {
  int width, height;
  const COLORREF* palette;  // 16 entries
  const char* const* rows;  // height strings of width characters
} WfIconImage;

// Each returns nonzero on success (a template or image that is not
// well formed is refused). Registering an id again replaces it.
BOOL WfRegisterDialog(WORD id, const WfDialogTemplate* tmpl);
BOOL WfRegisterString(UINT id, LPCSTR text);
BOOL WfRegisterIcon(WORD id, const WfIconImage* images, int count);
