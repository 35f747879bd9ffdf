// The one message queue: posted messages and input in arrival order, the
// quit flag, and WM_PAINT/WM_TIMER generated on demand when nothing else is
// ready; timers paced by deadlines on the monotonic clock.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <deque>

#include "kernel/clock.h"
#include "kernel/process.h"
#include "user/core.h"

namespace wf::user {

volatile std::sig_atomic_t g_quit_signal = 0;

namespace {

struct Queued {
  MSG msg;
  bool input;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  TIMERPROC proc;
  int64_t interval_ns;
  int64_t deadline_ns;
  uint64_t seq;  // creation order breaks ties between equal deadlines
};

std::deque<Queued> g_queue;
bool g_quit = false;
int g_quit_code = 0;
std::vector<Timer> g_timers;
uint64_t g_timer_seq = 0;
UINT_PTR g_next_thread_timer = 1;
DWORD g_msg_time = 0;
POINT g_msg_pos{0, 0};
bool g_handlers_installed = false;

// The back-stop: a quit signal that the message loop has not taken within
// kQuitGraceNs (the program is busy in a long load, a scale, a wait of a
// library) ends the process by the signal's default action.
constexpr long kQuitGraceNs = 300 * 1000000L;
timer_t g_backstop;
bool g_have_backstop = false;
int g_backstop_signal = 0;

void on_backstop(int) {
  int signo = g_quit_signal;
  if (!signo) return;  // taken by the loop meanwhile
  signal(signo, SIG_DFL);
  raise(signo);
}

void on_quit_signal(int signo) {
  g_quit_signal = signo;
  kernel::note_stop_signal(signo);
  // Only a load, the driver's signal-safe wake (a pipe write) and
  // timer_settime, which is async-signal-safe.
  if (backend::Driver* d = backend::active_driver(); d) d->wake();
  if (g_have_backstop) {
    struct itimerspec its {};
    its.it_value.tv_nsec = kQuitGraceNs;
    timer_settime(g_backstop, 0, &its, nullptr);
  }
}

bool window_matches(HWND filter, HWND hwnd) {
  if (!filter) return true;
  if (filter == reinterpret_cast<HWND>(LONG_PTR(-1))) return hwnd == nullptr;
  return hwnd && (hwnd == filter || is_descendant(filter, hwnd));
}

bool range_matches(UINT min, UINT max, UINT msg) {
  if (min == 0 && max == 0) return true;
  return msg >= min && msg <= max;
}

bool is_mouse(UINT m) { return m >= WM_MOUSEFIRST && m <= WM_MOUSELAST; }
bool is_key(UINT m) { return m >= WM_KEYFIRST && m <= WM_KEYLAST; }

// The quit signal ends the program through its normal path: our windows are
// destroyed (their WM_DESTROY handlers post the quit message).
void handle_quit_signal() {
  if (!g_quit_signal) return;
  g_quit_signal = 0;
  State& s = state();
  for (HWND h : std::vector<HWND>(s.top_levels)) {
    Window* w = find_window(h);
    if (!w) continue;
    if (w->foreign) {
      for (HWND c : std::vector<HWND>(w->children)) DestroyWindow(c);
    } else {
      DestroyWindow(h);
    }
  }
  // Nothing posted the quit message (no window, or one that does not quit on
  // destruction): post it, so the loop still ends.
  if (!g_quit) PostQuitMessage(0);
}

Timer* due_timer(HWND filter, int64_t now) {
  Timer* best = nullptr;
  for (Timer& t : g_timers) {
    if (t.deadline_ns > now || !window_matches(filter, t.hwnd)) continue;
    if (t.hwnd) {
      Window* w = find_window(t.hwnd);
      if (!w || w->destroying) continue;
    }
    if (!best || t.deadline_ns < best->deadline_ns || (t.deadline_ns == best->deadline_ns && t.seq < best->seq))
      best = &t;
  }
  return best;
}

// Next deadline = previous + interval, skipping the ticks already missed:
// no drift, and a late handler never sees a backlog.
void advance(Timer& t, int64_t now) {
  if (t.deadline_ns > now) return;
  int64_t missed = (now - t.deadline_ns) / t.interval_ns + 1;
  t.deadline_ns += missed * t.interval_ns;
}

int64_t next_deadline() {
  int64_t best = -1;
  for (const Timer& t : g_timers)
    if (best < 0 || t.deadline_ns < best) best = t.deadline_ns;
  return best;
}

void finish_removal(MSG* out, bool input) {
  g_msg_time = out->time;
  g_msg_pos = out->pt;
  if (!input) return;
  if (is_key(out->message)) update_key_state(*out);
  if (is_mouse(out->message) && out->hwnd && find_window(out->hwnd)) {
    // The cursor shape is settled as the mouse message is taken from the queue.
    send(out->hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(out->hwnd), MAKELPARAM(HTCLIENT, out->message));
  }
}

// One attempt to retrieve a message; false when none is ready.
bool fetch(MSG* out, HWND filter, UINT min, UINT max, bool remove) {
  handle_quit_signal();
  driver().pump();
  handle_quit_signal();

  for (auto it = g_queue.begin(); it != g_queue.end(); ++it) {
    if (!window_matches(filter, it->msg.hwnd) || !range_matches(min, max, it->msg.message)) continue;
    *out = it->msg;
    bool input = it->input;
    if (remove) {
      g_queue.erase(it);
      finish_removal(out, input);
    }
    return true;
  }
  if (g_quit) {
    // Bypasses both filters, and comes only once the matching posted messages are drained.
    *out = MSG{nullptr, WM_QUIT, WPARAM(g_quit_code), 0, GetTickCount(), last_cursor()};
    if (remove) {
      g_quit = false;
      finish_removal(out, false);
    }
    return true;
  }
  HWND paint = nullptr;
  if (range_matches(min, max, WM_PAINT) && paint_window(filter, &paint)) {
    *out = MSG{paint, WM_PAINT, 0, 0, GetTickCount(), last_cursor()};
    if (remove) {
      // WM_PAINT stays until the window is validated; only a paint without
      // an update region is delivered once.
      if (Window* w = find_window(paint); w && !w->has_update) w->internal_paint = false;
      finish_removal(out, false);
    }
    return true;
  }
  if (range_matches(min, max, WM_TIMER)) {
    int64_t now = clock::now_ns();
    if (Timer* t = due_timer(filter, now)) {
      *out = MSG{t->hwnd, WM_TIMER, t->id, reinterpret_cast<LPARAM>(t->proc), GetTickCount(), last_cursor()};
      if (remove) {
        advance(*t, now);
        finish_removal(out, false);
      }
      return true;
    }
  }
  return false;
}

bool valid_filter(HWND filter) {
  return !filter || filter == reinterpret_cast<HWND>(LONG_PTR(-1)) || find_window(filter);
}

void wait_for_events() { driver().wait(next_deadline()); }

}  // namespace

void install_signal_handlers() {
  if (g_handlers_installed) return;
  g_handlers_installed = true;
  // A real-time signal of our own, so that a program's alarm() keeps its meaning.
  g_backstop_signal = SIGRTMIN + 2;
  struct sigaction stop {};
  stop.sa_handler = on_backstop;
  sigemptyset(&stop.sa_mask);
  sigaction(g_backstop_signal, &stop, nullptr);
  struct sigevent ev {};
  ev.sigev_notify = SIGEV_SIGNAL;
  ev.sigev_signo = g_backstop_signal;
  g_have_backstop = timer_create(CLOCK_MONOTONIC, &ev, &g_backstop) == 0;
  // No SA_RESTART: a blocking call the signal interrupts returns EINTR, and
  // the waits outside the loop look at the flag.
  struct sigaction sa {};
  sa.sa_handler = on_quit_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

void post_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, bool input) {
  MSG m{hwnd, msg, wp, lp, GetTickCount(), last_cursor()};
  if (input && msg == WM_MOUSEMOVE && !g_queue.empty()) {
    // Motion coalesces: a newer position replaces one not yet retrieved.
    Queued& last = g_queue.back();
    if (last.input && last.msg.message == WM_MOUSEMOVE && last.msg.hwnd == hwnd && last.msg.wParam == wp) {
      last.msg = m;
      return;
    }
  }
  g_queue.push_back(Queued{m, input});
}

void drop_messages_for(HWND hwnd) {
  std::erase_if(g_queue, [hwnd](const Queued& q) { return q.msg.hwnd == hwnd; });
}

void kill_timers_for(HWND hwnd) {
  std::erase_if(g_timers, [hwnd](const Timer& t) { return t.hwnd == hwnd; });
}

bool queue_ready() {
  if (!g_queue.empty() || g_quit || g_quit_signal) return true;
  HWND paint = nullptr;
  if (paint_window(nullptr, &paint)) return true;
  return due_timer(nullptr, clock::now_ns()) != nullptr;
}

void reset_queue() {
  g_queue.clear();
  g_quit = false;
  g_quit_code = 0;
  g_timers.clear();
  g_quit_signal = 0;
  kernel::note_stop_signal(0);
}

bool run_modal_loop(const bool* done, const ModalHooks* hooks) {
  MSG m;
  while (!*done) {
    if (hooks && hooks->idle && !PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)) {
      hooks->idle(hooks->arg);
      if (*done) break;
    }
    BOOL r = GetMessageA(&m, nullptr, 0, 0);
    if (r == 0) {
      PostQuitMessage(int(m.wParam));  // the outer loop must see it too
      return false;
    }
    if (r == -1) return false;
    if (hooks && hooks->prefilter && hooks->prefilter(&m, hooks->arg)) continue;
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  return true;
}

LRESULT send(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (hwnd == HWND_BROADCAST) {
    for (HWND h : std::vector<HWND>(state().top_levels)) {
      Window* w = find_window(h);
      if (w && !w->foreign && w->wndproc) w->wndproc(h, msg, wp, lp);
    }
    return 0;
  }
  Window* w = find_window(hwnd);
  if (!w || !w->wndproc) return 0;
  WNDPROC proc = w->wndproc;
  return proc(hwnd, msg, wp, lp);
}

}  // namespace wf::user

