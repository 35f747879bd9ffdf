// What the installation brings to a desktop, checked without a display: the
// xscreensaver adapter's command line, its description file for xscreensaver,
// the desktop entry and the icons made from the program's resources.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "png_reader.h"
#include "process.h"
#include "resources/resources.h"
#include "settings/settings.h"
#include "test_support.h"

using namespace wftest;

namespace {

// The adapter, the description file, the README and the man page source are read straight from the
// source tree, so those tests see edits without a rebuild. The desktop entry and the icons come
// from the build tree under kBuild.
const std::string kSource = WF_SOURCE_DIR;
const std::string kBuild = std::string(WF_BIN_DIR) + "/..";
const std::string kAdapter = kSource + "/desktop/whirlform-xscreensaver";
const std::string kXml = kSource + "/desktop/whirlform.xml";
// Each of these sizes must have been built. The sizes above 32 also go through the design
// comparison at the end, and the width of every image in SaverIconImages has to appear here, as
// its PNG is looked up by width.
const int kIconSizes[] = {16, 32, 48, 64, 128, 256};

// What one run left behind. pid stays -1 when the program could not be started, and status keeps
// its default when no exit status was obtained; err then holds the reason or whatever the program
// wrote.
struct RunResult {
  pid_t pid = -1;
  ExitStatus status;
  std::vector<std::string> out;
  std::string err;
};

// Runs argv to its end and gathers the result. It never fails a test itself: a start that does not
// succeed comes back as a message in err, so callers have to check status before they rely on out.
RunResult RunProgram(const std::vector<std::string>& argv, const EnvChanges& env = {}) {
  RunResult r;
  std::unique_ptr<Process> p = Process::Start(argv, env);
  if (!p) {
    r.err = "cannot start " + argv[0];
    return r;
  }
  r.pid = p->pid();
  // The wait is bounded, so a program that hangs cannot hold up the whole run. Output is collected
  // even without a status, to help explain the failure.
  std::optional<ExitStatus> st = p->Wait(20000);
  if (st) r.status = *st;
  r.out = p->lines();
  r.err = p->err();
  return r;
}

void WriteScript(const std::string& path, const std::string& text) {
  // The stream is a temporary that closes at the end of this statement, so the text is complete
  // and the file no longer open for writing when the script is run. Truncating lets a test replace
  // the script that SetUp wrote.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  chmod(path.c_str(), 0755);
}

// xmllint --xpath on the description file; the text, or nullopt when the
// expression matches nothing.
std::optional<std::string> XPath(const std::string& expr) {
  // Expressions built on string() or count() give a value even when no node matches: a missing
  // attribute reads as an empty string and a missing element as a count of 0. For those, nullopt
  // means that xmllint itself failed.
  RunResult r = RunProgram({Which("xmllint"), "--xpath", expr, kXml});
  if (!r.status.exited || r.status.code != 0) return std::nullopt;
  std::string all;
  for (const std::string& l : r.out) all += (all.empty() ? "" : "\n") + l;
  return all;
}

// ---- The adapter's command line ----

// The adapter beside a stand-in whirlform that prints its pid and arguments,
// so a run shows whether the adapter replaced itself with it and with what.
class AdapterCommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = dir_.path() + "/bin";
    ASSERT_EQ(mkdir(bin_.c_str(), 0755), 0);
    ASSERT_EQ(std::system(("cp '" + kAdapter + "' '" + bin_ + "/'").c_str()), 0);
    // $$ is the process id of the shell that runs the script and $* joins the arguments with
    // blanks, so a run prints one line such as "4321 /p 16".
    WriteScript(bin_ + "/whirlform", "#!/bin/sh\necho \"$$ $*\"\n");
  }

  RunResult Adapter(const std::vector<std::string>& args, const std::optional<std::string>& window) {
    std::vector<std::string> argv = {bin_ + "/whirlform-xscreensaver"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, {{"XSCREENSAVER_WINDOW", window}});
  }

  ScopedTempDir dir_;
  std::string bin_;
};

