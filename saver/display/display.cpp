// The display window: a black child of the saver window in which the shape
// turns, one frame per tick of its timer.
#include "display/display.h"

#include <GL/gl.h>

#include "render/render.h"
#include "settings/settings.h"
#include "shapes/shapes.h"
#include "shell/shell.h"

DisplayStateRecord DisplayState;

HGLRC& DisplayGlContext = DisplayState.DisplayGlContext;
UINT& FrameTimerId = DisplayState.FrameTimerId;
DWORD& FrameBusy = DisplayState.FrameBusy;
FLOAT &AngleX = DisplayState.AngleX, &AngleY = DisplayState.AngleY, &AngleZ = DisplayState.AngleZ;
LONG &ParentWidth = DisplayState.ParentWidth, &ParentHeight = DisplayState.ParentHeight;

void ResetDisplayState(void) {
  DisplayState = DisplayStateRecord{};
  ResetTravelState();
}

const CHAR DisplayClassName[] = "WhirlformScreenSaver";
const CHAR DisplayWindowTitle[] = "Whirlform";

ATOM RegisterDisplayClass(HINSTANCE instance) {
  WNDCLASSA wc;
  wc.style = CS_VREDRAW | CS_HREDRAW;
  wc.lpfnWndProc = DisplayWindowProc;
  wc.cbClsExtra = 0;
  wc.cbWndExtra = 0;
  wc.hInstance = instance;
  wc.hIcon = NULL;
  wc.hCursor = NULL;  // the cursor goes through WM_SETCURSOR to the shell
  wc.hbrBackground = (HBRUSH)GetStockObject(BLACK_BRUSH);
  wc.lpszMenuName = NULL;
  wc.lpszClassName = DisplayClassName;
  return RegisterClassA(&wc);
}

// The largest side GL makes a viewport of (GL_MAX_VIEWPORT_DIMS of Mesa's
// drivers); also far inside what the position arithmetic can hold.
#define MAX_DISPLAY_SIDE 16384

// Truncates toward zero. The stored size is taken as it is, so a side may be
// larger than the saver window or negative (the window is then empty); only
// one past MAX_DISPLAY_SIDE either way is cut to it.
static int FitPixels(double v) {
  if (v > MAX_DISPLAY_SIDE) return MAX_DISPLAY_SIDE;
  if (v < -MAX_DISPLAY_SIDE) return -MAX_DISPLAY_SIDE;
  return (int)v;
}

int CreateDisplayWindow(HINSTANCE instance, HWND parent) {
  RECT rc = {0, 0, 0, 0};
  GetWindowRect(parent, &rc);
  LONG W = rc.right - rc.left;
  LONG H = rc.bottom - rc.top;
  ParentWidth = W;
  ParentHeight = H;

  double k = (double)SaverSettings.size * (double)SizeFactor;
  int w = FitPixels((double)(W / 4) * k);
  int h = FitPixels((double)(H / 3) * k);
  int x = (W - w) / 2;
  int y = (H - h) / 2;

  HWND hwnd = CreateWindowExA(WS_EX_TOPMOST, DisplayClassName, DisplayWindowTitle,
                              WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, x, y, w, h, parent, NULL,
                              instance, NULL);
  if (hwnd == NULL) return 0;
  ShowWindow(hwnd, SW_SHOW);
  UpdateWindow(hwnd);
  return 1;
}

// Context, texture, display list 1, culling and the frame timer. Any step
// that fails leaves the window black and without frames.
static void SetUpDisplay(HWND hwnd) {
  HDC dc = GetDC(hwnd);
  if (dc == NULL) return;
  DisplayGlContext = CreateGlContext(hwnd, dc);
  if (DisplayGlContext == NULL) {
    ReleaseDC(hwnd, dc);
    return;
  }

  if (SaverSettings.textureFlag) {
    CHAR found[MAX_PATH];
    if (FindTextureFile(SaverSettings.textureFileName, found)) UploadTexture(SaverSettings.textureFileName);
  }

  // No shape: every frame is plain black.
  const ShapeEntry* shape = FindShape(SaverSettings.style);
  glNewList(ShapeDisplayList, GL_COMPILE);
  if (shape != NULL) shape->build();
  glEndList();

  // Only a closed shape's back faces are culled; an open one shows its inside.
  if (shape != NULL && shape->culled) {
    glCullFace(GL_BACK);
    glEnable(GL_CULL_FACE);
  }

  FrameTimerId = (UINT)SetTimer(hwnd, FrameTimerEventId, FrameInterval, NULL);
}

LRESULT CALLBACK DisplayWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE: SetUpDisplay(hwnd); return 0;
    case WM_SIZE: SetupProjection(hwnd); return 0;
    case WM_TIMER: DrawFrame(hwnd); return 0;
    case WM_PAINT: {
      // Frames are drawn on the timer only.
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_DESTROY:
      if (FrameTimerId != 0) {
        KillTimer(hwnd, FrameTimerId);
        FrameTimerId = 0;
      }
      if (DisplayGlContext != NULL) {
        DestroyGlContext(DisplayGlContext, hwnd);
        DisplayGlContext = NULL;
      }
      PostQuitMessage(0);
      return 0;
    case WM_ACTIVATE:
    case WM_ACTIVATEAPP:
    case WM_SETCURSOR:
    case WM_NCACTIVATE:
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_SYSCOMMAND:
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      // Input over the display window counts as input over the saver window;
      // the coordinates stay the display window's.
      return SaverDefaultProc(SaverWindow, msg, wParam, lParam);
    default: return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

// Adds one step and takes off a full turn once it is passed; exactly 360 stays.
static FLOAT AdvanceAngle(FLOAT angle, FLOAT step) {
  angle = angle + step;
  if (angle > AngleLimit) angle = angle - AngleLimit;
  return angle;
}

void DrawFrame(HWND hwnd) {
  // A tick dispatched by a nested loop during a frame is dropped.
  if (FrameBusy) return;
  FrameBusy = 1;

  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  AngleX = AdvanceAngle(AngleX, AngleStepX);
  AngleY = AdvanceAngle(AngleY, AngleStepY);
  AngleZ = AdvanceAngle(AngleZ, AngleStepZ);

  // Each turn multiplies on the right, so the geometry meets them in reverse.
  const ShapeEntry* shape = FindShape(SaverSettings.style);
  BOOL upright = shape != NULL && shape->poleUpright;
  glPushMatrix();
  if (upright) glRotatef(SphereTilt, 0.0f, 0.0f, 1.0f);
  if (SaverSettings.xAxis) glRotatef(AngleX, 1.0f, 0.0f, 0.0f);
  if (SaverSettings.yAxis) glRotatef(AngleY, 0.0f, 1.0f, 0.0f);
  if (SaverSettings.zAxis) glRotatef(AngleZ, 0.0f, 0.0f, 1.0f);
  if (upright) glRotatef(SphereAxisTurn, 1.0f, 0.0f, 0.0f);
  glCallList(ShapeDisplayList);
  glPopMatrix();

  // The move comes before the swap, which shows the new frame at the new place.
  if (SaverSettings.moveable) StepTravel(hwnd);

  glFinish();
  SwapBuffers(wglGetCurrentDC());
  FrameBusy = 0;
}
