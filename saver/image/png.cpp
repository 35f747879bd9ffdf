// PNG files, decoded by libpng into the loader's record: red, green, blue
// bytes, bottom row first, composited over black. The file is read through
// the loader's mapping a window at a time; dimensions are checked before
// anything is allocated for them, and a picture too large for a texture is
// averaged down as it is read.
#include "image/decoder.h"

#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

#include <png.h>

#define CHUNK_MEMORY_MAX (8u << 20)  // the largest PNG chunk handed to libpng whole
// What a PNG may make the loader decode: at most 2^28 pixels, and 2^18 on a
// side, so that a picture reduced to a texture is averaged over at most
// 16 x 16 pixels. Larger files are refused before anything is decoded.
#define PICTURE_PIXELS_MAX (1ull << 28)
#define PICTURE_SIDE_MAX (1u << 18)

typedef struct PngJob {
  PictureJob base;  // first: the job is one
  jmp_buf jump;
  png_structp png;
  png_infop info;
  BYTE* rows;           // decoded rows before compositing (alpha) or the interlaced picture
  png_bytep* pointers;  // row pointers for an interlaced picture
  DWORD* sums;          // a reduced picture's row of sums
  WORD* cells;          // a reduced interlaced picture's sums, all of them
  BYTE chunkHead[8];    // length and type of the chunk being handed to libpng
  UINT headGiven;       // of its 8 bytes
  UINT headLength;      // 8 while a head is to be handed out, else 0
  ULONGLONG chunkLeft;  // bytes of the chunk's data and check sum still to hand out
} PngJob;

static void PngError(png_structp png, png_const_charp text) {
  PngJob* job = (PngJob*)png_get_error_ptr(png);
  (void)text;
  longjmp(job->jump, 1);
}

static void PngWarning(png_structp png, png_const_charp text) {
  (void)png;
  (void)text;  // damaged ancillary chunks are skipped; nothing to tell
}

static DWORD ReadBigDword(const BYTE* p) { return (DWORD)p[0] << 24 | (DWORD)p[1] << 16 | (DWORD)p[2] << 8 | p[3]; }

// Steps to the next chunk libpng is given. Ancillary chunks other than the
// transparency one mean nothing to a texture: they are stepped over unread
// and never held, whatever their size. Every chunk must fit in what is left
// of the file, and one libpng holds whole (all but the image data) in the
// chunk limit, checked here before libpng allocates anything for it.
static void NextPngChunk(PngJob* job) {
  for (;;) {
    DWORD length;
    BOOL ancillary, transparency, data;
    if (!StreamRead(&job->base.stream, job->chunkHead, 8)) png_error(job->png, "file cut short");
    length = ReadBigDword(job->chunkHead);
    ancillary = (job->chunkHead[4] & 0x20) != 0;
    transparency = memcmp(job->chunkHead + 4, "tRNS", 4) == 0;
    data = memcmp(job->chunkHead + 4, "IDAT", 4) == 0;
    if (length > PNG_UINT_31_MAX) png_error(job->png, "chunk length");
    if (!data && (ULONGLONG)length + 4 > StreamLeft(&job->base.stream)) png_error(job->png, "chunk past the end");
    if (ancillary && !transparency) {
      StreamSkip(&job->base.stream, (ULONGLONG)length + 4);
      continue;
    }
    if (!data && length > CHUNK_MEMORY_MAX) png_error(job->png, "chunk too long");
    job->headGiven = 0;
    job->headLength = 8;
    job->chunkLeft = (ULONGLONG)length + 4;
    return;
  }
}

static void PngRead(png_structp png, png_bytep data, size_t length) {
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
      if (!StreamRead(&job->base.stream, data, n)) png_error(png, "file cut short");
      job->chunkLeft -= n;
    }
    data += n;
    length -= n;
  }
}

