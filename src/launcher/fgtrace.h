// The foreground tracer: an opt-in diagnostic (PLIVEK_TRACE_FOREGROUND=1) that writes every change
// of the foreground window during the first seconds of a run, next to labelled start-up steps, so
// that one can see which step of a start takes the focus. Lines go to standard error, flushed.
//
// Threads: mark from any thread; the watcher is a detached thread that reads only the desktop.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "platform/desktop.h"

namespace plivek {

class ForegroundTrace {
 public:
  // The clock starts here; `enabled` false makes every call do nothing.
  ForegroundTrace(platform::Desktop& desktop, std::ostream& out, bool enabled, std::uint32_t own_pid);

  bool enabled() const { return _enabled; }
  // "[fg  1.234] -- {label} (fg: {description})"
  void mark(const std::string& label);
  // Until `seconds` (else PLIVEK_TRACE_SECONDS, else 15) have passed since the clock started,
  // polls the foreground window every 2 ms and writes "[fg  1.234] ** foreground -> {description}"
  // whenever it changes. The thread never keeps the process alive.
  void start_watcher(std::optional<double> seconds = std::nullopt);

  // "OURS 'title'" or "other 'title'", the title cut to 127 characters.
  std::string describe(platform::WindowId window);
  std::string elapsed_text() const;

 private:
  void write(const std::string& line);

  platform::Desktop& _desktop;
  std::ostream& _out;
  const bool _enabled;
  const std::uint32_t _own_pid;
  const std::chrono::steady_clock::time_point _start;
  std::mutex _write_lock;
};

// PLIVEK_TRACE_FOREGROUND is exactly "1".
bool foreground_trace_wanted();
// PLIVEK_TRACE_SECONDS as a number; 15 when absent or not a number.
double foreground_trace_seconds();

}  // namespace plivek
