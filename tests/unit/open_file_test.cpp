// GetOpenFileNameA on the headless backend: what the record asks the dialog
// to show, and how the dialog's answer is checked and written back.
#include <commdlg.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "backend/headless/headless.h"
#include "headless_test.h"
#include "comdlg/comdlg.h"
#include "process.h"

namespace {

namespace hl = wf::headless;
namespace cd = wf::comdlg;

// The filter list is pairs of label and patterns, each string ended by a NUL. An empty string ends
// the list, and the literal's own terminator supplies that last NUL after the one written out.
const char kFilter[] = "Bitmaps (*.bmp)\0*.bmp;*.dib\0Everything\0*\0";

// The tests share one record, `ofn_`, which SetUp fills with a request that would succeed; each
// test then changes only the fields it is about. The record holds bare pointers, so the strings
// behind them are members or outlive the call.
class OpenFileTest : public wftest::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    cd::reset_open_file();
    hl::set_message_box_answer(IDOK);
    ASSERT_FALSE(dir_.empty());
    Touch("pics/earth.bmp");
    Touch("pics/readme.txt.html");
    Touch("pics/noext");
    Touch("pics/dot.");
    Touch("pics/upper.BMP");
    std::memset(file_, 0, sizeof file_);
    std::memset(&ofn_, 0, sizeof ofn_);
    ofn_.lStructSize = OPENFILENAME_SIZE_VERSION_400;
    ofn_.lpstrFilter = kFilter;
    ofn_.nFilterIndex = 1;
    ofn_.lpstrFile = file_;
    // The size counts the terminator, as the small-buffer test's `path.size() + 1` shows.
    ofn_.nMaxFile = sizeof file_;
    ofn_.lpstrInitialDir = initial_.c_str();
    ofn_.lpstrTitle = "Pick";
    ofn_.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
    ofn_.lpstrDefExt = "bmp";
  }
  void TearDown() override { ASSERT_TRUE(tmp_.Remove()); }
  // Makes the parent folders and an empty file through the shell. The path is put between single
  // quotes, so it must not contain one.
  void Touch(const std::string& rel) {
    std::string p = dir_ + "/" + rel;
    ASSERT_EQ(std::system(("mkdir -p \"$(dirname '" + p + "')\" && : > '" + p + "'").c_str()), 0);
  }
  // Queues a dialog answer that is not a cancel. `filter` counts from 0, while the record's
  // `nFilterIndex` counts from 1: an answer of 1 comes back as 2. With -1 the record's index stays
  // as it was.
  void Answer(const std::string& path, int filter = -1) { cd::queue_open_file_answer({false, path, filter}); }
  // Must stay above `dir_`: members are initialised in the order declared, and `dir_` refers to
  // this object's path.
  wftest::ScopedTempDir tmp_{"wf-ofn"};
  const std::string& dir_ = tmp_.path();
  std::string initial_ = "/";
  char file_[MAX_PATH];
  OPENFILENAMEA ofn_;
};

TEST_F(OpenFileTest, StructureSizes) {
  struct Case {
    DWORD size;
    bool ok;
  };
  // 75 and 100 show that a size has to match a known one; reaching some minimum is not enough.
  const Case cases[] = {{76, true}, {88, true},  {DWORD(sizeof(OPENFILENAMEA)), true},
                        {0, false}, {75, false}, {100, false}};
  for (const Case& c : cases) {
    cd::reset_open_file();
    ofn_.lStructSize = c.size;
    Answer(dir_ + "/pics/earth.bmp");
    EXPECT_EQ(GetOpenFileNameA(&ofn_), c.ok ? TRUE : FALSE) << c.size;
    EXPECT_EQ(CommDlgExtendedError(), c.ok ? 0u : DWORD(CDERR_STRUCTSIZE)) << c.size;
    EXPECT_EQ(cd::open_file_requests().size(), c.ok ? 1u : 0u) << c.size;
  }
}

