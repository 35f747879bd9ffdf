// Bitmap file loading: a BMP or packed DIB file read into an RgbImage.
#pragma once
#include <windows.h>

// A picture as packed red, green, blue bytes, rows of exactly 3 * width
// bytes, bottom row first. The record and its pixels come from malloc.
typedef struct RgbImage {
  LONG width;
  LONG height;
  BYTE* pixels;
} RgbImage;

// Reads the file; on failure tells the user in a message box and returns null.
RgbImage* LoadBitmapFile(LPCSTR name);

// Number of colour-table entries of a 12- or 40-byte info header.
WORD DibColorCount(const BITMAPINFOHEADER* header);