// Looked for as a part of stderr, so the adapter may print more after it, but a change to this
// beginning of its usage text has to be made here too.
const char kUsage[] = "usage: whirlform-xscreensaver --root | --window-id ID [--shape cube|sphere|plate|cylinder]";

// The id may come from the variable or from an option, in hex or decimal, and goes on in decimal:
// 0x1a00005 is 16777216 + 10485760 + 5 = 27262981. In the rows that give both, the two ids differ,
// which shows that the option wins over the variable.
TEST_F(AdapterCommandLine, XscreensaverFormsBecomeThePreviewOfTheDecimalId) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> window;  // $XSCREENSAVER_WINDOW
    const char* id;
  } cases[] = {
      {{"-root"}, "0x1a00005", "27262981"},
      {{"--root"}, "0x1a00005", "27262981"},  // as xscreensaver 6 starts a mode
      {{"-root"}, "0X1A00005", "27262981"},
      {{"-root"}, "27262981", "27262981"},
      {{"-window-id", "0x1A00005"}, std::nullopt, "27262981"},
      {{"--window-id", "0x1A00005"}, std::nullopt, "27262981"},
      {{"-window-id", "27262981"}, std::nullopt, "27262981"},
      {{"-window-id", "000027262981"}, std::nullopt, "27262981"},  // not octal
      {{"-window-id", "0xffffffff"}, std::nullopt, "4294967295"},
      // The settings preview: -window-id added to the programs line's -root.
      {{"-root", "-window-id", "0x400001"}, "0x1a00005", "4194305"},
      {{"-window-id", "0x400001", "-root"}, std::nullopt, "4194305"},
      {{"--root", "--window-id", "0x400001"}, "0x1a00005", "4194305"},
      {{"--window-id", "0x400001", "-root"}, std::nullopt, "4194305"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace + "XSCREENSAVER_WINDOW=" + c.window.value_or("(unset)"));
    RunResult r = Adapter(c.args, c.window);
    EXPECT_TRUE(r.status.exited && r.status.code == 0) << r.status.Describe() << "; stderr: " << r.err;
    // Same pid: the adapter became whirlform instead of starting it.
    ASSERT_EQ(r.out.size(), 1u) << r.err;
    // The whole line is compared, so an extra argument after the id fails as well.
    EXPECT_EQ(r.out[0], std::to_string(r.pid) + " /p " + c.id);
  }
}

// The mode's options, in any order among the daemon's, become the settings
// words that whirlform reads after the window id, in the record's order.
TEST_F(AdapterCommandLine, OptionsBecomeSettingsWordsAfterTheWindowId) {
  struct Case {
    std::vector<std::string> args;
    const char* words;
  } cases[] = {
      {{"--root", "--shape", "sphere", "--size", "5", "--lighting"}, "Style=1 Size=5 Lighting=1"},
      {{"--lighting", "--size", "5", "--root", "--shape", "sphere"}, "Style=1 Size=5 Lighting=1"},
      {{"-shape", "cube", "-root"}, "Style=0"},
      {{"--shape", "plate", "--root"}, "Style=2"},
      {{"--shape", "cylinder", "--root"}, "Style=3"},
      {{"--shape", "3", "--root"}, "Style=3"},
      {{"--root", "--size", "1"}, "Size=1"},
      {{"--root", "--no-lighting", "--no-travel", "--no-x-axis", "--no-y-axis", "--no-z-axis", "--no-texture"},
       "Lighting=0 Moveable=0 X-AXIS=0 Y-AXIS=0 Z-AXIS=0 TextureFlag=0"},
      {{"--root", "--travel", "--x-axis", "--y-axis", "--z-axis", "--texture"},
       "Moveable=1 X-AXIS=1 Y-AXIS=1 Z-AXIS=1 TextureFlag=1"},
      {{"--root", "--picture", "/pics/earth.bmp", "--texture"}, "TextureFlag=1 TextureFileName=/pics/earth.bmp"},
      // The settings preview puts its --window-id after everything else.
      {{"-root", "--shape", "sphere", "--window-id", "0x400001"}, "Style=1"},
  };
  // The window is the same in each row, so only the settings words differ. Words appear just for
  // the options given: a setting that is not mentioned must not be passed on with a default.
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    RunResult r = Adapter(c.args, "0x400001");
    EXPECT_TRUE(r.status.exited && r.status.code == 0) << r.status.Describe() << "; stderr: " << r.err;
    ASSERT_EQ(r.out.size(), 1u) << r.err;
    EXPECT_EQ(r.out[0], std::to_string(r.pid) + " /p 4194305 " + c.words);
  }
}

