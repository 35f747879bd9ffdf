// The core's side of the GTK module: it is opened with dlopen the first time a
// dialog window, message box or file chooser is shown on the X11 backend, so
// the saver modes never load GTK.
#pragma once
#include "backend/gtk/gtk_module.h"

namespace wf::gtk {

// The started module, or null where GTK cannot serve: another backend than
// x11, no module file, or GTK unable to open the display. Tried once.
const WfGtkModule* module();
// Whether the module has been loaded into the process.
bool loaded();
// Gives the module the application's icon (ARGB images) for its windows.
void set_icons(const WfGtkIcon* icons, int count);

}  // namespace wf::gtk

namespace wf::core {
// What the core gives the module to report with (user/dialog_gtk.cpp).
WfGtkEvents core_gtk_events();
}  // namespace wf::core
