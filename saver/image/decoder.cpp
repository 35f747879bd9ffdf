// What the picture decoders share (decoder.h).
#include "image/decoder.h"

#include <stdlib.h>
#include <string.h>

const char ConversionError[] = "Image file conversion error.";
const char MemoryError[] = "Out of memory.";
const char TooLargeError[] = "Picture too large.";

void ReportLoadFailure(BOOL quiet, LPCSTR text, LPCSTR* failure) {
  *failure = text;
  if (!quiet) MessageBoxA(GetFocus(), text, "Error", MB_OK);
}

static thread_local PICTURESIZEPROC SizeWatcher = NULL;
// What the decoder keeps of its own until it ends, and the size held back
// for it. Up to the texture buffer and this much more may stand beside the
// store: the peak is then no higher than when the buffer is filled.
#define DECODER_SLACK (64ull << 20)
static thread_local ULONGLONG DecoderHolds = 0;
static thread_local LONG HeldWidth = 0, HeldHeight = 0;

void WatchPictureSize(PICTURESIZEPROC watcher) { SizeWatcher = watcher; }

void DecoderWillHold(ULONGLONG bytes) {
  DecoderHolds = bytes;
  HeldWidth = HeldHeight = 0;
}

// The job's end: a size held back is told now, when the picture decoded.
static void DecoderLetGo(BOOL decoded) {
  LONG width = HeldWidth, height = HeldHeight;
  DecoderHolds = 0;
  HeldWidth = HeldHeight = 0;
  if (decoded && width > 0 && SizeWatcher != NULL) SizeWatcher(width, height);
}

BOOL PictureFitsTexture(LONG width, LONG height) {
  ULONGLONG tw = 1, th = 1;
  BOOL fits;
  if (width <= 0 || height <= 0) return FALSE;
  while (tw < (ULONGLONG)width) tw <<= 1;
  while (th < (ULONGLONG)height) th <<= 1;
  fits = tw <= MAX_TEXTURE_SIDE && th <= MAX_TEXTURE_SIDE && tw * th <= MAX_TEXTURE_TEXELS;
  if (fits && SizeWatcher != NULL) {
    // What the watcher makes of the size (the texture's store) waits while
    // the decoder holds far more than the texture buffer that replaces it.
    if (DecoderHolds > tw * th * 3 + DECODER_SLACK) {
      HeldWidth = width;
      HeldHeight = height;
    } else {
      SizeWatcher(width, height);
    }
  }
  return fits;
}

void StreamOpen(PictureStream* s, HANDLE mapping, ULONGLONG fileSize) {
  memset(s, 0, sizeof(*s));
  s->mapping = mapping;
  s->fileSize = fileSize;
  s->limit = STREAM_SLACK;
}

void StreamClose(PictureStream* s) {
  if (s->window != NULL) UnmapViewOfFile(s->window);
  s->window = NULL;
}

// The bytes from the position to the end of their window, viewing it first;
// 0 at the end of the file or the limit. The position does not move.
SIZE_T StreamPeek(PictureStream* s, const BYTE** bytes) {
  ULONGLONG end = s->fileSize < s->limit ? s->fileSize : s->limit;
  ULONGLONG stop;
  if (s->position >= end) return 0;
  if (s->window == NULL || s->position < s->windowAt || s->position >= s->windowAt + s->length) {
    ULONGLONG rest;
    if (s->window != NULL) UnmapViewOfFile(s->window);
    s->windowAt = s->position & ~(ULONGLONG)(STREAM_WINDOW - 1);
    rest = s->fileSize - s->windowAt;
    s->length = (SIZE_T)(rest < STREAM_WINDOW ? rest : STREAM_WINDOW);
    s->window = (const BYTE*)MapViewOfFile(s->mapping, FILE_MAP_READ, (DWORD)(s->windowAt >> 32), (DWORD)s->windowAt,
                                           s->length);
    if (s->window == NULL) return 0;
  }
  stop = s->windowAt + s->length < end ? s->windowAt + s->length : end;
  *bytes = s->window + (s->position - s->windowAt);
  return (SIZE_T)(stop - s->position);
}

// Copies the next length bytes out; FALSE when the file or the limit ends first.
BOOL StreamRead(PictureStream* s, BYTE* data, SIZE_T length) {
  while (length > 0) {
    const BYTE* bytes;
    SIZE_T n = StreamPeek(s, &bytes);
    if (n == 0) return FALSE;
    if (n > length) n = length;
    memcpy(data, bytes, n);
    s->position += n;
    data += n;
    length -= n;
  }
  return TRUE;
}

// Steps over bytes without viewing them.
void StreamSkip(PictureStream* s, ULONGLONG length) {
  s->position += length;
  s->skipped += length;
  s->limit += length;
}

ULONGLONG StreamLeft(const PictureStream* s) { return s->position < s->fileSize ? s->fileSize - s->position : 0; }

// Room for the picture's data: its raw size twice over, and the slack.
void StreamAllow(PictureStream* s, ULONGLONG rawBytes) { s->limit = s->skipped + rawBytes * 2 + STREAM_SLACK; }

RgbImage* NewImage(LONG width, LONG height) {
  RgbImage* image = (RgbImage*)malloc(sizeof(RgbImage));
  if (image == NULL) return NULL;
  image->width = width;
  image->height = height;
  image->pixels = (BYTE*)malloc((size_t)width * height * 3);
  if (image->pixels == NULL) {
    free(image);
    return NULL;
  }
  WfAdviseHugePages(image->pixels, (size_t)width * height * 3);
  return image;
}

void FreeImage(RgbImage* image) {
  if (image == NULL) return;
  free(image->pixels);
  free(image);
}

void* StartPictureJob(SIZE_T size, HANDLE mapping, ULONGLONG fileSize, LPCSTR* message) {
  PictureJob* job = (PictureJob*)calloc(1, size);
  if (job == NULL) {
    *message = MemoryError;
    return NULL;
  }
  StreamOpen(&job->stream, mapping, fileSize);
  DecoderWillHold(0);
  job->message = ConversionError;
  return job;
}

RgbImage* EndPictureJob(PictureJob* job, LPCSTR* message) {
  RgbImage* image = job->image;
  StreamClose(&job->stream);
  DecoderLetGo(job->message == NULL);
  *message = job->message;
  if (job->message != NULL) {
    FreeImage(image);
    image = NULL;
  }
  free(job);
  return image;
}
