// Dialog template 2003, string 1 and icon 100.
#include "resources/resources.h"

#include <commctrl.h>

#include "shapes/shapes.h"

// Data laid out as the resource compiler and the icon editor show it.
// clang-format off

// Styles of the template, named as the resource compiler would write them.
#define CHILD_VISIBLE (WS_CHILD | WS_VISIBLE)
// The drop-down list's height holds its box and a 14-unit row for each shape.
#define ShapeListHeight (12 + 14 * ShapeCount)

// Each row gives style, extended style, x, y, width, height, id, class and text, with positions in
// dialog units. Order matters: Windows tabs through controls in template order, and the &K
// mnemonic of a static label moves focus to the next control that can take it, so the label must
// stay directly before the shape list. Rows with 0xFFFF are never looked up by id. The list starts
// without text because ShowSettings fills it from ShapeTable. The texture button starts disabled,
// and the texture check box's state then decides whether it is enabled.
static const WfDialogItem ConfigDialogItems[] = {
    {CHILD_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 160, 10, 50, 14, IDOK, "BUTTON", "OK"},
    {CHILD_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 160, 30, 50, 14, IDCANCEL, "BUTTON", "ｷｬﾝｾﾙ"},
    {CHILD_VISIBLE | WS_GROUP | SS_LEFT, 0, 10, 10, 40, 8, 0xFFFF, "STATIC", "形状(&K)"},
    {CHILD_VISIBLE | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST, 0, 55, 10, 80, ShapeListHeight, ConfigShapeList, "COMBOBOX", NULL},
    {CHILD_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 10, 30, 75, 8, ConfigMoveCheck, "BUTTON", "オブジェクト移動(&M)"},
    {CHILD_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 10, 45, 55, 8, ConfigLightingCheck, "BUTTON", "光源処理(&L)"},
    {CHILD_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 10, 60, 70, 10, ConfigTextureCheck, "BUTTON", "ﾋﾞｯﾄﾏｯﾌﾟ貼付け(&T)"},
    {CHILD_VISIBLE | WS_DISABLED | WS_TABSTOP | BS_PUSHBUTTON, 0, 85, 55, 50, 15, ConfigTextureButton, "BUTTON", "ﾃｸｽﾁｬｰﾌｧｲﾙ"},
    {CHILD_VISIBLE | BS_GROUPBOX, 0, 5, 80, 130, 45, 0xFFFF, "BUTTON", "オブジェクトのサイズ(&O)"},
    {CHILD_VISIBLE | WS_GROUP | SS_LEFT, 0, 15, 90, 15, 10, 0xFFFF, "STATIC", "小"},
    {CHILD_VISIBLE | WS_GROUP | SS_LEFT, 0, 115, 90, 15, 10, 0xFFFF, "STATIC", "大"},
    {CHILD_VISIBLE | WS_TABSTOP | TBS_AUTOTICKS | TBS_HORZ, 0, 10, 100, 115, 20, ConfigSizeTrackbar, TRACKBAR_CLASSA, "Slider1"},
    {CHILD_VISIBLE | BS_GROUPBOX, 0, 145, 80, 65, 60, 0xFFFF, "BUTTON", "回転"},
    {CHILD_VISIBLE | WS_GROUP | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 150, 95, 55, 8, ConfigXAxisCheck, "BUTTON", "Ｘ軸で回転(&X)"},
    {CHILD_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 150, 110, 55, 8, ConfigYAxisCheck, "BUTTON", "Ｙ軸で回転(&Y)"},
    {CHILD_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 150, 125, 55, 8, ConfigZAxisCheck, "BUTTON", "Ｚ軸で回転(&Z)"},
};

// The 214 by 145 area has to hold every row of the item table: the rotation box reaches furthest,
// to x 145 + 65 = 210 and y 80 + 60 = 140. DS_SETFONT makes the size 9 and the face name count,
// and dialog units scale with that font, so changing either resizes the whole layout. The item
// count is computed from the table, so a new row needs no change here.
const WfDialogTemplate ConfigDialogTemplate = {
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
    0,
    0, 0, 214, 145,
    NULL,
    NULL,
    "ワールフォーム OpenGL ｽｸﾘｰﾝｾｰﾊﾞｰの設定",
    9,
    "ＭＳ Ｐゴシック",
    sizeof ConfigDialogItems / sizeof ConfigDialogItems[0],
    ConfigDialogItems,
};

