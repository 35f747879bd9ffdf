// File search and the program's data folder.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/process.h"
#include "windows.h"

namespace {

bool regular_file(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool directory(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string cwd() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

std::string join(const std::string& dir, const std::string& name) {
  if (name.empty()) return dir;
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Answers like the Win32 call: the length without the terminating zero when
// it fits, else the size needed with it.
DWORD answer(const std::string& s, DWORD size, LPSTR buf) {
  if (!buf || size <= s.size()) return DWORD(s.size() + 1);
  std::memcpy(buf, s.c_str(), s.size() + 1);
  return DWORD(s.size());
}

}  // namespace

DWORD SearchPathA(LPCSTR path, LPCSTR name, LPCSTR ext, DWORD size, LPSTR buf, LPSTR* file_part) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string file = name;
  size_t last_slash = file.rfind('/');
  std::string base = last_slash == std::string::npos ? file : file.substr(last_slash + 1);
  if (ext && *ext && base.find('.') == std::string::npos) file += ext;

  std::vector<std::string> candidates;
  if (file.find('/') != std::string::npos) {
    // A name with a folder in it is looked up as that path.
    candidates.push_back(file[0] == '/' ? file : join(cwd(), file));
  } else if (path) {
    // Folders separated by ':' as in PATH; an empty entry is the current folder.
    std::string list = path;
    size_t start = 0;
    for (;;) {
      size_t colon = list.find(':', start);
      std::string dir = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      if (dir.empty() || dir[0] != '/') dir = join(cwd(), dir);
      candidates.push_back(join(dir, file));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  } else {
    // The default order here: the current folder, the program's own, then
    // its data folder (what GetWindowsDirectoryA names).
    candidates.push_back(join(cwd(), file));
    std::string exe = wf::kernel::exe_dir();
    if (!exe.empty()) candidates.push_back(join(exe, file));
    char data[PATH_MAX];
    UINT n = GetWindowsDirectoryA(data, sizeof data);
    if (n > 0 && n < sizeof data) candidates.push_back(join(data, file));
  }
  for (const std::string& c : candidates) {
    if (!regular_file(c)) continue;
    DWORD r = answer(c, size, buf);
    if (r == c.size() && file_part) *file_part = buf + (c.rfind('/') + 1);
    return r;
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return 0;
}

UINT GetWindowsDirectoryA(LPSTR buf, UINT size) {
  std::string exe = wf::kernel::exe_dir();
  if (exe.empty()) return 0;
  std::string dir = exe + "/../share/whirlform";
  if (!directory(dir)) dir = exe + "/../data";
  if (char* real = realpath(dir.c_str(), nullptr)) {
    dir = real;
    std::free(real);
  } else {
    // Not there (yet): the folder the program would use, without the "..".
    size_t slash = exe.rfind('/');
    dir = (slash == std::string::npos || slash == 0 ? std::string() : exe.substr(0, slash)) + "/data";
  }
  return answer(dir, size, buf);
}
