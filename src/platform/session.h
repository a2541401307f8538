// Who and where the process runs: the user name and the login session, as the single-instance guard
// names its channel, the machine and OS an issue report describes, and the permission that lets a running instance take
// the foreground. Free functions, callable from any thread.
#pragma once

#include <string>

namespace plivek::platform {

// The name of the user the process runs as, as the OS gives it (never empty).
std::string current_user_name();

// The computer's network name (its host name), "unknown" when the OS gives none.
std::string machine_name();

// The operating system's name and release joined by one blank, as shown in issue reports:
// "Windows 10", "Windows 11", "Linux 6.1.0-18-amd64".
std::string os_description();

// The login session of the process as text of letters and digits only, so that it can be part of a
// file or pipe name: Windows' session number (ProcessIdToSessionId); on Linux XDG_SESSION_ID, else the
// audit session, else "0".
std::string login_session_id();

// Lets whatever process is woken next bring its window to the front (AllowSetForegroundWindow with
// ASFW_ANY on Windows; nothing to do elsewhere). Failures are ignored: the wake-up still counts.
void allow_any_foreground_window();

}  // namespace plivek::platform
