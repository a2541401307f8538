#include "cli/progress_bar.h"

#include <algorithm>
#include <cstdio>

namespace plivek::cli {

namespace {

constexpr int BAR_CELLS = 24;

std::string cut_to(const std::string& text, size_t limit) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == limit) {
        return text.substr(0, i);
      }
      ++seen;
    }
  }
  return text;
}

}  // namespace

size_t display_width(const std::string& text) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string format_bytes(std::uint64_t bytes) {
  static const char* const UNITS[] = {"KB", "MB", "GB", "TB"};
  if (bytes < 1024) {
    return std::to_string(bytes) + " B";
  }
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(UNITS)) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, UNITS[unit]);
  return text;
}

std::string render_progress(const ProgressState& state, int columns) {
  int percent = std::clamp(state.percent, 0, 100);
  int filled = percent * BAR_CELLS / 100;
  std::string line = state.label.empty() ? std::string() : state.label + " ";
  line += "[" + std::string(static_cast<size_t>(filled), '#') +
          std::string(static_cast<size_t>(BAR_CELLS - filled), '-') + "] ";
  std::string number = std::to_string(percent) + "%";
  line += std::string(4 - std::min<size_t>(4, number.size()), ' ') + number;
  if (!state.stage.empty()) {
    line += " " + state.stage;
  }
  if (state.bytes_done) {
    line += " " + format_bytes(*state.bytes_done);
    if (state.bytes_total > 0) {
      line += " of " + format_bytes(state.bytes_total);
    }
    if (state.bytes_per_second) {
      line += ", " + format_bytes(static_cast<std::uint64_t>(*state.bytes_per_second)) + "/s";
    }
  }
  size_t limit = static_cast<size_t>(std::max(columns - 1, 10));
  return display_width(line) > limit ? cut_to(line, limit) : line;
}

void RateMeter::add(std::uint64_t done, Clock::time_point at) {
  if (!_samples.empty() && done < _samples.back().second) {
    _samples.clear();
  }
  _samples.emplace_back(at, done);
  while (_samples.size() > 2 && at - _samples.front().first > WINDOW) {
    _samples.pop_front();
  }
}

std::optional<double> RateMeter::rate() const {
  if (_samples.size() < 2) {
    return std::nullopt;
  }
  double seconds = std::chrono::duration<double>(_samples.back().first - _samples.front().first).count();
  if (seconds < 0.05) {
    return std::nullopt;
  }
  return static_cast<double>(_samples.back().second - _samples.front().second) / seconds;
}

}  // namespace plivek::cli
