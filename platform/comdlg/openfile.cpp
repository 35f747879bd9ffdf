// GetOpenFileNameA on GTK's file chooser (no portal), run by our own modal
// loop. What the record asks for and what the dialog answers are worked out
// here, the same on every backend; the chooser only shows and picks.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <string>

#include "backend/backend.h"
#include "backend/gtk/gtk_loader.h"
#include "comdlg/comdlg.h"
#include "user/core.h"
#include "user/dialog.h"

namespace wf::comdlg {

namespace {

// GetOpenFileNameA checks the caller's record, parse_request turns it into an OpenFileRequest, and
// either the GTK chooser or the queue of prepared answers yields a path. Both routes pass a raw
// answer through complete_answer and go on asking when it refuses, so the existence rules live in
// one place; store then writes the accepted path back into the record. g_error is shared along the
// way: it is cleared when a call begins, set where a step fails and read by CommDlgExtendedError,
// so FALSE with a zero here is a plain cancel.
DWORD g_error = 0;
std::deque<OpenFileAnswer>& answers() {
  static auto* q = new std::deque<OpenFileAnswer>;
  return *q;
}

bool is_file(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string current_dir() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string("/");
}

// The refusal's words, as the system's dialog says them.
std::string refusal_text(const std::string& path, const std::string& why) {
  bool ja = user_language_japanese();
  if (why == "path")
    return path + (ja ? "\nパスが存在しません。\nパスを確認してから再実行してください。"
                      : "\nPath does not exist.\nCheck the path and try again.");
  return path + (ja ? "\nファイルが見つかりません。\nファイル名を確認してから再実行してください。"
                    : "\nFile not found.\nCheck the file name and try again.");
}

bool accepted_size(DWORD size) {
  // The documented 32-bit sizes (76 without the three fields that Windows
  // 2000 added, 88 with them) stand for the two forms; so do this record's
  // own sizes.
  return size == OPENFILENAME_SIZE_VERSION_400 || size == 88 || size == offsetof(OPENFILENAMEA, pvReserved) ||
         size == sizeof(OPENFILENAMEA);
}

// Writes the answer into the record; false (with the error set) when the
// buffer is too small.
bool store(OPENFILENAMEA* ofn, const OpenFileRequest& req, const std::string& path, int filter) {
  // The terminating zero counts: a path of 20 bytes needs nMaxFile to be at least 21. On refusal
  // only the size hint is written, so offsets, flags and filter index keep the caller's values.
  if (path.size() + 1 > ofn->nMaxFile) {
    g_error = FNERR_BUFFERTOOSMALL;
    size_t need = path.size() + 1;
    if (ofn->nMaxFile >= 2) {
      // The first two bytes say how large the buffer must be.
      WORD w = need > 0xFFFF ? 0xFFFF : WORD(need);
      std::memcpy(ofn->lpstrFile, &w, sizeof w);
    }
    return false;
  }
  std::memcpy(ofn->lpstrFile, path.c_str(), path.size() + 1);
  size_t slash = path.rfind('/');
  size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  ofn->nFileOffset = WORD(name_at);
  size_t dot = path.rfind('.');
  // Offsets count bytes from the start of the path. In "/tmp/a.txt" the name is at 5 and the
  // extension at 7; in "/a.d/file" the last dot lies before the name, so the extension offset is
  // 0.
  ofn->nFileExtension = (dot == std::string::npos || dot < name_at) ? 0 : WORD(dot + 1);
  if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0) {
    std::string name = path.substr(name_at);
    // A long title is cut, not refused: with nMaxFileTitle at 5, "notes.txt" becomes "note" and a
    // zero.
    size_t n = name.size() < ofn->nMaxFileTitle - 1 ? name.size() : ofn->nMaxFileTitle - 1;
    std::memcpy(ofn->lpstrFileTitle, name.data(), n);
    ofn->lpstrFileTitle[n] = 0;
  }
  ofn->nFilterIndex = req.filters.empty() ? 0 : DWORD(filter + 1);
  ofn->Flags &= ~DWORD(OFN_READONLY | OFN_EXTENSIONDIFFERENT);
  if (!req.def_ext.empty()) {
    // Case is ignored, so "TXT" matches a default of "txt". A name without an extension compares
    // as an empty string and counts as different.
    std::string ext = ofn->nFileExtension ? path.substr(ofn->nFileExtension) : std::string();
    if (strcasecmp(ext.c_str(), req.def_ext.c_str()) != 0) ofn->Flags |= OFN_EXTENSIONDIFFERENT;
  }
  return true;
}

struct ChooserWait {
  const WfGtkModule* m;
  WfGtkChooser* c;
  bool done = false;
};

bool chooser_prefilter(MSG*, void* arg) {
  auto* w = static_cast<ChooserWait*>(arg);
  if (w->m->chooser_state(w->c) != 0) w->done = true;
  return false;
}

// The GTK chooser: the answer's full path and filter, or false on cancel.
bool run_chooser(const OpenFileRequest& req, HWND owner, std::string* path, int* filter) {
  const WfGtkModule* m = gtk::module();
  if (!m) {
    g_error = CDERR_DIALOGFAILURE;
    return false;
  }
  std::vector<WfGtkFilter> filters;
  // These entries borrow the strings of req.filters, so the request must stay unchanged while the
  // chooser reads them.
  for (const auto& f : req.filters) filters.push_back(WfGtkFilter{f.first.c_str(), f.second.c_str()});
  WfGtkChooserDesc desc{};
  desc.owner = owner ? dlg::native_owner_id(owner) : 0;
  desc.title = req.title.c_str();
  desc.filters = filters.data();
  desc.count = int(filters.size());
  desc.filter = req.filter;
  desc.folder = req.folder.c_str();
  desc.name = req.name.c_str();
  ChooserWait w{m, m->chooser_open(&desc)};
  if (!w.c) {
    g_error = CDERR_DIALOGFAILURE;
    return false;
  }
  bool picked = false;
  for (;;) {
    user::ModalHooks hooks;
    hooks.prefilter = chooser_prefilter;
    hooks.arg = &w;
    // After a refused answer the flag is still true from the last round; it has to be cleared
    // before the loop can wait for a new choice.
    w.done = false;
    if (!user::run_modal_loop(&w.done, &hooks)) break;  // WM_QUIT: as if cancelled
    // State 1 is an accepted choice. Another nonzero state ends the dialog as a cancel, with
    // g_error left at 0.
    if (m->chooser_state(w.c) != 1) break;
    std::string why;
    std::string full = complete_answer(req, m->chooser_path(w.c), &why);
    if (full.empty()) {
      // The box belongs to the chooser's own window, which stays open behind it; chooser_resume
      // then comes before the next wait.
      native_message_box(m->chooser_xid(w.c), false, refusal_text(m->chooser_path(w.c), why).c_str(), req.title.c_str(),
                         MB_OK | MB_ICONEXCLAMATION);
      m->chooser_resume(w.c);
      continue;
    }
    *path = full;
    *filter = m->chooser_filter(w.c);
    picked = true;
    break;
  }
  m->chooser_close(w.c);
  return picked;
}

// A backend without GTK dialogs (headless): the queued answers, each checked like the user's.
bool run_queued(const OpenFileRequest& req, HWND owner, std::string* path, int* filter) {
  open_file_requests().push_back(req);
  while (!answers().empty()) {
    OpenFileAnswer a = answers().front();
    // The answer leaves the queue before it is checked, so a refused one shows its box once and
    // the next is tried. A queue that runs empty counts as a cancel.
    answers().pop_front();
    if (a.cancel) return false;
    std::string why;
    std::string full = complete_answer(req, a.path, &why);
    if (full.empty()) {
      MessageBoxA(owner, refusal_text(a.path, why).c_str(), req.title.c_str(), MB_OK | MB_ICONEXCLAMATION);
      continue;
    }
    *path = full;
    *filter = a.filter >= 0 ? a.filter : req.filter;
    return true;
  }
  return false;
}

}  // namespace

