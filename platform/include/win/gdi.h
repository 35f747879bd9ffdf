// GDI: device contexts, stock objects, brushes, palettes, bitmaps.
#pragma once
#include "types.h"

// The stock indexes are also the slots of the table behind GetStockObject. Index 9 is a gap, for
// which it returns null.
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define OEM_FIXED_FONT 10
#define ANSI_FIXED_FONT 11
#define ANSI_VAR_FONT 12
#define SYSTEM_FONT 13
#define DEVICE_DEFAULT_FONT 14
#define DEFAULT_PALETTE 15
#define SYSTEM_FIXED_FONT 16
// The highest index: the stock table's size and GetStockObject's range check both follow from it,
// so a larger one must take over both uses.
#define DEFAULT_GUI_FONT 17

// Kinds as GetObjectType reports them. Objects carry theirs as a tag, while OBJ_DC and OBJ_MEMDC
// are worked out from the DC's kind.
#define OBJ_PEN 1
#define OBJ_BRUSH 2
#define OBJ_DC 3
#define OBJ_PAL 5
#define OBJ_FONT 6
#define OBJ_BITMAP 7
#define OBJ_MEMDC 10

// RealizePalette returns this for an unknown DC, since 0 already means the default palette.
#define GDI_ERROR 0xFFFFFFFFL
#define HGDI_ERROR ((HANDLE)(LONG_PTR)-1)

// Made on first request; later calls return the same handle.
HGDIOBJ GetStockObject(int i);
// Returns TRUE for a stock object without freeing it, and FALSE while a DC still has the object
// selected.
BOOL DeleteObject(HGDIOBJ ho);
DWORD GetObjectType(HGDIOBJ h);
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h);
// Keeps only the low 24 bits of color: 0x02FF0000 becomes 0x00FF0000.
HBRUSH CreateSolidBrush(COLORREF color);
HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);
BOOL GdiFlush(void);
int GetDeviceCaps(HDC hdc, int index);
#define BITSPIXEL 12
#define PLANES 14
#define NUMCOLORS 24
#define RASTERCAPS 38
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define SIZEPALETTE 104
#define RC_PALETTE 0x0100

// Palettes
typedef struct tagPALETTEENTRY {
  // Red comes first here but blue comes first in RGBQUAD, so copying between the two must swap the
  // fields rather than the raw bytes.
  BYTE peRed;
  BYTE peGreen;
  BYTE peBlue;
  BYTE peFlags;
} PALETTEENTRY, *PPALETTEENTRY, *LPPALETTEENTRY;

typedef struct tagLOGPALETTE {
  WORD palVersion;
  WORD palNumEntries;
  // Declared with one element but holds palNumEntries of them. A 256-entry palette needs 4 + 256 *
  // 4 = 1028 bytes, not sizeof(LOGPALETTE).
  PALETTEENTRY palPalEntry[1];
} LOGPALETTE, *PLOGPALETTE, *LPLOGPALETTE;

#define PC_RESERVED 0x01
#define PC_EXPLICIT 0x02
#define PC_NOCOLLAPSE 0x04

HPALETTE CreatePalette(const LOGPALETTE* plpal);
HPALETTE SelectPalette(HDC hdc, HPALETTE hPal, BOOL bForceBkgd);
UINT RealizePalette(HDC hdc);
UINT GetPaletteEntries(HPALETTE hpal, UINT iStart, UINT cEntries, LPPALETTEENTRY pPalEntries);

// Device-independent bitmaps
#define BI_RGB 0L
#define BI_RLE8 1L
#define BI_RLE4 2L
#define BI_BITFIELDS 3L
#define BI_JPEG 4L
#define BI_PNG 5L
#define DIB_RGB_COLORS 0
#define DIB_PAL_COLORS 1

// The file header is packed on 2-byte boundaries: 14 bytes, bfOffBits at byte 10.
#pragma pack(push, 2)
typedef struct tagBITMAPFILEHEADER {
  WORD bfType;
  // With default alignment two bytes of padding would come before this field and the struct would
  // grow to 16 bytes, no longer matching the file.
  DWORD bfSize;
  WORD bfReserved1;
  WORD bfReserved2;
  DWORD bfOffBits;
} BITMAPFILEHEADER, *LPBITMAPFILEHEADER, *PBITMAPFILEHEADER;
#pragma pack(pop)

typedef struct tagBITMAPCOREHEADER {
  // The size tells the header kinds apart: 12 here (4 + 4 * 2), 40 for BITMAPINFOHEADER.
  DWORD bcSize;
  WORD bcWidth;
  // Unsigned, so this header cannot describe a top-down bitmap.
  WORD bcHeight;
  WORD bcPlanes;
  WORD bcBitCount;
} BITMAPCOREHEADER, *LPBITMAPCOREHEADER, *PBITMAPCOREHEADER;

typedef struct tagBITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  // Negative means the top row is stored first; the row count is then the absolute value.
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  // 0 stands for the full table of the bit depth, such as 256 entries at 8 bits.
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER, *LPBITMAPINFOHEADER, *PBITMAPINFOHEADER;

typedef struct tagRGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
} RGBQUAD, *LPRGBQUAD;

#pragma pack(push, 1)
// Colour table entry after a BITMAPCOREHEADER: three bytes, so 256 entries take 768 bytes where
// RGBQUAD takes 1024.
typedef struct tagRGBTRIPLE {
  BYTE rgbtBlue;
  BYTE rgbtGreen;
  BYTE rgbtRed;
} RGBTRIPLE, *LPRGBTRIPLE, *PRGBTRIPLE;
#pragma pack(pop)

typedef struct tagBITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  // First of a table whose length depends on the header. With BI_BITFIELDS and a 40-byte header,
  // three DWORD masks stand here first.
  RGBQUAD bmiColors[1];
} BITMAPINFO, *LPBITMAPINFO, *PBITMAPINFO;

typedef struct tagBITMAPCOREINFO {
  BITMAPCOREHEADER bmciHeader;
  RGBTRIPLE bmciColors[1];
} BITMAPCOREINFO, *LPBITMAPCOREINFO, *PBITMAPCOREINFO;

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, VOID** ppvBits, HANDLE hSection, DWORD offset);
int SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, const VOID* lpBits, const BITMAPINFO* lpbmi,
              UINT ColorUse);
// SetDIBits that reads at most bits_size bytes of pixel data and info_size bytes
// of header, masks and colour table. Data shorter than its header announces
// converts only the complete rows it holds (an RLE stream cut short converts
// nothing).
int WfSetDIBitsBounded(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, const VOID* lpBits, SIZE_T bits_size,
                       const BITMAPINFO* lpbmi, UINT ColorUse, SIZE_T info_size);
