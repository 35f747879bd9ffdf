// BMP files and packed DIBs: the headers normalised, the pixel bytes viewed
// as far as the picture can use them, and GDI's conversion into 24-bit DIB
// sections, band by band where the rows lie in the file's order, copied
// out as red, green, blue into the record.
#include "image/bands.h"
#include "image/decoder.h"

#include <stdlib.h>
#include <string.h>

#define FILE_HEADER_SIZE 14
#define FILE_SIGNATURE 0x4D42           // "BM"
#define MASKS_SIZE 12                   // three DWORD masks after a 40-byte header with BI_BITFIELDS
#define MAX_BUFFER_BYTES 0xFFFFFFFFull  // what the section header's biSizeImage can hold
#define VIEW_GRANULARITY 65536ull       // views start at multiples of this
#define UNKNOWN_BITS_BYTES 4096         // encodings the conversion will refuse need no more
#define BAND_BYTES (16u << 20)          // of the section a band is converted into

static DWORD ReadDword(const BYTE* p) { return (DWORD)p[0] | (DWORD)p[1] << 8 | (DWORD)p[2] << 16 | (DWORD)p[3] << 24; }

// One row of blue-green-red pixels out as red-green-blue. Four pixels at a
// time go as three 32-bit words (least significant byte first):
// B0 G0 R0 B1 | G1 R1 B2 G2 | R2 B3 G3 R3 becomes R0 G0 B0 R1 | G1 B1 R2 G2 | B2 R3 G3 B3.
static void CopyRowSwapped(BYTE* dst, const BYTE* src, LONG width) {
  LONG c = 0;
  DWORD a, b, d, o0, o1, o2;
  for (; c + 4 <= width; c += 4, src += 12, dst += 12) {
    memcpy(&a, src, 4);
    memcpy(&b, src + 4, 4);
    memcpy(&d, src + 8, 4);
    o0 = (a >> 16 & 0xFF) | (a & 0xFF00) | (a & 0xFF) << 16 | (b & 0xFF00) << 16;
    o1 = (b & 0xFF) | (a >> 24) << 8 | (d & 0xFF) << 16 | (b & 0xFF000000);
    o2 = (b >> 16 & 0xFF) | (d >> 24) << 8 | (d & 0xFF0000) | (d & 0xFF00) << 16;
    memcpy(dst, &o0, 4);
    memcpy(dst + 4, &o1, 4);
    memcpy(dst + 8, &o2, 4);
  }
  for (; c < width; c++, src += 3, dst += 3) {
    dst[0] = src[2];
    dst[1] = src[1];
    dst[2] = src[0];
  }
}

// A band of rows of the copy out of the section.
typedef struct SwapBand {
  BYTE* dst;
  const BYTE* src;
  LONG width;
  LONG rows;
} SwapBand;

#define SWAP_MAX_BANDS 8
#define SWAP_PIXELS_PER_BAND (1 << 20)  // smaller pictures are copied in the calling thread

static DWORD WINAPI SwapRows(LPVOID param) {
  const SwapBand* band = (const SwapBand*)param;
  BYTE* dst = band->dst;
  const BYTE* src = band->src;
  LONG r;
  for (r = 0; r < band->rows; r++) {
    CopyRowSwapped(dst, src, band->width);
    dst += (size_t)band->width * 3;
    src += (size_t)band->width * 3 + (band->width & 3);
  }
  return 0;
}

// Row by row, skipping the pad that brings each section row to a multiple
// of 4 bytes. A photo-sized picture goes in bands, a thread each: the copy
// is bound by memory and by the first touch of the output's pages.
static void CopySectionOut(BYTE* output, const BYTE* sectionBits, LONG width, LONG rows) {
  SwapBand bands[SWAP_MAX_BANDS];
  SYSTEM_INFO system;
  LONG count = 1, b, first;
  if ((ULONGLONG)width * rows >= 2 * (ULONGLONG)SWAP_PIXELS_PER_BAND) {
    GetSystemInfo(&system);
    count = (LONG)((ULONGLONG)width * rows / SWAP_PIXELS_PER_BAND);
    if (count > (LONG)system.dwNumberOfProcessors) count = (LONG)system.dwNumberOfProcessors;
    if (count > SWAP_MAX_BANDS) count = SWAP_MAX_BANDS;
    if (count > rows) count = rows;
  }
  for (b = 0; b < count; b++) {
    first = (LONG)((LONGLONG)rows * b / count);
    bands[b].dst = output + (size_t)first * width * 3;
    bands[b].src = sectionBits + (size_t)first * ((size_t)width * 3 + (width & 3));
    bands[b].width = width;
    bands[b].rows = (LONG)((LONGLONG)rows * (b + 1) / count) - first;
  }
  RunInBands(SwapRows, bands, sizeof(bands[0]), count);
}