// A picture's name with blanks reaches whirlform as one argument.
TEST_F(AdapterCommandLine, APictureNameWithBlanksStaysOneArgument) {
  WriteScript(bin_ + "/whirlform", "#!/bin/sh\nfor a; do echo \"[$a]\"; done\n");
  RunResult r = Adapter({"--root", "--picture", "/my pics/the earth.bmp"}, "0x10");
  EXPECT_TRUE(r.status.exited && r.status.code == 0) << r.status.Describe() << r.err;
  EXPECT_EQ(r.out, (std::vector<std::string>{"[/p]", "[16]", "[TextureFileName=/my pics/the earth.bmp]"}));
}

TEST_F(AdapterCommandLine, AnythingElseIsRefusedWithUsageAndStatusOne) {
  const std::string long_name = "/" + std::string(259, 'a');  // 260 bytes, past the settings' 259
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> window;
  } cases[] = {
      {{}, "0x1a00005"},
      {{"-root"}, std::nullopt},
      {{"-root"}, ""},
      {{"-root"}, "junk"},
      {{"-root"}, "0x"},
      {{"-root"}, "0x0"},
      {{"-window-id"}, std::nullopt},
      {{"--window-id"}, std::nullopt},
      {{"-window-id", ""}, std::nullopt},
      {{"-window-id", "0"}, std::nullopt},
      {{"-window-id", "0xg1"}, std::nullopt},
      {{"-window-id", "12a"}, std::nullopt},
      {{"-window-id", "-5"}, std::nullopt},
      {{"-window-id", "4294967296"}, std::nullopt},   // past 32 bits
      {{"-window-id", "0x100000000"}, std::nullopt},  // past 32 bits
      {{"-window-id", "1", "-window-id", "2"}, std::nullopt},
      {{"-root", "-root"}, "0x1a00005"},
      {{"-root", "--root"}, "0x1a00005"},
      {{"-root", "extra"}, "0x1a00005"},
      {{"---root"}, "0x1a00005"},
      {{"root"}, "0x1a00005"},
      {{"/p", "123"}, std::nullopt},
      {{"-help"}, std::nullopt},
      // Unknown options.
      {{"--root", "--speed", "3"}, "0x1a00005"},
      {{"--root", "--fps"}, "0x1a00005"},
      {{"--root", "--lighting=1"}, "0x1a00005"},
      // Out-of-range or unknown values.
      {{"--root", "--shape", "4"}, "0x1a00005"},
      {{"--root", "--shape", "-1"}, "0x1a00005"},
      {{"--root", "--shape", "Sphere"}, "0x1a00005"},
      {{"--root", "--shape", "torus"}, "0x1a00005"},
      {{"--root", "--size", "0"}, "0x1a00005"},
      {{"--root", "--size", "6"}, "0x1a00005"},
      {{"--root", "--size", "03"}, "0x1a00005"},
      {{"--root", "--size", "3.5"}, "0x1a00005"},
      {{"--root", "--picture", ""}, "0x1a00005"},
      {{"--root", "--picture", "/say \"cheese\".bmp"}, "0x1a00005"},
      {{"--root", "--picture", long_name}, "0x1a00005"},
      // Missing values.
      {{"--root", "--shape"}, "0x1a00005"},
      {{"--root", "--size"}, "0x1a00005"},
      {{"--root", "--picture"}, "0x1a00005"},
      // Settings without a window, and settings given twice.
      {{"--shape", "sphere"}, "0x1a00005"},
      {{"--root", "--size", "2", "--size", "4"}, "0x1a00005"},
      {{"--root", "--lighting", "--no-lighting"}, "0x1a00005"},
  };
  for (const Case& c : cases) {
    std::string trace;
    // The brackets make an empty argument visible in the trace, as in "[-window-id] []".
    for (const std::string& a : c.args) trace += "[" + a + "] ";
    SCOPED_TRACE(trace + "XSCREENSAVER_WINDOW=" + c.window.value_or("(unset)"));
    RunResult r = Adapter(c.args, c.window);
    EXPECT_TRUE(r.status.exited && r.status.code == 1) << r.status.Describe();
    EXPECT_NE(r.err.find(kUsage), std::string::npos) << r.err;
    // The message is put together only when the check fails, and then r.out has at least one line,
    // so r.out[0] exists.
    EXPECT_TRUE(r.out.empty()) << "whirlform was started: " << r.out[0];
  }
}

