// Pictures made to cost far more than their size, for the loader's tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace wftest {
using Bytes = std::vector<uint8_t>;

// A progressive JPEG of `scans` scans over a flat side x side picture (4:4:4
// YCbCr, side a multiple of 1024) holding the least data a scan can: one
// interleaved DC scan, then the AC coefficients of Y and then Cb one at a
// time, each in 11 scans of one bit (point transforms 10 down to 0), every
// block in end-of-band runs. Both Huffman tables hold a single one-bit code.
// djpeg reads it without a warning.
Bytes ManyScanJpeg(int side, int scans);

// A PNG chunk of the given type with its check sum.
Bytes PngChunk(const char* type, const Bytes& data);
uint32_t PngCrc(const uint8_t* p, size_t n);

// A 669-byte PNG: the signature and header chunk of `png`, a text chunk, and
// a chunk of `type` claiming 0x7FFFFFF0 bytes, three bytes before the end.
Bytes ChunkClaimingTwoGigabytes(const Bytes& png, const char* type);
}  // namespace wftest
