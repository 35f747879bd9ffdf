// JPEG files, decoded by libjpeg-turbo into the loader's record: red, green,
// blue bytes, bottom row first, turned upright by their EXIF orientation.
// The file is read through the loader's mapping a window at a time; a
// picture too large for a texture is decoded at one of libjpeg's reduced
// scales.
#include "image/decoder.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>
#include <jerror.h>
#include <libexif/exif-data.h>

#define JPEG_MEMORY_MAX (768l << 20)  // libjpeg's own working memory (a progressive picture's coefficients)
#define JPEG_SCANS_MAX 1000           // more scans than any encoder writes: a file made to spin
// A progressive or multi-scan JPEG decodes each block once per scan that
// covers it: encoders' scripts cover a block at most about 6 times. Past this
// many block decodes per block of the picture (or the floor, for small ones)
// the file is made to spin, and refused within about a second.
#define JPEG_WORK_PER_BLOCK 16
#define JPEG_WORK_FLOOR (1ull << 24)

typedef struct JpegJob {
  PictureJob base;  // first: the job is one
  struct jpeg_decompress_struct cinfo;
  struct jpeg_error_mgr error;
  struct jpeg_source_mgr source;
  struct jpeg_progress_mgr progress;
  jmp_buf jump;
  BYTE* row;
  BOOL created;            // kept here, not in a local: a longjmp may lose what a register held
  BOOL ended;              // the data ran out, and libjpeg was handed an end of image
  int scan;                // the last scan counted into work
  ULONGLONG work, budget;  // block decodes done and allowed
} JpegJob;

static const JOCTET FakeEnd[2] = {0xFF, JPEG_EOI};

static void JpegError(j_common_ptr cinfo) {
  JpegJob* job = (JpegJob*)cinfo->client_data;
  int code = cinfo->err->msg_code;
  job->base.message = (code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE) ? MemoryError : ConversionError;
  longjmp(job->jump, 1);
}

// Warnings about the pixels' data mean damaged or missing data, which
// libjpeg would paint grey: the file is refused instead. Those about what
// describes the picture (stray bytes between markers, a newer JFIF revision,
// an unknown Adobe transform or a damaged colour profile) do not change a
// pixel.
static void JpegMessage(j_common_ptr cinfo, int level) {
  JpegJob* job = (JpegJob*)cinfo->client_data;
  int code = cinfo->err->msg_code;
  if (level < 0 && code != JWRN_EXTRANEOUS_DATA && code != JWRN_JFIF_MAJOR && code != JWRN_ADOBE_XFORM &&
      code != JWRN_BOGUS_ICC) {
    job->base.message = ConversionError;
    longjmp(job->jump, 1);
  }
}

// Counts each scan's blocks as it starts, before its data is decoded.
static void JpegProgress(j_common_ptr cinfo) {
  JpegJob* job = (JpegJob*)cinfo->client_data;
  j_decompress_ptr d = &job->cinfo;
  int i;
  if (d->input_scan_number > JPEG_SCANS_MAX) {
    job->base.message = ConversionError;
    longjmp(job->jump, 1);
  }
  if (d->input_scan_number == job->scan || d->comps_in_scan <= 0) return;
  job->scan = d->input_scan_number;
  for (i = 0; i < d->comps_in_scan && i < MAX_COMPS_IN_SCAN; i++)
    job->work += (ULONGLONG)d->cur_comp_info[i]->width_in_blocks * d->cur_comp_info[i]->height_in_blocks;
  if (job->work > job->budget) {
    job->base.message = ConversionError;
    longjmp(job->jump, 1);
  }
}

static void JpegInitSource(j_decompress_ptr cinfo) { (void)cinfo; }

static boolean JpegFill(j_decompress_ptr cinfo) {
  JpegJob* job = (JpegJob*)cinfo->client_data;
  const BYTE* bytes;
  SIZE_T n = StreamPeek(&job->base.stream, &bytes);
  if (n == 0) {
    // The end of the data. Where rows still need some, the entropy decoder
    // warns that it hit this marker; reading ahead past the last bits of a
    // whole picture does not.
    job->ended = TRUE;
    job->source.next_input_byte = FakeEnd;
    job->source.bytes_in_buffer = 2;
    return TRUE;
  }
  job->base.stream.position += n;
  job->source.next_input_byte = bytes;
  job->source.bytes_in_buffer = n;
  return TRUE;
}