std::vector<OpenFileRequest>& open_file_requests() {
  static auto* v = new std::vector<OpenFileRequest>;
  return *v;
}

void queue_open_file_answer(const OpenFileAnswer& a) { answers().push_back(a); }

void reset_open_file() {
  answers().clear();
  open_file_requests().clear();
  g_error = 0;
}

bool parse_request(const OPENFILENAMEA* ofn, OpenFileRequest* out) {
  *out = OpenFileRequest{};
  out->owner = ofn->hwndOwner;
  out->flags = ofn->Flags;
  out->title = ofn->lpstrTitle ? ofn->lpstrTitle : (user_language_japanese() ? "ファイルを開く" : "Open");
  if (const char* p = ofn->lpstrFilter) {
    // "description\0pattern\0" pairs, the list ended by one more zero byte.
    while (*p) {
      // With "Text\0*.txt\0\0", p moves 5 bytes to the pattern, then 6 to the closing zero, which
      // ends the loop.
      std::string desc = p;
      p += desc.size() + 1;
      std::string pattern = p;
      p += pattern.size() + 1;
      out->filters.emplace_back(desc, pattern);
      // An empty pattern may be the list's closing zero itself; p is then already past the end and
      // must not be read again.
      if (pattern.empty()) break;
    }
  }
  DWORD index = ofn->nFilterIndex;
  // The record counts filters from 1, so with three of them 3 gives index 2, while 0 or 4 falls
  // back to the first.
  out->filter = (index >= 1 && index <= out->filters.size()) ? int(index - 1) : 0;
  std::string initial;
  if (ofn->lpstrFile && ofn->nMaxFile) initial.assign(ofn->lpstrFile, strnlen(ofn->lpstrFile, ofn->nMaxFile));
  // A folder in lpstrFile wins over lpstrInitialDir: "/tmp/a.txt" splits into "/tmp" and "a.txt",
  // and only a name without a slash lets the initial directory count.
  size_t slash = initial.rfind('/');
  if (slash != std::string::npos) {
    out->folder = slash == 0 ? std::string("/") : initial.substr(0, slash);
    out->name = initial.substr(slash + 1);
  } else {
    out->name = initial;
    if (ofn->lpstrInitialDir && *ofn->lpstrInitialDir) out->folder = ofn->lpstrInitialDir;
  }
  // The folder is never empty after this, which complete_answer relies on to find a slash in the
  // joined path.
  if (out->folder.empty() || !is_dir(out->folder)) out->folder = current_dir();
  if (ofn->lpstrDefExt) out->def_ext = std::string(ofn->lpstrDefExt).substr(0, 3);
  return true;
}

