// Window properties: titles, WM_CLASS, the icon, and finding another
// program's window by them.
#include <X11/Xatom.h>
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <cstring>
#include <string>
#include <vector>

#include "backend/x11/x11_internal.h"
// After Xlib, which it needs and does not include.
#include <X11/extensions/XRes.h>

namespace wf::x11 {
namespace {
bool is_ascii(const char* t) {
  for (; *t; ++t)
    if (static_cast<unsigned char>(*t) >= 0x80) return false;
  return true;
}

bool read_text_prop(Window w, Atom prop, std::string* out) {
  State& s = S();
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(s.dpy, w, prop, 0, 4096, False, AnyPropertyType, &type, &format, &n, &after, &data) !=
          Success ||
      !data) {
    return false;
  }
  bool ok = format == 8;
  if (ok) out->assign(reinterpret_cast<char*>(data), n);
  XFree(data);
  return ok;
}

bool window_matches(Window w, const char* class_name, const char* title) {
  State& s = S();
  std::string value;
  if (class_name) {
    // WM_CLASS holds "instance\0class\0"; the Win32 class is the second.
    if (!read_text_prop(w, XA_WM_CLASS, &value)) return false;
    size_t nul = value.find('\0');
    std::string cls = nul == std::string::npos ? std::string() : value.substr(nul + 1);
    if (auto end = cls.find('\0'); end != std::string::npos) cls.resize(end);
    if (cls != class_name) return false;
  }
  if (title) {
    if (!read_text_prop(w, s.atoms[kNetWmName], &value) && !read_text_prop(w, XA_WM_NAME, &value)) return false;
    if (value != title) return false;
  }
  return true;
}

std::string this_host() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

std::string comm_of(const std::string& proc) {
  std::ifstream f(proc + "/comm");
  std::string line;
  std::getline(f, line);
  return line;
}

// Whether pid is a live process of this same program: the same executable,
// or, where another user's /proc/PID/exe cannot be read, the same name.
bool same_program(long pid) {
  if (pid <= 0 || pid > long(INT_MAX)) return false;
  if (kill(pid_t(pid), 0) != 0 && errno != EPERM) return false;
  std::string proc = "/proc/" + std::to_string(pid);
  struct stat self {
  }, other{};
  if (stat("/proc/self/exe", &self) == 0 && stat((proc + "/exe").c_str(), &other) == 0)
    return self.st_dev == other.st_dev && self.st_ino == other.st_ino;
  if (errno != EACCES && errno != EPERM) return false;
  std::string name = comm_of(proc);
  return !name.empty() && name == comm_of("/proc/self");
}

// The process of the client that made w, as the server knows it (X-Resource
// 1.2, local clients only); -1 where the server cannot tell.
long creator_pid(Window w) {
  State& s = S();
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XResQueryExtension(s.dpy, &event_base, &error_base) || !XResQueryVersion(s.dpy, &major, &minor) ||
      (major == 1 && minor < 2) || major < 1)
    return -1;
  XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* ids = nullptr;
  if (XResQueryClientIds(s.dpy, 1, &spec, &count, &ids) != Success) return -1;
  long pid = -1;
  for (long i = 0; i < count; ++i)
    if (XResGetClientIdType(&ids[i]) == XRES_CLIENT_ID_PID) pid = XResGetClientPid(&ids[i]);
  XResClientIdsDestroy(count, ids);
  return pid;
}

