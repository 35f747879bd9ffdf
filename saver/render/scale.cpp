// Texture scaling: the box filter that gluScaleImage applies to GL_RGB /
// GL_UNSIGNED_BYTE pictures, computed with the same single-precision steps
// in the same order, so that every texel comes out the same. GLU works on
// 16-bit components (each byte times 257) and keeps the high byte of
// (sum + 0.5) / area. Each output texel covers a box of the input: its own
// texel's size when enlarging, the ratio of the sizes when reducing, wrapping
// around the picture's edges. Boxes are split into per-column and per-row
// pieces once; a texel is then the sum over its row pieces and, within each,
// its column pieces. Large pictures are split into bands of rows, one thread
// each, and columns go eight at a time where the processor has AVX2.
#include <immintrin.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "image/bands.h"
#include "render/render.h"

#define SCALE_LANES 8
#define SCALE_BLOCK_BYTES 32
#define SCALE_ROW_PAD 4  // a gather reads one byte past the row's last texel
#define SCALE_ROWS_PER_THREAD 32
#define SCALE_THREADED_TEXELS (1 << 18)  // fewer texels than this are scaled in the calling thread

// The pieces of one axis: for output position o, count pieces, each an input
// position and the share of it. Stored piece-major ([k * outSize + o]), so
// that consecutive positions of one piece are adjacent. Unused pieces have
// the share 0, which adds nothing to a sum of non-negative terms.
typedef struct ScaleAxis {
  LONG pieces;
  LONG* index;
  float* share;
} ScaleAxis;

typedef struct ScaleJob {
  const BYTE* in;
  const BYTE* lastRow;  // the last input row with room to read 4 bytes at every texel
  LONG width, height;
  BYTE* out;
  LONG outWidth, outHeight;
  const ScaleAxis* columns;
  const ScaleAxis* rows;
  LONG firstRow, endRow;
  BOOL vector;
  // For each block of eight columns whose pieces all lie within 32 bytes of
  // the block's first input texel: that texel (else -1), and for each column
  // piece the byte shuffles that pick the block's texels out of those bytes.
  const LONG* blockBase;
  const BYTE* blockShuffle;  // [block][piece][low half, high half][32]
} ScaleJob;

// Steps through the boxes of one axis exactly as the filter does, and either
// counts the most pieces a box has or records them.
static LONG WalkAxis(LONG in, LONG out, ScaleAxis* axis) {
  float conv = (float)in / out;
  float halfConv = conv / 2;
  LONG most = 0;
  LONG o;
  for (o = 0; o < out; o++) {
    float centre = conv * (o + 0.5);
    float low, high, at;
    LONG whole, k = 0;
    if (in > out) {
      high = centre + halfConv;
      low = centre - halfConv;
    } else {
      high = centre + 0.5;
      low = centre - 0.5;
    }
    at = low;
    whole = (LONG)floor(at);
    while (at < high) {
      if (axis != NULL) {
        axis->index[(size_t)k * out + o] = (whole + in) % in;
        axis->share[(size_t)k * out + o] = high < whole + 1 ? high - at : whole + 1 - at;
      }
      k++;
      whole++;
      at = whole;
    }
    if (k > most) most = k;
  }
  return most;
}

static BOOL BuildAxis(LONG in, LONG out, ScaleAxis* axis) {
  size_t n;
  axis->pieces = WalkAxis(in, out, NULL);
  n = (size_t)axis->pieces * out;
  axis->index = (LONG*)calloc(n, sizeof(LONG));
  axis->share = (float*)calloc(n, sizeof(float));
  if (axis->index == NULL || axis->share == NULL) return FALSE;
  WalkAxis(in, out, axis);
  return TRUE;
}

static void FreeAxis(ScaleAxis* axis) {
  free(axis->index);
  free(axis->share);
}

