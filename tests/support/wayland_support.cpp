#include "wayland_support.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace wftest {
namespace fs = std::filesystem;

namespace {
bool OnPath(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }
// The socket sway makes in a runtime folder of its own.
const char kWaylandSocket[] = "wayland-1";
}  // namespace

Sway::Sway(const std::vector<std::string>& outputs, const Sway* host) {
  for (const char* tool : {"sway", "swaymsg", "grim"})
    if (!OnPath(tool)) {
      error_ = std::string(tool) + " is not installed (scripts/install-deps)";
      return;
    }
  char rt[] = "/tmp/wf-sway-rt-XXXXXX";
  char home[] = "/tmp/wf-sway-home-XXXXXX";
  if (!mkdtemp(rt) || !mkdtemp(home)) {
    error_ = "no temporary folder";
    return;
  }
  runtime_ = rt;
  home_ = home;
  bool root = geteuid() == 0;
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (root) {
    passwd* pw = getpwnam("nobody");
    if (!pw) {
      error_ = "no user nobody to run sway as";
      return;
    }
    uid = pw->pw_uid;
    gid = pw->pw_gid;
  }
  std::string cfg = home_ + "/config";
  {
    std::ofstream f(cfg);
    // No bar, no idle, no Xwayland: nothing but the outputs.
    f << "xwayland disable\n";
    if (!host)
      for (size_t i = 0; i < outputs.size(); ++i)
        f << "output HEADLESS-" << i + 1 << " resolution " << outputs[i] << "\n";
  }
  chmod(cfg.c_str(), 0644);
  if (chown(runtime_.c_str(), uid, gid) != 0 || chown(home_.c_str(), uid, gid) != 0) {
    error_ = "cannot hand the folders to the compositor's user";
    return;
  }
  chmod(runtime_.c_str(), 0700);
  // Built before the fork: the child only execs.
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + home_, "XDG_RUNTIME_DIR=" + runtime_,
                                  "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"};
  if (host) {
    // Nested: each output is a window of the host, which sends it frames
    // only while it shows it.
    env.push_back("WLR_BACKENDS=wayland");
    env.push_back("WAYLAND_DISPLAY=" + host->runtime_ + "/" + kWaylandSocket);
  } else {
    env.push_back("WLR_BACKENDS=headless");
  }
  std::vector<const char*> envp;
  for (auto& e : env) envp.push_back(e.c_str());
  envp.push_back(nullptr);
  // Every output but the first is made once sway runs.
  pid_ = fork();
  if (pid_ == 0) {
    setsid();
    std::string log = home_ + "/sway.log";
    FILE* f = std::fopen(log.c_str(), "w");
    if (f) {
      dup2(fileno(f), 1);
      dup2(fileno(f), 2);
    }
    if (root && (setgid(gid) != 0 || setuid(uid) != 0)) _exit(127);
    // noscanout: a full-screen toplevel whose shm buffer matches its output
    // (the xdg form's black covers) is otherwise handed to the headless
    // output as it is, and screencopy (grim) goes on reading the last frame
    // sway composed, the workspace's grey. On real outputs an shm buffer
    // cannot be scanned out, so sway composes it as this makes it do here.
    execle("/usr/bin/sway", "sway", "-D", "noscanout", "-c", cfg.c_str(), static_cast<char*>(nullptr), envp.data());
    _exit(127);
  }
  // Its socket, then its IPC socket.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    for (auto& e : fs::directory_iterator(runtime_)) {
      std::string n = e.path().filename();
      if (n.rfind("sway-ipc.", 0) == 0) socket_ = e.path();
    }
    if (!socket_.empty() && fs::exists(runtime_ + "/" + kWaylandSocket)) break;
    if (!running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (socket_.empty() || !running()) {
    std::ifstream f(home_ + "/sway.log");
    std::string log((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    error_ = "sway did not start: " + log.substr(0, 400);
    Kill();
    return;
  }
  for (size_t i = 1; i < outputs.size(); ++i) Msg("create_output");
  if (!host)
    for (size_t i = 1; i < outputs.size(); ++i)
      Msg("output HEADLESS-" + std::to_string(i + 1) + " resolution " + outputs[i]);
}

Sway::~Sway() {
  Kill();
  std::error_code ec;
  if (!runtime_.empty()) fs::remove_all(runtime_, ec);
  if (!home_.empty()) fs::remove_all(home_, ec);
}

bool Sway::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void Sway::Kill() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGKILL);  // its group: sway and whatever it started
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

EnvChanges Sway::Env(EnvChanges base) const {
  base["WAYLAND_DISPLAY"] = std::string(kWaylandSocket);
  base["XDG_RUNTIME_DIR"] = runtime_;
  base["SWAYSOCK"] = socket_;
  base["DISPLAY"] = std::nullopt;
  return base;
}

int Sway::Run(std::vector<std::string> argv, std::string* out, int timeout_ms) {
  if (!argv.empty() && argv[0].find('/') == std::string::npos) argv[0] = "/usr/bin/" + argv[0];
  auto p = Process::Start(argv, Env());
  if (!p) return -1;
  auto st = p->Wait(timeout_ms);
  if (out) {
    out->clear();
    for (auto& l : p->lines()) *out += l + "\n";
  }
  if (!st || !st->exited) return -1;
  return st->code;
}

bool Sway::Shot(const std::string& output, PngImage* image, const std::string& keep_as) {
  std::string path = keep_as.empty() ? home_ + "/shot.png" : keep_as;
  std::vector<std::string> argv{"grim"};
  if (!output.empty()) argv.insert(argv.end(), {"-o", output});
  argv.push_back(path);
  if (Run(argv) != 0) return false;
  return ReadPng(path, image);
}

std::vector<std::string> Sway::Outputs() {
  std::string out;
  std::vector<std::string> names;
  if (Run({"wlr-randr"}, &out) != 0) return names;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    if (!line.empty() && line[0] != ' ') names.push_back(line.substr(0, line.find(' ')));
    at = end + 1;
  }
  return names;
}

size_t LitPixels(const PngImage& image) {
  size_t n = 0;
  for (size_t i = 0; i + 3 < image.rgba.size(); i += 4)
    if (image.rgba[i] > 24 || image.rgba[i + 1] > 24 || image.rgba[i + 2] > 24) ++n;
  return n;
}

}  // namespace wftest
