// The Debian package of this build, installed on this machine with apt-get and
// removed again. It changes the system, so it runs only with
// WF_TEST_PACKAGE=1, as root, and when no whirlform package is installed.
#include <gtest/gtest.h>
#include <dirent.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "test_support.h"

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
  struct stat st{};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st{};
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

bool PackageInstalled() {
  Ran r = RunProgram({"/usr/bin/dpkg-query", "-W", "-f=${Status}", "whirlform"});
  return r.ok() && !r.lines.empty() && r.lines[0].find("install ok installed") != std::string::npos;
}

TEST(DebianPackage, InstallsPutsWhirlformOnPathAndRemovesWithoutLeftovers) {
  const char* want = std::getenv("WF_TEST_PACKAGE");
  if (!want || std::string(want) != "1")
    GTEST_SKIP() << "installs a package on this machine: set WF_TEST_PACKAGE=1 to run it";
  if (geteuid() != 0) GTEST_SKIP() << "apt-get install needs root";
  if (PackageInstalled()) GTEST_SKIP() << "a whirlform package is already installed; remove it first";

  // The package of this build, made afresh in a folder of its own.
  ScopedTempDir dir;
  const std::string build = std::string(WF_BIN_DIR) + "/..";
  Ran made = RunProgram({"/bin/sh", "-c", "exec cpack \"$@\"", "cpack", "-G", "DEB", "--config", build + "/CPackConfig.cmake", "-B", dir.path()});
  ASSERT_TRUE(made.ok()) << made.Describe();
  glob_t g{};
  ASSERT_EQ(glob((dir.path() + "/whirlform_*.deb").c_str(), 0, nullptr, &g), 0) << made.Describe();
  ASSERT_EQ(g.gl_pathc, 1u);
  const std::string deb = g.gl_pathv[0];
  globfree(&g);

  Ran install = RunProgram({"/usr/bin/apt-get", "install", "-y", "-q", "--no-install-recommends", deb});
  ASSERT_TRUE(install.ok()) << install.Describe();
  EXPECT_TRUE(PackageInstalled());

  // On PATH, and the real program: /a ends at once with 255, without a display.
  Ran which = RunProgram({"/bin/sh", "-c", "command -v whirlform && command -v whirlform-xscreensaver"});
  EXPECT_TRUE(which.ok()) << which.Describe();
  EXPECT_EQ(which.lines, (std::vector<std::string>{"/usr/bin/whirlform", "/usr/bin/whirlform-xscreensaver"}));
  Ran run = RunProgram({"/bin/sh", "-c", "whirlform /a"});
  ASSERT_TRUE(run.status.has_value());
  EXPECT_TRUE(run.status->exited && run.status->code == 255) << run.Describe();

  Ran listed = RunProgram({"/usr/bin/dpkg", "-L", "whirlform"});
  ASSERT_TRUE(listed.ok()) << listed.Describe();
  std::vector<std::string> files, dirs;
  for (const std::string& path : listed.lines) {
    if (path.empty() || path[0] != '/' || path == "/.") continue;
    if (IsDirectory(path)) dirs.push_back(path);
    else files.push_back(path);
  }
  for (const char* expected : {"/usr/bin/whirlform", "/usr/lib/whirlform/libwf-gtk.so", "/usr/share/whirlform/earth.bmp",
                               "/usr/share/man/man1/whirlform.1.gz", "/usr/share/applications/whirlform.desktop",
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
  // Removal keeps the package's record for its maintainer scripts (ldconfig,
  // added by CPack); purging clears it, so the next run starts as this one did.
  Ran purge = RunProgram({"/usr/bin/dpkg", "--purge", "whirlform"});
  EXPECT_TRUE(purge.ok()) << purge.Describe();
}

}  // namespace