// Where the columns of a block of eight lie close together, as they do when
// enlarging, the block's texels come from one 32-byte read of the row and two
// byte shuffles instead of a gather.
static BOOL BuildBlocks(const ScaleAxis* columns, LONG width, LONG outWidth, LONG** base, BYTE** shuffle) {
  LONG blocks = outWidth / SCALE_LANES, b, k, lane, i;
  size_t perBlock = (size_t)columns->pieces * 2 * SCALE_BLOCK_BYTES;
  *base = (LONG*)malloc(sizeof(LONG) * (blocks ? blocks : 1));
  *shuffle = (BYTE*)malloc(perBlock * (blocks ? blocks : 1));
  if (*base == NULL || *shuffle == NULL) return FALSE;
  for (b = 0; b < blocks; b++) {
    LONG first = columns->index[(size_t)b * SCALE_LANES];
    // The read stays inside the block's own row, wherever that row lies.
    BOOL close = (size_t)first * 3 + SCALE_BLOCK_BYTES <= (size_t)width * 3;
    BYTE* table = *shuffle + perBlock * b;
    for (k = 0; k < columns->pieces && close; k++)
      for (lane = 0; lane < SCALE_LANES && close; lane++) {
        size_t at = (size_t)k * outWidth + (size_t)b * SCALE_LANES + lane;
        LONG offset = (columns->index[at] - first) * 3;
        if (columns->share[at] == 0) continue;  // never read
        if (offset < 0 || offset + 3 >= SCALE_BLOCK_BYTES) close = FALSE;
      }
    (*base)[b] = close ? first : -1;
    if (!close) continue;
    for (k = 0; k < columns->pieces; k++) {
      BYTE* low = table + (size_t)k * 2 * SCALE_BLOCK_BYTES;
      BYTE* high = low + SCALE_BLOCK_BYTES;
      for (lane = 0; lane < SCALE_LANES; lane++) {
        size_t at = (size_t)k * outWidth + (size_t)b * SCALE_LANES + lane;
        LONG offset = columns->share[at] == 0 ? 0 : (columns->index[at] - first) * 3;
        for (i = 0; i < 4; i++) {
          LONG byte = offset + i;
          // pshufb picks within each 16-byte half: the low half of the read
          // is offered to both halves by one shuffle, the high half by the other.
          low[lane * 4 + i] = (BYTE)(i < 3 && byte < 16 ? byte : 0x80);
          high[lane * 4 + i] = (BYTE)(i < 3 && byte >= 16 ? byte - 16 : 0x80);
        }
      }
    }
  }
  return TRUE;
}

// (sum + 0.5) / area as GLU stores it: into a 16-bit component, of which the
// byte keeps the high half.
static BYTE ScaledByte(float total, float area) {
  int v = (int)((total + 0.5) / area);
  return (BYTE)((unsigned short)v >> 8);
}

// One texel, term by term: row pieces outside, column pieces inside.
static void ScaleTexel(const ScaleJob* job, LONG i, LONG j, BYTE* dst) {
  const ScaleAxis* rows = job->rows;
  const ScaleAxis* columns = job->columns;
  float totals[3] = {0, 0, 0};
  float area = 0;
  LONG ky, kx;
  for (ky = 0; ky < rows->pieces; ky++) {
    size_t r = (size_t)ky * job->outHeight + i;
    const BYTE* row = job->in + (size_t)rows->index[r] * job->width * 3;
    float shareY = rows->share[r];
    for (kx = 0; kx < columns->pieces; kx++) {
      size_t c = (size_t)kx * job->outWidth + j;
      const BYTE* px = row + (size_t)columns->index[c] * 3;
      float percent = columns->share[c] * shareY;
      area += percent;
      totals[0] += (unsigned short)(px[0] * 257) * percent;
      totals[1] += (unsigned short)(px[1] * 257) * percent;
      totals[2] += (unsigned short)(px[2] * 257) * percent;
    }
  }
  dst[0] = ScaledByte(totals[0], area);
  dst[1] = ScaledByte(totals[1], area);
  dst[2] = ScaledByte(totals[2], area);
}

// Eight texels of one row at a time. The gathers read 4 bytes at each
// texel; on the last input row that would pass the buffer's end, so that
// row is read from a padded copy. The quotient is taken in single precision,
// within 0.01 of GLU's double one: its high byte is GLU's unless the
// quotient lies that close to a multiple of 256 (or to the 16-bit limit);
// such lanes, rare, are done again exactly.
#define SCALE_NEAR (0.05f / 256)