WORD DibColorCount(const BITMAPINFOHEADER* header) {
  WORD bits;
  if (header->biSize == sizeof(BITMAPCOREHEADER)) {
    // bcBitCount; a core header is only 12 bytes long, so read nothing past it.
    memcpy(&bits, (const BYTE*)header + 10, sizeof(bits));
  } else {
    if (header->biClrUsed != 0) return (WORD)header->biClrUsed;
    bits = header->biBitCount;
  }
  switch (bits) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
  }
}

// What one read of a bitmap file holds from step to step; ReadBitmapFile
// releases it.
typedef struct BitmapRead {
  HANDLE mapping;
  ULONGLONG fileSize;
  const BYTE* head;  // the file's first headLength bytes
  ULONGLONG headLength;
  BOOL quiet;
  LPCSTR* failure;
  // The headers: the normalised one, where the pixels start, the size.
  BITMAPINFO* info;
  SIZE_T infoSize;
  ULONGLONG pixelPos;
  LONG width;
  LONG rows;
  // The pixel bytes the conversion may read, and how many rows go at a time.
  ULONGLONG bitsNeeded;
  ULONGLONG stride;  // of a file row; 0 when rows have no fixed place
  LONG bandRows;
  // The conversion.
  HDC dc;
  HBITMAP section;
  HGDIOBJ firstSelected;  // what the DC held before the first section
  BITMAPINFOHEADER* sectionHeader;
  BYTE* sectionBits;
  const BYTE* bitsView;
  BYTE* output;
} BitmapRead;

static BOOL Refuse(BitmapRead* r, LPCSTR text) {
  ReportLoadFailure(r->quiet, text, r->failure);
  return FALSE;
}

// The file header or none, and the info header normalised: 12 or 40 bytes,
// anything else is not ours. Then what the size allows.
static BOOL ReadBitmapHeaders(BitmapRead* r) {
  const BYTE* view = r->head;
  ULONGLONG headLength = r->headLength;
  ULONGLONG headerPos;
  BOOL havePixelPos = FALSE;
  ULONGLONG headerBytes;
  BITMAPINFOHEADER header;
  DWORD headerSize;
  WORD count;
  DWORD masksSize;
  BITMAPINFO* info;

  // A file header, or a packed DIB.
  if (headLength >= 2 && (view[0] | view[1] << 8) == FILE_SIGNATURE) {
    if (headLength >= FILE_HEADER_SIZE) {
      r->pixelPos = ReadDword(view + 10);
      havePixelPos = TRUE;
    }
    headerPos = FILE_HEADER_SIZE;
  } else {
    headerPos = 0;
  }
  // The info header as far as the file holds it; missing bytes read as 0.
  memset(&header, 0, sizeof(header));
  headerBytes = headLength > headerPos ? headLength - headerPos : 0;
  memcpy(&header, view + headerPos, headerBytes < sizeof(header) ? (size_t)headerBytes : sizeof(header));
  headerSize = headerBytes >= sizeof(DWORD) ? header.biSize : 0;
  header.biSize = headerSize;

  // The normalised header: 40 bytes, the masks of a bit-field file, the table.
  count = DibColorCount(&header);
  masksSize = (headerSize == sizeof(BITMAPINFOHEADER) && header.biCompression == BI_BITFIELDS) ? MASKS_SIZE : 0;
  r->infoSize = sizeof(BITMAPINFOHEADER) + masksSize + (SIZE_T)count * sizeof(RGBQUAD);
  info = r->info = (BITMAPINFO*)LocalAlloc(LMEM_FIXED, r->infoSize);
  if (info == NULL) return Refuse(r, MemoryError);

  // Normalise a 12- or 40-byte header; anything else is not ours.
  if (headerSize == sizeof(BITMAPCOREHEADER)) {
    BITMAPCOREHEADER core;
    const BYTE* entry = view + headerPos + sizeof(BITMAPCOREHEADER);
    RGBQUAD* quad = (RGBQUAD*)((BYTE*)info + sizeof(BITMAPINFOHEADER));
    WORD i;
    if (headerBytes < sizeof(BITMAPCOREHEADER) + (ULONGLONG)count * sizeof(RGBTRIPLE))
      return Refuse(r, ConversionError);
    memcpy(&core, view + headerPos, sizeof(core));
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = core.bcWidth;
    info->bmiHeader.biHeight = core.bcHeight;
    info->bmiHeader.biPlanes = core.bcPlanes;
    info->bmiHeader.biBitCount = core.bcBitCount;
    info->bmiHeader.biCompression = BI_RGB;
    info->bmiHeader.biSizeImage = 0;
    info->bmiHeader.biXPelsPerMeter = 0;
    info->bmiHeader.biYPelsPerMeter = 0;
    info->bmiHeader.biClrUsed = count;
    info->bmiHeader.biClrImportant = count;
    for (i = 0; i < count; i++, entry += sizeof(RGBTRIPLE)) {
      quad[i].rgbBlue = entry[0];
      quad[i].rgbGreen = entry[1];
      quad[i].rgbRed = entry[2];
      quad[i].rgbReserved = 0;
    }
    if (!havePixelPos) r->pixelPos = headerPos + sizeof(BITMAPCOREHEADER) + (ULONGLONG)count * sizeof(RGBTRIPLE);
  } else if (headerSize == sizeof(BITMAPINFOHEADER)) {
    if (headerBytes < r->infoSize) return Refuse(r, ConversionError);
    memcpy(info, view + headerPos, r->infoSize);
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    if (info->bmiHeader.biClrUsed == 0) info->bmiHeader.biClrUsed = count;
    // Without a file header the pixels follow the masks and the table.
    if (!havePixelPos) r->pixelPos = headerPos + r->infoSize;
  } else {
    return Refuse(r, "Unknown DIB file format.");
  }

  // Top-down files are converted into an upright section like the others.
  r->width = info->bmiHeader.biWidth;
  r->rows = info->bmiHeader.biHeight;
  if (r->rows < 0) r->rows = r->rows == (LONG)0x80000000 ? 0 : -r->rows;
  // A height of -2^31 describes no picture at all.
  if (r->rows == 0 && info->bmiHeader.biHeight != 0) return Refuse(r, ConversionError);

  // Refuse before allocating what cannot be described, held or made a texture.
  if (r->width > 0 && r->rows > 0 &&
      ((ULONGLONG)r->width * 3 * (ULONGLONG)r->rows > MAX_BUFFER_BYTES ||
       (((ULONGLONG)r->width * 3 + 3) & ~3ull) * (ULONGLONG)r->rows > MAX_BUFFER_BYTES ||
       !PictureFitsTexture(r->width, r->rows)))
    return Refuse(r, MemoryError);
  return TRUE;
}