bool wf::kernel::quit_pending() { return wf::user::g_quit_signal != 0; }

using namespace wf::user;

BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT min, UINT max) {
  if (!msg) return -1;
  install_signal_handlers();
  for (;;) {
    if (!valid_filter(hwnd)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return -1;
    }
    if (fetch(msg, hwnd, min, max, true)) return msg->message == WM_QUIT ? 0 : 1;
    wait_for_events();
  }
}

BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT min, UINT max, UINT flags) {
  if (!msg || !valid_filter(hwnd)) return FALSE;
  // PM_NOYIELD only matters to other threads' idle waits: nothing to do here.
  return fetch(msg, hwnd, min, max, (flags & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL WaitMessage(void) {
  if (!queue_ready()) wait_for_events();
  return TRUE;
}

BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (!hwnd) {
    post_message(nullptr, msg, wp, lp, false);
    return TRUE;
  }
  if (hwnd == HWND_BROADCAST) {
    for (HWND h : state().top_levels)
      if (Window* w = find_window(h); w && !w->foreign) post_message(h, msg, wp, lp, false);
    return TRUE;
  }
  Window* w = find_window(hwnd);
  if (!w && IsWindow(hwnd)) w = find_window(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (w->foreign) return TRUE;  // another program's window: accepted and dropped
  post_message(hwnd, msg, wp, lp, false);
  return TRUE;
}

BOOL PostThreadMessageA(DWORD thread, UINT msg, WPARAM wp, LPARAM lp) {
  if (thread != GetCurrentThreadId()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  post_message(nullptr, msg, wp, lp, false);
  return TRUE;
}

LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) { return send(hwnd, msg, wp, lp); }

LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return proc ? proc(hwnd, msg, wp, lp) : 0;
}

void PostQuitMessage(int code) {
  g_quit = true;
  g_quit_code = code;
}

LRESULT DispatchMessageA(const MSG* msg) {
  if (!msg) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    // Only the procedure of a live timer is called: a forged lParam is not a call target.
    for (const Timer& t : g_timers) {
      if (t.hwnd == msg->hwnd && t.id == msg->wParam && reinterpret_cast<LPARAM>(t.proc) == msg->lParam) {
        TIMERPROC proc = t.proc;
        proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        return 0;
      }
    }
    return 0;
  }
  if (!msg->hwnd) return 0;  // thread messages have no procedure
  return send(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

namespace {
// The character a key makes with the current shift state (US layout for
// punctuation); 0 when the key makes none.
int key_char(UINT vk, bool* ok) {
  bool shift = GetKeyState(VK_SHIFT) < 0;
  bool ctrl = GetKeyState(VK_CONTROL) < 0;
  bool caps = (GetKeyState(VK_CAPITAL) & 1) != 0;
  *ok = true;
  if (vk >= 'A' && vk <= 'Z') {
    if (ctrl) return int(vk - 'A' + 1);
    return (shift != caps) ? int(vk) : int(vk - 'A' + 'a');
  }
  if (vk >= '0' && vk <= '9') return shift ? ")!@#$%^&*("[vk - '0'] : int(vk);
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9) return int('0' + (vk - VK_NUMPAD0));
  switch (vk) {
    case VK_SPACE: return ' ';
    case VK_RETURN: return '\r';
    case VK_ESCAPE: return 0x1B;
    case VK_BACK: return 0x08;
    case VK_TAB: return '\t';
    case VK_MULTIPLY: return '*';
    case VK_ADD: return '+';
    case VK_SUBTRACT: return '-';
    case VK_DECIMAL: return '.';
    case VK_DIVIDE: return '/';
    case 0xBA: return shift ? ':' : ';';
    case 0xBB: return shift ? '+' : '=';
    case 0xBC: return shift ? '<' : ',';
    case 0xBD: return shift ? '_' : '-';
    case 0xBE: return shift ? '>' : '.';
    case 0xBF: return shift ? '?' : '/';
    case 0xC0: return shift ? '~' : '`';
    case 0xDB: return shift ? '{' : '[';
    case 0xDC: return shift ? '|' : '\\';
    case 0xDD: return shift ? '}' : ']';
    case 0xDE: return shift ? '"' : '\'';
  }
  *ok = false;
  return 0;
}
}  // namespace

BOOL TranslateMessage(const MSG* msg) {
  if (!msg) return FALSE;
  UINT m = msg->message;
  if (m != WM_KEYDOWN && m != WM_KEYUP && m != WM_SYSKEYDOWN && m != WM_SYSKEYUP) return FALSE;
  if (m == WM_KEYDOWN || m == WM_SYSKEYDOWN) {
    bool ok = false;
    int ch = key_char(UINT(msg->wParam), &ok);
    if (ok) post_message(msg->hwnd, m == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR, WPARAM(ch), msg->lParam, false);
  }
  return TRUE;
}

DWORD GetMessageTime(void) { return g_msg_time; }
DWORD GetMessagePos(void) { return DWORD(MAKELONG(WORD(SHORT(g_msg_pos.x)), WORD(SHORT(g_msg_pos.y)))); }

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  if (hwnd) {
    Window* w = find_window(hwnd);
    if (!w || w->foreign || w->destroying) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  }
  if (elapse < USER_TIMER_MINIMUM) elapse = USER_TIMER_MINIMUM;
  if (elapse > USER_TIMER_MAXIMUM) elapse = USER_TIMER_MAXIMUM;
  int64_t interval = int64_t(elapse) * 1000000;
  int64_t now = wf::clock::now_ns();
  auto existing = std::find_if(g_timers.begin(), g_timers.end(),
                               [&](const Timer& t) { return t.hwnd == hwnd && t.id == id && (hwnd || id != 0); });
  if (existing != g_timers.end()) {
    // Replaced and reset: the next tick is one new interval from now.
    existing->proc = proc;
    existing->interval_ns = interval;
    existing->deadline_ns = now + interval;
    return hwnd ? (id ? id : 1) : id;
  }
  if (!hwnd) {
    // A thread timer gets a fresh id (the argument named none of ours).
    auto in_use = [](UINT_PTR v) {
      return std::any_of(g_timers.begin(), g_timers.end(), [v](const Timer& t) { return !t.hwnd && t.id == v; });
    };
    while (g_next_thread_timer == 0 || in_use(g_next_thread_timer)) ++g_next_thread_timer;
    id = g_next_thread_timer++;
  }
  g_timers.push_back(Timer{hwnd, id, proc, interval, now + interval, g_timer_seq++});
  // The answer for a window timer is its id (1 for id 0, which is still the key).
  return hwnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  auto it =
      std::find_if(g_timers.begin(), g_timers.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == g_timers.end()) return FALSE;
  g_timers.erase(it);
  return TRUE;
}
