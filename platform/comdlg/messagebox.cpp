// MessageBoxA: a GTK message box run by our own modal loop, so the other
// windows' timers and paints go on while it is up. A backend without GTK
// dialogs shows it through its message_box entry (headless records it and
// answers as the test says); without any display, or while another client
// holds the keyboard, the box becomes a line on stderr.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "backend/backend.h"
#include "backend/gtk/gtk_loader.h"
#include "backend/gtk/gtk_text.h"
#include "comdlg/comdlg.h"
#include "kernel/log.h"
#include "user/core.h"
#include "user/dialog.h"

namespace wf::comdlg {

namespace {

struct Labels {
  const char *ok, *cancel, *abort, *retry, *ignore, *yes, *no, *try_again, *cont;
};
const Labels kEnglish = {"OK", "Cancel", "&Abort", "&Retry", "&Ignore", "&Yes", "&No", "&Try Again", "&Continue"};
const Labels kJapanese = {"OK",       "キャンセル", "中止(&A)",   "再試行(&R)", "無視(&I)",
                          "はい(&Y)", "いいえ(&N)", "再実行(&T)", "続行(&C)"};

void print_box(const char* text, const char* caption) { log_text("%s: %s", caption, text); }

struct Waiting {
  const WfGtkModule* m;
  WfGtkBox* box;
  bool done = false;
};

bool box_prefilter(MSG*, void* arg) {
  auto* w = static_cast<Waiting*>(arg);
  if (w->m->box_answer(w->box)) w->done = true;
  return false;
}

int run_gtk_box(uint64_t owner, bool keep_above, const char* text, const char* caption, UINT type) {
  const WfGtkModule* m = gtk::module();
  if (!m) return 0;
  BoxLayout layout = box_layout(type, user_language_japanese());
  std::vector<std::string> labels;
  for (const BoxButton& b : layout.buttons) labels.push_back(text::to_gtk_mnemonic(b.label.c_str()));
  std::vector<WfGtkButton> buttons;
  for (size_t i = 0; i < labels.size(); ++i) buttons.push_back(WfGtkButton{labels[i].c_str(), layout.buttons[i].id});
  WfGtkBoxDesc desc{};
  desc.owner = owner;
  desc.caption = caption;
  desc.text = text;
  desc.icon = layout.icon;
  desc.buttons = buttons.data();
  desc.count = int(buttons.size());
  desc.default_index = layout.default_index;
  desc.escape_id = layout.escape_id;
  desc.keep_above = keep_above || (type & (MB_TOPMOST | MB_SYSTEMMODAL));
  Waiting w{m, m->box_open(&desc)};
  if (!w.box) return 0;
  user::ModalHooks hooks;
  hooks.prefilter = box_prefilter;
  hooks.arg = &w;
  bool answered = user::run_modal_loop(&w.done, &hooks);
  int answer = m->box_answer(w.box);
  m->box_close(w.box);
  if (!answered && !answer) {
    // WM_QUIT ended the loop: the answer Esc would have given, else the default button.
    answer = layout.escape_id ? layout.escape_id : layout.buttons[size_t(layout.default_index)].id;
  }
  return answer;
}

}  // namespace

OwnerScope::OwnerScope(HWND owner, bool taskmodal) {
  top_ = owner ? user::modal_owner(owner) : nullptr;
  focus_ = GetFocus();
  if (top_) {
    disabled_.emplace_back(top_, user::disable_owner(top_));
  } else if (taskmodal) {
    for (HWND h : user::top_level_windows()) {
      user::Window* w = user::find_window(h);
      if (w && !w->foreign && !w->destroying) disabled_.emplace_back(h, user::disable_owner(h));
    }
  }
}

OwnerScope::~OwnerScope() {
  for (auto it = disabled_.rbegin(); it != disabled_.rend(); ++it) user::enable_owner(it->first, it->second);
  if (focus_ && IsWindow(focus_) && IsWindowEnabled(focus_) && GetFocus() != focus_) SetFocus(focus_);
  if (top_) {
    dlg::regain_focus(top_);
    // As the owner of a closed box is activated: a window manager may have
    // put the focus on a window of its own when the box went.
    user::Window* w = user::find_window(top_);
    if (w && !w->foreign && w->native && w->visible() && w->enabled()) backend::current().focus_window(w->native);
  }
}

bool user_language_japanese() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return std::strncmp(v, "ja", 2) == 0;
  }
  return false;
}

BoxLayout box_layout(UINT type, bool japanese) {
  const Labels& l = japanese ? kJapanese : kEnglish;
  BoxLayout out;
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: out.buttons = {{l.ok, IDOK}, {l.cancel, IDCANCEL}}; break;
    case MB_ABORTRETRYIGNORE: out.buttons = {{l.abort, IDABORT}, {l.retry, IDRETRY}, {l.ignore, IDIGNORE}}; break;
    case MB_YESNOCANCEL: out.buttons = {{l.yes, IDYES}, {l.no, IDNO}, {l.cancel, IDCANCEL}}; break;
    case MB_YESNO: out.buttons = {{l.yes, IDYES}, {l.no, IDNO}}; break;
    case MB_RETRYCANCEL: out.buttons = {{l.retry, IDRETRY}, {l.cancel, IDCANCEL}}; break;
    case MB_CANCELTRYCONTINUE:
      out.buttons = {{l.cancel, IDCANCEL}, {l.try_again, IDTRYAGAIN}, {l.cont, IDCONTINUE}};
      break;
    default: out.buttons = {{l.ok, IDOK}}; break;  // MB_OK and unknown types
  }
  int def = int((type & MB_DEFMASK) >> 8);
  out.default_index = def < int(out.buttons.size()) ? def : 0;
  // Esc answers Cancel where there is one, OK where OK is alone, else nothing.
  for (const BoxButton& b : out.buttons)
    if (b.id == IDCANCEL) out.escape_id = IDCANCEL;
  if (out.buttons.size() == 1 && out.buttons[0].id == IDOK) out.escape_id = IDOK;
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND: out.icon = WF_GTK_ICON_ERROR; break;
    case MB_ICONQUESTION: out.icon = WF_GTK_ICON_QUESTION; break;
    case MB_ICONEXCLAMATION: out.icon = WF_GTK_ICON_WARNING; break;
    case MB_ICONASTERISK: out.icon = WF_GTK_ICON_INFO; break;
  }
  return out;
}

int native_message_box(uint64_t owner, bool keep_above, const char* text, const char* caption, UINT type) {
  return run_gtk_box(owner, keep_above, text, caption, type);
}

}  // namespace wf::comdlg

using namespace wf;

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  if (!text) text = "";
  if (!caption) caption = "Error";
  if (owner && !IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  comdlg::BoxLayout layout = comdlg::box_layout(type, false);
  int fallback = layout.buttons[size_t(layout.default_index)].id;
  backend::Driver* d = backend::try_current();
  // Nobody could answer it while another client holds the keyboard.
  if (d && !d->boxes_answerable()) d = nullptr;
  int answer = 0;
  if (!d) {
    // No display at all: the box is seen where a person would look.
  } else if (!(d->flags & backend::kGtkDialogs)) {
    answer = d->message_box(owner, text, caption, type);
  } else {
    comdlg::OwnerScope scope(owner, (type & MB_MODEMASK) == MB_TASKMODAL);
    HWND top = scope.top();
    answer =
        comdlg::run_gtk_box(top ? dlg::native_owner_id(top) : 0, top && dlg::owner_topmost(top), text, caption, type);
  }
  if (!answer) {
    comdlg::print_box(text, caption);
    return fallback;
  }
  return answer;
}
