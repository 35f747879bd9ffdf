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
#define CHUNK_MEMORY_MAX (8u << 20)      // the largest ancillary PNG chunk kept in memory
#define JPEG_MEMORY_MAX (768l << 20)     // libjpeg's own working memory (a progressive picture's coefficients)
#define JPEG_SCANS_MAX 1000              // more scans than any encoder writes: a file made to spin

static const char* const ConversionError = "Image file conversion error.";
static const char* const MemoryError = "Out of memory.";

// ---- reading the mapping a window at a time --------------------------------

typedef struct PictureStream {
  HANDLE mapping;
  ULONGLONG fileSize;
  ULONGLONG limit;   // bytes past this are not read
  ULONGLONG offset;  // of the window
  const BYTE* window;
  SIZE_T length;     // of the window
  SIZE_T used;       // bytes of the window already handed out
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

// The next bytes of the file: at most the rest of the current window, after
// viewing the next one when it is used up. 0 at the end or the limit.
static SIZE_T StreamNext(PictureStream* s, const BYTE** bytes)
{
  ULONGLONG end = s->fileSize < s->limit ? s->fileSize : s->limit;
  if (s->window != NULL && s->used == s->length) {
    UnmapViewOfFile(s->window);
    s->window = NULL;
    s->offset += s->length;
  }
  if (s->window == NULL) {
    ULONGLONG rest;
    if (s->offset >= end) return 0;
    rest = end - s->offset;
    s->length = (SIZE_T)(rest < STREAM_WINDOW ? rest : STREAM_WINDOW);
    s->used = 0;
    s->window = (const BYTE*)MapViewOfFile(s->mapping, FILE_MAP_READ, (DWORD)(s->offset >> 32), (DWORD)s->offset,
                                           s->length);
    if (s->window == NULL) return 0;
  }
  *bytes = s->window + s->used;
  return s->length - s->used;
}

// Room for the picture's data: its raw size twice over, and the slack.
static void StreamAllow(PictureStream* s, ULONGLONG rawBytes)
{
  s->limit = rawBytes * 2 + STREAM_SLACK;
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

static void PngRead(png_structp png, png_bytep data, size_t length)
{
  PngJob* job = (PngJob*)png_get_io_ptr(png);
  while (length > 0) {
    const BYTE* bytes;
    SIZE_T n = StreamNext(&job->stream, &bytes);
    if (n == 0) png_error(png, "file cut short");
    if (n > length) n = length;
    memcpy(data, bytes, n);
    job->stream.used += n;
    data += n;
    length -= n;
  }
}

// Red, green, blue over black from a row of red, green, blue, alpha.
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

static void DecodePngInto(PngJob* job)
{
  png_structp png = job->png;
  png_infop info = job->info;
  png_uint_32 width, height, y;
  int depth, colour, interlace, passes, channels, pass;
  size_t rowBytes;

  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);  // the texture limits decide, below
  png_set_chunk_malloc_max(png, CHUNK_MEMORY_MAX);
  png_set_read_fn(png, job, PngRead);
  png_read_info(png, info);
  png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, NULL, NULL);
  if (!PictureFitsTexture((LONG)(width > 0x7FFFFFFF ? 0 : width), (LONG)(height > 0x7FFFFFFF ? 0 : height))) {
    job->message = MemoryError;
    return;
  }
  StreamAllow(&job->stream, ((ULONGLONG)width * 8 + 1) * height);

  // Everything becomes 8-bit red, green, blue, with alpha where the file has any.
  png_set_expand(png);
  if (depth == 16) png_set_scale_16(png);
  if (!(colour & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
  passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  channels = png_get_channels(png, info);
  rowBytes = png_get_rowbytes(png, info);
  if ((channels != 3 && channels != 4) || rowBytes != (size_t)width * channels) {
    job->message = ConversionError;
    return;
  }

  job->image = NewImage((LONG)width, (LONG)height);
  if (job->image == NULL) {
    job->message = MemoryError;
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

// Warnings mean damaged or missing data, which libjpeg would paint grey: the
// file is refused instead. Stray bytes between markers are harmless.
static void JpegMessage(j_common_ptr cinfo, int level)
{
  JpegJob* job = (JpegJob*)cinfo->client_data;
  if (level < 0 && cinfo->err->msg_code != JWRN_EXTRANEOUS_DATA) {
    job->message = ConversionError;
    longjmp(job->jump, 1);
  }
}

static void JpegProgress(j_common_ptr cinfo)
{
  JpegJob* job = (JpegJob*)cinfo->client_data;
  if (job->cinfo.input_scan_number > JPEG_SCANS_MAX) {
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
  SIZE_T n;
  job->stream.used = job->stream.length;  // what was handed out is consumed
  n = StreamNext(&job->stream, &bytes);
  if (n == 0) {
    WARNMS(cinfo, JWRN_JPEG_EOF);  // refused by JpegMessage
    job->source.next_input_byte = FakeEnd;
    job->source.bytes_in_buffer = 2;
    return TRUE;
  }
  job->stream.used += n;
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

static void DecodeJpegInto(JpegJob* job)
{
  j_decompress_ptr cinfo = &job->cinfo;
  int orientation, scale;
  LONG width, height, uw, uh, y;

  jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(cinfo, TRUE);
  orientation = JpegOrientation(cinfo);

  // The full size, or the largest of libjpeg's reduced sizes that can still
  // become a texture.
  cinfo->out_color_space = JCS_RGB;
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
  if (cinfo->output_components != 3) {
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
  if (orientation == 1) {
    // Upright already: each row straight to its place, bottom row first.
    while (cinfo->output_scanline < cinfo->output_height) {
      JSAMPROW row = job->image->pixels + (size_t)(height - 1 - (LONG)cinfo->output_scanline) * width * 3;
      jpeg_read_scanlines(cinfo, &row, 1);
    }
  } else {
    job->row = (BYTE*)malloc((size_t)width * 3);
    if (job->row == NULL) {
      job->message = MemoryError;
      return;
    }
    for (y = 0; y < height; y++) {
      JSAMPROW row = job->row;
      LONG x;
      jpeg_read_scanlines(cinfo, &row, 1);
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