// Red, green, blue over black from a row of red, green, blue, alpha. May
// write over its own source (dst == src).
static void CompositeRow(BYTE* dst, const BYTE* src, png_uint_32 width) {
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
static LONG ReductionFactor(png_uint_32 width, png_uint_32 height) {
  LONG factor = 1;
  while (!PictureFitsTexture((LONG)((width + factor - 1) / factor), (LONG)((height + factor - 1) / factor))) factor++;
  return factor;
}

// A picture too large for a texture, read row by row and reduced on the way:
// each pixel of the result is the rounded mean of a factor x factor block of
// the picture (composited over black), the blocks of the last column and row
// cut to what the picture has. The whole picture is never held.
static void ReadPngReduced(PngJob* job, png_uint_32 width, png_uint_32 height, int channels, LONG factor) {
  const LONG ow = job->base.image->width, oh = job->base.image->height;
  png_uint_32 y = 0;
  LONG oy, ox, c;
  job->sums = (DWORD*)malloc(sizeof(DWORD) * 3 * (size_t)ow);
  if (job->sums == NULL) {
    job->base.message = MemoryError;
    return;
  }
  for (oy = 0; oy < oh; oy++) {
    png_uint_32 last = y + (png_uint_32)factor < height ? y + (png_uint_32)factor : height;
    DWORD count = 0;
    BYTE* dst = job->base.image->pixels + (size_t)(oh - 1 - oy) * ow * 3;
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
static void ReadPngReducedInterlaced(PngJob* job, png_uint_32 width, png_uint_32 height, int channels, LONG factor) {
  const LONG ow = job->base.image->width, oh = job->base.image->height;
  int pass;
  LONG ox, oy, c;
  job->cells = (WORD*)calloc((size_t)ow * oh * 3, sizeof(WORD));
  if (job->cells == NULL) {
    job->base.message = MemoryError;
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
    BYTE* dst = job->base.image->pixels + (size_t)(oh - 1 - oy) * ow * 3;
    for (ox = 0; ox < ow; ox++) {
      png_uint_32 x0 = (png_uint_32)ox * (png_uint_32)factor;
      DWORD n = bh * (x0 + (png_uint_32)factor < width ? (DWORD)factor : width - x0);
      for (c = 0; c < 3; c++) dst[ox * 3 + c] = (BYTE)((line[ox * 3 + c] + n / 2) / n);
    }
  }
}

static void DecodePngInto(PngJob* job) {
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
    job->base.message = TooLargeError;
    return;
  }
  factor = ReductionFactor(width, height);
  StreamAllow(&job->base.stream, ((ULONGLONG)width * 8 + 1) * height);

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
    job->base.message = ConversionError;
    return;
  }

  job->base.image = NewImage((LONG)((width + factor - 1) / factor), (LONG)((height + factor - 1) / factor));
  if (job->base.image == NULL) {
    job->base.message = MemoryError;
    return;
  }
  if (factor > 1) {
    job->rows = (BYTE*)malloc(rowBytes);
    if (job->rows == NULL) {
      job->base.message = MemoryError;
      return;
    }
    job->base.message = NULL;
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
        job->base.message = MemoryError;
        return;
      }
      WfAdviseHugePages(job->rows, rowBytes * height);
    }
    job->pointers = (png_bytep*)malloc(sizeof(png_bytep) * height);
    if (job->pointers == NULL) {
      job->base.message = MemoryError;
      return;
    }
    base = channels == 4 ? job->rows : job->base.image->pixels;
    for (y = 0; y < height; y++) job->pointers[y] = base + rowBytes * (height - 1 - y);
    png_read_image(png, job->pointers);
    if (channels == 4)
      for (y = 0; y < height; y++)
        CompositeRow(job->base.image->pixels + (size_t)y * width * 3, job->rows + rowBytes * y, width);
  } else {
    if (channels == 4) {
      job->rows = (BYTE*)malloc(rowBytes);
      if (job->rows == NULL) {
        job->base.message = MemoryError;
        return;
      }
    }
    for (pass = 0; pass < passes; pass++)
      for (y = 0; y < height; y++) {
        BYTE* dst = job->base.image->pixels + (size_t)(height - 1 - y) * width * 3;
        if (channels == 4) {
          png_read_row(png, job->rows, NULL);
          CompositeRow(dst, job->rows, width);
        } else {
          png_read_row(png, dst, NULL);
        }
      }
  }
  job->base.message = NULL;
}

RgbImage* DecodePngFile(HANDLE mapping, ULONGLONG fileSize, LPCSTR* message) {
  PngJob* job = (PngJob*)StartPictureJob(sizeof(PngJob), mapping, fileSize, message);
  if (job == NULL) return NULL;
  job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job, PngError, PngWarning);
  job->info = job->png != NULL ? png_create_info_struct(job->png) : NULL;
  if (job->info == NULL) {
    job->base.message = MemoryError;
  } else if (setjmp(job->jump) == 0) {
    DecodePngInto(job);
  } else {
    // libpng ran out of memory or found the file damaged or cut short.
    job->base.message = ConversionError;
  }
  if (job->png != NULL) png_destroy_read_struct(&job->png, job->info != NULL ? &job->info : NULL, NULL);
  free(job->rows);
  free(job->pointers);
  free(job->sums);
  free(job->cells);
  return EndPictureJob(&job->base, message);
}

BOOL IsPngSignature(const BYTE* head, ULONGLONG length) {
  static const BYTE signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return length >= 8 && memcmp(head, signature, 8) == 0;
}
