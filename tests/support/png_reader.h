// Reads any PNG (palette, grey, 16-bit, tRNS) as 8-bit RGBA, top row first.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace wftest {
struct PngImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4
};
// False (with a reason in *error) when the file cannot be read as PNG.
bool ReadPng(const std::string& path, PngImage* out, std::string* error = nullptr);
}  // namespace wftest
