// PNG and JPEG files, decoded by libpng and libjpeg-turbo into the loader's
// record: red, green, blue bytes, bottom row first. The file is read through
// views of the loader's mapping one window at a time, and never further
// than the picture needs; dimensions are checked against the texture limits
// before anything is allocated for them.
#include "image/picture.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>
#include <jerror.h>
#include <libexif/exif-data.h>
#include <png.h>

#define STREAM_WINDOW (1u << 20)         // bytes viewed at a time, a multiple of the view granularity
#define STREAM_SLACK (16ull << 20)       // what a file may hold besides its pixels' data
#define CHUNK_MEMORY_MAX (8u << 20)      // the largest PNG chunk handed to libpng whole
#define JPEG_MEMORY_MAX (768l << 20)     // libjpeg's own working memory (a progressive picture's coefficients)
#define JPEG_SCANS_MAX 1000              // more scans than any encoder writes: a file made to spin
// A progressive or multi-scan JPEG decodes each block once per scan that
// covers it: encoders' scripts cover a block at most about 6 times. Past this
// many block decodes per block of the picture (or the floor, for small ones)
// the file is made to spin, and refused within about a second.
#define JPEG_WORK_PER_BLOCK 16
#define JPEG_WORK_FLOOR (1ull << 24)
// What a PNG may make the loader decode: at most 2^28 pixels, and 2^18 on a
// side, so that a picture reduced to a texture is averaged over at most
// 16 x 16 pixels. Larger files are refused before anything is decoded.
#define PICTURE_PIXELS_MAX (1ull << 28)
#define PICTURE_SIDE_MAX (1u << 18)

static const char* const ConversionError = "Image file conversion error.";
static const char* const MemoryError = "Out of memory.";
static const char* const TooLargeError = "Picture too large.";

// ---- reading the mapping a window at a time --------------------------------

typedef struct PictureStream {
  HANDLE mapping;
  ULONGLONG fileSize;
  ULONGLONG limit;     // bytes past this are not read
  ULONGLONG skipped;   // bytes stepped over unread, which the limit does not count
  ULONGLONG position;  // of the next byte
  ULONGLONG windowAt;  // file offset of the window
  const BYTE* window;
  SIZE_T length;       // of the window
} PictureStream;

static void StreamOpen(PictureStream* s, HANDLE mapping, ULONGLONG fileSize)
{
  memset(s, 0, sizeof(*s));
  s->mapping = mapping;
  s->fileSize = fileSize;
  s->limit = STREAM_SLACK;
}

static void StreamClose(PictureStream* s)
{
  if (s->window != NULL) UnmapViewOfFile(s->window);
  s->window = NULL;
}

// The bytes from the position to the end of their window, viewing it first;
// 0 at the end of the file or the limit. The position does not move.
static SIZE_T StreamPeek(PictureStream* s, const BYTE** bytes)
{
  ULONGLONG end = s->fileSize < s->limit ? s->fileSize : s->limit;
  ULONGLONG stop;
  if (s->position >= end) return 0;
  if (s->window == NULL || s->position < s->windowAt || s->position >= s->windowAt + s->length) {
    ULONGLONG rest;
    if (s->window != NULL) UnmapViewOfFile(s->window);
    s->windowAt = s->position & ~(ULONGLONG)(STREAM_WINDOW - 1);
    rest = s->fileSize - s->windowAt;
    s->length = (SIZE_T)(rest < STREAM_WINDOW ? rest : STREAM_WINDOW);
    s->window = (const BYTE*)MapViewOfFile(s->mapping, FILE_MAP_READ, (DWORD)(s->windowAt >> 32),
                                           (DWORD)s->windowAt, s->length);
    if (s->window == NULL) return 0;
  }
  stop = s->windowAt + s->length < end ? s->windowAt + s->length : end;
  *bytes = s->window + (s->position - s->windowAt);
  return (SIZE_T)(stop - s->position);
}

