// Work spread over threads, one band each (bands.h).
#include "image/bands.h"

void RunInBands(LPTHREAD_START_ROUTINE work, LPVOID jobs, SIZE_T jobSize, LONG count) {
  HANDLE threads[MAX_BANDS];
  LONG b;
  if (count > MAX_BANDS) count = MAX_BANDS;
  // Starts at 1 because the caller takes job 0; threads[0] stays unset.
  for (b = 1; b < count; b++) threads[b] = CreateThread(NULL, 0, work, (BYTE*)jobs + b * jobSize, 0, NULL);
  if (count > 0) work(jobs);
  // Each thread is waited for before returning, so the jobs may live on the caller's stack.
  for (b = 1; b < count; b++) {
    if (threads[b] != NULL) {
      WaitForSingleObject(threads[b], INFINITE);
      CloseHandle(threads[b]);
    } else {
      work((BYTE*)jobs + b * jobSize);
    }
  }
}
