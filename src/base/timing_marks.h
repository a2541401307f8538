// Timing marks for the benchmarks: with PLIVEK_TIMING_MARKS=1 in the environment, the window program
// writes lines "[mark] <what> <steady clock, ns>..." to standard error at the moments a benchmark
// cannot see from outside (a page's first call arriving, an engine event's pushes done). Off, a
// mark site costs one test of a flag read once.
#pragma once

#include <cstdint>
#include <string>

namespace plivek {

bool timing_marks_on();
// The steady clock in nanoseconds: CLOCK_MONOTONIC on Linux, the clock the benchmark reads too.
std::int64_t steady_ns();
// Writes "[mark] " + text as one line in one write, so that marks of several threads never mix.
void timing_mark(const std::string& text);

}  // namespace plivek
