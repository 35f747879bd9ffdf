// MessageBoxA on the headless backend (recorded, answered as the test says)
// and the buttons, default and Esc answer of each box type.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "backend/gtk/gtk_module.h"
#include "backend/headless/headless.h"
#include "headless_test.h"
#include "comdlg/comdlg.h"
#include "stderr_capture.h"

namespace {

namespace hl = wf::headless;
namespace cd = wf::comdlg;

// Checks message boxes at two levels. The fixture tests call MessageBoxA itself: with an answer
// set, the headless backend records the box and returns that answer; with none set, the box goes
// to stderr and its default button is returned. The layout tests call box_layout directly, so they
// need no fixture, and compare the buttons, default, Esc answer and icon it derives from the type
// bits.
class MessageBoxTest : public wftest::HeadlessTest {
 protected:
};

// The result of RegisterClassA is not looked at; a failure shows up as a null window, which the
// caller asserts on.
HWND MakeOwner() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "BoxOwner";
  RegisterClassA(&wc);
  return CreateWindowExA(0, "BoxOwner", "owner", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr, nullptr,
                         nullptr);
}

TEST_F(MessageBoxTest, RecordsTheBoxAndAnswersAsTold) {
  HWND owner = MakeOwner();
  ASSERT_TRUE(owner);
  // The answer comes back as set, even when the box has no such button: IDYES from an MB_OK box,
  // for example.
  for (int answer : {IDOK, IDCANCEL, IDYES, IDNO, IDRETRY}) {
    // Emptied each round, so that the size check and index 0 refer to this round's box.
    hl::message_boxes().clear();
    hl::set_message_box_answer(answer);
    EXPECT_EQ(MessageBoxA(owner, "正しいﾋﾞｯﾄﾏｯﾌﾟが選択されていません", "エラー", MB_OK | MB_ICONEXCLAMATION), answer);
    ASSERT_EQ(hl::message_boxes().size(), 1u);
    const hl::RecordedMessageBox& b = hl::message_boxes()[0];
    EXPECT_EQ(b.owner, owner);
    EXPECT_EQ(b.text, "正しいﾋﾞｯﾄﾏｯﾌﾟが選択されていません");
    EXPECT_EQ(b.caption, "エラー");
    // The whole type word is kept: MB_OK is 0 and MB_ICONEXCLAMATION is 0x30.
    EXPECT_EQ(b.type, 0x30u);
  }
}

TEST_F(MessageBoxTest, UnansweredBoxPrintsAndGivesTheDefaultButton) {
  struct Case {
    UINT type;
    int want;
  };
  const Case cases[] = {
      {MB_OK, IDOK},
      {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_OKCANCEL | MB_DEFBUTTON3, IDOK},  // no third button: the first
      {MB_RETRYCANCEL, IDRETRY},
  };
  for (const Case& c : cases) {
    // A new capture for each case, started before the call, so err holds the output of this one
    // box.
    wftest::StderrCapture capture;
    int r = MessageBoxA(nullptr, "Image file conversion error.", "Error", c.type);
    std::string err = capture.Take();
    EXPECT_EQ(r, c.want) << c.type;
    EXPECT_EQ(err, "Error: Image file conversion error.\n");
  }
}

TEST_F(MessageBoxTest, MissingTextsAndBadOwner) {
  hl::set_message_box_answer(IDOK);
  EXPECT_EQ(MessageBoxA(nullptr, nullptr, nullptr, MB_OK), IDOK);
  ASSERT_EQ(hl::message_boxes().size(), 1u);
  EXPECT_EQ(hl::message_boxes()[0].caption, "Error");
  EXPECT_EQ(hl::message_boxes()[0].text, "");
  // An owner that names no window: the box fails and nothing is shown.
  EXPECT_EQ(MessageBoxA(reinterpret_cast<HWND>(0x7E0000F1), "t", "c", MB_OK), 0);
  // Still the one box from the first call.
  EXPECT_EQ(hl::message_boxes().size(), 1u);
}

TEST(MessageBoxLayout, ButtonsDefaultEscAndIcon) {
  struct Case {
    UINT type;
    std::vector<int> ids;
    // Zero-based, while MB_DEFBUTTONn counts from one. A number past the last button falls back to
    // 0, as for MB_YESNO with MB_DEFBUTTON4.
    int default_index;
    // 0 where Esc has no answer, as in boxes without a Cancel button; a lone OK button answers Esc
    // with IDOK.
    int escape;
    int icon;
  };
  const Case cases[] = {
      {MB_OK, {IDOK}, 0, IDOK, WF_GTK_ICON_NONE},
      {MB_OKCANCEL | MB_ICONQUESTION, {IDOK, IDCANCEL}, 0, IDCANCEL, WF_GTK_ICON_QUESTION},
      {MB_ABORTRETRYIGNORE | MB_ICONHAND, {IDABORT, IDRETRY, IDIGNORE}, 0, 0, WF_GTK_ICON_ERROR},
      {MB_YESNOCANCEL | MB_DEFBUTTON2, {IDYES, IDNO, IDCANCEL}, 1, IDCANCEL, WF_GTK_ICON_NONE},
      {MB_YESNO | MB_ICONASTERISK, {IDYES, IDNO}, 0, 0, WF_GTK_ICON_INFO},
      {MB_RETRYCANCEL | MB_DEFBUTTON2, {IDRETRY, IDCANCEL}, 1, IDCANCEL, WF_GTK_ICON_NONE},
      {MB_CANCELTRYCONTINUE | MB_DEFBUTTON3, {IDCANCEL, IDTRYAGAIN, IDCONTINUE}, 2, IDCANCEL, WF_GTK_ICON_NONE},
      {MB_OK | MB_ICONEXCLAMATION, {IDOK}, 0, IDOK, WF_GTK_ICON_WARNING},
      {MB_YESNO | MB_DEFBUTTON4, {IDYES, IDNO}, 0, 0, WF_GTK_ICON_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << c.type);
    cd::BoxLayout l = cd::box_layout(c.type, false);
    std::vector<int> ids;
    // Button order counts: the vectors are compared element by element.
    for (const cd::BoxButton& b : l.buttons) ids.push_back(b.id);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(l.default_index, c.default_index);
    EXPECT_EQ(l.escape_id, c.escape);
    EXPECT_EQ(l.icon, c.icon);
  }
}

TEST(MessageBoxLayout, LabelsInTheUsersLanguage) {
  cd::BoxLayout en = cd::box_layout(MB_YESNOCANCEL, false);
  cd::BoxLayout ja = cd::box_layout(MB_YESNOCANCEL, true);
  ASSERT_EQ(en.buttons.size(), 3u);
  ASSERT_EQ(ja.buttons.size(), 3u);
  EXPECT_EQ(en.buttons[0].label, "&Yes");
  EXPECT_EQ(ja.buttons[0].label, "はい(&Y)");
  EXPECT_EQ(ja.buttons[2].label, "キャンセル");
  // The language changes labels but not ids, so a caller's test of the result holds in both.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(en.buttons[i].id, ja.buttons[i].id);
}

}  // namespace
