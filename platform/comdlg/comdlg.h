// The common dialogs' internals, and what tests use to drive them on the
// headless backend.
#pragma once
#include <string>
#include <vector>

#include "windows.h"
#include "win/comdlg.h"

namespace wf::comdlg {

// The buttons, default and Esc answer of a message box type.
struct BoxButton {
  std::string label;  // Win32 form, '&' marking the access key
  int id;
};
struct BoxLayout {
  std::vector<BoxButton> buttons;
  int default_index = 0;
  int escape_id = 0;  // 0: Esc does nothing
  int icon = 0;       // WF_GTK_ICON_*
};
// japanese: the labels in Japanese (the user's language is Japanese).
BoxLayout box_layout(UINT type, bool japanese);
bool user_language_japanese();

// The owner of a common dialog is disabled while the dialog is up; then it is
// enabled again and the focus goes back where it was, as when activation
// returns to the owner. taskmodal with no owner disables every top-level
// window of the program.
class OwnerScope {
 public:
  OwnerScope(HWND owner, bool taskmodal = false);
  ~OwnerScope();
  OwnerScope(const OwnerScope&) = delete;
  OwnerScope& operator=(const OwnerScope&) = delete;
  HWND top() const { return top_; }

 private:
  HWND top_ = nullptr;
  HWND focus_ = nullptr;
  std::vector<std::pair<HWND, bool>> disabled_;
};

// A GTK message box over a native window (X id), run by our own loop; the
// answer, or 0 when GTK cannot show it.
int native_message_box(uint64_t owner, bool keep_above, const char* text, const char* caption, UINT type);

// The open-file dialog on the headless backend: each call is recorded, and
// answered by the next queued answer (as if the user had typed or picked the
// path and pressed Open); an empty queue cancels.
struct OpenFileRequest {
  HWND owner = nullptr;
  std::string title;
  std::vector<std::pair<std::string, std::string>> filters;  // description, patterns
  int filter = 0;                                            // 0-based filter shown first
  std::string folder;                                        // initial folder
  std::string name;                                          // proposed name
  std::string def_ext;
  DWORD flags = 0;
};
struct OpenFileAnswer {
  bool cancel = false;
  std::string path;  // absolute, or relative to the initial folder
  int filter = -1;   // 0-based filter in use, -1: the one shown first
};
std::vector<OpenFileRequest>& open_file_requests();
void queue_open_file_answer(const OpenFileAnswer& a);
void reset_open_file();

// The request as the dialog would show it (parsed from the record).
bool parse_request(const OPENFILENAMEA* ofn, OpenFileRequest* out);
// An answer checked and completed as the dialog does (default extension,
// OFN_FILEMUSTEXIST, OFN_PATHMUSTEXIST): empty with *why set when refused.
std::string complete_answer(const OpenFileRequest& req, const std::string& path, std::string* why);

}  // namespace wf::comdlg
