// The core's side of the GTK module: it is opened with dlopen the first time a
// dialog window, message box or file chooser is shown on the X11 backend, so
// the saver modes never load GTK.
#pragma once
#include "backend/gtk_module.h"

namespace wf::gtk {

// The started module, or null where GTK cannot serve: another backend than
// x11, no module file, or GTK unable to open the display. Tried once.
const WfGtkModule* module();
// Whether the module has been loaded into the process.
bool loaded();
// The module's file as found next to the program (empty when not found).
const char* module_path();
// Gives the module the application's icon (ARGB images) for its windows.
void set_icons(const WfGtkIcon* icons, int count);

}  // namespace wf::gtk