// Which pixel bytes the conversion may read, none past the file's end, and
// how many rows go at a time.
static BOOL PlanBitmapView(BitmapRead* r) {
  const BITMAPINFOHEADER* h = &r->info->bmiHeader;
  // Pixel data past the end of the file, or shorter than the rows announced.
  ULONGLONG available = r->pixelPos <= r->fileSize ? r->fileSize - r->pixelPos : 0;
  if (available == 0) return Refuse(r, ConversionError);
  // The pixel bytes the picture can use: its rows, or for a run-length stream
  // two bytes a pixel (every pixel a run of its own) and an end mark a row.
  r->bitsNeeded = UNKNOWN_BITS_BYTES;
  r->stride = 0;
  if (r->width > 0 && r->rows > 0 && (h->biCompression == BI_RGB || h->biCompression == BI_BITFIELDS)) {
    ULONGLONG stride = ((ULONGLONG)r->width * h->biBitCount + 31) / 32 * 4;
    if (stride == 0 || stride * (ULONGLONG)r->rows > available) return Refuse(r, ConversionError);
    r->bitsNeeded = stride * (ULONGLONG)r->rows;
    r->stride = stride;
  } else if (r->width > 0 && r->rows > 0 && (h->biCompression == BI_RLE8 || h->biCompression == BI_RLE4)) {
    r->bitsNeeded = ((ULONGLONG)r->width * 2 + 4) * (ULONGLONG)r->rows + 4;
  }
  if (r->bitsNeeded > available) r->bitsNeeded = available;

  // Rows in the file's own order can be converted a band at a time, each
  // from a view of its own bytes into a section of its own size, so that
  // neither the whole file nor a second whole picture is ever held. Other
  // encodings go in one piece.
  r->bandRows = r->rows;
  if (r->stride != 0) {
    ULONGLONG fit = BAND_BYTES / ((((ULONGLONG)r->width * 3 + 3) & ~3ull));
    r->bandRows = fit == 0 ? 1 : fit < (ULONGLONG)r->rows ? (LONG)fit : r->rows;
  }
  return TRUE;
}

// A section of count rows selected into the DC, in place of the last one.
static BOOL MakeBandSection(BitmapRead* r, LONG count) {
  HGDIOBJ selected;
  if (r->section != NULL) {
    SelectObject(r->dc, r->firstSelected);
    DeleteObject(r->section);
  }
  r->sectionHeader->biHeight = count;
  r->sectionHeader->biSizeImage = (DWORD)count * (DWORD)r->width * 3;
  r->section =
      CreateDIBSection(r->dc, (const BITMAPINFO*)r->sectionHeader, DIB_RGB_COLORS, (VOID**)&r->sectionBits, NULL, 0);
  if (r->section == NULL) return Refuse(r, MemoryError);
  selected = SelectObject(r->dc, r->section);
  if (selected == NULL) return Refuse(r, MemoryError);
  if (r->firstSelected == NULL) r->firstSelected = selected;
  return TRUE;
}

