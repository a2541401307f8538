// The commands of `plivek`, each an engine, settings or view operation with its outcome told on the
// console, and the run of one command line from parsing to exit status.
#pragma once

#include <string>
#include <vector>

namespace plivek::cli {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

// Runs one command line (the arguments after the program name) and gives the exit status.
int run(const std::vector<std::string>& args);

}  // namespace plivek::cli
