// The picture loader: opens and maps the file, views its head, and hands it
// to the format its signature names (the table below), or else to the BMP
// and packed DIB path (bmp.cpp).
#include "image/image.h"
#include "image/decoder.h"

#include <stdlib.h>
#include <string.h>

#define MESSAGE_SIZE 1024  // the most wsprintfA writes
#define HEAD_BYTES 65536   // first view: more than any file and info header with its table
#define OPEN_FAILURE "Failed to open DIB file %s.\n"

// Formats told by their first bytes. A new one is a signature test and a
// decoder (see decoder.h) and a row here.
static const struct {
  PictureSignature matches;
  PictureDecoder decode;
} PictureFormats[] = {
    {IsPngSignature, DecodePngFile},
    {IsJpegSignature, DecodeJpegFile},
};

// Reads the file at path; the messages call it name.
static RgbImage* LoadPicture(LPCSTR path, LPCSTR name, BOOL quiet, LPCSTR* failure) {
  HANDLE file = INVALID_HANDLE_VALUE;
  HANDLE mapping = NULL;
  const BYTE* view = NULL;
  RgbImage* image = NULL;
  BOOL openFailed = FALSE;
  ULONGLONG fileSize;
  ULONGLONG headLength;
  DWORD sizeHigh;
  DWORD sizeLow;
  size_t f;

  // Open, map and view the file's head.
  file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    openFailed = TRUE;
    goto release;
  }
  // Every read stays inside the mapping, made exactly as large as the size
  // read here: another program may change the file meanwhile, and a size
  // read after mapping could exceed it.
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

  for (f = 0; f < sizeof(PictureFormats) / sizeof(PictureFormats[0]); f++) {
    if (PictureFormats[f].matches(view, headLength)) {
      LPCSTR message;
      image = PictureFormats[f].decode(mapping, fileSize, &message);
      if (image == NULL) ReportLoadFailure(quiet, message, failure);
      goto release;
    }
  }
  image = ReadBitmapFile(mapping, fileSize, view, headLength, quiet, failure);

release:
  if (view != NULL) UnmapViewOfFile(view);
  if (mapping != NULL) CloseHandle(mapping);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (image != NULL) return image;
  if (openFailed) {
    *failure = NULL;
    if (!quiet) ShowBitmapFileFailure(name, NULL);
  }
  return NULL;
}

void ShowBitmapFileFailure(LPCSTR name, LPCSTR failure) {
  char text[MESSAGE_SIZE];
  if (failure == NULL) {
    wsprintfA(text, OPEN_FAILURE, name);
    failure = text;
  }
  MessageBoxA(GetFocus(), failure, "Error", MB_OK);
}

RgbImage* LoadBitmapFile(LPCSTR name) {
  LPCSTR failure;
  return LoadPicture(name, name, FALSE, &failure);
}

RgbImage* LoadFoundBitmapFile(LPCSTR path, LPCSTR name) {
  LPCSTR failure;
  return LoadPicture(path, name, FALSE, &failure);
}

RgbImage* LoadBitmapFileQuietly(LPCSTR name, LPCSTR* failure) {
  LPCSTR ignored;
  return LoadPicture(name, name, TRUE, failure != NULL ? failure : &ignored);
}