__attribute__((target("avx2"))) static LONG ScaleRowVector(const ScaleJob* job, LONG i) {
  const ScaleAxis* rows = job->rows;
  const ScaleAxis* columns = job->columns;
  const __m256i low = _mm256_set1_epi32(0xFF);
  const __m256i three = _mm256_set1_epi32(3);
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 byteScale = _mm256_set1_ps(1.0f / 256);
  const __m256 nearLow = _mm256_set1_ps(SCALE_NEAR);
  const __m256 nearHigh = _mm256_set1_ps(1 - SCALE_NEAR);
  const __m256 top = _mm256_set1_ps(65535.5f / 256);
  BYTE* out = job->out + (size_t)i * job->outWidth * 3;
  LONG j, ky, kx, c, lane;
  for (j = 0; j + SCALE_LANES <= job->outWidth; j += SCALE_LANES) {
    __m256 totals[3] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    __m256 area = _mm256_setzero_ps();
    int bytes[3][SCALE_LANES];
    int exact = 0;
    const LONG block = j / SCALE_LANES;
    const LONG first = job->blockBase[block];
    const BYTE* shuffle = job->blockShuffle + (size_t)block * columns->pieces * 2 * SCALE_BLOCK_BYTES;
    for (ky = 0; ky < rows->pieces; ky++) {
      size_t r = (size_t)ky * job->outHeight + i;
      LONG y = rows->index[r];
      const BYTE* row = y == job->height - 1 ? job->lastRow : job->in + (size_t)y * job->width * 3;
      __m256 shareY;
      __m256i lowHalf = _mm256_setzero_si256(), highHalf = _mm256_setzero_si256();
      if (rows->share[r] == 0) continue;  // a padding piece adds nothing
      shareY = _mm256_set1_ps(rows->share[r]);
      if (first >= 0) {
        lowHalf = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i*)(row + (size_t)first * 3)));
        highHalf = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i*)(row + (size_t)first * 3 + 16)));
      }
      for (kx = 0; kx < columns->pieces; kx++) {
        size_t at = (size_t)kx * job->outWidth + j;
        __m256 shareX = _mm256_loadu_ps(columns->share + at);
        __m256 percent;
        __m256i texel;
        if (_mm256_movemask_ps(_mm256_cmp_ps(shareX, _mm256_setzero_ps(), _CMP_NEQ_OQ)) == 0) continue;
        percent = _mm256_mul_ps(shareX, shareY);
        if (first >= 0) {
          const BYTE* pick = shuffle + (size_t)kx * 2 * SCALE_BLOCK_BYTES;
          texel = _mm256_or_si256(_mm256_shuffle_epi8(lowHalf, _mm256_loadu_si256((const __m256i*)pick)),
                                  _mm256_shuffle_epi8(highHalf, _mm256_loadu_si256((const __m256i*)(pick + 32))));
        } else {
          texel = _mm256_i32gather_epi32(
              (const int*)row, _mm256_mullo_epi32(_mm256_loadu_si256((const __m256i*)(columns->index + at)), three), 1);
        }
        area = _mm256_add_ps(area, percent);
        for (c = 0; c < 3; c++) {
          __m256i v = _mm256_and_si256(_mm256_srli_epi32(texel, 8 * c), low);
          __m256 wide = _mm256_cvtepi32_ps(_mm256_or_si256(_mm256_slli_epi32(v, 8), v));  // times 257
          totals[c] = _mm256_add_ps(totals[c], _mm256_mul_ps(wide, percent));
        }
      }
    }
    for (c = 0; c < 3; c++) {
      __m256 q = _mm256_mul_ps(_mm256_div_ps(_mm256_add_ps(totals[c], half), area), byteScale);
      __m256 whole = _mm256_floor_ps(q);
      __m256 part = _mm256_sub_ps(q, whole);
      __m256 doubtful = _mm256_or_ps(
          _mm256_or_ps(_mm256_cmp_ps(part, nearLow, _CMP_LT_OQ), _mm256_cmp_ps(part, nearHigh, _CMP_GT_OQ)),
          _mm256_cmp_ps(q, top, _CMP_GT_OQ));
      exact |= _mm256_movemask_ps(doubtful);
      _mm256_storeu_si256((__m256i*)bytes[c], _mm256_cvttps_epi32(whole));
    }
    if (exact) {
      float t[3][SCALE_LANES], a[SCALE_LANES];
      for (c = 0; c < 3; c++) _mm256_storeu_ps(t[c], totals[c]);
      _mm256_storeu_ps(a, area);
      for (lane = 0; lane < SCALE_LANES; lane++)
        if (exact & (1 << lane))
          for (c = 0; c < 3; c++) bytes[c][lane] = ScaledByte(t[c][lane], a[lane]);
    }
    for (lane = 0; lane < SCALE_LANES; lane++, out += 3) {
      out[0] = (BYTE)bytes[0][lane];
      out[1] = (BYTE)bytes[1][lane];
      out[2] = (BYTE)bytes[2][lane];
    }
  }
  return j;
}