TEST_F(AdapterCommandLine, UsesTheWhirlformOnPathWhenNoneIsBesideIt) {
  std::string alone = dir_.path() + "/alone";
  std::string path_dir = dir_.path() + "/path";
  ASSERT_EQ(mkdir(alone.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path_dir.c_str(), 0755), 0);
  ASSERT_EQ(std::system(("cp '" + kAdapter + "' '" + alone + "/'").c_str()), 0);
  WriteScript(path_dir + "/whirlform", "#!/bin/sh\necho \"on path: $*\"\n");
  const char* path = std::getenv("PATH");
  RunResult r = RunProgram({alone + "/whirlform-xscreensaver", "-window-id", "0x10"},
                           {{"PATH", path_dir + ":" + (path ? path : "/usr/bin:/bin")}});
  EXPECT_TRUE(r.status.exited && r.status.code == 0) << r.status.Describe() << r.err;
  ASSERT_EQ(r.out.size(), 1u) << r.err;
  EXPECT_EQ(r.out[0], "on path: /p 16");
}

// ---- The description file for xscreensaver ----

TEST(XscreensaverDescription, FollowsTheHackFormatAndMatchesTheDocumentedProgramsLine) {
  if (Which("xmllint").empty())
    GTEST_SKIP() << "xmllint is not installed (libxml2-utils; scripts/install-deps installs it)";
  RunResult wellformed = RunProgram({Which("xmllint"), "--noout", kXml});
  ASSERT_TRUE(wellformed.status.exited && wellformed.status.code == 0) << wellformed.err;

  // xscreensaver reads <first word of the programs line>.xml and runs that
  // word with the <command> arguments.
  EXPECT_EQ(XPath("name(/*)"), "screensaver");
  EXPECT_EQ(XPath("string(/screensaver/@name)"), "whirlform-xscreensaver");
  EXPECT_EQ(XPath("string(/screensaver/@_label)"), "Whirlform");
  EXPECT_EQ(XPath("count(/screensaver/command)"), "1");
  EXPECT_EQ(XPath("string(/screensaver/command/@arg)"), "-root");
  std::optional<std::string> description = XPath("normalize-space(/screensaver/_description)");
  ASSERT_TRUE(description.has_value());
  EXPECT_NE(description->find("whirlform /c"), std::string::npos) << *description;
  // Commands first, the description last, between them only widgets of the
  // kinds Debian's own modes use.
  EXPECT_EQ(XPath("count(/screensaver/_description/following-sibling::*)"), "0");
  EXPECT_EQ(XPath("count(/screensaver/*[not(self::command or self::_description or self::select or self::number or "
                  "self::boolean or self::file or self::hgroup)])"),
            "0");
  EXPECT_EQ(XPath("count(//hgroup/*[not(self::boolean)])"), "0");
  EXPECT_EQ(XPath("count(//select/*[not(self::option)])"), "0");

  const std::string line = "whirlform-xscreensaver -root";
  EXPECT_NE(FileContents(kSource + "/README.md").find(line), std::string::npos) << "README lacks the programs: line";
  EXPECT_NE(FileContents(kSource + "/man/whirlform.1.in").find("whirlform\\-xscreensaver \\-root"), std::string::npos)
      << "the man page lacks the programs: line";
}

