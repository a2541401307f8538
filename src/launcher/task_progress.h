// How the engine's tasks show their progress: the stages and percentages of every task, the
// adapter from received bytes to a percent, and the creeping bar that keeps a card moving while an
// installer says nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace plivek {

// (percent, stage): one task's report function; the engine turns it into `download_progress`.
using ProgressReport = std::function<void(double percent, const std::string& stage)>;
// (bytes done, bytes total); total is 0 when the answer announced no length.
using ByteProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

namespace stages {

struct Stage {
  int percent;
  const char* text;
};

// A stretch of the bar that fills as work is done: from + (to - from) * done / total.
struct Span {
  int from;
  int to;
  const char* text;
};

// Where in the span `done` of `total` lands; the span's start when the total is unknown.
constexpr double span_percent(const Span& span, std::uint64_t done, std::uint64_t total) {
  if (total == 0) {
    return span.from;
  }
  return span.from + static_cast<double>(span.to - span.from) * static_cast<double>(done) / static_cast<double>(total);
}

// Portable install or update.
namespace portable {
inline constexpr Span DOWNLOADING{2, 50, "Downloading"};
inline constexpr Stage VERIFYING{52, "Verifying"};
inline constexpr Span EXTRACTING{55, 90, "Extracting"};
inline constexpr Stage KEEPING_SETTINGS{91, "Keeping your settings"};  // only when a folder is updated
inline constexpr Stage FINISHING{95, "Finishing"};
inline constexpr Stage DONE{100, "Done"};
}  // namespace portable

// Installer install.
namespace installer {
inline constexpr Span DOWNLOADING{2, 60, "Downloading"};
inline constexpr Stage VERIFYING{62, "Verifying"};
// A creeping bar from 65 towards 88, never past 87; the text depends on how the installer runs.
inline constexpr Span INSTALLING{65, 88, "Installing"};
inline constexpr const char* WAITING_FOR_INSTALLER = "Waiting for the installer";
inline constexpr Stage CHECKING{90, "Checking the install"};
inline constexpr Stage FINISHING{95, "Finishing"};
inline constexpr Stage DONE{100, "Done"};
}  // namespace installer

// The launcher's own update, reported under LAUNCHER_NAME.
namespace launcher_update {
inline constexpr const char* LAUNCHER_NAME = "Launcher";
inline constexpr Span DOWNLOADING{10, 80, "Downloading"};
inline constexpr Stage VERIFYING{85, "Verifying"};
inline constexpr Stage READY{100, "Ready"};
}  // namespace launcher_update

}  // namespace stages

// Reports a fixed stage.
inline void report_stage(const ProgressReport& report, const stages::Stage& stage) {
  report(stage.percent, stage.text);
}

// A byte callback for a download that fills `span` of the task's bar.
ByteProgress span_progress(ProgressReport report, stages::Span span);

// The "install-progress" threads of creeping bars. Each bar runs until its halt function is called
// or dropped; the destructor halts and joins whatever still runs, so no bar outlives its owner or keeps the
// process alive. start() and the halt functions may be called from any thread, but never from
// inside a bar's own report function (the bar holds its lock while it reports).
class CreepingBars {
 public:
  CreepingBars() = default;
  ~CreepingBars();
  CreepingBars(const CreepingBars&) = delete;
  CreepingBars& operator=(const CreepingBars&) = delete;

  // Reports (start, stage) on the calling thread, then every `period` moves a third of the way
  // (at least 1) towards `end`, reporting at most end - 1. Gives the halt function: once it has
  // returned nothing more is reported. Halting twice is harmless.
  std::function<void()> start(ProgressReport report, int start, int end, std::string stage,
                              std::chrono::duration<double> period);

  // Bars started and not yet halted.
  size_t running() const;

 private:
  struct Bar;
  mutable std::mutex _lock;
  std::vector<std::weak_ptr<Bar>> _bars;
};

}  // namespace plivek
