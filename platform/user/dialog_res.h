// The program's resources as registered data (win/resources.h).
#pragma once
#include "windows.h"
#include "win/resources.h"

namespace wf::dlg {
// A registered dialog template by MAKEINTRESOURCE id or "#id"; null when none.
const WfDialogTemplate* find_dialog_template(LPCSTR name);
}  // namespace wf::dlg