// Copies the next length bytes out; FALSE when the file or the limit ends first.
static BOOL StreamRead(PictureStream* s, BYTE* data, SIZE_T length)
{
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
static void StreamSkip(PictureStream* s, ULONGLONG length)
{
  s->position += length;
  s->skipped += length;
  s->limit += length;
}

static ULONGLONG StreamLeft(const PictureStream* s)
{
  return s->position < s->fileSize ? s->fileSize - s->position : 0;
}

// Room for the picture's data: its raw size twice over, and the slack.
static void StreamAllow(PictureStream* s, ULONGLONG rawBytes)
{
  s->limit = s->skipped + rawBytes * 2 + STREAM_SLACK;
}

static RgbImage* NewImage(LONG width, LONG height)
{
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

static void FreeImage(RgbImage* image)
{
  if (image == NULL) return;
  free(image->pixels);
  free(image);
}

// ---- PNG -------------------------------------------------------------------

typedef struct PngJob {
  PictureStream stream;
  jmp_buf jump;
  png_structp png;
  png_infop info;
  RgbImage* image;
  BYTE* rows;          // decoded rows before compositing (alpha) or the interlaced picture
  png_bytep* pointers; // row pointers for an interlaced picture
  DWORD* sums;         // a reduced picture's row of sums
  WORD* cells;         // a reduced interlaced picture's sums, all of them
  BYTE chunkHead[8];   // length and type of the chunk being handed to libpng
  UINT headGiven;      // of its 8 bytes
  UINT headLength;     // 8 while a head is to be handed out, else 0
  ULONGLONG chunkLeft; // bytes of the chunk's data and check sum still to hand out
  const char* message;
} PngJob;

static void PngError(png_structp png, png_const_charp text)
{
  PngJob* job = (PngJob*)png_get_error_ptr(png);
  (void)text;
  longjmp(job->jump, 1);
}

static void PngWarning(png_structp png, png_const_charp text)
{
  (void)png;
  (void)text;  // damaged ancillary chunks are skipped; nothing to tell
}

static DWORD ReadBigDword(const BYTE* p)
{
  return (DWORD)p[0] << 24 | (DWORD)p[1] << 16 | (DWORD)p[2] << 8 | p[3];
}

// Steps to the next chunk libpng is given. Ancillary chunks other than the
// transparency one mean nothing to a texture: they are stepped over unread
// and never held, whatever their size. Every chunk must fit in what is left
// of the file, and one libpng holds whole (all but the image data) in the
// chunk limit, checked here before libpng allocates anything for it.
static void NextPngChunk(PngJob* job)
{
  for (;;) {
    DWORD length;
    BOOL ancillary, transparency, data;
    if (!StreamRead(&job->stream, job->chunkHead, 8)) png_error(job->png, "file cut short");
    length = ReadBigDword(job->chunkHead);
    ancillary = (job->chunkHead[4] & 0x20) != 0;
    transparency = memcmp(job->chunkHead + 4, "tRNS", 4) == 0;
    data = memcmp(job->chunkHead + 4, "IDAT", 4) == 0;
    if (length > PNG_UINT_31_MAX) png_error(job->png, "chunk length");
    if (!data && (ULONGLONG)length + 4 > StreamLeft(&job->stream)) png_error(job->png, "chunk past the end");
    if (ancillary && !transparency) {
      StreamSkip(&job->stream, (ULONGLONG)length + 4);
      continue;
    }
    if (!data && length > CHUNK_MEMORY_MAX) png_error(job->png, "chunk too long");
    job->headGiven = 0;
    job->headLength = 8;
    job->chunkLeft = (ULONGLONG)length + 4;
    return;
  }
}

static void PngRead(png_structp png, png_bytep data, size_t length)
{
  PngJob* job = (PngJob*)png_get_io_ptr(png);
  while (length > 0) {
    SIZE_T n;
    if (job->headGiven < job->headLength) {
      n = job->headLength - job->headGiven;
      if (n > length) n = length;
      memcpy(data, job->chunkHead + job->headGiven, n);
      job->headGiven += (UINT)n;
    } else if (job->chunkLeft == 0) {
      NextPngChunk(job);
      continue;
    } else {
      n = job->chunkLeft < length ? (SIZE_T)job->chunkLeft : length;
      if (!StreamRead(&job->stream, data, n)) png_error(png, "file cut short");
      job->chunkLeft -= n;
    }
    data += n;
    length -= n;
  }
}

// Red, green, blue over black from a row of red, green, blue, alpha. May
// write over its own source (dst == src).
static void CompositeRow(BYTE* dst, const BYTE* src, png_uint_32 width)
{
  png_uint_32 x;
  for (x = 0; x < width; x++, src += 4, dst += 3) {
    unsigned a = src[3];
    dst[0] = (BYTE)((src[0] * a + 127) / 255);
    dst[1] = (BYTE)((src[1] * a + 127) / 255);
    dst[2] = (BYTE)((src[2] * a + 127) / 255);
  }
}

// The least whole factor that shrinks a width x height picture, both sides
// divided by it and rounded up, to one that can become a texture.
static LONG ReductionFactor(png_uint_32 width, png_uint_32 height)
{
  LONG factor = 1;
  while (!PictureFitsTexture((LONG)((width + factor - 1) / factor), (LONG)((height + factor - 1) / factor)))
    factor++;
  return factor;
}

// A picture too large for a texture, read row by row and reduced on the way:
// each pixel of the result is the rounded mean of a factor x factor block of
// the picture (composited over black), the blocks of the last column and row
// cut to what the picture has. The whole picture is never held.
static void ReadPngReduced(PngJob* job, png_uint_32 width, png_uint_32 height, int channels, LONG factor)
{
  const LONG ow = job->image->width, oh = job->image->height;
  png_uint_32 y = 0;
  LONG oy, ox, c;
  job->sums = (DWORD*)malloc(sizeof(DWORD) * 3 * (size_t)ow);
  if (job->sums == NULL) {
    job->message = MemoryError;
    return;
  }
  for (oy = 0; oy < oh; oy++) {
    png_uint_32 last = y + (png_uint_32)factor < height ? y + (png_uint_32)factor : height;
    DWORD count = 0;
    BYTE* dst = job->image->pixels + (size_t)(oh - 1 - oy) * ow * 3;
    memset(job->sums, 0, sizeof(DWORD) * 3 * (size_t)ow);
    for (; y < last; y++) {
      const BYTE* p = job->rows;
      png_uint_32 x = 0;
      png_read_row(job->png, job->rows, NULL);
      if (channels == 4) CompositeRow(job->rows, job->rows, width);
      for (ox = 0; ox < ow; ox++) {
        DWORD* sum = job->sums + (size_t)ox * 3;
        png_uint_32 end = x + (png_uint_32)factor < width ? x + (png_uint_32)factor : width;
        for (; x < end; x++, p += 3) sum[0] += p[0], sum[1] += p[1], sum[2] += p[2];
      }
    }
    count = (DWORD)(y - ((png_uint_32)oy * (png_uint_32)factor));
    for (ox = 0; ox < ow; ox++) {
      png_uint_32 x0 = (png_uint_32)ox * (png_uint_32)factor;
      DWORD n = count * ((x0 + (png_uint_32)factor < width ? (png_uint_32)factor : width - x0));
      for (c = 0; c < 3; c++) dst[ox * 3 + c] = (BYTE)((job->sums[ox * 3 + c] + n / 2) / n);
    }
  }
}

// The same for an interlaced picture: each pass's pixels go straight into
// the sums of their blocks (16-bit: a block is at most 16 x 16 pixels).
static void ReadPngReducedInterlaced(PngJob* job, png_uint_32 width, png_uint_32 height, int channels, LONG factor)
{
  const LONG ow = job->image->width, oh = job->image->height;
  int pass;
  LONG ox, oy, c;
  job->cells = (WORD*)calloc((size_t)ow * oh * 3, sizeof(WORD));
  if (job->cells == NULL) {
    job->message = MemoryError;
    return;
  }
  for (pass = 0; pass < 7; pass++) {
    png_uint_32 rows = PNG_PASS_ROWS(height, pass), cols = PNG_PASS_COLS(width, pass), j, i;
    if (rows == 0 || cols == 0) continue;
    for (j = 0; j < rows; j++) {
      png_uint_32 y = PNG_ROW_FROM_PASS_ROW(j, pass);
      WORD* line = job->cells + (size_t)(y / (png_uint_32)factor) * ow * 3;
      const BYTE* p = job->rows;
      png_read_row(job->png, job->rows, NULL);
      if (channels == 4) CompositeRow(job->rows, job->rows, cols);
      for (i = 0; i < cols; i++, p += 3) {
        WORD* cell = line + (size_t)(PNG_COL_FROM_PASS_COL(i, pass) / (png_uint_32)factor) * 3;
        cell[0] = (WORD)(cell[0] + p[0]), cell[1] = (WORD)(cell[1] + p[1]), cell[2] = (WORD)(cell[2] + p[2]);
      }
    }
  }
  for (oy = 0; oy < oh; oy++) {
    png_uint_32 y0 = (png_uint_32)oy * (png_uint_32)factor;
    DWORD bh = y0 + (png_uint_32)factor < height ? (DWORD)factor : height - y0;
    const WORD* line = job->cells + (size_t)oy * ow * 3;
    BYTE* dst = job->image->pixels + (size_t)(oh - 1 - oy) * ow * 3;
    for (ox = 0; ox < ow; ox++) {
      png_uint_32 x0 = (png_uint_32)ox * (png_uint_32)factor;
      DWORD n = bh * (x0 + (png_uint_32)factor < width ? (DWORD)factor : width - x0);
      for (c = 0; c < 3; c++) dst[ox * 3 + c] = (BYTE)((line[ox * 3 + c] + n / 2) / n);
    }
  }
}

static void DecodePngInto(PngJob* job)
{
  png_structp png = job->png;
  png_infop info = job->info;
  png_uint_32 width, height, y;
  int depth, colour, interlace, passes, channels, pass;
  size_t rowBytes;
  LONG factor;

  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);  // the limits decide, below
  png_set_chunk_malloc_max(png, CHUNK_MEMORY_MAX);
  png_set_read_fn(png, job, PngRead);
  job->chunkLeft = 8;  // the signature passes as it is
  png_read_info(png, info);
  png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, NULL, NULL);
  if (width > PICTURE_SIDE_MAX || height > PICTURE_SIDE_MAX || (ULONGLONG)width * height > PICTURE_PIXELS_MAX) {
    job->message = TooLargeError;
    return;
  }
  factor = ReductionFactor(width, height);
  StreamAllow(&job->stream, ((ULONGLONG)width * 8 + 1) * height);

  // Everything becomes 8-bit red, green, blue, with alpha where the file has any.
  png_set_expand(png);
  if (depth == 16) png_set_scale_16(png);
  if (!(colour & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
  // A reduced picture takes each pass as it comes.
  passes = factor == 1 ? png_set_interlace_handling(png) : 1;
  png_read_update_info(png, info);
  channels = png_get_channels(png, info);
  rowBytes = png_get_rowbytes(png, info);
  if ((channels != 3 && channels != 4) || rowBytes != (size_t)width * channels) {
    job->message = ConversionError;
    return;
  }

  job->image = NewImage((LONG)((width + factor - 1) / factor), (LONG)((height + factor - 1) / factor));
  if (job->image == NULL) {
    job->message = MemoryError;
    return;
  }
  if (factor > 1) {
    job->rows = (BYTE*)malloc(rowBytes);
    if (job->rows == NULL) {
      job->message = MemoryError;
      return;
    }
    job->message = NULL;
    if (interlace != PNG_INTERLACE_NONE)
      ReadPngReducedInterlaced(job, width, height, channels, factor);
    else
      ReadPngReduced(job, width, height, channels, factor);
    return;
  }
  if (passes > 1) {
    // Every pass revisits the rows: the whole picture stays at hand.
    BYTE* base;
    if (channels == 4) {
      job->rows = (BYTE*)malloc(rowBytes * height);
      if (job->rows == NULL) {
        job->message = MemoryError;
        return;
      }
      WfAdviseHugePages(job->rows, rowBytes * height);
    }
    job->pointers = (png_bytep*)malloc(sizeof(png_bytep) * height);
    if (job->pointers == NULL) {
      job->message = MemoryError;
      return;
    }
    base = channels == 4 ? job->rows : job->image->pixels;
    for (y = 0; y < height; y++) job->pointers[y] = base + rowBytes * (height - 1 - y);
    png_read_image(png, job->pointers);
    if (channels == 4)
      for (y = 0; y < height; y++)
        CompositeRow(job->image->pixels + (size_t)y * width * 3, job->rows + rowBytes * y, width);
  } else {
    if (channels == 4) {
      job->rows = (BYTE*)malloc(rowBytes);
      if (job->rows == NULL) {
        job->message = MemoryError;
        return;
      }
    }
    for (pass = 0; pass < passes; pass++)
      for (y = 0; y < height; y++) {
        BYTE* dst = job->image->pixels + (size_t)(height - 1 - y) * width * 3;
        if (channels == 4) {
          png_read_row(png, job->rows, NULL);
          CompositeRow(dst, job->rows, width);
        } else {
          png_read_row(png, dst, NULL);
        }
      }
  }
  job->message = NULL;
}

RgbImage* DecodePngFile(HANDLE mapping, ULONGLONG fileSize, LPCSTR* message)
{
  PngJob* job = (PngJob*)calloc(1, sizeof(PngJob));
  RgbImage* image = NULL;
  if (job == NULL) {
    *message = MemoryError;
    return NULL;
  }
  StreamOpen(&job->stream, mapping, fileSize);
  job->message = ConversionError;
  job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job, PngError, PngWarning);
  job->info = job->png != NULL ? png_create_info_struct(job->png) : NULL;
  if (job->info == NULL) {
    job->message = MemoryError;
  } else if (setjmp(job->jump) == 0) {
    DecodePngInto(job);
  } else {
    // libpng ran out of memory or found the file damaged or cut short.
    job->message = ConversionError;
  }
  if (job->png != NULL) png_destroy_read_struct(&job->png, job->info != NULL ? &job->info : NULL, NULL);
  StreamClose(&job->stream);
  free(job->rows);
  free(job->pointers);
  free(job->sums);
  free(job->cells);
  *message = job->message;
  if (job->message == NULL) {
    image = job->image;
  } else {
    FreeImage(job->image);
  }
  free(job);
  return image;
}

// ---- JPEG ------------------------------------------------------------------

typedef struct JpegJob {
  struct jpeg_decompress_struct cinfo;
  struct jpeg_error_mgr error;
  struct jpeg_source_mgr source;
  struct jpeg_progress_mgr progress;
  PictureStream stream;
  jmp_buf jump;
  RgbImage* image;
  BYTE* row;
  BOOL created;  // kept here, not in a local: a longjmp may lose what a register held
  BOOL ended;    // the data ran out, and libjpeg was handed an end of image
  int scan;      // the last scan counted into work
  ULONGLONG work, budget;  // block decodes done and allowed
  const char* message;
} JpegJob;

static const JOCTET FakeEnd[2] = {0xFF, JPEG_EOI};

static void JpegError(j_common_ptr cinfo)
{
  JpegJob* job = (JpegJob*)cinfo->client_data;
  int code = cinfo->err->msg_code;
  job->message = (code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE) ? MemoryError : ConversionError;
  longjmp(job->jump, 1);
}

// Warnings about the pixels' data mean damaged or missing data, which
// libjpeg would paint grey: the file is refused instead. Those about what
// describes the picture (stray bytes between markers, a newer JFIF revision,
// an unknown Adobe transform or a damaged colour profile) do not change a
// pixel.
static void JpegMessage(j_common_ptr cinfo, int level)
{
  JpegJob* job = (JpegJob*)cinfo->client_data;
  int code = cinfo->err->msg_code;
  if (level < 0 && code != JWRN_EXTRANEOUS_DATA && code != JWRN_JFIF_MAJOR && code != JWRN_ADOBE_XFORM &&
      code != JWRN_BOGUS_ICC) {
    job->message = ConversionError;
    longjmp(job->jump, 1);
  }
}

// Counts each scan's blocks as it starts, before its data is decoded.
static void JpegProgress(j_common_ptr cinfo)
{
  JpegJob* job = (JpegJob*)cinfo->client_data;
  j_decompress_ptr d = &job->cinfo;
  int i;
  if (d->input_scan_number > JPEG_SCANS_MAX) {
    job->message = ConversionError;
    longjmp(job->jump, 1);
  }
  if (d->input_scan_number == job->scan || d->comps_in_scan <= 0) return;
  job->scan = d->input_scan_number;
  for (i = 0; i < d->comps_in_scan && i < MAX_COMPS_IN_SCAN; i++)
    job->work += (ULONGLONG)d->cur_comp_info[i]->width_in_blocks * d->cur_comp_info[i]->height_in_blocks;
  if (job->work > job->budget) {
    job->message = ConversionError;
    longjmp(job->jump, 1);
  }
}

static void JpegInitSource(j_decompress_ptr cinfo)
{
  (void)cinfo;
}

static boolean JpegFill(j_decompress_ptr cinfo)
{
  JpegJob* job = (JpegJob*)cinfo->client_data;
  const BYTE* bytes;
  SIZE_T n = StreamPeek(&job->stream, &bytes);
  if (n == 0) {
    // The end of the data. Where rows still need some, the entropy decoder
    // warns that it hit this marker; reading ahead past the last bits of a
    // whole picture does not.
    job->ended = TRUE;
    job->source.next_input_byte = FakeEnd;
    job->source.bytes_in_buffer = 2;
    return TRUE;
  }
  job->stream.position += n;
  job->source.next_input_byte = bytes;
  job->source.bytes_in_buffer = n;
  return TRUE;
}

static void JpegSkip(j_decompress_ptr cinfo, long count)
{
  JpegJob* job = (JpegJob*)cinfo->client_data;
  while (count > 0) {
    if ((size_t)count <= job->source.bytes_in_buffer) {
      job->source.next_input_byte += count;
      job->source.bytes_in_buffer -= (size_t)count;
      return;
    }
    count -= (long)job->source.bytes_in_buffer;
    job->source.bytes_in_buffer = 0;
    JpegFill(cinfo);
  }
}

static void JpegTermSource(j_decompress_ptr cinfo)
{
  (void)cinfo;
}

// The EXIF orientation (1 to 8) of the first APP1 marker that has one; 1 without.
static int JpegOrientation(j_decompress_ptr cinfo)
{
  jpeg_saved_marker_ptr m;
  for (m = cinfo->marker_list; m != NULL; m = m->next) {
    ExifData* exif;
    ExifEntry* entry;
    int orientation = 0;
    if (m->marker != JPEG_APP0 + 1 || m->data_length < 6 || memcmp(m->data, "Exif\0\0", 6) != 0) continue;
    exif = exif_data_new_from_data(m->data, m->data_length);
    if (exif == NULL) continue;
    entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (entry != NULL && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->size >= 2)
      orientation = exif_get_short(entry->data, exif_data_get_byte_order(exif));
    exif_data_unref(exif);
    if (orientation >= 1 && orientation <= 8) return orientation;
  }
  return 1;
}

// Where decoded pixel (x, y), counted from the top left of a width x height
// picture, goes in the upright picture: its column and its row from the top.
static void Orient(int orientation, LONG x, LONG y, LONG width, LONG height, LONG* ux, LONG* uy)
{
  switch (orientation) {
    case 2: *ux = width - 1 - x, *uy = y; break;
    case 3: *ux = width - 1 - x, *uy = height - 1 - y; break;
    case 4: *ux = x, *uy = height - 1 - y; break;
    case 5: *ux = y, *uy = x; break;
    case 6: *ux = height - 1 - y, *uy = x; break;
    case 7: *ux = height - 1 - y, *uy = width - 1 - x; break;
    case 8: *ux = y, *uy = width - 1 - x; break;
    default: *ux = x, *uy = y; break;
  }
}

// Red, green, blue from a decoded row: copied, or for a CMYK (or YCCK)
// picture multiplied out of its channels, which are stored inverted as
// Adobe's programs write them (what djpeg does too).
static void JpegRowToRgb(BYTE* dst, const BYTE* src, LONG width, BOOL cmyk)
{
  LONG x;
  if (!cmyk) {
    if (dst != src) memcpy(dst, src, (size_t)width * 3);
    return;
  }
  for (x = 0; x < width; x++, src += 4, dst += 3) {
    unsigned k = src[3];
    dst[0] = (BYTE)((src[0] * k + 127) / 255);
    dst[1] = (BYTE)((src[1] * k + 127) / 255);
    dst[2] = (BYTE)((src[2] * k + 127) / 255);
  }
}

// A multi-scan file whose data ran out between scans is whole only when
// every coefficient of every component has been decoded to full precision.
static BOOL JpegAllCoefficientsRead(j_decompress_ptr cinfo)
{
  int c, k;
  if (!cinfo->progressive_mode || cinfo->coef_bits == NULL) return FALSE;
  for (c = 0; c < cinfo->num_components; c++)
    for (k = 0; k < DCTSIZE2; k++)
      if (cinfo->coef_bits[c][k] != 0) return FALSE;
  return TRUE;
}

static void DecodeJpegInto(JpegJob* job)
{
  j_decompress_ptr cinfo = &job->cinfo;
  int orientation, scale, c;
  LONG width, height, uw, uh, y;
  BOOL cmyk;
  ULONGLONG blocks = 0;

  jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(cinfo, TRUE);
  orientation = JpegOrientation(cinfo);
  for (c = 0; c < cinfo->num_components; c++)
    blocks += (ULONGLONG)cinfo->comp_info[c].width_in_blocks * cinfo->comp_info[c].height_in_blocks;
  job->budget = blocks * JPEG_WORK_PER_BLOCK > JPEG_WORK_FLOOR ? blocks * JPEG_WORK_PER_BLOCK : JPEG_WORK_FLOOR;

  // The full size, or the largest of libjpeg's reduced sizes that can still
  // become a texture.
  cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  for (scale = 8; scale >= 1; scale--) {
    cinfo->scale_num = (unsigned)scale;
    cinfo->scale_denom = 8;
    jpeg_calc_output_dimensions(cinfo);
    if (PictureFitsTexture((LONG)cinfo->output_width, (LONG)cinfo->output_height)) break;
  }
  if (scale < 1) {
    job->message = MemoryError;
    return;
  }
  StreamAllow(&job->stream, (ULONGLONG)cinfo->image_width * cinfo->image_height * cinfo->num_components);
  cinfo->mem->max_memory_to_use = JPEG_MEMORY_MAX;
  jpeg_start_decompress(cinfo);
  width = (LONG)cinfo->output_width;
  height = (LONG)cinfo->output_height;
  if (cinfo->output_components != (cmyk ? 4 : 3)) {
    job->message = ConversionError;
    return;
  }
  // A multi-scan file has been read whole by now: its end may come early
  // only once nothing is missing.
  if (job->ended && jpeg_has_multiple_scans(cinfo) && !JpegAllCoefficientsRead(cinfo)) {
    job->message = ConversionError;
    return;
  }
  uw = orientation >= 5 ? height : width;
  uh = orientation >= 5 ? width : height;
  job->image = NewImage(uw, uh);
  if (job->image == NULL) {
    job->message = MemoryError;
    return;
  }
  if (orientation == 1 && !cmyk) {
    // Upright already: each row straight to its place, bottom row first.
    while (cinfo->output_scanline < cinfo->output_height) {
      JSAMPROW row = job->image->pixels + (size_t)(height - 1 - (LONG)cinfo->output_scanline) * width * 3;
      jpeg_read_scanlines(cinfo, &row, 1);
    }
  } else {
    job->row = (BYTE*)malloc((size_t)width * (cmyk ? 4 : 3));
    if (job->row == NULL) {
      job->message = MemoryError;
      return;
    }
    for (y = 0; y < height; y++) {
      JSAMPROW row = job->row;
      LONG x;
      jpeg_read_scanlines(cinfo, &row, 1);
      if (orientation == 1) {
        JpegRowToRgb(job->image->pixels + (size_t)(height - 1 - y) * width * 3, row, width, cmyk);
        continue;
      }
      // In place: a CMYK row's RGB takes its first three quarters.
      JpegRowToRgb(row, row, width, cmyk);
      for (x = 0; x < width; x++) {
        LONG ux, uy;
        BYTE* dst;
        Orient(orientation, x, y, width, height, &ux, &uy);
        dst = job->image->pixels + ((size_t)(uh - 1 - uy) * uw + ux) * 3;
        dst[0] = row[x * 3];
        dst[1] = row[x * 3 + 1];
        dst[2] = row[x * 3 + 2];
      }
    }
  }
  // Nothing after the last row is needed: the rest of the file stays unread.
  job->message = NULL;
}

RgbImage* DecodeJpegFile(HANDLE mapping, ULONGLONG fileSize, LPCSTR* message)
{
  JpegJob* job = (JpegJob*)calloc(1, sizeof(JpegJob));
  RgbImage* image = NULL;
  if (job == NULL) {
    *message = MemoryError;
    return NULL;
  }
  StreamOpen(&job->stream, mapping, fileSize);
  job->message = ConversionError;
  job->cinfo.err = jpeg_std_error(&job->error);
  job->error.error_exit = JpegError;
  job->error.emit_message = JpegMessage;
  job->cinfo.client_data = job;
  if (setjmp(job->jump) == 0) {
    jpeg_create_decompress(&job->cinfo);
    job->created = TRUE;
    job->cinfo.client_data = job;
    job->source.init_source = JpegInitSource;
    job->source.fill_input_buffer = JpegFill;
    job->source.skip_input_data = JpegSkip;
    job->source.resync_to_restart = jpeg_resync_to_restart;
    job->source.term_source = JpegTermSource;
    job->cinfo.src = &job->source;
    job->progress.progress_monitor = JpegProgress;
    job->cinfo.progress = &job->progress;
    DecodeJpegInto(job);
  }
  if (job->created) jpeg_destroy_decompress(&job->cinfo);
  StreamClose(&job->stream);
  free(job->row);
  *message = job->message;
  if (job->message == NULL) {
    image = job->image;
  } else {
    FreeImage(job->image);
  }
  free(job);
  return image;
}

BOOL IsPngSignature(const BYTE* head, ULONGLONG length)
{
  static const BYTE signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return length >= 8 && memcmp(head, signature, 8) == 0;
}

BOOL IsJpegSignature(const BYTE* head, ULONGLONG length)
{
  return length >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}
