// "msctls_trackbar32": a position in a range, moved by keys and the pointer,
// reported to the parent with WM_HSCROLL (WM_VSCROLL when vertical).
#include <algorithm>
#include <memory>

#include "user/controls.h"
#include "user/core.h"

namespace wf::dlg {

using user::find_window;
using user::Window;

namespace {

// Range 0 to 100 until the application sets one (the usual default; the
// documentation read does not state it).
struct TrackState : ControlState {
  // set_pos and set_range keep pos at or above min, and at or below max when the range is not
  // inverted.
  int min = 0, max = 100, pos = 0;
  int line = 1;
  int page = -1;  // -1: a fifth of the range
  // TBM_SETTICFREQ stores at least 1.
  int freq = 1;
};

TrackState* track_of(HWND hwnd) {
  ControlState* st = control_of(hwnd);
  return (st && st->kind == Kind::Trackbar) ? static_cast<TrackState*>(st) : nullptr;
}

DWORD style_of(HWND hwnd) {
  Window* w = find_window(hwnd);
  return w ? w->style : 0;
}

// TBS_NOTICKS wins when both styles are set.
bool shows_ticks(HWND hwnd) {
  DWORD s = style_of(hwnd);
  return (s & TBS_AUTOTICKS) && !(s & TBS_NOTICKS);
}

// The range 0 to 100 gives 20. A range of 0 to 3 would give 0 by integer division, so the result
// is raised to 1. A page size set explicitly to 0 stays 0.
int page_of(const TrackState* st) { return st->page >= 0 ? st->page : std::max(1, (st->max - st->min) / 5); }

// Sends the whole state to the widget at once. Without GTK or a widget nothing is drawn, and the
// state alone still answers the messages.
void show(HWND hwnd) {
  TrackState* st = track_of(hwnd);
  if (!st) return;
  if (const WfGtkModule* m = gtk())
    if (WfGtkWidget* wd = widget_of(hwnd)) m->scale_set(wd, st->min, st->max, st->pos, shows_ticks(hwnd));
}

void set_pos(HWND hwnd, int pos) {
  TrackState* st = track_of(hwnd);
  if (!st) return;
  // clamp needs ordered bounds, so a max below min counts as min: with min 10 and max 0, each
  // position becomes 10.
  st->pos = std::clamp(pos, st->min, std::max(st->min, st->max));
  show(hwnd);
}

void set_range(HWND hwnd, int min, int max) {
  TrackState* st = track_of(hwnd);
  if (!st) return;
  // The limits are stored even if inverted, so they can be set one after the other. Going from
  // 0..100 to 200..300, setting min first puts the position at 200, and setting max then leaves it
  // there.
  st->min = min;
  st->max = max;
  // A position outside the new range moves to its nearer end.
  st->pos = std::clamp(st->pos, st->min, std::max(st->min, st->max));
  show(hwnd);
}

void notify(HWND hwnd, WORD code, int pos) {
  Window* w = find_window(hwnd);
  if (!w || !w->parent) return;
  UINT msg = (w->style & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
  // Only the two thumb codes carry a position, and only its low 16 bits fit. For the others the
  // parent has to ask with TBM_GETPOS.
  WORD hi = (code == TB_THUMBPOSITION || code == TB_THUMBTRACK) ? WORD(pos) : 0;
  SendMessageA(w->parent, msg, MAKEWPARAM(code, hi), reinterpret_cast<LPARAM>(hwnd));
}

// Despite the name, "to" is an absolute target. The parent is notified even when clamping leaves
// the position where it was. The state is looked up afresh after set_pos.
void move_by(HWND hwnd, int to, WORD code) {
  set_pos(hwnd, to);
  if (TrackState* st = track_of(hwnd)) notify(hwnd, code, st->pos);
}

}  // namespace

LRESULT CALLBACK TrackbarProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  LRESULT r = 0;
  TrackState* st = track_of(hwnd);
  switch (msg) {
    case WM_NCCREATE: {
      auto s = std::make_unique<TrackState>();
      s->kind = Kind::Trackbar;
      s->font = default_font();
      if (Window* w = find_window(hwnd)) w->control = s.release();
      return DefWindowProcA(hwnd, msg, wp, lp);
    }
    case WM_CREATE: realise_control(hwnd); return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case TBM_GETPOS: return st ? st->pos : 0;
    case TBM_GETRANGEMIN: return st ? st->min : 0;
    case TBM_GETRANGEMAX: return st ? st->max : 0;
    case TBM_SETPOS: set_pos(hwnd, int(lp)); return 0;
    // The limits are unsigned 16-bit halves here; negative or larger ones need TBM_SETRANGEMIN and
    // TBM_SETRANGEMAX.
    case TBM_SETRANGE: set_range(hwnd, LOWORD(lp), HIWORD(lp)); return 0;
    case TBM_SETRANGEMIN:
      if (st) set_range(hwnd, int(lp), st->max);
      return 0;
    case TBM_SETRANGEMAX:
      if (st) set_range(hwnd, st->min, int(lp));
      return 0;
    case TBM_GETNUMTICS: {
      if (!st || (style_of(hwnd) & TBS_NOTICKS)) return 0;
      if (!(style_of(hwnd) & TBS_AUTOTICKS)) return 2;  // the two ends
      // Counts the tick at min, one for each full step, and one more for max if the last step
      // falls short. For 0 to 100, a frequency of 20 gives 6 and a frequency of 30 gives 5 (0, 30,
      // 60, 90, 100).
      return (std::max(st->max - st->min, 0)) / std::max(st->freq, 1) + 1 +
             ((st->max - st->min) % std::max(st->freq, 1) ? 1 : 0);
    }
    case TBM_SETTICFREQ:
      if (st) st->freq = std::max(int(wp), 1);
      return 0;
    case TBM_GETPAGESIZE: return st ? page_of(st) : 0;
    case TBM_SETPAGESIZE: {
      if (!st) return 0;
      // The caller gets the size in effect, such as 20 for the default range, not the stored -1.
      // Setting a negative size brings the default back.
      int old = page_of(st);
      st->page = int(lp);
      return old;
    }
    case TBM_GETLINESIZE: return st ? st->line : 0;
    case TBM_SETLINESIZE: {
      if (!st) return 0;
      int old = st->line;
      st->line = int(lp);
      return old;
    }
    case WM_WF_TRACK:
      // The clamped value is compared, so at position 100 of 0 to 100 a reported 103 is no change:
      // the parent hears nothing and the widget is put back to 100.
      if (st && std::clamp(int(wp), st->min, std::max(st->min, st->max)) != st->pos) {
        set_pos(hwnd, int(wp));
        notify(hwnd, TB_THUMBPOSITION, st->pos);
        notify(hwnd, TB_ENDTRACK, 0);
      } else {
        show(hwnd);  // keep the widget on the position it may have left
      }
      return 0;
    case WM_KEYDOWN:
      if (!st) return 0;
      switch (wp) {
        case VK_LEFT:
        case VK_UP: move_by(hwnd, st->pos - st->line, TB_LINEUP); break;
        case VK_RIGHT:
        case VK_DOWN: move_by(hwnd, st->pos + st->line, TB_LINEDOWN); break;
        case VK_PRIOR: move_by(hwnd, st->pos - page_of(st), TB_PAGEUP); break;
        case VK_NEXT: move_by(hwnd, st->pos + page_of(st), TB_PAGEDOWN); break;
        case VK_HOME: move_by(hwnd, st->min, TB_TOP); break;
        case VK_END: move_by(hwnd, st->max, TB_BOTTOM); break;
      }
      return 0;
    // Releasing any navigation key ends the tracking, even if the press did not move the position.
    case WM_KEYUP:
      switch (wp) {
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN:
        case VK_PRIOR:
        case VK_NEXT:
        case VK_HOME:
        case VK_END: notify(hwnd, TB_ENDTRACK, 0); break;
      }
      return 0;
    case WM_LBUTTONDOWN: {
      if (GetFocus() != hwnd) SetFocus(hwnd);
      // Changing the focus can run application code, so the state is fetched again before use.
      st = track_of(hwnd);
      Window* w = find_window(hwnd);
      // An empty or inverted range is refused, since the thumb calculation divides by its length.
      if (!st || !w || st->max <= st->min) return 0;
      // A click beside the thumb moves a page toward the click.
      bool vert = (w->style & TBS_VERT) != 0;
      int extent = vert ? w->client_height() : w->client_width();
      int at = vert ? GET_Y_LPARAM(lp) : GET_X_LPARAM(lp);
      // Maps min to pixel 0 and max to the last pixel, multiplying in 64 bits to avoid overflow.
      // With a width of 201, position 50 of 0 to 100 lies at 100, so a click at 150 pages up to
      // 70. A click exactly on that pixel does nothing.
      int thumb = extent > 1 ? int((long long)(st->pos - st->min) * (extent - 1) / (st->max - st->min)) : 0;
      if (at < thumb)
        move_by(hwnd, st->pos - page_of(st), TB_PAGEUP);
      else if (at > thumb)
        move_by(hwnd, st->pos + page_of(st), TB_PAGEDOWN);
      return 0;
    }
    case WM_LBUTTONUP: notify(hwnd, TB_ENDTRACK, 0); return 0;
  }
  if (common_message(hwnd, msg, wp, lp, &r)) return r;
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// Returns false and leaves the outputs untouched if the window has no trackbar state.
bool trackbar_state(HWND hwnd, int* min, int* max, int* pos, bool* ticks) {
  TrackState* st = track_of(hwnd);
  if (!st) return false;
  *min = st->min;
  *max = st->max;
  *pos = st->pos;
  *ticks = shows_ticks(hwnd);
  return true;
}

}  // namespace wf::dlg
