// The Debian package of this build, as Debian's own tools see it: lintian on
// the .deb, hardening-check and readelf on its programs. Then installed on
// this machine with apt-get, removed and purged, and installed again for
// mate-screensaver to find and run; that changes the system, so those run
// only with WF_TEST_PACKAGE=1, as root, and when no whirlform package is
// installed.
#include <gtest/gtest.h>
#include <dirent.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "clock.h"
#include "e2e_support.h"
#include "process.h"
#include "test_support.h"
#include "x11_support.h"

using namespace wftest;

namespace {

struct Ran {
  std::optional<ExitStatus> status;
  std::vector<std::string> lines;
  std::string err;
  bool ok() const { return status && status->exited && status->code == 0; }
  std::string Describe() const {
    std::string out = status ? status->Describe() : "did not end";
    for (const std::string& l : lines) out += "\n" + l;
    return out + "\n" + err;
  }
};

Ran RunProgram(const std::vector<std::string>& argv, int timeout_ms = 300000) {
  Ran r;
  std::unique_ptr<Process> p = Process::Start(
      argv, {{"DEBIAN_FRONTEND", std::string("noninteractive")}, {"WHIRLFORM_BACKEND", std::string("headless")}});
  if (!p) return r;
  r.status = p->Wait(timeout_ms);
  r.lines = p->lines();
  r.err = p->err();
  return r;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

bool EmptyDirectory(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (!d) return false;
  int entries = 0;
  while (dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") entries++;
  closedir(d);
  return entries == 0;
}

// The package of this build, made afresh into `dir`; its path, or "" with
// the reason in `error`.
std::string MakePackage(const ScopedTempDir& dir, std::string* error) {
  const std::string build = std::string(WF_BIN_DIR) + "/..";
  Ran made = RunProgram({"/bin/sh", "-c", "exec cpack \"$@\"", "cpack", "-G", "DEB", "--config",
                         build + "/CPackConfig.cmake", "-B", dir.path()});
  if (!made.ok()) {
    *error = "cpack: " + made.Describe();
    return "";
  }
  glob_t g{};
  std::string deb;
  if (glob((dir.path() + "/whirlform_*.deb").c_str(), 0, nullptr, &g) == 0 && g.gl_pathc == 1)
    deb = g.gl_pathv[0];
  else
    *error = "not one whirlform_*.deb in " + dir.path() + ": " + made.Describe();
  globfree(&g);
  return deb;
}

// The programs and the library as the package has them, under `root`.
const char* const kElfFiles[] = {"/usr/bin/whirlform", "/usr/bin/whirlform-bmp", "/usr/lib/whirlform/libwf-gtk.so"};

// hardening-check on one file of the package: PIE, the stack protector,
// fortified calls, relro and bindnow (Debian 12's set; it has no control-flow
// protection).
void ExpectHardened(const std::string& root, const std::string& file) {
  SCOPED_TRACE(root + file);
  std::vector<std::string> argv = {Which("hardening-check"), "--nocfprotection", root + file};
  Ran r = RunProgram(argv);
  EXPECT_TRUE(r.ok()) << r.Describe();
  int yes = 0;
  for (const std::string& l : r.lines)
    for (const char* feature : {" Stack protected: yes", " Fortify Source functions: yes",
                                " Read-only relocations: yes", " Immediate binding: yes"})
      yes += l.rfind(feature, 0) == 0;
  EXPECT_EQ(yes, 4) << r.Describe();
}

bool PackageInstalled() {
  Ran r = RunProgram({"/usr/bin/dpkg-query", "-W", "-f=${Status}", "whirlform"});
  return r.ok() && !r.lines.empty() && r.lines[0].find("install ok installed") != std::string::npos;
}

// Why the tests that install the package must not run here, or null.
const char* WhyThisMachineStaysUnchanged() {
  const char* want = std::getenv("WF_TEST_PACKAGE");
  if (!want || std::string(want) != "1") return "installs a package on this machine: set WF_TEST_PACKAGE=1 to run it";
  if (geteuid() != 0) return "apt-get install needs root";
  if (PackageInstalled()) return "a whirlform package is already installed; remove it first";
  return nullptr;
}

// The package of this build, made afresh in `dir` and installed with
// apt-get: "" when it is, else why not.
std::string InstallThisBuild(const ScopedTempDir& dir) {
  std::string error;
  const std::string deb = MakePackage(dir, &error);
  if (deb.empty()) return error;
  Ran install = RunProgram({"/usr/bin/apt-get", "install", "-y", "-q", "--no-install-recommends", deb});
  return install.ok() ? "" : "apt-get install: " + install.Describe();
}

// lintian as Debian runs it on an upload, with the informational tags shown:
// no error and no warning. The package's own files: no maintainer script, a
// changelog for this version, hardened programs without .comment.
TEST(DebianPackage, PassesLintianAndIsHardened) {
  if (Which("lintian").empty() || Which("hardening-check").empty())
    GTEST_SKIP() << "lintian and hardening-check (devscripts) are not installed; scripts/install-deps installs them";
  ScopedTempDir dir;
  std::string error;
  const std::string deb = MakePackage(dir, &error);
  ASSERT_FALSE(deb.empty()) << error;

  Ran lintian = RunProgram({Which("lintian"), "--display-info", "--fail-on", "error,warning", deb});
  std::vector<std::string> faults, infos;
  for (const std::string& l : lintian.lines) {
    if (l.rfind("E: ", 0) == 0 || l.rfind("W: ", 0) == 0) faults.push_back(l);
    if (l.rfind("I: ", 0) == 0) infos.push_back(l);
  }
  EXPECT_TRUE(lintian.ok()) << lintian.Describe();
  EXPECT_EQ(faults, std::vector<std::string>{}) << lintian.Describe();
  for (const std::string& l : infos) std::printf("lintian %s\n", l.c_str());

  // Only control and md5sums: no postinst or postrm calling ldconfig.
  Ran control = RunProgram({"/bin/sh", "-c", "dpkg-deb --ctrl-tarfile \"$1\" | tar -t", "sh", deb});
  ASSERT_TRUE(control.ok()) << control.Describe();
  std::vector<std::string> members = control.lines;
  std::sort(members.begin(), members.end());
  EXPECT_EQ(members, (std::vector<std::string>{"./control", "./md5sums"}));

  const std::string root = dir.path() + "/root";
  Ran extracted = RunProgram({"/usr/bin/dpkg-deb", "-x", deb, root});
  ASSERT_TRUE(extracted.ok()) << extracted.Describe();

  // The changelog's latest entry is this package's version.
  Ran version = RunProgram({"/usr/bin/dpkg-deb", "-f", deb, "Version"});
  Ran logged = RunProgram({"/bin/sh", "-c", "zcat \"$1\" > \"$2\" && dpkg-parsechangelog -l \"$2\" -S Version", "sh",
                           root + "/usr/share/doc/whirlform/changelog.Debian.gz", dir.path() + "/changelog"});
  ASSERT_TRUE(version.ok() && logged.ok()) << version.Describe() << logged.Describe();
  EXPECT_EQ(logged.lines, version.lines);

  for (const char* file : kElfFiles) {
    ExpectHardened(root, file);
    Ran sections = RunProgram({"/usr/bin/readelf", "-S", "-W", root + file});
    ASSERT_TRUE(sections.ok()) << sections.Describe();
    bool comment = false, text = false;
    for (const std::string& l : sections.lines) {
      comment |= l.find(" .comment ") != std::string::npos;
      text |= l.find(" .text ") != std::string::npos;
    }
    EXPECT_TRUE(text) << file << ": readelf shows no .text";
    EXPECT_FALSE(comment) << file << " keeps .comment";
  }
}

TEST(DebianPackage, InstallsPutsWhirlformOnPathAndRemovesWithoutLeftovers) {
  if (const char* why = WhyThisMachineStaysUnchanged()) GTEST_SKIP() << why;
  ScopedTempDir dir;
  ASSERT_EQ(InstallThisBuild(dir), "");
  EXPECT_TRUE(PackageInstalled());

  // On PATH, and the real program: /a ends at once with 255, without a display.
  Ran which = RunProgram({"/bin/sh", "-c", "command -v whirlform && command -v whirlform-xscreensaver"});
  EXPECT_TRUE(which.ok()) << which.Describe();
  EXPECT_EQ(which.lines, (std::vector<std::string>{"/usr/bin/whirlform", "/usr/bin/whirlform-xscreensaver"}));
  Ran run = RunProgram({"/bin/sh", "-c", "whirlform /a"});
  ASSERT_TRUE(run.status.has_value());
  EXPECT_TRUE(run.status->exited && run.status->code == 255) << run.Describe();

  if (!Which("hardening-check").empty())
    for (const char* file : kElfFiles) ExpectHardened("", file);

  Ran listed = RunProgram({"/usr/bin/dpkg", "-L", "whirlform"});
  ASSERT_TRUE(listed.ok()) << listed.Describe();
  std::vector<std::string> files, dirs;
  for (const std::string& path : listed.lines) {
    if (path.empty() || path[0] != '/' || path == "/.") continue;
    if (IsDirectory(path))
      dirs.push_back(path);
    else
      files.push_back(path);
  }
  for (const char* expected :
       {"/usr/bin/whirlform", "/usr/lib/whirlform/libwf-gtk.so", "/usr/share/whirlform/earth.bmp",
        "/usr/share/man/man1/whirlform.1.gz", "/usr/share/man/man1/whirlform-bmp.1.gz",
        "/usr/share/doc/whirlform/copyright", "/usr/share/doc/whirlform/changelog.Debian.gz",
        "/usr/share/icons/hicolor/scalable/apps/whirlform.svg", "/usr/share/applications/whirlform.desktop",
        "/usr/share/applications/screensavers/whirlform.desktop", "/usr/libexec/xscreensaver/whirlform-xscreensaver",
        "/usr/share/xscreensaver/config/whirlform-xscreensaver.xml"})
    EXPECT_NE(std::find(files.begin(), files.end(), expected), files.end()) << expected << " is not in the package";
  for (const std::string& f : files) EXPECT_TRUE(Exists(f)) << f << " is listed but not installed";

  Ran remove = RunProgram({"/usr/bin/apt-get", "remove", "-y", "-q", "whirlform"});
  ASSERT_TRUE(remove.ok()) << remove.Describe();
  EXPECT_FALSE(PackageInstalled());
  for (const std::string& f : files) EXPECT_FALSE(Exists(f)) << f << " is left behind";
  // A folder may stay only for another package or for files not ours.
  for (const std::string& d : dirs) {
    if (!Exists(d)) continue;
    bool owned = RunProgram({"/usr/bin/dpkg-query", "-S", d}).ok();
    EXPECT_TRUE(owned || !EmptyDirectory(d)) << d << " is left behind, empty";
  }
  // The package has no conffiles and no maintainer scripts, so removing it
  // leaves dpkg nothing to keep (apt then no longer knows the name, and
  // `apt-get purge` would refuse it); purging has nothing left to do.
  Ran state = RunProgram({"/usr/bin/dpkg-query", "-W", "-f=${db:Status-Status}", "whirlform"});
  EXPECT_TRUE(!state.ok() || state.lines == std::vector<std::string>{"not-installed"}) << state.Describe();
  Ran purge = RunProgram({"/usr/bin/dpkg", "--purge", "whirlform"});
  EXPECT_TRUE(purge.ok()) << purge.Describe();
  Ran status = RunProgram({"/usr/bin/dpkg", "-s", "whirlform"});
  ASSERT_TRUE(status.status.has_value());
  EXPECT_FALSE(status.ok()) << status.Describe();
  EXPECT_NE(status.err.find("no information is available"), std::string::npos) << status.Describe();
  glob_t g{};
  std::string records;
  if (glob("/var/lib/dpkg/info/whirlform.*", 0, nullptr, &g) == 0)
    for (size_t i = 0; i < g.gl_pathc; ++i) records += std::string(g.gl_pathv[i]) + " ";
  globfree(&g);
  EXPECT_EQ(records, "") << "dpkg keeps these after purge";
  for (const std::string& f : files) EXPECT_FALSE(Exists(f)) << f << " is left after purge";
}

// mate-screensaver (run in a session bus of its own, its settings in a
// keyfile) finds Whirlform from the installed package alone: selected by
// the entry's name, --activate draws the shape, --deactivate ends the mode
// by SIGTERM.
TEST(DebianPackage, MateScreensaverFindsAndRunsTheInstalledMode) {
  if (const char* why = WhyThisMachineStaysUnchanged()) GTEST_SKIP() << why;
  WF_REQUIRE_TEST_DISPLAY();
  for (const char* peer :
       {"/usr/bin/mate-screensaver", "/usr/bin/mate-screensaver-command", "/usr/bin/dbus-run-session"})
    if (access(peer, X_OK) != 0) GTEST_SKIP() << peer << " is not installed (scripts/install-deps installs it)";
  ScopedTempDir dir;
  ASSERT_EQ(InstallThisBuild(dir), "");
  struct Removal {
    ~Removal() { RunProgram({"/usr/bin/apt-get", "remove", "-y", "-q", "whirlform"}); }
  } removal;

  // Its settings: one mode, the entry screensavers/whirlform.desktop; no lock.
  const std::string home = dir.path() + "/home";
  ASSERT_EQ(RunProgram({"/bin/mkdir", "-p", home + "/.config/glib-2.0/settings"}).ok(), true);
  std::ofstream(home + "/.config/glib-2.0/settings/keyfile")
      << "[org/mate/screensaver]\nmode='single'\nthemes=['screensavers-whirlform']\n"
         "idle-activation-enabled=false\nlock-enabled=false\n";
  const std::string bus = dir.path() + "/bus";
  EnvChanges env = {{"DISPLAY", std::string(TestDisplay())},
                    {"HOME", home},
                    {"XDG_CONFIG_HOME", home + "/.config"},
                    {"GSETTINGS_BACKEND", std::string("keyfile")},
                    {"WHIRLFORM_BACKEND", std::nullopt}};
  std::unique_ptr<Process> session =
      Process::Start({"/usr/bin/dbus-run-session", "--", "/bin/sh", "-c",
                      "echo \"$DBUS_SESSION_BUS_ADDRESS\" > \"$0\" && exec mate-screensaver --no-daemon", bus},
                     env);
  ASSERT_NE(session, nullptr);
  std::string address;
  ASSERT_TRUE(WaitUntil(
      [&] {
        address = FileContents(bus);
        while (!address.empty() && address.back() == '\n') address.pop_back();
        return !address.empty();
      },
      10000))
      << session->err();
  env["DBUS_SESSION_BUS_ADDRESS"] = address;
  auto command = [&](const char* what) {
    std::unique_ptr<Process> p = Process::Start({"/usr/bin/mate-screensaver-command", what}, env);
    std::optional<ExitStatus> st = p ? p->Wait(10000) : std::nullopt;
    return st && st->exited && st->code == 0;
  };
  ASSERT_TRUE(WaitUntil([&] { return command("--query"); }, 10000, 100)) << session->err();

  XConnection x;
  ASSERT_TRUE(x);
  ASSERT_TRUE(command("--activate"));
  const pid_t saver = WaitForDescendant(session->pid(), "/usr/bin/whirlform", 10000);
  ASSERT_NE(saver, 0) << "mate-screensaver ran no whirlform; " << session->err();
  EndWatch watch(saver);
  Lit lit;
  const bool drawn = WaitUntil(
      [&] {
        lit = CountLit(x.Grab(x.root()));
        return lit.lit > 1000;
      },
      10000, 50);
  x.Screenshot("/tmp/wf-mate-screensaver.png");
  EXPECT_TRUE(drawn) << lit.lit << " lit pixels; " << session->err();
  EXPECT_LT(lit.lit, size_t(x.width()) * x.height() / 4) << "not the saver's black";

  ASSERT_TRUE(command("--deactivate"));
  if (watch.Attached()) {
    EXPECT_EQ(watch.WaitForEnd(10000), "+++ killed by SIGTERM +++");
  } else {
    ADD_FAILURE() << "strace could not attach to the mode to see how it ends";
  }
  EXPECT_TRUE(WaitUntil([&] { return access(("/proc/" + std::to_string(saver)).c_str(), F_OK) != 0; }, 10000));
  command("--exit");
  EXPECT_TRUE(session->Wait(10000).has_value()) << "mate-screensaver did not exit";
}

}  // namespace
