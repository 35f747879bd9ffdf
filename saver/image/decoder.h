// What the picture decoders share: the loader's messages, the file read a
// window at a time through the loader's mapping, the record, and the end of
// a decoder's job. A format is a signature test and a decoder (png.cpp,
// jpeg.cpp), told apart by the loader's table (image.cpp); the rest are BMP
// files and packed DIBs (bmp.cpp).
#pragma once
#include "image/image.h"

#define STREAM_WINDOW (1u << 20)    // bytes viewed at a time, a multiple of the view granularity
#define STREAM_SLACK (16ull << 20)  // what a file may hold besides its pixels' data

extern const char ConversionError[];  // "Image file conversion error."
extern const char MemoryError[];      // "Out of memory."
extern const char TooLargeError[];    // "Picture too large."

// Tells the user unless quiet, and keeps the text in *failure either way.
void ReportLoadFailure(BOOL quiet, LPCSTR text, LPCSTR* failure);

// ---- reading the mapping a window at a time

typedef struct PictureStream {
  HANDLE mapping;
  ULONGLONG fileSize;
  ULONGLONG limit;     // bytes past this are not read
  ULONGLONG skipped;   // bytes stepped over unread, which the limit does not count
  ULONGLONG position;  // of the next byte
  ULONGLONG windowAt;  // file offset of the window
  const BYTE* window;
  SIZE_T length;  // of the window
} PictureStream;

void StreamOpen(PictureStream* s, HANDLE mapping, ULONGLONG fileSize);
void StreamClose(PictureStream* s);
// The bytes from the position to the end of their window, viewing it first;
// 0 at the end of the file or the limit. The position does not move.
SIZE_T StreamPeek(PictureStream* s, const BYTE** bytes);
// Copies the next length bytes out; FALSE when the file or the limit ends first.
BOOL StreamRead(PictureStream* s, BYTE* data, SIZE_T length);
// Steps over bytes without viewing them; the limit does not count them.
void StreamSkip(PictureStream* s, ULONGLONG length);
// Bytes from the position to the end of the file.
ULONGLONG StreamLeft(const PictureStream* s);
// Room for the picture's data: its raw size twice over, and the slack.
void StreamAllow(PictureStream* s, ULONGLONG rawBytes);

// ---- the record and a decoder's job

// The decoder will keep bytes of its own beside the record until its job
// ends (EndPictureJob, once it has let them go); while that is well over the
// picture's texture buffer, the size watcher is told only then, and only
// when the picture decoded.
void DecoderWillHold(ULONGLONG bytes);

// A record for a width x height picture, its pixels not yet set; NULL without memory.
RgbImage* NewImage(LONG width, LONG height);
void FreeImage(RgbImage* image);

// What every decoder's job starts with.
typedef struct PictureJob {
  PictureStream stream;
  RgbImage* image;
  const char* message;  // the loader's message for the failure; NULL once the picture is whole
} PictureJob;
// A zeroed job of size bytes, a PictureJob first, reading the file and
// failing with a conversion error until told otherwise; NULL without memory,
// *message then set.
void* StartPictureJob(SIZE_T size, HANDLE mapping, ULONGLONG fileSize, LPCSTR* message);
// Its end: the stream closed and the job freed; the picture when whole,
// else freed, with *message the job's message.
RgbImage* EndPictureJob(PictureJob* job, LPCSTR* message);

// ---- the formats

// A format's first bytes; head holds length bytes of the file's start.
typedef BOOL (*PictureSignature)(const BYTE* head, ULONGLONG length);
// Decodes the file behind mapping, fileSize bytes long; on failure returns
// null with the loader's message for it in *message.
typedef RgbImage* (*PictureDecoder)(HANDLE mapping, ULONGLONG fileSize, LPCSTR* message);

BOOL IsPngSignature(const BYTE* head, ULONGLONG length);
RgbImage* DecodePngFile(HANDLE mapping, ULONGLONG fileSize, LPCSTR* message);
BOOL IsJpegSignature(const BYTE* head, ULONGLONG length);
RgbImage* DecodeJpegFile(HANDLE mapping, ULONGLONG fileSize, LPCSTR* message);

// A BMP file or packed DIB whose first headLength bytes are viewed at head:
// the loader's steps from the headers on, each failure shown at its step
// unless quiet (and kept in *failure).
RgbImage* ReadBitmapFile(HANDLE mapping, ULONGLONG fileSize, const BYTE* head, ULONGLONG headLength, BOOL quiet,
                         LPCSTR* failure);