// No answer is queued, so each call ends as a cancel, yet the request is recorded all the same.
// That lets the test look at what the dialog was asked to show without choosing a file.
TEST_F(OpenFileTest, RequestShowsFiltersFolderAndName) {
  struct Case {
    const char* what;
    DWORD filter_index;
    std::string file, initial_dir;
    int want_filter;
    std::string want_folder, want_name;
  };
  std::string pics = dir_ + "/pics";
  // `nFilterIndex` counts from 1 and the request's filter from 0, so 2 becomes 1. Both 7, past the
  // two filters, and 0 fall back to filter 0.
  const Case cases[] = {
      {"name and folder", 1, "earth.bmp", pics, 0, pics, "earth.bmp"},
      {"second filter", 2, "", pics, 1, pics, ""},
      {"index past the list: the first", 7, "", pics, 0, pics, ""},
      {"index 0 without a custom filter: the first", 0, "", pics, 0, pics, ""},
      {"a path in the file buffer wins over the initial folder", 1, pics + "/noext", "/", 0, pics, "noext"},
      {"a file in the root", 1, "/vmlinuz", pics, 0, "/", "vmlinuz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cd::reset_open_file();
    std::strcpy(file_, c.file.c_str());
    ofn_.nFilterIndex = c.filter_index;
    ofn_.lpstrInitialDir = c.initial_dir.c_str();
    EXPECT_FALSE(GetOpenFileNameA(&ofn_));  // nothing queued: cancelled
    EXPECT_EQ(CommDlgExtendedError(), 0u);  // a cancel is no error
    ASSERT_EQ(cd::open_file_requests().size(), 1u);
    const cd::OpenFileRequest& r = cd::open_file_requests()[0];
    ASSERT_EQ(r.filters.size(), 2u);
    EXPECT_EQ(r.filters[0], (std::pair<std::string, std::string>("Bitmaps (*.bmp)", "*.bmp;*.dib")));
    EXPECT_EQ(r.filters[1], (std::pair<std::string, std::string>("Everything", "*")));
    EXPECT_EQ(r.filter, c.want_filter);
    EXPECT_EQ(r.folder, c.want_folder);
    EXPECT_EQ(r.name, c.want_name);
    EXPECT_EQ(r.title, "Pick");
    EXPECT_EQ(r.def_ext, "bmp");
    EXPECT_STREQ(file_, c.file.c_str());  // untouched on cancel
  }
  // A folder that does not exist: the current folder.
  cd::reset_open_file();
  // The last case left "/vmlinuz" here, and a path in the buffer would win over the initial folder
  // tested next.
  file_[0] = 0;
  ofn_.lpstrInitialDir = "/no/such/folder";
  GetOpenFileNameA(&ofn_);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(cd::open_file_requests().size(), 1u);
  EXPECT_EQ(cd::open_file_requests()[0].folder, cwd);
}

TEST_F(OpenFileTest, AnswerWrittenBackWithOffsets) {
  struct Case {
    std::string answer;  // relative answers are in the initial folder
    std::string path;
    WORD offset, extension;
    DWORD filter_index;
    bool ext_differs;
  };
  std::string p = dir_ + "/pics/";
  WORD off = WORD(p.size());
  // Offsets are indexes into the full path. "earth." is 6 characters, so the extension starts at
  // off + 6; "readme.txt." is 11, as the last dot counts. Without a dot the extension is 0, and
  // after "dot." it is the index of the terminator. BMP against the default bmp is no difference,
  // since case is ignored.
  const Case cases[] = {
      {p + "earth.bmp", p + "earth.bmp", off, WORD(off + 6), 1, false},
      {"earth", p + "earth.bmp", off, WORD(off + 6), 1, false},  // the default extension added
      {p + "readme.txt.html", p + "readme.txt.html", off, WORD(off + 11), 1, true},
      {p + "noext", p + "noext", off, 0, 1, true},  // exists as typed: taken as it is
      {p + "dot.", p + "dot.", off, WORD(p.size() + 4), 1, true},
      {p + "upper.BMP", p + "upper.BMP", off, WORD(off + 6), 1, false},
  };
  // With no initial folder, the folder comes from the path in `file_`, which is what the relative
  // answer "earth" is resolved against.
  ofn_.lpstrInitialDir = nullptr;
  char title[16];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    cd::reset_open_file();
    std::strcpy(file_, (dir_ + "/pics/").c_str());
    ofn_.lpstrFileTitle = title;
    // "readme.txt.html" has 15 characters, so with its terminator it just fills the 16 bytes.
    ofn_.nMaxFileTitle = sizeof title;
    Answer(c.answer);
    ASSERT_TRUE(GetOpenFileNameA(&ofn_));
    EXPECT_EQ(std::string(file_), c.path);
    EXPECT_EQ(ofn_.nFileOffset, c.offset);
    EXPECT_EQ(ofn_.nFileExtension, c.extension);
    EXPECT_EQ(ofn_.nFilterIndex, c.filter_index);
    // The flag is written into the same `Flags` that the next case passes in. The call must
    // therefore clear it as well as set it: upper.BMP follows a case that left it set.
    EXPECT_EQ((ofn_.Flags & OFN_EXTENSIONDIFFERENT) != 0, c.ext_differs);
    EXPECT_EQ(std::string(title), c.path.substr(c.offset).substr(0, sizeof title - 1));
  }
}

