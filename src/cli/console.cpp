/*
 * Keeps one redrawable progress line on standard error while other text is written around it.
 * Reports from any thread change only the shared state under _state_lock and raise _generation;
 * the drawer thread wakes on that and paints. Direct output holds _write_lock, erases the line by
 * the width kept in _drawn, and then writes.
 */
#include "cli/console.h"

#include <chrono>

namespace plivek::cli {

namespace {

using platform::StandardStream;

constexpr const char* DOWNLOADING = "Downloading";
// At most ten redraws a second: a terminal shows no more, and each write may cost a console dearly.
constexpr auto REDRAW_PERIOD = std::chrono::milliseconds(100);

}  // namespace

// JSON output switches progress off whatever the caller asks, and without progress no drawer
// thread exists. The thread starts in the body, when every member it uses is built.
Console::Console(bool json, bool progress, Writer writer)
    : _json(json), _progress(progress && !json), _write(writer ? std::move(writer) : Writer(platform::write_text)) {
  if (_progress) {
    _drawer = std::jthread([this](std::stop_token stop) { draw_loop(stop); });
  }
}

Console::~Console() {
  if (_drawer.joinable()) {
    _drawer.request_stop();
    _drawer.join();
  }
}

void Console::print(const std::string& text) {
  std::lock_guard guard(_write_lock);
  erase_locked();
  _write(StandardStream::output, text);
  draw_locked();
}

void Console::print_json(const Json& document) {
  std::lock_guard guard(_write_lock);
  // Nothing is redrawn after the document; a line erased here comes back with the next progress
  // change.
  erase_locked();
  _write(StandardStream::output, dump_json(document, 2) + "\n");
}

void Console::tell(const std::string& sentence) {
  std::lock_guard guard(_write_lock);
  erase_locked();
  _write(StandardStream::error, sentence + "\n");
  draw_locked();
}

void Console::show_progress(const std::string& label, int percent, const std::string& stage) {
  if (!_progress) {
    return;
  }
  {
    std::lock_guard guard(_state_lock);
    // The rate meter starts again with the label, so the speed is not worked out across the byte
    // counts of two different pieces of work.
    if (!_state || _state->label != label) {
      _state.emplace();
      _state->label = label;
      _rate = RateMeter();
    }
    if (stage != DOWNLOADING) {
      _state->bytes_done.reset();
      _state->bytes_per_second.reset();
    }
    _state->percent = percent;
    _state->stage = stage;
    ++_generation;
  }
  _changed.notify_one();
}

void Console::show_bytes(const std::string& label, std::uint64_t done, std::uint64_t total) {
  if (!_progress) {
    return;
  }
  {
    std::lock_guard guard(_state_lock);
    if (!_state || _state->label != label) {
      _state.emplace();
      _state->label = label;
      _state->stage = DOWNLOADING;
      _rate = RateMeter();
    }
    _rate.add(done, RateMeter::Clock::now());
    _state->bytes_done = done;
    _state->bytes_total = total;
    _state->bytes_per_second = _rate.rate();
    ++_generation;
  }
  _changed.notify_one();
}

// Holding the write lock from the reset to the erase keeps the drawer from painting the old state
// in between.
void Console::end_progress() {
  std::lock_guard guard(_write_lock);
  {
    std::lock_guard state_guard(_state_lock);
    _state.reset();
    ++_generation;
  }
  erase_locked();
}

void Console::draw_loop(std::stop_token stop) {
  std::uint64_t seen = 0;
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(_state_lock);
      // Several changes since the last drawing make one redraw: if the count went from 5 to 9,
      // only the state at 9 is painted. A false result means a stop was requested with nothing
      // new.
      if (!_changed.wait(lock, stop, [&] { return _generation != seen; })) {
        return;
      }
      seen = _generation;
    }
    {
      // The state is read again under the write lock: what is drawn is the latest, never a state
      // that end_progress has cleared in the meantime.
      std::lock_guard guard(_write_lock);
      draw_locked();
    }
    std::unique_lock lock(_state_lock);
    // The predicate is never true, so new reports cannot cut the pause short; only a stop request
    // can.
    _changed.wait_for(lock, stop, REDRAW_PERIOD, [] { return false; });
  }
}

void Console::draw_locked() {
  if (!_progress) {
    return;
  }
  std::optional<ProgressState> state;
  {
    // Copying the state lets the slow write below run without this lock, so reporting threads are
    // not held up.
    std::lock_guard guard(_state_lock);
    state = _state;
  }
  if (!state) {
    return;
  }
  std::string line = render_progress(*state, platform::terminal_columns(StandardStream::error));
  size_t width = display_width(line);
  std::string text = "\r" + line;
  // Spaces cover the tail of a longer predecessor: after 40 columns, a line of 34 gets 6 spaces.
  if (width < _drawn) {
    text += std::string(_drawn - width, ' ');
  }
  _write(StandardStream::error, text);
  _drawn = width;
}

void Console::erase_locked() {
  if (_drawn == 0) {
    return;
  }
  _write(StandardStream::error, "\r" + std::string(_drawn, ' ') + "\r");
  _drawn = 0;
}

}  // namespace plivek::cli
