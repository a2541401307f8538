// Ctrl+C while plivek works: the first one asks the command to stop at the next safe point (a task
// under way always finishes, so no tool is left half replaced); a second one ends the program at once.
#pragma once

namespace plivek::cli {

void catch_interrupts();
bool interrupted();

}  // namespace plivek::cli
