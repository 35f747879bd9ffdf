// Load time and peak memory of the saver's settings load (LoadSettings: the
// file read, parsed, the saver's keys created and written back) over settings
// files of 1 MB, 10 MB and the size limit, with flat and deep keys, and of
// keys 512 levels deep named once. Each case
// runs in a child of its own, so its peak RSS is its own.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_support.h"
#include "registry/reg_text.h"
#include "settings/settings.h"
#include "windows.h"

namespace {

// Flat: siblings under one key, each with a value. Deep: chains of 64 levels,
// every level with its own line, as the program itself writes them.
std::string MakeText(size_t bytes, bool deep) {
  std::string t = "REGEDIT4\n\n";
  t.reserve(bytes + 4096);
  char buf[64];
  for (size_t n = 0; t.size() < bytes; ++n) {
    if (!deep) {
      std::snprintf(buf, sizeof buf, "[HKEY_CURRENT_USER\\Flat\\key%08zu]\n\"v\"=dword:%08zx\n\n", n, n);
      t += buf;
      continue;
    }
    std::string path = "HKEY_CURRENT_USER\\Deep" + std::to_string(n);
    for (int level = 0; level < 64 && t.size() < bytes; ++level) {
      std::snprintf(buf, sizeof buf, "\\level%02d", level);
      path += buf;
      t += "[" + path + "]\n\"v\"=dword:00000001\n\n";
    }
  }
  t.resize(bytes);
  // Cut at a line end so the file stays parseable.
  t.resize(t.rfind('\n') + 1);
  return t;
}

struct Result {
  double ms = -1, hwm_mb = -1, file_mb = -1;
};

Result Run(const std::string& home, const std::string* text) {
  std::string folder = home + "/whirlform";
  bench::RemoveTree(folder);
  std::filesystem::create_directories(folder);
  if (text) std::ofstream(folder + "/user.reg", std::ios::binary) << *text;
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    if (!std::freopen("/dev/null", "w", stderr)) _exit(2);
    double t0 = bench::NowMs();
    LoadSettings();
    Result r;
    r.ms = bench::NowMs() - t0;
    r.hwm_mb = bench::StatusMb(getpid(), "VmHWM");
    (void)!write(fds[1], &r, sizeof r);
    _exit(0);
  }
  close(fds[1]);
  Result r;
  if (read(fds[0], &r, sizeof r) != sizeof r) r = Result{};
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  std::ifstream f(folder + "/user.reg", std::ios::binary | std::ios::ate);
  r.file_mb = f ? double(f.tellg()) / (1 << 20) : 0;
  return r;
}

}  // namespace

int main() {
  setenv("WHIRLFORM_BACKEND", "headless", 1);
  std::string home = bench::MakeTempDir("wf-settings-bench");
  if (home.empty()) return 1;
  Result none = Run(home, nullptr);
  std::printf("settings load (LoadSettings in a fresh process; limit %zu bytes)\n", wf::reg::kMaxFileBytes);
  std::printf("%-34s %10s %12s %14s %s\n", "file", "load ms", "peak RSS MB", "file after MB", "");
  std::printf("%-34s %10.1f %12.1f %14.2f\n", "none (first run)", none.ms, none.hwm_mb, none.file_mb);
  const size_t sizes[] = {wf::reg::kMaxFileBytes / 2, wf::reg::kMaxFileBytes, 1u << 20, 10u << 20};
  const char* names[] = {"half the limit", "limit", "1 MB", "10 MB"};
  for (int deep = 0; deep < 2; ++deep) {
    for (int i = 0; i < 4; ++i) {
      std::string text = MakeText(sizes[i], deep != 0);
      if (sizes[i] > wf::reg::kMaxFileBytes) text += std::string(sizes[i] - text.size(), ';');  // past the limit
      Result r = Run(home, &text);
      char label[64];
      std::snprintf(label, sizeof label, "%s %s (%.2f MB)", names[i], deep ? "deep" : "flat",
                    double(text.size()) / (1 << 20));
      std::printf("%-34s %10.1f %12.1f %14.2f %s\n", label, r.ms, r.hwm_mb, r.file_mb,
                  text.size() > wf::reg::kMaxFileBytes ? "(refused: set aside)" : "");
    }
  }
  // Keys 512 levels deep named once each, with names of 255 characters: each
  // would write back as some 33 MB, a line per level. One is loaded and written
  // back; two load but would pass the size limit, so nothing is written.
  for (int chains = 1; chains <= 2; ++chains) {
    std::string text = "REGEDIT4\n\n";
    for (int c = 0; c < chains; ++c) {
      text += "[HKEY_CURRENT_USER";
      for (int level = 0; level < 512; ++level) text += "\\" + std::string(255, char('a' + c));
      text += "]\n";
    }
    Result r = Run(home, &text);
    char label[64];
    std::snprintf(label, sizeof label, "%d key%s 512 deep (%.2f MB)", chains, chains > 1 ? "s" : "",
                  double(text.size()) / (1 << 20));
    std::printf("%-34s %10.1f %12.1f %14.2f %s\n", label, r.ms, r.hwm_mb, r.file_mb,
                chains > 1 ? "(loaded; too large to write back)" : "");
  }
  bench::RemoveTree(home);
  return 0;
}
