// The bitmap file loader: maps the file, has GDI convert its pixels into a
// 24-bit DIB section and copies them out as red, green, blue. PNG and JPEG
// files, told by their signatures, go to their decoders (picture.cpp).
#include "image/image.h"
#include "image/picture.h"

#include <stdlib.h>
#include <string.h>

#define FILE_HEADER_SIZE 14
#define FILE_SIGNATURE 0x4D42  // "BM"
#define MASKS_SIZE 12          // three DWORD masks after a 40-byte header with BI_BITFIELDS
#define MAX_BUFFER_BYTES 0xFFFFFFFFull  // what the section header's biSizeImage can hold
#define MESSAGE_SIZE 1024      // the most wsprintfA writes
#define HEAD_BYTES 65536       // first view: more than any file and info header with its table
#define VIEW_GRANULARITY 65536ull  // views start at multiples of this
#define UNKNOWN_BITS_BYTES 4096    // encodings the conversion will refuse need no more
#define BAND_BYTES (16u << 20)     // of the section a band is converted into

#define OPEN_FAILURE "Failed to open DIB file %s.\n"

// A load ahead of time is quiet: it keeps the text, and the box comes at the
// usual moment from ShowBitmapFileFailure.
static void ShowLoadError(BOOL quiet, LPCSTR text, LPCSTR* failure)
{
  *failure = text;
  if (!quiet) MessageBoxA(GetFocus(), text, "Error", MB_OK);
}

static DWORD ReadDword(const BYTE* p)
{
  return (DWORD)p[0] | (DWORD)p[1] << 8 | (DWORD)p[2] << 16 | (DWORD)p[3] << 24;
}

