/*
 * Builds the progress line as UTF-8 text cut to a number of terminal columns. render_progress
 * joins label, bar, percent, stage and byte counts, measures the result with display_width and
 * calls cut_to only when it is too wide. Both walk the text through decode and columns_of, so they
 * agree on each character's width. RateMeter stands apart: it keeps recent samples between calls,
 * while the line shows whatever rate ProgressState carries.
 */
#include "cli/progress_bar.h"

#include <algorithm>
#include <cstdio>

namespace plivek::cli {

namespace {

constexpr int BAR_CELLS = 24;

struct Range {
  char32_t first;
  char32_t last;
};

// Code points a terminal shows in two columns: the East Asian Wide and Fullwidth ranges (CJK,
// kana, Hangul, fullwidth forms) and the emoji blocks.
constexpr Range WIDE[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F2FF},
    {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Marks that sit on the character before them and take no column of their own.
constexpr Range ZERO[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0E31, 0x0E31},
    {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x20D0, 0x20FF},
    {0x302A, 0x302D}, {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

template <size_t N>
bool in(const Range (&table)[N], char32_t c) {
  // Binary search over the half-open span [low, high): the table must stay sorted by code point
  // without overlaps, or a range could be missed.
  size_t low = 0;
  size_t high = N;
  while (low < high) {
    size_t mid = (low + high) / 2;
    if (c < table[mid].first) {
      high = mid;
    } else if (c > table[mid].last) {
      low = mid + 1;
    } else {
      return true;
    }
  }
  return false;
}

// The code point that starts at `i` and the length of its encoding; a stray byte counts as one.
std::pair<char32_t, size_t> decode(const std::string& text, size_t i) {
  auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
  unsigned char lead = byte(i);
  // The lead byte's high bits give the length. For 0xC3 0xA9 it is 2, the mask 0x7F >> 2 leaves 3,
  // and 3 << 6 | 0x29 gives 0xE9. The returned length is at least 1, so the callers' loops always
  // advance.
  size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
  if (length == 1 || i + length > text.size()) {
    return {lead, 1};
  }
  char32_t c = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      return {lead, 1};
    }
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  return {c, length};
}

size_t columns_of(char32_t c) {
  // Asked first because the tables overlap: the mark 0x3099 lies inside the wide range 0x3041 to
  // 0x33FF and must count as 0.
  if (in(ZERO, c)) {
    return 0;
  }
  return in(WIDE, c) ? 2 : 1;
}

// The longest beginning of `text` that fits in `limit` columns; a wide character that would stand
// across the edge is left out whole.
std::string cut_to(const std::string& text, size_t limit) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size();) {
    auto [c, length] = decode(text, i);
    size_t width = columns_of(c);
    // With limit 2, a one-column letter and then a wide character give 1 + 2 > 2, so only the
    // letter is returned.
    if (seen + width > limit) {
      return text.substr(0, i);
    }
    seen += width;
    i += length;
  }
  return text;
}

}  // namespace

size_t display_width(const std::string& text) {
  size_t width = 0;
  for (size_t i = 0; i < text.size();) {
    auto [c, length] = decode(text, i);
    width += columns_of(c);
    i += length;
  }
  return width;
}

std::string format_bytes(std::uint64_t bytes) {
  static const char* const UNITS[] = {"KB", "MB", "GB", "TB"};
  if (bytes < 1024) {
    return std::to_string(bytes) + " B";
  }
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  // Stops at TB, so larger counts stay in that unit instead of running past the table.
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
  // Integer division rounds down: 99 percent fills 23 of the 24 cells, and only 100 fills the bar.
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
  // The floor of 10 also keeps a zero or negative `columns` from turning into a huge unsigned
  // limit.
  size_t limit = static_cast<size_t>(std::max(columns - 1, 10));
  return display_width(line) > limit ? cut_to(line, limit) : line;
}

void RateMeter::add(std::uint64_t done, Clock::time_point at) {
  // Clearing here also keeps the unsigned subtraction in rate() from wrapping below zero.
  if (!_samples.empty() && done < _samples.back().second) {
    _samples.clear();
  }
  _samples.emplace_back(at, done);
  // Two samples stay however old they are, so a slow transfer still has a rate. With samples at 0,
  // 1, 2 and 4 seconds, only the one at 0 is dropped.
  while (_samples.size() > 2 && at - _samples.front().first > WINDOW) {
    _samples.pop_front();
  }
}

std::optional<double> RateMeter::rate() const {
  if (_samples.size() < 2) {
    return std::nullopt;
  }
  double seconds = std::chrono::duration<double>(_samples.back().first - _samples.front().first).count();
  // Samples almost at the same instant would divide by nearly zero and give a wild rate.
  if (seconds < 0.05) {
    return std::nullopt;
  }
  return static_cast<double>(_samples.back().second - _samples.front().second) / seconds;
}

}  // namespace plivek::cli
