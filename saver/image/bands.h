// The scaler's and the loader's fan-out of work over threads.
#pragma once
#include <windows.h>

// Runs work on each of count jobs of jobSize bytes from jobs (at most
// MAX_BANDS): the calling thread takes the first, a thread of its own each
// of the others, and a job whose thread cannot start runs here as well.
// Returns when all are done.
#define MAX_BANDS 16
void RunInBands(LPTHREAD_START_ROUTINE work, LPVOID jobs, SIZE_T jobSize, LONG count);
