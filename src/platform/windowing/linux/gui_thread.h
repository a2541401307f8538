// The GTK main loop's thread, for the calls that must run there: GTK is not thread-safe, and the
// launcher's own windows are changed through GTK.
#pragma once

#include <functional>

#include <gtk/gtk.h>

namespace plivek::platform::linux_gui {

// GTK was initialised in this process (the window program); otherwise every window is foreign.
bool gtk_in_use();
// Runs `task` on the thread that runs GTK's main loop and waits for it; inline on that thread.
// Gives false, and never runs the task, when that thread did not take it up within a few
// seconds (no main loop is running). What the task throws is thrown here.
bool run_on_gui_thread(const std::function<void()>& task);
// On the GUI thread: the GTK window of this process that owns the X window, null for a window of
// another process (or one that is gone).
GtkWindow* own_gtk_window(unsigned long xid);

}  // namespace plivek::platform::linux_gui
