// The progress line drawn on a terminal while long work runs: a bar, the percent and the stage, and
// for a download the bytes so far and the rate. Rendering is pure; RateMeter turns byte counts
// into a rate over the last few seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

namespace plivek::cli {

struct ProgressState {
  std::string label;  // the tool, or what is moved
  int percent = 0;
  std::string stage;
  std::optional<std::uint64_t> bytes_done;
  std::uint64_t bytes_total = 0;  // 0: not announced
  std::optional<double> bytes_per_second;
};

// Columns as a terminal counts them: two for East Asian wide and fullwidth characters, none for
// combining marks, one for the rest (not bytes).
size_t display_width(const std::string& text);

// "512 B", "1.5 KB", "12.0 MB", "1.1 GB" (binary multiples).
std::string format_bytes(std::uint64_t bytes);

// One line without a line break, at most `columns` - 1 characters so the terminal never wraps it.
std::string render_progress(const ProgressState& state, int columns);

class RateMeter {
 public:
  using Clock = std::chrono::steady_clock;

  // A count lower than the last one starts a new transfer.
  void add(std::uint64_t done, Clock::time_point at);
  // Bytes per second over the window; nothing until two samples lie some time apart.
  std::optional<double> rate() const;

 private:
  static constexpr std::chrono::seconds WINDOW{3};
  std::deque<std::pair<Clock::time_point, std::uint64_t>> _samples;
};

}  // namespace plivek::cli
