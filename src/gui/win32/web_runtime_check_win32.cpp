// The check alone, in a file of its own: the program's test build replaces it to reach the host's
// own answer when the runtime cannot start.
#include "gui/web_runtime.h"
#include "host/webview2/webview2_runtime.h"

namespace plivek::gui {

bool web_runtime_present() { return host::webview2::webview2_runtime_version().has_value(); }

}  // namespace plivek::gui