// The extern declaration in resources.h gives this constant external linkage; without it, a const
// array in C++ would be private to this file.
const CHAR DescriptionText[] = "ワールフォーム (OpenGL)";

// The 16 colours of the icon: the standard 16-colour set.
static const COLORREF IconPalette[16] = {
    RGB(0, 0, 0),       RGB(128, 0, 0),   RGB(0, 128, 0),   RGB(128, 128, 0),
    RGB(0, 0, 128),     RGB(128, 0, 128), RGB(0, 128, 128), RGB(192, 192, 192),
    RGB(128, 128, 128), RGB(255, 0, 0),   RGB(0, 255, 0),   RGB(255, 255, 0),
    RGB(0, 0, 255),     RGB(255, 0, 255), RGB(0, 255, 255), RGB(255, 255, 255),
};

// A cube turning: aqua top, blue front, navy side, black edges, and a
// yellow arrow sweeping round it. '.' is transparent.
static const char* const IconRows32[] = {
    "................................",
    "................................",
    "................................",
    "................................",
    "............000.................",
    "...........00EE0000.............",
    "..........00EEEEEE00000.........",
    ".........00EEEEEEEEEEE0000......",
    "........00EEEEEEEEEEEEEE00......",
    "......00EEEEEEEEEEEEEEE000......",
    "......000EEEEEEEEEEEEE0440......",
    "......0C0000EEEEEEEEE04440......",
    "......0CCCCC0000EEE0044440......",
    "......0CCCCCCCCC0000444440......",
    "......0CCCCCCCCCCC04444440......",
    "......0CCCCCCCCCCC04444440......",
    "......0CCCCCCCCCCC04444440......",
    "......0CCCCCCCCCCC04444440......",
    "......0CCCCCCCCCCC04444440.3....",
    "......0CCCCCCCCCCC044444403B333.",
    "......0CCCCCCCCCCC044444403BBBB3",
    "..3...0CCCCCCCCCCC044444003BBB3.",
    ".3B3..0CCCCCCCCCCC044400..3B3B3.",
    ".3B3..0000CCCCCCCC04400....33B3.",
    ".3BB33...00000CCCC0400....33BB3.",
    "..33BB3333...0000C000.3333BB33..",
    "....33BBBB333333333333BBBB33....",
    "......3333BBBBBBBBBBBB3333......",
    "..........333333333333..........",
    "................................",
    "................................",
    "................................",
};

// Drawn separately at the small size, not reduced from the large one. A character is a hexadecimal
// index into IconPalette: 'E' is entry 14, RGB(0, 255, 255), and 'B' is entry 11, RGB(255, 255,
// 0). Keep 16 rows of 16 characters.
static const char* const IconRows16[] = {
    "................",
    "................",
    ".....00000......",
    "....00EEE0000...",
    "...00EEEEEEE0...",
    "...000EEEE000...",
    "...0CC0000040...",
    "...0CCCCC0440...",
    "...0CCCCC0440...",
    "...0CCCCC044033.",
    ".3.0CCCCC0443BB3",
    "3B300CCCC04003B3",
    "3BB3333333333BB3",
    ".33BBBBBBBBBB33.",
    "...3333333333...",
    "................",
};

// The row tables are bare pointers that carry no length, so the sizes given here must match the
// drawings exactly.
const WfIconImage SaverIconImages[2] = {
    {32, 32, IconPalette, IconRows32},
    {16, 16, IconPalette, IconRows16},
};

// clang-format on

void RegisterResources(void) {
  // The id must be the one the dialog is opened by. The template and its items have static
  // storage, so their pointers stay valid for the whole run.
  WfRegisterDialog(ConfigDialogResource, &ConfigDialogTemplate);
  WfRegisterString(DescriptionString, DescriptionText);
  // The 2 is the length of SaverIconImages, which is passed as a pointer; change it together with
  // the array and its declaration in resources.h.
  WfRegisterIcon(SaverIconResource, SaverIconImages, 2);
}
