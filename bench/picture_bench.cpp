// Loading a 4000 x 3000 and an 8000 x 6000 picture as BMP, PNG and JPEG
// (baseline and progressive) with LoadBitmapFile, against the decode floor
// (libjpeg-turbo, libpng or read() into a fresh buffer) and stb_image on the
// same files in the same run, and ImageMagick's convert decoding each to raw
// RGB (a whole process, so its start is included; shown for scale).
// Wall-clock milliseconds, best and median of the runs, and the load's peak
// memory: VmHWM over the RSS before it, beside the record it gives.
//
//   picture_bench [RUNS]    (default 5)
#include <windows.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#include <stb/stb_image.h>

#include "bench_support.h"
#include "saver.h"

namespace {

using Clock = std::chrono::steady_clock;
double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct Figures {
  double best, median;
};
Figures Summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2]};
}

// This process's resident size now, and its peak, in MiB.
double StatusMiB(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  char line[256];
  double kb = -1;
  const size_t n = std::strlen(field);
  while (f && std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0) kb = std::atof(line + n);
  if (f) std::fclose(f);
  return kb / 1024;
}
// Starts the peak afresh at the present size (Linux 4.0 and later).
void ResetPeak() {
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  setenv("WHIRLFORM_BACKEND", "headless", 0);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  char tmpl[] = "/tmp/wf-picture-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  for (const char* size : {"4000x3000", "8000x6000"}) {
    // A photo-like picture: smooth colour with fine detail, so that neither
    // compressor has it easy.
    const std::string make =
        std::string("convert -size ") + size + " plasma:fractal -seed 7 -attenuate 0.3 +noise Gaussian ";
    struct File {
      const char* name;
      std::string path, options;
    } files[] = {{"BMP 24-bit", dir + "/p.bmp", "BMP3:"},
                 {"PNG 24-bit", dir + "/p.png", "PNG24:"},
                 {"JPEG baseline q90", dir + "/p.jpg", "-quality 90 JPG:"},
                 {"JPEG progressive q90", dir + "/pp.jpg", "-quality 90 -interlace JPEG JPG:"}};
    if (std::system((make + "-seed 7 " + dir + "/src.png >/dev/null 2>&1").c_str()) != 0) {
      std::fprintf(stderr, "picture_bench needs ImageMagick's convert\n");
      return 1;
    }
    for (File& f : files) {
      std::string opts = f.options,
                  prefix = opts.substr(opts.rfind(' ') == std::string::npos ? 0 : opts.rfind(' ') + 1);
      opts = opts.substr(0, opts.size() - prefix.size());
      if (std::system(("convert " + dir + "/src.png " + opts + prefix + f.path + " >/dev/null 2>&1").c_str()) != 0) {
        std::fprintf(stderr, "cannot make %s\n", f.path.c_str());
        return 1;
      }
    }
    std::printf(
        "loading a %s picture, %d runs, wall ms (best / median); the floor is libjpeg-turbo, libpng or\n"
        "read() into a fresh buffer; peak: VmHWM over the RSS before a load, beside the record it gives\n",
        size, runs);
    std::printf("  %-22s %8s %19s %19s %19s %19s %9s %9s\n", "file", "size MB", "LoadBitmapFile", "floor", "stb_image",
                "convert (process)", "peak MiB", "record");
    for (const File& f : files) {
      std::vector<double> ours, floor, stb, magick, peak;
      double record = 0;
      for (int i = 0; i < runs; i++) {
        ResetPeak();
        const double before = StatusMiB("VmRSS:");
        auto t0 = Clock::now();
        RgbImage* img = LoadBitmapFile(f.path.c_str());
        ours.push_back(MsSince(t0));
        peak.push_back(StatusMiB("VmHWM:") - before);
        if (!img) {
          std::fprintf(stderr, "LoadBitmapFile refused %s\n", f.path.c_str());
          return 1;
        }
        record = double(img->width) * img->height * 3 / (1 << 20);
        free(img->pixels);
        free(img);
        floor.push_back(bench::DecodeFloorMs(f.path));
        t0 = Clock::now();
        int w, h, n;
        unsigned char* p = stbi_load(f.path.c_str(), &w, &h, &n, 3);
        stb.push_back(MsSince(t0));
        stbi_image_free(p);
        t0 = Clock::now();
        if (std::system(("convert " + f.path + " -depth 8 rgb:/dev/null").c_str()) != 0) return 1;
        magick.push_back(MsSince(t0));
      }
      FILE* in = std::fopen(f.path.c_str(), "rb");
      std::fseek(in, 0, SEEK_END);
      const double mb = double(std::ftell(in)) / (1 << 20);
      std::fclose(in);
      Figures a = Summarise(ours), d = Summarise(floor), b = Summarise(stb), c = Summarise(magick);
      std::printf("  %-22s %8.1f %8.1f / %8.1f %8.1f / %8.1f %8.1f / %8.1f %8.1f / %8.1f %9.1f %9.1f\n", f.name, mb,
                  a.best, a.median, d.best, d.median, b.best, b.median, c.best, c.median,
                  *std::max_element(peak.begin(), peak.end()), record);
    }
  }
  std::filesystem::remove_all(dir);
  return 0;
}