static DWORD WINAPI ScaleBand(LPVOID param) {
  const ScaleJob* job = (const ScaleJob*)param;
  LONG i, j;
  for (i = job->firstRow; i < job->endRow; i++) {
    j = job->vector ? ScaleRowVector(job, i) : 0;
    for (; j < job->outWidth; j++) ScaleTexel(job, i, j, job->out + ((size_t)i * job->outWidth + j) * 3);
  }
  return 0;
}

// Exactly two to one on both axes GLU averages each 2 x 2 block, rounded.
static void HalveImage(const BYTE* in, LONG width, BYTE* out, LONG outWidth, LONG outHeight) {
  const size_t stride = (size_t)width * 3;
  LONG i, j, c;
  for (i = 0; i < outHeight; i++) {
    const BYTE* t = in + (size_t)i * 2 * stride;
    for (j = 0; j < outWidth; j++, t += 6)
      for (c = 0; c < 3; c++, out++) {
        int sum = t[c] * 257 + t[c + 3] * 257 + t[stride + c] * 257 + t[stride + c + 3] * 257;
        *out = (BYTE)(((sum + 2) / 4) >> 8);
      }
  }
}

BOOL ScaleTextureImage(const BYTE* in, LONG width, LONG height, BYTE* out, LONG outWidth, LONG outHeight) {
  ScaleAxis columns, rows;
  ScaleJob jobs[MAX_BANDS];
  BYTE* lastRow = NULL;
  LONG* blockBase = NULL;
  BYTE* blockShuffle = NULL;
  SYSTEM_INFO system;
  LONG bands = 1, b;
  BOOL ok = FALSE;

  if (width <= 0 || height <= 0 || outWidth <= 0 || outHeight <= 0) return FALSE;
  if (width == outWidth && height == outHeight) {
    memcpy(out, in, (size_t)width * height * 3);
    return TRUE;
  }
  if (width == outWidth * 2 && height == outHeight * 2) {
    HalveImage(in, width, out, outWidth, outHeight);
    return TRUE;
  }

  memset(&columns, 0, sizeof(columns));
  memset(&rows, 0, sizeof(rows));
  lastRow = (BYTE*)calloc((size_t)width * 3 + SCALE_ROW_PAD, 1);
  if (lastRow == NULL || !BuildAxis(width, outWidth, &columns) || !BuildAxis(height, outHeight, &rows) ||
      !BuildBlocks(&columns, width, outWidth, &blockBase, &blockShuffle))
    goto release;
  memcpy(lastRow, in + (size_t)(height - 1) * width * 3, (size_t)width * 3);

  if ((ULONGLONG)outWidth * outHeight >= SCALE_THREADED_TEXELS) {
    GetSystemInfo(&system);
    bands = (LONG)system.dwNumberOfProcessors;
    if (bands > MAX_BANDS) bands = MAX_BANDS;
    if (bands > outHeight / SCALE_ROWS_PER_THREAD) bands = outHeight / SCALE_ROWS_PER_THREAD;
    if (bands < 1) bands = 1;
  }
  for (b = 0; b < bands; b++) {
    jobs[b].in = in;
    jobs[b].lastRow = lastRow;
    jobs[b].width = width;
    jobs[b].height = height;
    jobs[b].out = out;
    jobs[b].outWidth = outWidth;
    jobs[b].outHeight = outHeight;
    jobs[b].columns = &columns;
    jobs[b].rows = &rows;
    jobs[b].firstRow = (LONG)((LONGLONG)outHeight * b / bands);
    jobs[b].endRow = (LONG)((LONGLONG)outHeight * (b + 1) / bands);
    jobs[b].vector = ScaleVectorAllowed && __builtin_cpu_supports("avx2");
    jobs[b].blockBase = blockBase;
    jobs[b].blockShuffle = blockShuffle;
  }
  RunInBands(ScaleBand, jobs, sizeof(jobs[0]), bands);
  ok = TRUE;

release:
  FreeAxis(&columns);
  FreeAxis(&rows);
  free(lastRow);
  free(blockBase);
  free(blockShuffle);
  return ok;
}

BOOL ScaleVectorAllowed = TRUE;
