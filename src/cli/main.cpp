// The command-line launcher `plivek`: everything is in src/cli; this only hands over the arguments.
#include "cli/commands.h"
#include "platform/console.h"

int main(int argc, char** argv) { return plivek::cli::run(plivek::platform::program_arguments(argc, argv)); }