std::string complete_answer(const OpenFileRequest& req, const std::string& answer, std::string* why) {
  why->clear();
  if (answer.empty()) {
    *why = "file";
    return std::string();
  }
  std::string p = answer[0] == '/' ? answer : join(req.folder, answer);
  size_t slash = p.rfind('/');
  std::string name = p.substr(slash + 1);
  if (name.empty()) {
    *why = "file";
    return std::string();
  }
  // A typed name without an extension that names nothing gets the default
  // extension (a name that exists as typed is taken as it is).
  if (!req.def_ext.empty() && name.find('.') == std::string::npos && !exists(p)) p += "." + req.def_ext;
  std::string dir = slash == 0 ? std::string("/") : p.substr(0, slash);
  // The folder is checked first, so a file in a missing folder is reported as a bad path.
  // OFN_FILEMUSTEXIST alone is enough to ask for this check; with neither flag set, a path that
  // does not exist is accepted.
  if ((req.flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST)) && !is_dir(dir)) {
    *why = "path";
    return std::string();
  }
  if ((req.flags & OFN_FILEMUSTEXIST) && !is_file(p)) {
    *why = "file";
    return std::string();
  }
  return p;
}

}  // namespace wf::comdlg

using namespace wf;

BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn) {
  comdlg::g_error = 0;
  if (!ofn) {
    comdlg::g_error = CDERR_INITIALIZATION;
    return FALSE;
  }
  if (!comdlg::accepted_size(ofn->lStructSize)) {
    comdlg::g_error = CDERR_STRUCTSIZE;
    return FALSE;
  }
  if (!ofn->lpstrFile || ofn->nMaxFile == 0) {
    comdlg::g_error = FNERR_INVALIDFILENAME;
    return FALSE;
  }
  if (ofn->hwndOwner && !IsWindow(ofn->hwndOwner)) {
    comdlg::g_error = CDERR_DIALOGFAILURE;
    return FALSE;
  }
  comdlg::OpenFileRequest req;
  comdlg::parse_request(ofn, &req);
  std::string path;
  int filter = req.filter;
  bool picked = false;
  {
    // The scope disables the owner and, when this block ends, enables it and gives the focus back,
    // all before the record is filled in.
    comdlg::OwnerScope scope(ofn->hwndOwner);
    picked = (backend::current().flags & backend::kGtkDialogs)
                 ? comdlg::run_chooser(req, scope.top(), &path, &filter)
                 : comdlg::run_queued(req, ofn->hwndOwner, &path, &filter);
  }
  if (!picked) return FALSE;
  return comdlg::store(ofn, req, path, filter) ? TRUE : FALSE;
}

DWORD CommDlgExtendedError(void) { return comdlg::g_error; }
