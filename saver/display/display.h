// The animated display: the hook into the saver window, the display child
// window with its GL frame loop, and the travelling of that window.
#pragma once
#include <windows.h>

// ---- Module state of the display window (one per process) ----

extern HGLRC DisplayGlContext;  // from CreateGlContext at the display window's creation
extern UINT FrameTimerId;       // result of SetTimer for the frame timer; 0 when none runs
extern DWORD FrameBusy;         // 1 while DrawFrame is drawing
extern FLOAT AngleX, AngleY, AngleZ;       // degrees; advance every frame, axis enabled or not
extern LONG ParentWidth, ParentHeight;     // the saver window's size when the display window was made

// ---- Module state of the travelling ----

extern DWORD TravelStarted;                      // 1 once the first step has chosen the start
extern LONG TravelAreaWidth, TravelAreaHeight;   // the area the window travels in
extern LONG TravelWidth, TravelHeight;           // the display window's own size, kept from the first step
extern FLOAT TravelX, TravelY;                   // top-left corner for the next move (parent-client pixels)
extern FLOAT TravelStepX, TravelStepY;           // pixels per step; only the signs change

// Put the state above back to its values at process start, so that one
// process can start the saver more than once (the tests do). The display's
// reset includes the travelling's.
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

extern const CHAR DisplayClassName[];   // "WhirlformScreenSaver"
extern const CHAR DisplayWindowTitle[]; // "Whirlform"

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
extern DWORD RandomState;
void SaverSrand(UINT seed);
int SaverRand(void);
