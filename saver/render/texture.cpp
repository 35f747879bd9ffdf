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
  HANDLE sized;                         // set once the texture's size is known or the read ended
  SIZE_T width, height;                 // the texture's size; 0 when not known
  BOOL failed;                          // the loader refused the file as it was read
  LPCSTR failure;                       // and why, as LoadBitmapFileQuietly tells it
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
         a->nFileSizeLow == b->nFileSizeLow && a->ftLastWriteTime.dwLowDateTime == b->ftLastWriteTime.dwLowDateTime &&
         a->ftLastWriteTime.dwHighDateTime == b->ftLastWriteTime.dwHighDateTime;
}

// The first size the loader reports is the one it decodes at.
static void EarlySizeKnown(LONG width, LONG height) {
  if (Early.width != 0) return;
  Early.width = TextureSide(width);
  Early.height = TextureSide(height);
  if (Early.sized != NULL) SetEvent(Early.sized);
}

static void ReadTextureEarly(EarlyTexture* early) {
  BY_HANDLE_FILE_INFORMATION after;
  // The same file before and after the read: what was read is that file.
  if (!ReadIdentity(early->name, &early->identity)) return;
  WatchPictureSize(EarlySizeKnown);
  LPCSTR failure = NULL;
  RgbImage* image = LoadBitmapFileQuietly(early->name, &failure);
  WatchPictureSize(NULL);
  BOOL refused = image == NULL;
  if (image != NULL) image = ScaleToTexture(image, FALSE);
  if (!ReadIdentity(early->name, &after) || !SameFile(&early->identity, &after)) {
    if (image != NULL) FreeScaled(image);
    return;
  }
  // A refusal is kept too: the same file is not read a second time.
  early->image = image;
  early->failed = refused;
  early->failure = failure;
}

static DWORD WINAPI LoadTextureEarly(LPVOID param) {
  EarlyTexture* early = (EarlyTexture*)param;
  ReadTextureEarly(early);
  if (early->sized != NULL) SetEvent(early->sized);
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
  Early.failed = FALSE;
  Early.width = Early.height = 0;
  Early.sized = CreateEventA(NULL, TRUE, FALSE, NULL);
  EarlyThread = CreateThread(NULL, 0, LoadTextureEarly, &Early, 0, NULL);
  if (EarlyThread == NULL && Early.sized != NULL) {
    CloseHandle(Early.sized);
    Early.sized = NULL;
  }
}

// The driver clears a new texture's store: for a photo that costs as much as
// filling it, so it is done while the picture is still being read.
static void MakeStoreEarly(LPCSTR name) {
  if (Early.sized == NULL) return;
  WaitForSingleObject(Early.sized, INFINITE);
  CloseHandle(Early.sized);
  Early.sized = NULL;
  if (Early.width == 0 || Early.height == 0 || strcmp(name, Early.name) != 0) return;
  glTexImage2D(GL_TEXTURE_2D, 0, 3, (GLsizei)Early.width, (GLsizei)Early.height, 0, GL_RGB, GL_UNSIGNED_BYTE, NULL);
}

// The size of the store made ahead of its texels; 0 x 0 when none was made
// (a new context's texture has no level) or the driver refused it.
static void StoreSize(GLint* width, GLint* height) {
  *width = *height = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, height);
}

// The early result when it is of this name and its file is unchanged since:
// the picture, or TRUE in *refused with the loader's failure. NULL and FALSE
// send UploadTexture the ordinary way, boxes and all.
static RgbImage* TakeEarlyTexture(LPCSTR name, BOOL* refused, LPCSTR* failure) {
  BY_HANDLE_FILE_INFORMATION now;
  *refused = FALSE;
  if (EarlyThread == NULL) return NULL;
  MakeStoreEarly(name);
  WaitForSingleObject(EarlyThread, INFINITE);
  CloseHandle(EarlyThread);
  EarlyThread = NULL;
  RgbImage* image = Early.image;
  Early.image = NULL;
  if (image == NULL && !Early.failed) return NULL;
  if (strcmp(name, Early.name) != 0 || !ReadIdentity(name, &now) || !SameFile(&Early.identity, &now)) {
    if (image != NULL) FreeScaled(image);
    return NULL;
  }
  *refused = image == NULL;
  *failure = Early.failure;
  return image;
}

void UploadTexture(LPCSTR name) {
  // The file the search finds for the name loads (a bare name may be found
  // outside the current folder); a name no longer found is opened as it is,
  // and fails with its message.
  CHAR found[MAX_PATH];
  LPCSTR path = FindTextureFile(name, found) ? found : name;
  BOOL refused;
  LPCSTR failure = NULL;
  RgbImage* early = TakeEarlyTexture(path, &refused, &failure);
  if (refused) {
    // The box the ordinary load would show, at the moment it would.
    ShowBitmapFileFailure(name, failure);
    TextureImage = NULL;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  } else if (early != NULL) {
    TextureImage = early;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);  // as after a scale in this thread
  } else {
    TextureImage = LoadFoundBitmapFile(path, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (TextureImage != NULL) TextureImage = ScaleToTexture(TextureImage, TRUE);
  }
  GLint storeWidth, storeHeight;
  StoreSize(&storeWidth, &storeHeight);
  if (TextureImage != NULL && storeWidth == TextureImage->width && storeHeight == TextureImage->height) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, (GLsizei)TextureImage->width, (GLsizei)TextureImage->height, GL_RGB,
                    GL_UNSIGNED_BYTE, TextureImage->pixels);
  } else if (TextureImage != NULL) {
    glTexImage2D(GL_TEXTURE_2D, 0, 3, (GLsizei)TextureImage->width, (GLsizei)TextureImage->height, 0, GL_RGB,
                 GL_UNSIGNED_BYTE, TextureImage->pixels);
  } else if (storeWidth != 0) {
    // No picture after all: no store either, as when none was made.
    glTexImage2D(GL_TEXTURE_2D, 0, 3, 0, 0, 0, GL_RGB, GL_UNSIGNED_BYTE, NULL);
  }

  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glEnable(GL_TEXTURE_2D);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
}
