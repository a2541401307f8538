// What `plivek` writes: the command's result on standard output (text, or exactly one JSON document),
// and on standard error the sentences the user is told and, on a terminal, the progress line.
//
// Threads: the command's thread and the engine's threads (event handlers) at once; one lock orders
// every write, so a sentence never lands in the middle of the progress line.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.h"
#include "cli/progress_bar.h"

namespace plivek::cli {

class Console {
 public:
  // `progress`: draw the progress line (only on a terminal, never with JSON output).
  Console(bool json, bool progress);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  bool json() const { return _json; }

  // Standard output, as it is.
  void print(const std::string& text);
  void print_json(const Json& document);
  // One line on standard error.
  void tell(const std::string& sentence);

  // The progress line of one piece of work; a new label or a new stage other than downloading
  // drops the byte counts of the one before.
  void show_progress(const std::string& label, int percent, const std::string& stage);
  void show_bytes(const std::string& label, std::uint64_t done, std::uint64_t total);
  // Clears the line; the next progress starts afresh.
  void end_progress();

 private:
  void draw_locked();
  void erase_locked();
  void write_locked(std::FILE* stream, const std::string& text);

  const bool _json;
  const bool _progress;
  std::mutex _lock;
  std::optional<ProgressState> _state;
  RateMeter _rate;
  size_t _drawn = 0;  // characters of the progress line now on the screen
};

}  // namespace plivek::cli