// One row of blue-green-red pixels out as red-green-blue. Four pixels at a
// time go as three 32-bit words (least significant byte first):
// B0 G0 R0 B1 | G1 R1 B2 G2 | R2 B3 G3 R3 becomes R0 G0 B0 R1 | G1 B1 R2 G2 | B2 R3 G3 B3.
static void CopyRowSwapped(BYTE* dst, const BYTE* src, LONG width)
{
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

static thread_local PICTURESIZEPROC SizeWatcher = NULL;

void WatchPictureSize(PICTURESIZEPROC watcher) { SizeWatcher = watcher; }

BOOL PictureFitsTexture(LONG width, LONG height)
{
  ULONGLONG tw = 1, th = 1;
  BOOL fits;
  if (width <= 0 || height <= 0) return FALSE;
  while (tw < (ULONGLONG)width) tw <<= 1;
  while (th < (ULONGLONG)height) th <<= 1;
  fits = tw <= MAX_TEXTURE_SIDE && th <= MAX_TEXTURE_SIDE && tw * th <= MAX_TEXTURE_TEXELS;
  if (fits && SizeWatcher != NULL) SizeWatcher(width, height);
  return fits;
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

static DWORD WINAPI SwapRows(LPVOID param)
{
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
static void CopySectionOut(BYTE* output, const BYTE* sectionBits, LONG width, LONG rows)
{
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

void RunInBands(LPTHREAD_START_ROUTINE work, LPVOID jobs, SIZE_T jobSize, LONG count)
{
  HANDLE threads[MAX_BANDS];
  LONG b;
  if (count > MAX_BANDS) count = MAX_BANDS;
  for (b = 1; b < count; b++) threads[b] = CreateThread(NULL, 0, work, (BYTE*)jobs + b * jobSize, 0, NULL);
  if (count > 0) work(jobs);
  for (b = 1; b < count; b++) {
    if (threads[b] != NULL) {
      WaitForSingleObject(threads[b], INFINITE);
      CloseHandle(threads[b]);
    } else {
      work((BYTE*)jobs + b * jobSize);
    }
  }
}

WORD DibColorCount(const BITMAPINFOHEADER* header)
{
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

// Reads the file at path; the messages call it name.
static RgbImage* ReadBitmapFile(LPCSTR path, LPCSTR name, BOOL quiet, LPCSTR* failure)
{
  HANDLE file = INVALID_HANDLE_VALUE;
  HANDLE mapping = NULL;
  const BYTE* view = NULL;
  const BYTE* bitsView = NULL;
  ULONGLONG headLength;
  ULONGLONG bitsOffset;
  ULONGLONG bitsNeeded;
  HDC dc = NULL;
  HBITMAP section = NULL;
  BITMAPINFO* info = NULL;
  BITMAPINFOHEADER* sectionHeader = NULL;
  BYTE* sectionBits = NULL;
  BYTE* output = NULL;
  RgbImage* image = NULL;
  BOOL openFailed = FALSE;
  ULONGLONG fileSize;
  DWORD sizeHigh;
  DWORD sizeLow;
  ULONGLONG headerPos;
  ULONGLONG pixelPos = 0;
  BOOL havePixelPos = FALSE;
  ULONGLONG headerBytes;
  BITMAPINFOHEADER header;
  DWORD headerSize;
  WORD count;
  DWORD masksSize;
  SIZE_T infoSize;
  LONG width;
  LONG rows;
  ULONGLONG available;
  ULONGLONG stride = 0;
  BOOL inRows = FALSE;  // uncompressed: each row's bytes at a known place
  LONG bandRows;
  LONG first;
  HGDIOBJ selected;
  HGDIOBJ firstSelected = NULL;

  // Open, map and view the whole file.
  file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    openFailed = TRUE;
    goto release;
  }
  // Every read below stays inside the view. The mapping is made exactly as
  // large as the size read here: another program may change the file
  // meanwhile, and a size read after mapping could exceed the view.
  sizeLow = GetFileSize(file, &sizeHigh);
  if (sizeLow == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) {
    openFailed = TRUE;
    goto release;
  }
  fileSize = (ULONGLONG)sizeHigh << 32 | sizeLow;
  mapping = CreateFileMappingA(file, NULL, PAGE_READONLY, sizeHigh, sizeLow, NULL);
  if (mapping == NULL) {
    openFailed = TRUE;
    goto release;
  }
  // Only the headers first: the pixels are viewed once the headers say how
  // many bytes of them a picture this size can use.
  headLength = fileSize < HEAD_BYTES ? fileSize : HEAD_BYTES;
  view = (const BYTE*)MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, (SIZE_T)headLength);
  if (view == NULL) {
    openFailed = TRUE;
    goto release;
  }

  // PNG and JPEG pictures have decoders of their own.
  if (IsPngSignature(view, headLength) || IsJpegSignature(view, headLength)) {
    LPCSTR message;
    image = IsPngSignature(view, headLength) ? DecodePngFile(mapping, fileSize, &message)
                                             : DecodeJpegFile(mapping, fileSize, &message);
    if (image == NULL) ShowLoadError(quiet, message, failure);
    goto release;
  }

  // A file header, or a packed DIB.
  if (headLength >= 2 && (view[0] | view[1] << 8) == FILE_SIGNATURE) {
    if (headLength >= FILE_HEADER_SIZE) {
      pixelPos = ReadDword(view + 10);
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
  infoSize = sizeof(BITMAPINFOHEADER) + masksSize + (SIZE_T)count * sizeof(RGBQUAD);
  info = (BITMAPINFO*)LocalAlloc(LMEM_FIXED, infoSize);
  if (info == NULL) {
    ShowLoadError(quiet, "Out of memory.", failure);
    goto release;
  }

  // Normalise a 12- or 40-byte header; anything else is not ours.
  if (headerSize == sizeof(BITMAPCOREHEADER)) {
    BITMAPCOREHEADER core;
    const BYTE* entry = view + headerPos + sizeof(BITMAPCOREHEADER);
    RGBQUAD* quad = (RGBQUAD*)((BYTE*)info + sizeof(BITMAPINFOHEADER));
    WORD i;
    if (headerBytes < sizeof(BITMAPCOREHEADER) + (ULONGLONG)count * sizeof(RGBTRIPLE)) {
      ShowLoadError(quiet, "Image file conversion error.", failure);
      goto release;
    }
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
    if (!havePixelPos)
      pixelPos = headerPos + sizeof(BITMAPCOREHEADER) + (ULONGLONG)count * sizeof(RGBTRIPLE);
  } else if (headerSize == sizeof(BITMAPINFOHEADER)) {
    if (headerBytes < infoSize) {
      ShowLoadError(quiet, "Image file conversion error.", failure);
      goto release;
    }
    memcpy(info, view + headerPos, infoSize);
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    if (info->bmiHeader.biClrUsed == 0) info->bmiHeader.biClrUsed = count;
    // Without a file header the pixels follow the masks and the table.
    if (!havePixelPos) pixelPos = headerPos + infoSize;
  } else {
    ShowLoadError(quiet, "Unknown DIB file format.", failure);
    goto release;
  }

  // Top-down files are converted into an upright section like the others.
  width = info->bmiHeader.biWidth;
  rows = info->bmiHeader.biHeight;
  if (rows < 0) rows = rows == (LONG)0x80000000 ? 0 : -rows;
  if (rows == 0 && info->bmiHeader.biHeight != 0) {
    // A height of -2^31 describes no picture at all.
    ShowLoadError(quiet, "Image file conversion error.", failure);
    goto release;
  }

  // Refuse before allocating what cannot be described, held or made a texture.
  if (width > 0 && rows > 0 &&
      ((ULONGLONG)width * 3 * (ULONGLONG)rows > MAX_BUFFER_BYTES ||
       (((ULONGLONG)width * 3 + 3) & ~3ull) * (ULONGLONG)rows > MAX_BUFFER_BYTES ||
       !PictureFitsTexture(width, rows))) {
    ShowLoadError(quiet, "Out of memory.", failure);
    goto release;
  }
  // Pixel data past the end of the file, or shorter than the rows announced.
  available = pixelPos <= fileSize ? fileSize - pixelPos : 0;
  if (available == 0) {
    ShowLoadError(quiet, "Image file conversion error.", failure);
    goto release;
  }
  // The pixel bytes the picture can use: its rows, or for a run-length stream
  // two bytes a pixel (every pixel a run of its own) and an end mark a row.
  bitsNeeded = UNKNOWN_BITS_BYTES;
  if (width > 0 && rows > 0 &&
      (info->bmiHeader.biCompression == BI_RGB || info->bmiHeader.biCompression == BI_BITFIELDS)) {
    stride = ((ULONGLONG)width * info->bmiHeader.biBitCount + 31) / 32 * 4;
    if (stride == 0 || stride * (ULONGLONG)rows > available) {
      ShowLoadError(quiet, "Image file conversion error.", failure);
      goto release;
    }
    bitsNeeded = stride * (ULONGLONG)rows;
    inRows = TRUE;
  } else if (width > 0 && rows > 0 &&
             (info->bmiHeader.biCompression == BI_RLE8 || info->bmiHeader.biCompression == BI_RLE4)) {
    bitsNeeded = ((ULONGLONG)width * 2 + 4) * (ULONGLONG)rows + 4;
  }
  if (bitsNeeded > available) bitsNeeded = available;

  // Rows in the file's own order can be converted a band at a time, each
  // from a view of its own bytes into a section of its own size, so that
  // neither the whole file nor a second whole picture is ever held. Other
  // encodings go in one piece.
  bandRows = rows;
  if (inRows) {
    ULONGLONG sectionStride = ((ULONGLONG)width * 3 + 3) & ~3ull;
    ULONGLONG fit = BAND_BYTES / sectionStride;
    bandRows = fit == 0 ? 1 : fit < (ULONGLONG)rows ? (LONG)fit : rows;
  }

  // A memory DC compatible with the screen.
  dc = CreateCompatibleDC(NULL);
  if (dc == NULL) {
    ShowLoadError(quiet, "Out of memory.", failure);
    goto release;
  }

  // The 24-bit section's header.
  sectionHeader = (BITMAPINFOHEADER*)LocalAlloc(LPTR, sizeof(BITMAPINFOHEADER));
  if (sectionHeader == NULL) {
    ShowLoadError(quiet, "Out of memory.", failure);
    goto release;
  }
  sectionHeader->biSize = sizeof(BITMAPINFOHEADER);
  sectionHeader->biWidth = width;
  sectionHeader->biPlanes = 1;
  sectionHeader->biBitCount = 24;
  sectionHeader->biCompression = BI_RGB;

  first = 0;
  do {
    LONG count = rows - first < bandRows ? rows - first : bandRows;
    ULONGLONG start = bandRows == rows ? pixelPos : pixelPos + (ULONGLONG)first * stride;
    ULONGLONG length = bandRows == rows ? bitsNeeded : (ULONGLONG)count * stride;
    LONG firstRecordRow;

    // View the band's bytes, from the granule that holds their start.
    if (bitsView != NULL) UnmapViewOfFile(bitsView);
    bitsOffset = start & ~(VIEW_GRANULARITY - 1);
    bitsView = (const BYTE*)MapViewOfFile(mapping, FILE_MAP_READ, (DWORD)(bitsOffset >> 32), (DWORD)bitsOffset,
                                          (SIZE_T)(start - bitsOffset + length));
    if (bitsView == NULL) {
      ShowLoadError(quiet, "Out of memory.", failure);
      goto release;
    }

    // The section, selected into the DC: one of the band's size.
    if (section == NULL || sectionHeader->biHeight != count) {
      if (section != NULL) {
        SelectObject(dc, firstSelected);
        DeleteObject(section);
      }
      sectionHeader->biHeight = count;
      sectionHeader->biSizeImage = (DWORD)count * (DWORD)width * 3;
      section = CreateDIBSection(dc, (const BITMAPINFO*)sectionHeader, DIB_RGB_COLORS, (VOID**)&sectionBits, NULL, 0);
      if (section == NULL) {
        ShowLoadError(quiet, "Out of memory.", failure);
        goto release;
      }
      selected = SelectObject(dc, section);
      if (selected == NULL) {
        ShowLoadError(quiet, "Out of memory.", failure);
        goto release;
      }
      if (firstSelected == NULL) firstSelected = selected;
    }

    // Convert, reading nothing past the file's end. A band's header tells
    // its own rows, top-down where the file's are.
    if (bandRows != rows) info->bmiHeader.biHeight = info->bmiHeader.biHeight < 0 ? -count : count;
    if (WfSetDIBitsBounded(dc, section, 0, (UINT)count, bitsView + (start - bitsOffset), (SIZE_T)length, info,
                           DIB_RGB_COLORS, infoSize) == 0) {
      ShowLoadError(quiet, "Image file conversion error.", failure);
      goto release;
    }

    // The conversion must have reached the section's memory.
    GdiFlush();

    // Copy out row by row, blue-green-red to red-green-blue, skipping the
    // pad that brings each section row to a multiple of 4 bytes. The record
    // is bottom-up: a top-down file's first band is its top.
    if (output == NULL) {
      output = (BYTE*)malloc((size_t)rows * (size_t)width * 3);
      if (output == NULL) {
        ShowLoadError(quiet, "Out of memory.", failure);
        goto release;
      }
      WfAdviseHugePages(output, (size_t)rows * (size_t)width * 3);
    }
    firstRecordRow = info->bmiHeader.biHeight < 0 ? rows - first - count : first;
    CopySectionOut(output + (size_t)firstRecordRow * width * 3, sectionBits, width, count);
    first += count;
  } while (first < rows);

  // The record.
  image = (RgbImage*)malloc(sizeof(RgbImage));
  if (image == NULL) {
    ShowLoadError(quiet, "Out of memory.", failure);
    goto release;
  }
  image->width = width;
  image->height = rows;
  image->pixels = output;

release:
  // Release whatever was obtained, in this order.
  if (dc != NULL) DeleteDC(dc);
  if (section != NULL) DeleteObject(section);
  if (sectionHeader != NULL) LocalFree(sectionHeader);
  if (info != NULL) LocalFree(info);
  if (bitsView != NULL) UnmapViewOfFile(bitsView);
  if (view != NULL) UnmapViewOfFile(view);
  if (mapping != NULL) CloseHandle(mapping);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);

  if (image != NULL) return image;
  if (output != NULL) free(output);
  if (openFailed) {
    *failure = NULL;
    if (!quiet) ShowBitmapFileFailure(name, NULL);
  }
  return NULL;
}

void ShowBitmapFileFailure(LPCSTR name, LPCSTR failure)
{
  char text[MESSAGE_SIZE];
  if (failure == NULL) {
    wsprintfA(text, OPEN_FAILURE, name);
    failure = text;
  }
  MessageBoxA(GetFocus(), failure, "Error", MB_OK);
}

RgbImage* LoadBitmapFile(LPCSTR name)
{
  LPCSTR failure;
  return ReadBitmapFile(name, name, FALSE, &failure);
}

RgbImage* LoadFoundBitmapFile(LPCSTR path, LPCSTR name)
{
  LPCSTR failure;
  return ReadBitmapFile(path, name, FALSE, &failure);
}

RgbImage* LoadBitmapFileQuietly(LPCSTR name, LPCSTR* failure)
{
  LPCSTR ignored;
  return ReadBitmapFile(name, name, TRUE, failure != NULL ? failure : &ignored);
}