// Every option a widget can give is one the adapter takes, and together
// they reach every setting; a widget at its default gives none.
TEST_F(AdapterCommandLine, EachWidgetOfTheDescriptionGivesAnOptionTheAdapterTakes) {
  if (Which("xmllint").empty())
    GTEST_SKIP() << "xmllint is not installed (libxml2-utils; scripts/install-deps installs it)";
  const std::map<std::string, std::string> expected = {
      {"--shape cube", "Style=0"},    {"--shape sphere", "Style=1"},
      {"--shape plate", "Style=2"},   {"--shape cylinder", "Style=3"},
      {"--size 5", "Size=5"},         {"--lighting", "Lighting=1"},
      {"--no-travel", "Moveable=0"},  {"--no-x-axis", "X-AXIS=0"},
      {"--no-y-axis", "Y-AXIS=0"},    {"--no-z-axis", "Z-AXIS=0"},
      {"--texture", "TextureFlag=1"}, {"--picture /pics/earth.bmp", "TextureFileName=/pics/earth.bmp"},
  };
  const std::string args =
      "(//option/@arg-set | //boolean/@arg-set | //boolean/@arg-unset | //number/@arg | //file/@arg)";
  std::optional<std::string> count = XPath("count" + args);
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, std::to_string(expected.size()));
  // The slider's default and the select's first option give nothing.
  EXPECT_EQ(XPath("string(//number[@id='size']/@default)"), "3");
  EXPECT_EQ(XPath("count(//select/option[1]/@arg-set)"), "0");
  std::set<std::string> seen;
  for (int i = 1; i <= std::atoi(count->c_str()); ++i) {
    std::optional<std::string> arg = XPath("string(" + args + "[" + std::to_string(i) + "])");
    ASSERT_TRUE(arg.has_value());
    // xscreensaver puts the slider's value or the chosen file in place of %.
    std::string option = *arg;
    if (size_t at = option.find('%'); at != std::string::npos)
      option.replace(at, 1, option.rfind("--size", 0) == 0 ? "5" : "/pics/earth.bmp");
    SCOPED_TRACE(option);
    ASSERT_EQ(expected.count(option), 1u) << "an option nobody expects";
    seen.insert(option);
    std::vector<std::string> argv = {"-root"};
    std::istringstream words(option);
    for (std::string w; words >> w;) argv.push_back(w);
    RunResult r = Adapter(argv, "0x10");
    EXPECT_TRUE(r.status.exited && r.status.code == 0) << r.status.Describe() << "; stderr: " << r.err;
    ASSERT_EQ(r.out.size(), 1u) << r.err;
    EXPECT_EQ(r.out[0], std::to_string(r.pid) + " /p 16 " + expected.at(option));
  }
  EXPECT_EQ(seen.size(), expected.size());
}