// A window of another running copy of this program: owned (_NET_WM_PID,
// WM_CLIENT_MACHINE) by a live process of this program on this host, which
// counts from the window's creation on, mapped or not, where the server
// confirms that process made it. Where the server cannot tell, only a mapped
// window counts. Another client's lookalike, or a window left by a process
// that has gone, is not a window of ours to find.
bool made_by_a_live_copy(Window w) {
  State& s = S();
  XWindowAttributes a{};
  if (!XGetWindowAttributes(s.dpy, w, &a)) return false;
  std::string machine;
  if (!read_text_prop(w, XA_WM_CLIENT_MACHINE, &machine)) return false;
  if (auto nul = machine.find('\0'); nul != std::string::npos) machine.resize(nul);
  if (machine.empty() || machine != this_host()) return false;
  long pid = window_pid(w);
  if (!same_program(pid)) return false;
  long creator = creator_pid(w);
  return creator >= 0 ? creator == pid : a.map_state == IsViewable;
}
}  // namespace

void set_window_pid(Window w) {
  long pid = getpid();
  XChangeProperty(S().dpy, w, S().atoms[kNetWmPid], XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
}

long window_pid(Window w) {
  State& s = S();
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(s.dpy, w, s.atoms[kNetWmPid], 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) != Success ||
      !data)
    return -1;
  long pid = (type == XA_CARDINAL && format == 32 && count == 1) ? *reinterpret_cast<long*>(data) : -1;
  XFree(data);
  return pid;
}

void set_client_machine(Window w) {
  std::string host = this_host();
  if (host.empty()) return;
  XChangeProperty(S().dpy, w, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(host.data()), static_cast<int>(host.size()));
}

void set_title_props(Window w, const char* title) {
  State& s = S();
  if (!title) title = "";
  int len = static_cast<int>(std::strlen(title));
  const auto* data = reinterpret_cast<const unsigned char*>(title);
  XChangeProperty(s.dpy, w, XA_WM_NAME, is_ascii(title) ? XA_STRING : s.atoms[kUtf8String], 8, PropModeReplace, data,
                  len);
  XChangeProperty(s.dpy, w, s.atoms[kNetWmName], s.atoms[kUtf8String], 8, PropModeReplace, data, len);
}

void set_class_prop(Window w, const char* class_name) {
  // WM_CLASS: instance name (the program) then class name (the Win32 class).
  const char* inst = program_invocation_short_name;
  std::string value = std::string(inst ? inst : "") + '\0' + (class_name ? class_name : "") + '\0';
  XChangeProperty(S().dpy, w, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
}

void set_title(NativeId id, const char* title) {
  if (!own(id)) return;
  set_title_props(Window(id), title);
  XFlush(S().dpy);
}

void set_icon(NativeId id, const uint32_t* argb, int count) {
  State& s = S();
  if (!own(id)) return;
  if (!argb || count < 3) {
    XDeleteProperty(s.dpy, Window(id), s.atoms[kNetWmIcon]);
  } else {
    // Format 32 properties travel as longs in Xlib.
    std::vector<long> data(argb, argb + count);
    XChangeProperty(s.dpy, Window(id), s.atoms[kNetWmIcon], XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(data.data()), count);
  }
  XFlush(s.dpy);
}

NativeId find_foreign(const char* class_name, const char* title) {
  State& s = S();
  ErrorTrap trap(s.dpy);  // windows may vanish while we look
  Window root_ret, parent_ret, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(s.dpy, s.root, &root_ret, &parent_ret, &children, &n)) return 0;
  std::vector<Window> tops(children, children + n);
  if (children) XFree(children);
  NativeId found = 0;
  // Top first; a window manager's frame holds the client one level down.
  for (auto it = tops.rbegin(); it != tops.rend() && !found; ++it) {
    std::vector<Window> candidates{*it};
    Window* inner = nullptr;
    unsigned m = 0;
    if (XQueryTree(s.dpy, *it, &root_ret, &parent_ret, &inner, &m) && inner) {
      candidates.insert(candidates.end(), inner, inner + m);
      XFree(inner);
    }
    for (Window w : candidates) {
      if (s.wins.count(w) && !s.wins[w].foreign) continue;  // ours
      if (window_matches(w, class_name, title) && made_by_a_live_copy(w)) {
        found = w;
        break;
      }
    }
  }
  return found;
}
}  // namespace wf::x11
