// The terminal a command-line program talks to: whether a standard stream is a terminal (a progress
// bar is drawn only there), how wide it is, UTF-8 output on a Windows console, and the program's
// arguments in UTF-8 whatever the system's code page. Free functions; call prepare_console once at
// start, the others from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plivek::platform {

enum class StandardStream { output, error };

// True for a terminal or console window, false for a pipe, a file or a closed stream.
bool is_terminal(StandardStream stream);
// Columns of the terminal behind the stream; 80 when that cannot be told.
int terminal_columns(StandardStream stream);
// Windows: the console shows the UTF-8 the program writes. Linux: nothing to do.
void prepare_console();
// Writes UTF-8 text to the stream and flushes it. Windows: a console is written in UTF-16 with
// WriteConsoleW (the C runtime's bytes come out garbled there), a file or pipe gets the UTF-8 bytes.
// May block for as long as the console does. Never throws; a failed write is dropped.
void write_text(StandardStream stream, std::string_view text);
// The arguments after the program name, as UTF-8. Windows reads the wide command line (argv holds
// the ANSI code page's lossy copy); Linux takes argv as it is.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace plivek::platform