// One call takes all three answers: each refused name shows a box and the dialog asks again, until
// the third is accepted.
TEST_F(OpenFileTest, FileMustExistRefusesAndWaitsForAnother) {
  std::strcpy(file_, (dir_ + "/pics/").c_str());
  Answer(dir_ + "/pics/missing.bmp");
  Answer("missing");  // the default extension is tried, and refused too
  Answer(dir_ + "/pics/earth.bmp", 1);
  ASSERT_TRUE(GetOpenFileNameA(&ofn_));
  EXPECT_EQ(std::string(file_), dir_ + "/pics/earth.bmp");
  EXPECT_EQ(ofn_.nFilterIndex, 2u);
  ASSERT_EQ(hl::message_boxes().size(), 2u);
  EXPECT_NE(hl::message_boxes()[0].text.find(dir_ + "/pics/missing.bmp"), std::string::npos);
  EXPECT_NE(hl::message_boxes()[0].text.find("File not found"), std::string::npos);
  EXPECT_EQ(hl::message_boxes()[0].caption, "Pick");
  EXPECT_EQ(hl::message_boxes()[0].type, UINT(MB_OK | MB_ICONEXCLAMATION));
  // Without the flag any name is taken.
  cd::reset_open_file();
  // The two boxes of the first half would otherwise fail the check at the end that none was shown.
  hl::message_boxes().clear();
  ofn_.Flags = OFN_HIDEREADONLY;
  // Without a default extension "new-file" comes back exactly as typed.
  ofn_.lpstrDefExt = nullptr;
  Answer(dir_ + "/pics/new-file");
  ASSERT_TRUE(GetOpenFileNameA(&ofn_));
  EXPECT_EQ(std::string(file_), dir_ + "/pics/new-file");
  EXPECT_TRUE(hl::message_boxes().empty());
}

TEST_F(OpenFileTest, SmallBufferAndCancel) {
  std::string path = dir_ + "/pics/earth.bmp";
  char small[12] = "keep";
  ofn_.lpstrFile = small;
  ofn_.nMaxFile = sizeof small;
  Answer(path);
  EXPECT_FALSE(GetOpenFileNameA(&ofn_));
  EXPECT_EQ(CommDlgExtendedError(), DWORD(FNERR_BUFFERTOOSMALL));
  // On this error the first two bytes of the buffer hold the size needed, terminator included.
  // They are copied out because a char array need not be aligned for a WORD.
  WORD need;
  std::memcpy(&need, small, sizeof need);
  EXPECT_EQ(need, WORD(path.size() + 1));

  cd::queue_open_file_answer({true, "", -1});
  ofn_.lpstrFile = file_;
  ofn_.nMaxFile = sizeof file_;
  std::strcpy(file_, "as before");
  EXPECT_FALSE(GetOpenFileNameA(&ofn_));
  // The error of the failed call before must not linger: a cancel sets it back to 0.
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_STREQ(file_, "as before");
}

}  // namespace
