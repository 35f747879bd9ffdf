// The display window's GL context: pixel format, logical palette on palette
// displays, the rendering context and its initial state.
#include "render/render.h"

#include <GL/gl.h>
#include <stdlib.h>
#include <string.h>

#include "settings/settings.h"

// Gives a window's DC a double-buffered RGBA pixel format, a palette if that format needs one, and
// a current GL context with depth testing and optional lighting. CreateGlContext runs these steps
// in order, since the palette is built from the format already set on the DC. The palette and the
// one it displaced stay in the shared record until DropGlPalette, on a failed creation, or
// DestroyGlContext puts the old one back. DestroyGlContext also frees the texture picture.
RenderStateRecord RenderState;

// These names are bound to the record's fields; a reset assigns over the record in place, so they
// stay valid.
RgbImage*& TextureImage = RenderState.TextureImage;
HPALETTE& GlPalette = RenderState.GlPalette;
HPALETTE& PreviousPalette = RenderState.PreviousPalette;

void ResetRenderState(void) { RenderState = RenderStateRecord{}; }

// Each table spreads its n-bit values evenly over 0 to 255, rounded: 3-bit value 5 gives 5 * 255 /
// 7 = 182.
static const BYTE OneBitIntensities[2] = {0, 255};
static const BYTE TwoBitIntensities[4] = {0, 85, 170, 255};
static const BYTE ThreeBitIntensities[8] = {0, 36, 73, 109, 146, 182, 219, 255};

// The static colours of the default palette that a 3-3-2 ramp lacks, in the
// order they are put in.
static const struct {
  // Palette index in the 3-3-2 layout: 173 is red 5, green 5, blue 2, which the ramp makes 182,
  // 182, 170 and the fixup turns into 192, 192, 192.
  int index;
  BYTE red, green, blue;
} StaticColorFixups[12] = {
    {3, 128, 0, 0},       {24, 0, 128, 0},      {27, 128, 128, 0},    {64, 0, 0, 128},
    {67, 128, 0, 128},    {88, 0, 128, 128},    {173, 192, 192, 192}, {181, 192, 220, 192},
    {236, 166, 202, 240}, {247, 255, 251, 240}, {164, 160, 160, 164}, {91, 128, 128, 128},
};

// Shifting a 32-bit value by 32 or more is undefined in C++, hence the guard. Widths other than 1
// to 3 bits give 0.
BYTE ExpandPaletteComponent(UINT index, UINT bits, UINT shift) {
  UINT v = shift < 32 ? index >> shift : 0;
  switch (bits) {
    case 1: return OneBitIntensities[v & 1];
    case 2: return TwoBitIntensities[v & 3];
    case 3: return ThreeBitIntensities[v & 7];
    default: return 0;
  }
}

int ChooseGlPixelFormat(HDC dc) {
  PIXELFORMATDESCRIPTOR request;
  memset(&request, 0, sizeof request);
  request.nSize = 40;
  request.nVersion = 1;
  request.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  request.iPixelType = PFD_TYPE_RGBA;
  request.cColorBits = 24;
  request.cDepthBits = 16;
  request.iLayerType = PFD_MAIN_PLANE;

  int format = ChoosePixelFormat(dc, &request);
  if (format == 0) return 0;
  if (!SetPixelFormat(dc, format, &request)) return 0;
  return 1;
}

void SetupGlPalette(HDC dc) {
  PIXELFORMATDESCRIPTOR pfd;
  if (!DescribePixelFormat(dc, GetPixelFormat(dc), 40, &pfd)) return;
  if (!(pfd.dwFlags & PFD_NEED_PALETTE)) return;

  // The entry count is a 16-bit field: a deeper format cannot have a palette.
  if (pfd.cColorBits >= 16) return;
  UINT count = 1u << pfd.cColorBits;
  // LOGPALETTE already contains one entry, so only count - 1 are added.
  LOGPALETTE* description = (LOGPALETTE*)malloc(sizeof(LOGPALETTE) + (count - 1) * sizeof(PALETTEENTRY));
  if (!description) return;  // no memory: the DC keeps its default palette
  description->palVersion = 0x300;
  description->palNumEntries = (WORD)count;
  for (UINT i = 0; i < count; i++) {
    description->palPalEntry[i].peRed = ExpandPaletteComponent(i, pfd.cRedBits, pfd.cRedShift);
    description->palPalEntry[i].peGreen = ExpandPaletteComponent(i, pfd.cGreenBits, pfd.cGreenShift);
    description->palPalEntry[i].peBlue = ExpandPaletteComponent(i, pfd.cBlueBits, pfd.cBlueShift);
    description->palPalEntry[i].peFlags = 0;
  }
  // The fixup indexes hold only for this exact bit layout; in another they would overwrite
  // unrelated colours.
  if (pfd.cColorBits == 8 && pfd.cRedBits == 3 && pfd.cRedShift == 0 && pfd.cGreenBits == 3 && pfd.cGreenShift == 3 &&
      pfd.cBlueBits == 2 && pfd.cBlueShift == 6) {
    for (int k = 0; k < 12; k++) {
      PALETTEENTRY* e = &description->palPalEntry[StaticColorFixups[k].index];
      e->peRed = StaticColorFixups[k].red;
      e->peGreen = StaticColorFixups[k].green;
      e->peBlue = StaticColorFixups[k].blue;
      e->peFlags = 0;
    }
  }
  GlPalette = CreatePalette(description);
  free(description);

  PreviousPalette = SelectPalette(dc, GlPalette, FALSE);
  RealizePalette(dc);
}

// Undoes the palette step when creation gives up, so that the DC the caller
// releases holds nothing of ours.
static void DropGlPalette(HDC dc) {
  if (GlPalette == NULL) return;
  // The palette must leave the DC before it is deleted.
  SelectPalette(dc, PreviousPalette, FALSE);
  DeleteObject(GlPalette);
  GlPalette = NULL;
  PreviousPalette = NULL;
}

HGLRC CreateGlContext(HWND window, HDC dc) {
  (void)window;
  TextureImage = NULL;
  ChooseGlPixelFormat(dc);
  SetupGlPalette(dc);

  HGLRC context = wglCreateContext(dc);
  if (context == NULL) {
    DropGlPalette(dc);
    return NULL;
  }
  // The GL calls below act on the thread's current context, so this must come first.
  if (!wglMakeCurrent(dc, context)) {
    wglDeleteContext(context);
    DropGlPalette(dc);
    return NULL;
  }

  if (SaverSettings.lighting) {
    SetupLightModel();
    SetupLight0();
    SetupMaterial();
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_NORMALIZE);
  }
  glClearDepth(1.0);
  glEnable(GL_DEPTH_TEST);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glColor3ub(255, 255, 255);
  return context;
}

void DestroyGlContext(HGLRC context, HWND window) {
  // Taken from the current context, so this must run on the thread where that context is current.
  HDC dc = wglGetCurrentDC();
  if (TextureImage != NULL) {
    LocalFree(TextureImage->pixels);
    free(TextureImage);
    TextureImage = NULL;
  }
  if (GlPalette != NULL) {
    // SelectPalette returns the palette it displaces, here GlPalette, so this deletes ours once it
    // is out of the DC.
    DeleteObject(SelectPalette(dc, PreviousPalette, FALSE));
    GlPalette = NULL;
    PreviousPalette = NULL;
  }
  ReleaseDC(window, dc);
  wglDeleteContext(context);  // it was current: deleting it leaves none current
}
