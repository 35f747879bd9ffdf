// Bitmap file loading: a BMP or packed DIB, PNG or JPEG file read into an RgbImage
// (image.cpp, and a file per format).
#pragma once
#include <windows.h>

// A picture as packed red, green, blue bytes, rows of exactly 3 * width
// bytes, bottom row first. The record and its pixels come from malloc.
typedef struct RgbImage {
  LONG width;
  LONG height;
  BYTE* pixels;
} RgbImage;

// The largest texture a picture may become: its sides rounded up to powers
// of two are at most MAX_TEXTURE_SIDE (what Mesa's drivers take) and hold at
// most MAX_TEXTURE_TEXELS texels (8192 x 8192, 192 MB at 3 bytes a texel).
// The loader refuses larger pictures before allocating anything for them.
#define MAX_TEXTURE_SIDE 16384
#define MAX_TEXTURE_TEXELS (1ull << 26)
BOOL PictureFitsTexture(LONG width, LONG height);
// Called in this thread with the size of each picture that fits, as its
// loader learns it from the header, before the pixels are read; null stops.
typedef void (*PICTURESIZEPROC)(LONG width, LONG height);
void WatchPictureSize(PICTURESIZEPROC watcher);

// Reads the file; on failure tells the user in a message box and returns null.
RgbImage* LoadBitmapFile(LPCSTR name);
// The same for the file at path that a search found for name: the messages
// name the file as name, the name the user gave.
RgbImage* LoadFoundBitmapFile(LPCSTR path, LPCSTR name);
// The same without any box: on failure *failure (when not null) gets the
// text the box would have had, or null where the file could not be opened,
// whose box names the file.
RgbImage* LoadBitmapFileQuietly(LPCSTR name, LPCSTR* failure);
// The box of a load that failed with that failure.
void ShowBitmapFileFailure(LPCSTR name, LPCSTR failure);

// Number of colour-table entries of a 12- or 40-byte info header.
WORD DibColorCount(const BITMAPINFOHEADER* header);
