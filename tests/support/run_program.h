// Runs a program to its end and captures what it wrote, for tests that drive a built program from
// outside. Its standard output and error go to files, not pipes, so a process it leaves running
// (a tool it started) holds nothing of the test's and the run ends when the program does.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace plivek::test {

struct ProgramRun {
  int exit_code = -1;  // -1: it did not end within the limit and was killed
  std::string out;
  std::string err;
};

// The program inherits the test's environment; standard input is empty.
ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       std::chrono::seconds limit = std::chrono::seconds(120));

}  // namespace plivek::test
