// Runs a piece of work on the GUI thread (the owner of GLib's default main context) and waits for it.
// On that thread itself the work runs at once; with no loop running it runs on the calling thread,
// which is then the only user of the context. What the work throws is thrown to the caller.
#pragma once

#include <functional>

namespace plivek::platform::linux_shell {

void run_on_gui_thread(const std::function<void()>& work);

}  // namespace plivek::platform::linux_shell
