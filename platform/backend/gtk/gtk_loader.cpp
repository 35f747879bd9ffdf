#include "backend/gtk/gtk_loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "backend/backend.h"
#include "kernel/log.h"
#include "kernel/process.h"

#ifndef WF_GTK_MODULE_NAME
#define WF_GTK_MODULE_NAME "libwf-gtk.so"
#endif

namespace wf::gtk {
namespace {

bool g_tried = false;
bool g_loaded = false;
const WfGtkModule* g_module = nullptr;

// Function-local, so that resources registered by static initialisers of
// other files find them constructed.
struct Saved {
  std::string path;
  std::vector<std::vector<uint32_t>> icon_pixels;
  std::vector<WfGtkIcon> icons;
};
Saved& saved() {
  static auto* s = new Saved;
  return *s;
}

// Next to the program: <exe dir>/../lib in the build tree, the install's
// library folder for the program, then the loader's own search path.
std::vector<std::string> candidates() {
  std::vector<std::string> out;
  std::string dir = wf::kernel::exe_path().empty() ? std::string() : wf::kernel::exe_dir();
  if (!dir.empty()) {
    out.push_back(dir + "/../lib/" WF_GTK_MODULE_NAME);
#ifdef WF_GTK_MODULE_DIR
    out.push_back(std::string(WF_GTK_MODULE_DIR) + "/" WF_GTK_MODULE_NAME);
#endif
    out.push_back(dir + "/../lib/whirlform/" WF_GTK_MODULE_NAME);
  }
  out.push_back(WF_GTK_MODULE_NAME);
  return out;
}

backend::PollHook g_hook{};

// GLib aborts when it cannot make its pipes: the descriptors GTK needs are
// counted before it is loaded (a dialog ran with 5 free; the file chooser and
// fonts take more). The soft limit is raised to the hard one first.
constexpr int kDescriptorsForGtk = 16;

bool enough_descriptors() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return true;
  if (rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  const int n = backend::count_free_descriptors(kDescriptorsForGtk);
  if (n == kDescriptorsForGtk) return true;
  log_line("too few free file descriptors (%d free, limit %llu); dialogs cannot be shown", n,
           static_cast<unsigned long long>(rl.rlim_cur));
  return false;
}

const WfGtkModule* load() {
  if (!(backend::current().flags & backend::kGtkDialogs)) return nullptr;
  if (!enough_descriptors()) return nullptr;
  void* handle = nullptr;
  std::string failure;
  for (const std::string& c : candidates()) {
    if (c.find('/') != std::string::npos && access(c.c_str(), R_OK) != 0) continue;
    handle = dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) {
      saved().path = c;
      break;
    }
    if (failure.empty() && c.find('/') != std::string::npos) {
      const char* why = dlerror();
      failure = why ? why : c;
    }
  }
  if (!handle) {
    if (!failure.empty())
      log_line("cannot load %s; dialogs cannot be shown", failure.c_str());
    else
      log_line("%s not found; dialogs cannot be shown", WF_GTK_MODULE_NAME);
    return nullptr;
  }
  g_loaded = true;
  auto entry = reinterpret_cast<WfGtkModuleEntry>(dlsym(handle, "wf_gtk_module"));
  const WfGtkModule* m = entry ? entry() : nullptr;
  if (!m || m->abi != WF_GTK_ABI) {
    log_line("%s does not match this program", saved().path.c_str());
    return nullptr;
  }
  WfGtkEvents events = core::core_gtk_events();
  if (!m->init(&events, backend::current().gtk_backend)) {
    log_line("GTK cannot open the display");
    return nullptr;
  }
  // GTK is never unloaded: GLib cannot be torn down inside a running process.
  g_hook.prepare = m->prepare;
  g_hook.check = m->dispatch;
  backend::set_poll_hook(&g_hook);
  if (!saved().icons.empty()) m->set_icons(saved().icons.data(), int(saved().icons.size()));
  return m;
}

}  // namespace

const WfGtkModule* module() {
  if (!g_tried) {
    g_tried = true;
    g_module = load();
  }
  if (g_module) {
    // Monitors may change while the program runs: tell the module every time.
    backend::Driver& d = backend::current();
    int x = 0, y = 0, w = 0, h = 0;
    d.screen_origin(&x, &y);
    d.screen_size(&w, &h);
    g_module->set_screen(x, y, w, h);
  }
  return g_module;
}

bool loaded() { return g_loaded; }

void set_icons(const WfGtkIcon* icons, int count) {
  auto& pixels = saved().icon_pixels;
  auto& list = saved().icons;
  pixels.clear();
  list.clear();
  for (int i = 0; i < count; ++i) {
    if (!icons[i].argb || icons[i].width <= 0 || icons[i].height <= 0) continue;
    pixels.emplace_back(icons[i].argb, icons[i].argb + size_t(icons[i].width) * size_t(icons[i].height));
  }
  size_t k = 0;
  for (int i = 0; i < count; ++i) {
    if (!icons[i].argb || icons[i].width <= 0 || icons[i].height <= 0) continue;
    list.push_back(WfGtkIcon{icons[i].width, icons[i].height, pixels[k++].data()});
  }
  if (g_module) g_module->set_icons(list.data(), int(list.size()));
}

}  // namespace wf::gtk
