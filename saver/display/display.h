// The animated display: the hook into the saver window, the display child
// window with its GL frame loop, and the travelling of that window.
#pragma once
#include <windows.h>

// ---- Module state of the display window (one record per process) ----

// Each field starts as its initializer says; ResetDisplayState puts fresh
// records in place, the travelling's included, so that one process can start
// the saver more than once (the tests do).
typedef struct DisplayStateRecord {
  HGLRC DisplayGlContext = NULL;                      // from CreateGlContext at the display window's creation
  UINT FrameTimerId = 0;                              // result of SetTimer for the frame timer; 0 when none runs
  DWORD FrameBusy = 0;                                // 1 while DrawFrame is drawing
  FLOAT AngleX = 0.0f, AngleY = 0.0f, AngleZ = 0.0f;  // degrees; advance every frame, axis enabled or not
  LONG ParentWidth = 0, ParentHeight = 0;             // the saver window's size when the display window was made
} DisplayStateRecord;

typedef struct TravelStateRecord {
  DWORD TravelStarted = 0;                         // 1 once the first step has chosen the start
  LONG TravelAreaWidth = 0, TravelAreaHeight = 0;  // the area the window travels in
  LONG TravelWidth = 0, TravelHeight = 0;          // the display window's own size, kept from the first step
  FLOAT TravelX = 0.0f, TravelY = 0.0f;            // top-left corner for the next move (parent-client pixels)
  FLOAT TravelStepX = 2.0f, TravelStepY = 2.0f;    // pixels per step; only the signs change
  DWORD RandomState = 1;                           // of SaverRand; seeded as the travelling starts
} TravelStateRecord;

extern DisplayStateRecord DisplayState;
extern TravelStateRecord TravelState;

extern HGLRC& DisplayGlContext;
extern UINT& FrameTimerId;
extern DWORD& FrameBusy;
extern FLOAT &AngleX, &AngleY, &AngleZ;
extern LONG &ParentWidth, &ParentHeight;
extern DWORD& TravelStarted;
extern LONG &TravelAreaWidth, &TravelAreaHeight;
extern LONG &TravelWidth, &TravelHeight;
extern FLOAT &TravelX, &TravelY;
extern FLOAT &TravelStepX, &TravelStepY;

void ResetDisplayState(void);
void ResetTravelState(void);

// The tick count when the process started; the travel seed is the time since.
extern DWORD ProcessStartTick;

// ---- Constants ----

const UINT_PTR FrameTimerEventId = 10;
const UINT FrameInterval = 33;  // ms
const FLOAT AngleStepX = 3.0f, AngleStepY = 3.5f, AngleStepZ = 2.5f;
const FLOAT AngleLimit = 360.0f;
const FLOAT SphereTilt = 23.4f;      // about the viewer's Z axis
const FLOAT SphereAxisTurn = 90.0f;  // about X: lays the poles onto the Y axis
const UINT ShapeDisplayList = 1;
// Slightly above one third (bits 0x3EAAAAAB), so that size 3 gives exactly a
// quarter of the width and a third of the height.
const FLOAT SizeFactor = 0.333333343267440796f;
// The single nearest to 1/32767 (bits 0x38000100): a value of the generator
// times this is a fraction from 0 up to just below 1.
const FLOAT RandomScale = 3.0518509447574615e-05f;

extern const CHAR DisplayClassName[];    // "WhirlformScreenSaver"
extern const CHAR DisplayWindowTitle[];  // "Whirlform"

// ---- Operations ----

// SaverHook is declared with the shell (shell/shell.h).
ATOM RegisterDisplayClass(HINSTANCE instance);
int CreateDisplayWindow(HINSTANCE instance, HWND parent);
LRESULT CALLBACK DisplayWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void DrawFrame(HWND hwnd);
void StepTravel(HWND hwnd);

// The program's own pseudo-random generator: a linear congruential generator
// with a 32-bit state, values 0 to 32767. Named apart from the C library's
// srand and rand, whose declarations every C++ translation unit may see.
extern DWORD& RandomState;
void SaverSrand(UINT seed);
int SaverRand(void);
