#include "platform/exe_icon.h"

namespace plivek::platform {

// ELF programs have no icon resources; desktop files name icons separately, and those are not a
// property of the program file.
std::optional<std::string> exe_icon_png(const std::filesystem::path&, int) { return std::nullopt; }

}  // namespace plivek::platform