// The settings the xscreensaver mode offers are the table's: every row given
// on the command line and no other, each number over the row's range (the
// adapter refuses one past either end), each widget's default the row's.
TEST_F(AdapterCommandLine, TheDescriptionAndTheAdapterOfferExactlyTheTablesSettingsAndRanges) {
  if (Which("xmllint").empty())
    GTEST_SKIP() << "xmllint is not installed (libxml2-utils; scripts/install-deps installs it)";
  // Runs the adapter with one option; the setting word it gives, or "" when it refused.
  auto word_of = [&](const std::string& option) -> std::string {
    std::vector<std::string> argv = {"-root"};
    std::istringstream words(option);
    for (std::string w; words >> w;) argv.push_back(w);
    RunResult r = Adapter(argv, "0x10");
    if (!r.status.exited || r.status.code != 0 || r.out.size() != 1) return "";
    const std::string head = std::to_string(r.pid) + " /p 16 ";
    return r.out[0].rfind(head, 0) == 0 ? r.out[0].substr(head.size()) : "?" + r.out[0];
  };
  struct Offered {
    std::set<DWORD> values;             // what the widgets reach
    std::string option;                 // the adapter's option that sets it
    std::optional<std::string> number;  // the slider's id
    bool from_boolean = false;
  };
  std::map<std::string, Offered> offered;
  auto offer = [&](const std::string& option, const std::string& id, const char* widget) {
    SCOPED_TRACE(option);
    std::string word = word_of(option);
    size_t eq = word.find('=');
    ASSERT_NE(eq, std::string::npos) << "no setting word: " << word;
    Offered& o = offered[word.substr(0, eq)];
    o.option = option.substr(0, option.find(' '));
    if (std::string(widget) == "number") o.number = id;
    if (std::string(widget) == "boolean") o.from_boolean = true;
    if (word.substr(0, eq) != "TextureFileName") o.values.insert(DWORD(std::stoul(word.substr(eq + 1))));
  };
  for (const char* widget : {"option", "boolean", "number", "file"}) {
    for (const char* attr : {"arg-set", "arg-unset", "arg"}) {
      const std::string nodes = std::string("//") + widget + "[@" + attr + "]";
      std::optional<std::string> count = XPath("count(" + nodes + ")");
      ASSERT_TRUE(count.has_value());
      for (int i = 1; i <= std::atoi(count->c_str()); ++i) {
        const std::string node = "(" + nodes + ")[" + std::to_string(i) + "]";
        std::string option = XPath("string(" + node + "/@" + attr + ")").value_or("");
        std::string id = XPath("string(" + node + "/@id)").value_or("");
        if (size_t at = option.find('%'); at != std::string::npos)
          option.replace(at, 1, std::string(widget) == "number" ? *XPath("string(" + node + "/@low)") : "/pics/a.bmp");
        offer(option, id, widget);
      }
    }
  }
  std::set<std::string> want_names, got_names;
  for (int i = 0; i < SettingsCount; ++i)
    if (SettingsTable[i].onCommandLine) want_names.insert(SettingsTable[i].name);
  for (const auto& [name, o] : offered) got_names.insert(name);
  EXPECT_EQ(got_names, want_names);

  for (const auto& [name, o] : offered) {
    const SettingEntry* e = FindSetting(name.c_str());
    if (e == nullptr || e->type != SettingNumber) continue;
    SCOPED_TRACE(name);
    if (o.number) {
      // A slider: its ends and default are the row's.
      const std::string node = "//number[@id='" + *o.number + "']";
      EXPECT_EQ(XPath("string(" + node + "/@low)"), std::to_string(e->low));
      EXPECT_EQ(XPath("string(" + node + "/@high)"), std::to_string(e->high));
      EXPECT_EQ(XPath("string(" + node + "/@default)"), std::to_string(e->initial));
    } else if (o.from_boolean) {
      // A check box gives only the value other than the default; the other
      // form of its option gives the default.
      EXPECT_EQ(o.values, (std::set<DWORD>{e->initial ? 0u : 1u}));
      EXPECT_EQ(e->low, 0u);
      EXPECT_EQ(e->high, 1u);
      std::string other = o.option.rfind("--no-", 0) == 0 ? "--" + o.option.substr(5) : "--no-" + o.option.substr(2);
      EXPECT_EQ(word_of(other), name + "=" + std::to_string(e->initial));
      continue;
    } else {
      // A list: one item for every value of the range.
      std::set<DWORD> all;
      for (DWORD v = e->low; v <= e->high; ++v) all.insert(v);
      EXPECT_EQ(o.values, all);
    }
    // The adapter takes the option's value in decimal over the whole range, and no further.
    for (DWORD v = e->low; v <= e->high; ++v)
      EXPECT_EQ(word_of(o.option + " " + std::to_string(v)), name + "=" + std::to_string(v));
    EXPECT_EQ(word_of(o.option + " " + std::to_string(e->high + 1)), "");
    EXPECT_EQ(word_of(o.option + " " + std::to_string(int64_t(e->low) - 1)), "");
  }
}

