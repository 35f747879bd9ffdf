// Rendering setup: the GL context and its palette, the scene, the texture.
#pragma once
#include <windows.h>

#include "image/image.h"

struct RgbImage;

// ---- Module state of rendering (one record per process) ----

// Each field starts as its initializer says; ResetRenderState puts a fresh
// record in place (it frees nothing: a test resets after the display window
// has released them).
typedef struct RenderStateRecord {
  // The current texture picture (its pixels are the scaled buffer from
  // LocalAlloc, the record from malloc), or null.
  RgbImage* TextureImage = NULL;
  // The logical palette of a palette-based format, and the one it replaced.
  HPALETTE GlPalette = NULL;
  HPALETTE PreviousPalette = NULL;
} RenderStateRecord;

extern RenderStateRecord RenderState;
extern RgbImage*& TextureImage;
extern HPALETTE& GlPalette;
extern HPALETTE& PreviousPalette;

void ResetRenderState(void);

HGLRC CreateGlContext(HWND window, HDC dc);
void DestroyGlContext(HGLRC context, HWND window);
int ChooseGlPixelFormat(HDC dc);
void SetupGlPalette(HDC dc);
BYTE ExpandPaletteComponent(UINT index, UINT bits, UINT shift);

void SetupProjection(HWND window);
void SetupLightModel(void);
void SetupLight0(void);
void SetupMaterial(void);

// The file a stored texture name loads: the one the search finds, as a bare
// name may be found outside the current folder. FALSE when none is found.
BOOL FindTextureFile(LPCSTR stored, CHAR path[MAX_PATH]);
// Loads the file that the stored name finds; its messages name the stored name.
void UploadTexture(LPCSTR name);
// Starts reading and scaling the stored texture on a thread of its own, for
// the UploadTexture that comes once the display window has its context.
// UploadTexture takes that work only for the same path and an unchanged
// file; otherwise it loads as ever, boxes included.
void PrepareTexture(void);
// Scales a picture of packed red, green, blue rows to outWidth x outHeight
// texels as gluScaleImage does for GL_RGB / GL_UNSIGNED_BYTE with byte
// alignment, byte for byte. FALSE when it had no memory for its tables.
BOOL ScaleTextureImage(const BYTE* in, LONG width, LONG height, BYTE* out, LONG outWidth, LONG outHeight);
// Whether the scaler may use vector instructions (tests compare both ways).
extern BOOL ScaleVectorAllowed;
