// What `plivek` writes: the command's result on standard output (text, or exactly one JSON document),
// and on standard error the sentences the user is told and, on a terminal, the progress line.
//
// Threads: the command's thread and the engine's threads (event handlers) at once. Progress only
// updates the latest state; a thread of its own draws it, at most ten times a second, so a slow or
// blocked console (a Windows console while text is selected) never holds up a download. One lock
// orders every write, so a sentence never lands in the middle of the progress line.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "base/json.h"
#include "cli/progress_bar.h"
#include "platform/console.h"

namespace plivek::cli {

class Console {
 public:
  // Writes text to a stream and returns when it is written; the console's own by default.
  using Writer = std::function<void(platform::StandardStream, std::string_view)>;

  // `progress`: draw the progress line (only on a terminal, never with JSON output).
  Console(bool json, bool progress, Writer writer = {});
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  bool json() const { return _json; }

  // Standard output, as it is.
  void print(const std::string& text);
  void print_json(const Json& document);
  // One line on standard error.
  void tell(const std::string& sentence);

  // The progress line of one piece of work; a new label or a new stage other than downloading
  // drops the byte counts of the one before. Neither waits for the console.
  void show_progress(const std::string& label, int percent, const std::string& stage);
  void show_bytes(const std::string& label, std::uint64_t done, std::uint64_t total);
  // Clears the line; the next progress starts afresh.
  void end_progress();

 private:
  void draw_loop(std::stop_token stop);
  // Both need _write_lock held.
  void draw_locked();
  void erase_locked();

  const bool _json;
  const bool _progress;
  const Writer _write;

  // The latest state, which the engine's threads update; never held while writing.
  std::mutex _state_lock;
  std::condition_variable_any _changed;
  std::optional<ProgressState> _state;
  RateMeter _rate;
  std::uint64_t _generation = 0;  // counts changes, so the drawer sees whether there is news

  std::mutex _write_lock;  // before _state_lock when both are taken
  size_t _drawn = 0;       // characters of the progress line now on the screen

  std::jthread _drawer;  // last: it stops and is joined before the rest goes
};

}  // namespace plivek::cli