TEST(XscreensaverDescription, ValidatesAgainstTheSchemaXscreensaverShips) {
  if (Which("xmllint").empty())
    GTEST_SKIP() << "xmllint is not installed (libxml2-utils; scripts/install-deps installs it)";
  // Where xscreensaver keeps its mode descriptions; WF_XSS_SCHEMA names
  // another copy of xss.xsd or xss.dtd.
  std::vector<std::string> candidates;
  if (const char* s = std::getenv("WF_XSS_SCHEMA")) candidates.push_back(s);
  candidates.push_back("/usr/share/xscreensaver/config/xss.xsd");
  candidates.push_back("/usr/share/xscreensaver/config/xss.dtd");
  std::string schema;
  for (const std::string& c : candidates)
    if (access(c.c_str(), R_OK) == 0) {
      schema = c;
      break;
    }
  if (schema.empty())
    GTEST_SKIP() << "no xscreensaver schema (xss.xsd or xss.dtd) in /usr/share/xscreensaver/config: "
                    "Debian's xscreensaver-data does not ship one; set WF_XSS_SCHEMA to a copy";
  bool xsd = schema.size() > 4 && schema.compare(schema.size() - 4, 4, ".xsd") == 0;
  RunResult r = RunProgram({Which("xmllint"), "--noout", xsd ? "--schema" : "--dtdvalid", schema, kXml});
  EXPECT_TRUE(r.status.exited && r.status.code == 0) << schema << ": " << r.err;
}

// ---- Desktop entry and icons, as built ----

