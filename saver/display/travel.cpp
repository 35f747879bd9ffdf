// The travelling display window: a random start inside the saver window,
// then 2 pixels a frame on each axis, rebounding from the edges.
#include "display/display.h"

TravelStateRecord TravelState;

DWORD& TravelStarted = TravelState.TravelStarted;
LONG &TravelAreaWidth = TravelState.TravelAreaWidth, &TravelAreaHeight = TravelState.TravelAreaHeight;
LONG &TravelWidth = TravelState.TravelWidth, &TravelHeight = TravelState.TravelHeight;
FLOAT &TravelX = TravelState.TravelX, &TravelY = TravelState.TravelY;
FLOAT &TravelStepX = TravelState.TravelStepX, &TravelStepY = TravelState.TravelStepY;
DWORD& RandomState = TravelState.RandomState;

void ResetTravelState(void) { TravelState = TravelStateRecord{}; }

// Taken as the process starts; the seed counts the milliseconds since.
DWORD ProcessStartTick = GetTickCount();

void SaverSrand(UINT seed) { RandomState = seed; }

int SaverRand(void) {
  RandomState = RandomState * 214013u + 2531011u;
  return (int)((RandomState >> 16) & 0x7FFF);
}

// Clamps a position that would leave [0, area - size] to the edge it passed,
// and turns the step around.
static void Rebound(FLOAT* position, FLOAT* step, LONG size, LONG area) {
  if ((double)size + (double)*position > (double)area) {
    *position = (FLOAT)(area - size);
    *step = -*step;
  } else if (*position < 0.0f) {
    *position = 0.0f;
    *step = -*step;
  }
}

void StepTravel(HWND hwnd) {
  if (!TravelStarted) {
    TravelStarted = 1;
    RECT rc;
    GetWindowRect(hwnd, &rc);
    TravelWidth = rc.right - rc.left;
    TravelHeight = rc.bottom - rc.top;
    TravelAreaWidth = ParentWidth;
    TravelAreaHeight = ParentHeight;

    SaverSrand((GetTickCount() - ProcessStartTick) & 0xFFFF);
    SaverRand();  // the first value after seeding is never used
    // x before y; the products are taken in double precision.
    TravelX = (FLOAT)((double)SaverRand() * (double)RandomScale * (double)(TravelAreaWidth - TravelWidth));
    TravelY = (FLOAT)((double)SaverRand() * (double)RandomScale * (double)(TravelAreaHeight - TravelHeight));
  }

  // Always to the place the previous step computed and clamped, so the
  // window lands on each edge exactly.
  MoveWindow(hwnd, (int)TravelX, (int)TravelY, TravelWidth, TravelHeight, FALSE);
  TravelX = TravelX + TravelStepX;
  TravelY = TravelY + TravelStepY;
  Rebound(&TravelX, &TravelStepX, TravelWidth, TravelAreaWidth);
  Rebound(&TravelY, &TravelStepY, TravelHeight, TravelAreaHeight);
}
