#include "cli/console.h"

#include <cstdio>

#include "platform/console.h"

namespace plivek::cli {

namespace {

constexpr const char* DOWNLOADING = "Downloading";

}  // namespace

Console::Console(bool json, bool progress) : _json(json), _progress(progress && !json) {}

void Console::write_locked(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

void Console::print(const std::string& text) {
  std::lock_guard guard(_lock);
  erase_locked();
  write_locked(stdout, text);
  draw_locked();
}

void Console::print_json(const Json& document) {
  std::lock_guard guard(_lock);
  erase_locked();
  write_locked(stdout, dump_json(document, 2) + "\n");
}

void Console::tell(const std::string& sentence) {
  std::lock_guard guard(_lock);
  erase_locked();
  write_locked(stderr, sentence + "\n");
  draw_locked();
}

void Console::show_progress(const std::string& label, int percent, const std::string& stage) {
  std::lock_guard guard(_lock);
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
  draw_locked();
}

void Console::show_bytes(const std::string& label, std::uint64_t done, std::uint64_t total) {
  std::lock_guard guard(_lock);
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
  draw_locked();
}

void Console::end_progress() {
  std::lock_guard guard(_lock);
  erase_locked();
  _state.reset();
}

void Console::draw_locked() {
  if (!_progress || !_state) {
    return;
  }
  std::string line = render_progress(*_state, platform::terminal_columns(platform::StandardStream::error));
  size_t width = display_width(line);
  std::string text = "\r" + line;
  if (width < _drawn) {
    text += std::string(_drawn - width, ' ');
  }
  write_locked(stderr, text);
  _drawn = width;
}

void Console::erase_locked() {
  if (_drawn == 0) {
    return;
  }
  write_locked(stderr, "\r" + std::string(_drawn, ' ') + "\r");
  _drawn = 0;
}

}  // namespace plivek::cli
