// The texture: the picked bitmap scaled to power-of-two sides and handed to
// GL as the context's one 2D texture.
#include "render/render.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <stdlib.h>
#include <string.h>

#include "image/image.h"
#include "settings/settings.h"

// The smallest power of two not below size; 0 past what GL sizes can hold.
static SIZE_T TextureSide(LONG size) {
  SIZE_T side = 1;
  while (side < (SIZE_T)size && side < 0x40000000) side <<= 1;
  return side >= (SIZE_T)size ? side : 0;
}

// The scaled copy of a loaded picture, or NULL when there is no room for it
// (the picture is freed either way). GLU, which needs the context, is the
// fallback only where one is current.
static RgbImage* ScaleToTexture(RgbImage* image, BOOL haveContext) {
  SIZE_T tw = TextureSide(image->width);
  SIZE_T th = TextureSide(image->height);
  void* buffer = NULL;
  if (tw != 0 && th != 0 && tw <= (SIZE_T)-1 / 3 / th) buffer = LocalAlloc(LMEM_FIXED, tw * th * 3);
  if (buffer != NULL && haveContext) glPixelStorei(GL_PACK_ALIGNMENT, 1);  // gluScaleImage writes with the pack rules
  // Our scaler gives gluScaleImage's texels, in a fraction of its time; GLU
  // remains for when the scaler has no memory for its tables.
  if (buffer != NULL &&
      !ScaleTextureImage(image->pixels, image->width, image->height, (BYTE*)buffer, (LONG)tw, (LONG)th)) {
    if (haveContext) {
      gluScaleImage(GL_RGB, image->width, image->height, GL_UNSIGNED_BYTE, image->pixels, (GLint)tw, (GLint)th,
                    GL_UNSIGNED_BYTE, buffer);
    } else {
      LocalFree(buffer);
      buffer = NULL;
    }
  }
  free(image->pixels);
  if (buffer == NULL) {
    free(image);
    return NULL;
  }
  image->pixels = (BYTE*)buffer;
  // The record describes the buffer it holds from now on.
  image->width = (LONG)tw;
  image->height = (LONG)th;
  return image;
}

// ---- The full-screen saver's picture, read while the display opens ----

typedef struct EarlyTexture {
  CHAR name[MAX_PATH];                  // the path SetUpDisplay's search gives
  BY_HANDLE_FILE_INFORMATION identity;  // the file as it was read
  RgbImage* image;                      // scaled; NULL when anything failed
} EarlyTexture;

static EarlyTexture Early;
static HANDLE EarlyThread = NULL;

// A scaled picture as ScaleToTexture gives it.
static void FreeScaled(RgbImage* image) {
  LocalFree(image->pixels);
  free(image);
}

static BOOL ReadIdentity(LPCSTR name, BY_HANDLE_FILE_INFORMATION* identity) {
  HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  BOOL read = GetFileInformationByHandle(file, identity);
  CloseHandle(file);
  return read;
}

static BOOL SameFile(const BY_HANDLE_FILE_INFORMATION* a, const BY_HANDLE_FILE_INFORMATION* b) {
  return a->dwVolumeSerialNumber == b->dwVolumeSerialNumber && a->nFileIndexHigh == b->nFileIndexHigh &&
         a->nFileIndexLow == b->nFileIndexLow && a->nFileSizeHigh == b->nFileSizeHigh &&
         a->nFileSizeLow == b->nFileSizeLow &&
         a->ftLastWriteTime.dwLowDateTime == b->ftLastWriteTime.dwLowDateTime &&
         a->ftLastWriteTime.dwHighDateTime == b->ftLastWriteTime.dwHighDateTime;
}

static DWORD WINAPI LoadTextureEarly(LPVOID param) {
  EarlyTexture* early = (EarlyTexture*)param;
  BY_HANDLE_FILE_INFORMATION after;
  // The same file before and after the read: what was read is that file.
  if (!ReadIdentity(early->name, &early->identity)) return 0;
  RgbImage* image = LoadBitmapFileQuietly(early->name);
  if (image != NULL) image = ScaleToTexture(image, FALSE);
  if (image == NULL) return 0;
  if (!ReadIdentity(early->name, &after) || !SameFile(&early->identity, &after)) {
    FreeScaled(image);
    return 0;
  }
  early->image = image;
  return 0;
}

BOOL FindTextureFile(LPCSTR stored, CHAR path[MAX_PATH]) {
  LPSTR namePart = NULL;
  DWORD foundLength = SearchPathA(NULL, stored, NULL, MAX_PATH, path, &namePart);
  if (foundLength == 0) return FALSE;
  // A found path too long for the buffer leaves only the stored name to open.
  if (foundLength >= MAX_PATH) {
    size_t length = strnlen(stored, MAX_PATH - 1);
    memcpy(path, stored, length);
    path[length] = 0;
  }
  return TRUE;
}

void PrepareTexture(void) {
  CHAR stored[MAX_PATH];
  if (EarlyThread != NULL || !PeekStoredTexture(stored) || !FindTextureFile(stored, Early.name)) return;
  Early.image = NULL;
  EarlyThread = CreateThread(NULL, 0, LoadTextureEarly, &Early, 0, NULL);
}

// The early picture when it is of this name and its file is unchanged since;
// NULL sends UploadTexture the ordinary way, boxes and all.
static RgbImage* TakeEarlyTexture(LPCSTR name) {
  BY_HANDLE_FILE_INFORMATION now;
  if (EarlyThread == NULL) return NULL;
  WaitForSingleObject(EarlyThread, INFINITE);
  CloseHandle(EarlyThread);
  EarlyThread = NULL;
  RgbImage* image = Early.image;
  Early.image = NULL;
  if (image == NULL) return NULL;
  if (strcmp(name, Early.name) != 0 || !ReadIdentity(name, &now) || !SameFile(&Early.identity, &now)) {
    FreeScaled(image);
    return NULL;
  }
  return image;
}

void UploadTexture(LPCSTR name) {
  // The file the search finds for the name loads (a bare name may be found
  // outside the current folder); a name no longer found is opened as it is,
  // and fails with its message.
  CHAR found[MAX_PATH];
  LPCSTR path = FindTextureFile(name, found) ? found : name;
  RgbImage* early = TakeEarlyTexture(path);
  if (early != NULL) {
    TextureImage = early;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);  // as after a scale in this thread
  } else {
    TextureImage = LoadFoundBitmapFile(path, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (TextureImage != NULL) TextureImage = ScaleToTexture(TextureImage, TRUE);
  }
  if (TextureImage != NULL)
    glTexImage2D(GL_TEXTURE_2D, 0, 3, (GLsizei)TextureImage->width, (GLsizei)TextureImage->height, 0, GL_RGB,
                 GL_UNSIGNED_BYTE, TextureImage->pixels);

  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glEnable(GL_TEXTURE_2D);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
}