static void JpegSkip(j_decompress_ptr cinfo, long count) {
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

static void JpegTermSource(j_decompress_ptr cinfo) { (void)cinfo; }

// The EXIF orientation (1 to 8) of the first APP1 marker that has one; 1 without.
static int JpegOrientation(j_decompress_ptr cinfo) {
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
static void Orient(int orientation, LONG x, LONG y, LONG width, LONG height, LONG* ux, LONG* uy) {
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
static void JpegRowToRgb(BYTE* dst, const BYTE* src, LONG width, BOOL cmyk) {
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
static BOOL JpegAllCoefficientsRead(j_decompress_ptr cinfo) {
  int c, k;
  if (!cinfo->progressive_mode || cinfo->coef_bits == NULL) return FALSE;
  for (c = 0; c < cinfo->num_components; c++)
    for (k = 0; k < DCTSIZE2; k++)
      if (cinfo->coef_bits[c][k] != 0) return FALSE;
  return TRUE;
}

static void DecodeJpegInto(JpegJob* job) {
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
  // libjpeg keeps every coefficient of a multi-scan file until it is destroyed.
  if (jpeg_has_multiple_scans(cinfo)) DecoderWillHold(blocks * sizeof(JBLOCK));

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
    job->base.message = MemoryError;
    return;
  }
  StreamAllow(&job->base.stream, (ULONGLONG)cinfo->image_width * cinfo->image_height * cinfo->num_components);
  cinfo->mem->max_memory_to_use = JPEG_MEMORY_MAX;
  jpeg_start_decompress(cinfo);
  width = (LONG)cinfo->output_width;
  height = (LONG)cinfo->output_height;
  if (cinfo->output_components != (cmyk ? 4 : 3)) {
    job->base.message = ConversionError;
    return;
  }
  // A multi-scan file has been read whole by now: its end may come early
  // only once nothing is missing.
  if (job->ended && jpeg_has_multiple_scans(cinfo) && !JpegAllCoefficientsRead(cinfo)) {
    job->base.message = ConversionError;
    return;
  }
  uw = orientation >= 5 ? height : width;
  uh = orientation >= 5 ? width : height;
  job->base.image = NewImage(uw, uh);
  if (job->base.image == NULL) {
    job->base.message = MemoryError;
    return;
  }
  if (orientation == 1 && !cmyk) {
    // Upright already: each row straight to its place, bottom row first.
    while (cinfo->output_scanline < cinfo->output_height) {
      JSAMPROW row = job->base.image->pixels + (size_t)(height - 1 - (LONG)cinfo->output_scanline) * width * 3;
      jpeg_read_scanlines(cinfo, &row, 1);
    }
  } else {
    job->row = (BYTE*)malloc((size_t)width * (cmyk ? 4 : 3));
    if (job->row == NULL) {
      job->base.message = MemoryError;
      return;
    }
    for (y = 0; y < height; y++) {
      JSAMPROW row = job->row;
      LONG x;
      jpeg_read_scanlines(cinfo, &row, 1);
      if (orientation == 1) {
        JpegRowToRgb(job->base.image->pixels + (size_t)(height - 1 - y) * width * 3, row, width, cmyk);
        continue;
      }
      // In place: a CMYK row's RGB takes its first three quarters.
      JpegRowToRgb(row, row, width, cmyk);
      for (x = 0; x < width; x++) {
        LONG ux, uy;
        BYTE* dst;
        Orient(orientation, x, y, width, height, &ux, &uy);
        dst = job->base.image->pixels + ((size_t)(uh - 1 - uy) * uw + ux) * 3;
        dst[0] = row[x * 3];
        dst[1] = row[x * 3 + 1];
        dst[2] = row[x * 3 + 2];
      }
    }
  }
  // Nothing after the last row is needed: the rest of the file stays unread.
  job->base.message = NULL;
}

RgbImage* DecodeJpegFile(HANDLE mapping, ULONGLONG fileSize, LPCSTR* message) {
  JpegJob* job = (JpegJob*)StartPictureJob(sizeof(JpegJob), mapping, fileSize, message);
  if (job == NULL) return NULL;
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
  free(job->row);
  return EndPictureJob(&job->base, message);
}

BOOL IsJpegSignature(const BYTE* head, ULONGLONG length) {
  return length >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}