// The memory DC, the section header, and band by band: the view, the
// section, the conversion and the copy into the record.
static BOOL ConvertBitmap(BitmapRead* r) {
  LONG first = 0;
  // A memory DC compatible with the screen.
  r->dc = CreateCompatibleDC(NULL);
  if (r->dc == NULL) return Refuse(r, MemoryError);

  // The 24-bit section's header.
  r->sectionHeader = (BITMAPINFOHEADER*)LocalAlloc(LPTR, sizeof(BITMAPINFOHEADER));
  if (r->sectionHeader == NULL) return Refuse(r, MemoryError);
  r->sectionHeader->biSize = sizeof(BITMAPINFOHEADER);
  r->sectionHeader->biWidth = r->width;
  r->sectionHeader->biPlanes = 1;
  r->sectionHeader->biBitCount = 24;
  r->sectionHeader->biCompression = BI_RGB;

  do {
    const BOOL whole = r->bandRows == r->rows;
    const LONG count = r->rows - first < r->bandRows ? r->rows - first : r->bandRows;
    const ULONGLONG start = whole ? r->pixelPos : r->pixelPos + (ULONGLONG)first * r->stride;
    const ULONGLONG length = whole ? r->bitsNeeded : (ULONGLONG)count * r->stride;
    const ULONGLONG offset = start & ~(VIEW_GRANULARITY - 1);
    LONG firstRecordRow;

    // View the band's bytes, from the granule that holds their start.
    if (r->bitsView != NULL) UnmapViewOfFile(r->bitsView);
    r->bitsView = (const BYTE*)MapViewOfFile(r->mapping, FILE_MAP_READ, (DWORD)(offset >> 32), (DWORD)offset,
                                             (SIZE_T)(start - offset + length));
    if (r->bitsView == NULL) return Refuse(r, MemoryError);

    // The section, selected into the DC: one of the band's size.
    if ((r->section == NULL || r->sectionHeader->biHeight != count) && !MakeBandSection(r, count)) return FALSE;

    // Convert, reading nothing past the file's end. A band's header tells
    // its own rows, top-down where the file's are.
    if (!whole) r->info->bmiHeader.biHeight = r->info->bmiHeader.biHeight < 0 ? -count : count;
    if (WfSetDIBitsBounded(r->dc, r->section, 0, (UINT)count, r->bitsView + (start - offset), (SIZE_T)length, r->info,
                           DIB_RGB_COLORS, r->infoSize) == 0)
      return Refuse(r, ConversionError);

    // The conversion must have reached the section's memory.
    GdiFlush();

    // Copy out row by row, blue-green-red to red-green-blue, skipping the
    // pad that brings each section row to a multiple of 4 bytes. The record
    // is bottom-up: a top-down file's first band is its top.
    if (r->output == NULL) {
      r->output = (BYTE*)malloc((size_t)r->rows * (size_t)r->width * 3);
      if (r->output == NULL) return Refuse(r, MemoryError);
      WfAdviseHugePages(r->output, (size_t)r->rows * (size_t)r->width * 3);
    }
    firstRecordRow = r->info->bmiHeader.biHeight < 0 ? r->rows - first - count : first;
    CopySectionOut(r->output + (size_t)firstRecordRow * r->width * 3, r->sectionBits, r->width, count);
    first += count;
  } while (first < r->rows);
  return TRUE;
}

RgbImage* ReadBitmapFile(HANDLE mapping, ULONGLONG fileSize, const BYTE* head, ULONGLONG headLength, BOOL quiet,
                         LPCSTR* failure) {
  BitmapRead r;
  RgbImage* image = NULL;
  memset(&r, 0, sizeof(r));
  r.mapping = mapping;
  r.fileSize = fileSize;
  r.head = head;
  r.headLength = headLength;
  r.quiet = quiet;
  r.failure = failure;

  if (ReadBitmapHeaders(&r) && PlanBitmapView(&r) && ConvertBitmap(&r)) {
    // The record.
    image = (RgbImage*)malloc(sizeof(RgbImage));
    if (image == NULL) {
      Refuse(&r, MemoryError);
    } else {
      image->width = r.width;
      image->height = r.rows;
      image->pixels = r.output;
    }
  }

  // Release whatever was obtained, in this order; the loader then releases
  // the head's view, the mapping and the file.
  if (r.dc != NULL) DeleteDC(r.dc);
  if (r.section != NULL) DeleteObject(r.section);
  if (r.sectionHeader != NULL) LocalFree(r.sectionHeader);
  if (r.info != NULL) LocalFree(r.info);
  if (r.bitsView != NULL) UnmapViewOfFile(r.bitsView);
  if (image == NULL) free(r.output);
  return image;
}
