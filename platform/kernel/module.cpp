// Modules by name: the program's own, the ones the platform provides, and
// the ones tests register. Nothing is loaded from disk.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "imm.h"
#include "kernel/process.h"
#include "windows.h"

namespace wf::kernel {
namespace {

// The list holds each one through a unique_ptr, so a Module pointer from a lookup stays valid
// while the list grows, until that entry is erased.
struct Module {
  std::string name;  // canonical: upper case, with extension
  // Searched in order, so the first entry of a given name wins.
  std::vector<std::pair<std::string, FARPROC>> exports;
  int loads = 0;
  bool builtin = false;  // always loaded, never unloaded
  HMODULE handle = nullptr;
};

const HMODULE kProgramModule = reinterpret_cast<HMODULE>(uintptr_t(0x00400000));

std::vector<std::unique_ptr<Module>>& modules();

// The first result is 0x10010000, and each later one is 0x10000 higher. Values are not reused, so
// a handle kept from an erased module matches nothing registered after it.
HMODULE next_handle() {
  static uintptr_t next = 0x10000000;
  next += 0x10000;
  return reinterpret_cast<HMODULE>(next);
}

// The cast drops the signature: a caller must cast back to the function's real type before calling
// it.
template <class F>
FARPROC as_farproc(F f) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(f));
}

// Built on first use and never deleted, so lookups still work while static objects are being
// destroyed at exit.
std::vector<std::unique_ptr<Module>>& modules() {
  static auto* list = [] {
    auto* l = new std::vector<std::unique_ptr<Module>>;
    // The input-method component is part of every process here.
    auto imm = std::make_unique<Module>();
    imm->name = "IMM32.DLL";
    imm->builtin = true;
    imm->loads = 1;
    imm->handle = next_handle();
    imm->exports = {{"ImmAssociateContext", as_farproc(&ImmAssociateContext)},
                    {"ImmGetContext", as_farproc(&ImmGetContext)},
                    {"ImmReleaseContext", as_farproc(&ImmReleaseContext)}};
    l->push_back(std::move(imm));
    return l;
  }();
  return *list;
}

// "c:\\x\\imm32" -> "IMM32.DLL"; a trailing dot means "no extension".
std::string canonical(const char* name) {
  std::string s(name);
  size_t cut = s.find_last_of("/\\");
  if (cut != std::string::npos) s = s.substr(cut + 1);
  // "foo." gives "FOO", "foo" gives "FOO.DLL" and "foo.drv" gives "FOO.DRV". The folder is cut off
  // first, so a dot in a folder's name does not count as an extension.
  if (!s.empty() && s.back() == '.')
    s.pop_back();
  else if (s.find('.') == std::string::npos)
    s += ".DLL";
  // toupper is undefined for negative values other than EOF, so a char above 127 must go through
  // unsigned char.
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

Module* by_name(const char* name) {
  if (!name || !*name) return nullptr;
  std::string key = canonical(name);
  for (auto& m : modules())
    if (m->name == key) return m.get();
  return nullptr;
}

// The program's own handle is not in the list, so callers that accept it must test for it
// themselves.
Module* by_handle(HMODULE h) {
  for (auto& m : modules())
    if (m->handle == h) return m.get();
  return nullptr;
}

bool loaded(const Module* m) { return m->builtin || m->loads > 0; }

}  // namespace

void reset_modules() {
  std::erase_if(modules(), [](const std::unique_ptr<Module>& m) { return !m->builtin; });
}

}  // namespace wf::kernel

using namespace wf::kernel;

// Takes no reference. A module that is registered but has no loads counts as not found.
HMODULE GetModuleHandleA(LPCSTR name) {
  if (!name) return kProgramModule;  // also the resource module
  Module* m = by_name(name);
  if (!m || !loaded(m)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return m->handle;
}

// Registration is enough for success here; each call on a module that is not built in needs its
// own FreeLibrary.
HMODULE LoadLibraryA(LPCSTR name) {
  Module* m = by_name(name);
  if (!m) {
    SetLastError(name && *name ? ERROR_MOD_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!m->builtin) ++m->loads;
  return m->handle;
}

BOOL FreeLibrary(HMODULE h) {
  if (h == kProgramModule) return TRUE;
  Module* m = by_handle(h);
  if (!m || !loaded(m)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  // At zero the entry stays registered with its exports, so a later LoadLibraryA gives the same
  // handle again.
  if (!m->builtin) --m->loads;
  return TRUE;
}

FARPROC GetProcAddress(HMODULE h, LPCSTR name) {
  Module* m = by_handle(h);
  if (!m || !loaded(m)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // An ordinal is a small integer in place of a pointer; comparing it as a string would read from
  // that address. Unlike module names, export names are matched with their case.
  if (name && !IS_INTRESOURCE(name)) {
    for (auto& [export_name, proc] : m->exports)
      if (export_name == name) return proc;
  }
  SetLastError(ERROR_PROC_NOT_FOUND);  // ordinals are not kept
  return nullptr;
}

// Registering a name again replaces its exports but keeps its handle and load count. Built-in
// modules are refused.
BOOL WfRegisterModule(LPCSTR name, const WF_MODULE_EXPORT* exports, int count) {
  if (!name || !*name || count < 0 || (count > 0 && !exports)) return FALSE;
  Module* m = by_name(name);
  if (m && m->builtin) return FALSE;
  if (!m) {
    auto fresh = std::make_unique<Module>();
    fresh->name = canonical(name);
    fresh->handle = next_handle();
    m = fresh.get();
    modules().push_back(std::move(fresh));
  }
  m->exports.clear();
  for (int i = 0; i < count; ++i)
    if (exports[i].name) m->exports.emplace_back(exports[i].name, exports[i].proc);
  return TRUE;
}

// Removes the entry even while it is loaded; its handle then fails in FreeLibrary and
// GetProcAddress.
BOOL WfUnregisterModule(LPCSTR name) {
  Module* m = by_name(name);
  if (!m || m->builtin) return FALSE;
  std::erase_if(modules(), [m](const std::unique_ptr<Module>& x) { return x.get() == m; });
  return TRUE;
}

// Gives -1 for an unknown name, as opposed to 0 for a module that is registered but not loaded.
int WfModuleLoadCount(LPCSTR name) {
  Module* m = by_name(name);
  if (!m) return -1;
  return m->builtin ? 1 : m->loads;
}
