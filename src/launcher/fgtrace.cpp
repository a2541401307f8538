/*
 * Writes timestamped lines about which window is in front, from two sources: `mark` for labelled
 * steps and a polling thread for changes. Both measure from the same `_start`, so their lines can
 * be compared, and both go through `write`, whose lock keeps lines whole. The object, its desktop
 * and its stream must outlive the polling thread, which holds a bare `this`.
 */
#include "launcher/fgtrace.h"

#include <cstdio>
#include <thread>

#include "platform/environment.h"

namespace plivek {

ForegroundTrace::ForegroundTrace(platform::Desktop& desktop, std::ostream& out, bool enabled, std::uint32_t own_pid)
    : _desktop(desktop), _out(out), _enabled(enabled), _own_pid(own_pid), _start(std::chrono::steady_clock::now()) {}

std::string ForegroundTrace::elapsed_text() const {
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - _start).count();
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%6.3f", seconds);
  return buffer;
}

std::string ForegroundTrace::describe(platform::WindowId window) {
  std::string title;
  if (window != 0) {
    for (const auto& w : _desktop.top_level_windows()) {
      if (w.handle == window) {
        title = w.title;
        break;
      }
    }
  }
  // The title as a 128-character buffer holds it: 127 characters, never a split UTF-8 sequence.
  size_t cut = 0;
  // `chars` counts characters and `cut` counts bytes: the inner loop carries each character's
  // continuation bytes along, so 127 two-byte letters keep 254 bytes.
  for (size_t chars = 0; cut < title.size() && chars < 127; ++chars) {
    ++cut;
    while (cut < title.size() && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80) {
      ++cut;
    }
  }
  title.resize(cut);
  bool ours = window != 0 && _desktop.window_process_id(window) == _own_pid;
  return std::string(ours ? "OURS" : "other") + " '" + title + "'";
}

void ForegroundTrace::write(const std::string& line) {
  std::lock_guard guard(_write_lock);
  _out << line << std::endl;
}

void ForegroundTrace::mark(const std::string& label) {
  if (!_enabled) {
    return;
  }
  write("[fg " + elapsed_text() + "] -- " + label + " (fg: " + describe(_desktop.foreground_window()) + ")");
}

void ForegroundTrace::start_watcher(std::optional<double> seconds) {
  if (!_enabled) {
    return;
  }
  // Measured from construction, not from this call: with a limit of 15 and a call at 4 s, polling
  // lasts about 11 s.
  double limit = seconds.value_or(foreground_trace_seconds());
  std::thread([this, limit] {
    std::optional<platform::WindowId> last;
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - _start).count() < limit) {
      platform::WindowId now = _desktop.foreground_window();
      // `last` starts empty, so the first poll writes a line whatever window is in front.
      if (!last || *last != now) {
        last = now;
        write("[fg " + elapsed_text() + "] ** foreground -> " + describe(now));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }).detach();
}

bool foreground_trace_wanted() {
  return platform::get_env("PLIVEK_TRACE_FOREGROUND") == std::optional<std::string>("1");
}

double foreground_trace_seconds() {
  auto text = platform::get_env("PLIVEK_TRACE_SECONDS");
  if (!text) {
    return 15;
  }
  try {
    size_t used = 0;
    double value = std::stod(*text, &used);
    // `stod` stops at the first character it cannot use: "20s" gives 20 with `used` 2 of 3, so the
    // result is 15.
    return used == text->size() ? value : 15;
  } catch (const std::exception&) {
    return 15;
  }
}

}  // namespace plivek