std::map<std::string, std::string> EntryKeys(const std::string& text) {
  // Lines of all groups go into one map, so a key that occurs twice keeps its last value. The cut
  // is at the first '=', which leaves later ones in the value, and blanks are not trimmed.
  std::map<std::string, std::string> keys;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    // A line in which '=' was found is not empty, so line[0] can be read.
    if (eq != std::string::npos && line[0] != '#' && line[0] != '[') keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

TEST(DesktopEntry, StartsTheSettingsDialogUnderTheNamesOfTheResources) {
  std::string path = kBuild + "/desktop/whirlform.desktop";
  std::string text = FileContents(path);
  ASSERT_FALSE(text.empty()) << path << " was not built (target desktop-files)";
  RegisterResources();
  CHAR name[256];
  // LoadStringA returns the number of characters copied, and 0 when there is no such string; the
  // comparison with Name[ja] below needs a real name.
  ASSERT_GT(LoadStringA(GetModuleHandleA(NULL), DescriptionString, name, sizeof name), 0);

  std::map<std::string, std::string> keys = EntryKeys(text);
  // The group header must be the very first bytes of the file, with no comment or blank line
  // before it. The lookups that follow give an empty string for a missing key, which then fails
  // the comparison.
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_EQ(keys["Type"], "Application");
  EXPECT_EQ(keys["Name"], "Whirlform");
  EXPECT_EQ(keys["Name[ja]"], name);
  EXPECT_EQ(keys["Comment[ja]"], ConfigDialogTemplate.title);
  EXPECT_EQ(keys["Exec"], "whirlform /c");
  EXPECT_EQ(keys["Icon"], "whirlform");
  std::string validate = Which("desktop-file-validate");
  // The skip comes after the checks of the content, so those have been made even where the
  // validator is missing.
  if (validate.empty()) {
    GTEST_SKIP() << "desktop-file-validate is not installed (desktop-file-utils; scripts/install-deps installs it)";
  }
  RunResult r = RunProgram({validate, path});
  EXPECT_TRUE(r.status.exited && r.status.code == 0) << r.err;
  // The validator can print warnings and still exit with 0, so any output counts as a failure.
  EXPECT_TRUE(r.out.empty() && r.err.empty()) << "warnings: " << (r.out.empty() ? r.err : r.out[0]);
}

// A pixel of an icon image: its palette index, or -1 when transparent.
int HexDigitOf(char c) {
  // Only digits and capital letters are palette indexes: '7' gives 7 and 'C' gives 12. Any other
  // character, small letters included, means transparent.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

TEST(DesktopIcons, AreAtEachSizeAndIcon100PixelForPixelAtItsOwnSizes) {
  std::map<int, PngImage> icons;
  for (int size : kIconSizes) {
    std::string path =
        kBuild + "/desktop/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/whirlform.png";
    std::string error;
    ASSERT_TRUE(ReadPng(path, &icons[size], &error)) << path << ": " << error;
    EXPECT_EQ(icons[size].width, size) << path;
    EXPECT_EQ(icons[size].height, size) << path;
  }
  // The native sizes are the resource's images, pixel for pixel.
  for (const WfIconImage& im : SaverIconImages) {
    SCOPED_TRACE(std::to_string(im.width) + "x" + std::to_string(im.height));
    const PngImage& png = icons[im.width];
    ASSERT_EQ(png.width, im.width);
    size_t wrong = 0;
    for (int y = 0; y < im.height; ++y)
      for (int x = 0; x < im.width; ++x) {
        char c = im.rows[y][x];
        const uint8_t* px = &png.rgba[(size_t(y) * png.width + x) * 4];
        bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        if (!hex) {
          wrong += px[3] != 0;
          continue;
        }
        COLORREF want = im.palette[c <= '9' ? c - '0' : c - 'A' + 10];
        wrong += px[3] != 255 || px[0] != GetRValue(want) || px[1] != GetGValue(want) || px[2] != GetBValue(want);
      }
    EXPECT_EQ(wrong, 0u);
  }
}

// The palette colour nearest to an RGB pixel.
int NearestPaletteColour(const COLORREF* palette, const uint8_t* px) {
  // Compares squared distances, which order the colours as the true ones would. For the pixel
  // (250, 10, 0), the colour (255, 0, 0) is at 25 + 100 = 125 and (128, 0, 0) at 14884 + 100 =
  // 14984, so the first wins. On a tie the lower index stays.
  int best = 0;
  long bestDistance = -1;
  for (int k = 0; k < 16; ++k) {
    // The subtraction is done in signed long because a difference can be negative.
    long dr = long(px[0]) - GetRValue(palette[k]), dg = long(px[1]) - GetGValue(palette[k]),
         db = long(px[2]) - GetBValue(palette[k]);
    long d = dr * dr + dg * dg + db * db;
    if (bestDistance < 0 || d < bestDistance) best = k, bestDistance = d;
  }
  return best;
}

// The sizes above 32 are drawn for their size from the SVG: smooth edges
// rather than blocks of the 32 px image, and the 32 px image's design, so
// that a pixel taken at the centre of each of its 32 x 32 cells mostly has
// the colour (or the transparency) of the 32 px icon there.
TEST(DesktopIcons, LargerSizesAreDrawnInTheDesignOfThe32PxImage) {
  const WfIconImage* icon32 = nullptr;
  for (const WfIconImage& im : SaverIconImages)
    if (im.width == 32) icon32 = &im;
  ASSERT_NE(icon32, nullptr);
  for (int size : kIconSizes) {
    if (size <= 32) continue;
    SCOPED_TRACE(size);
    std::string path =
        kBuild + "/desktop/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/whirlform.png";
    PngImage png;
    std::string error;
    ASSERT_TRUE(ReadPng(path, &png, &error)) << path << ": " << error;
    ASSERT_EQ(png.width, size);
    ASSERT_EQ(png.height, size);

    size_t partlyCovered = 0;
    for (size_t i = 3; i < png.rgba.size(); i += 4) partlyCovered += png.rgba[i] != 0 && png.rgba[i] != 255;
    EXPECT_GT(partlyCovered, size_t(size)) << "no smoothed edges: not drawn for this size";

    int agree = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        const int px = (2 * x + 1) * size / 64, py = (2 * y + 1) * size / 64;
        const uint8_t* p = &png.rgba[(size_t(py) * size + px) * 4];
        const int want = HexDigitOf(icon32->rows[y][x]);
        if (want < 0)
          agree += p[3] < 128;
        else
          agree += p[3] >= 128 && NearestPaletteColour(icon32->palette, p) == want;
      }
    EXPECT_GE(agree, 32 * 32 * 85 / 100) << agree << " of 1024 cells as in the 32 px image";
  }
}

}  // namespace
