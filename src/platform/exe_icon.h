// The icon embedded in a program file, as PNG bytes, for tools that publish no icon of their own.
// Free functions, safe from any thread (COM is set up per call where the OS needs it).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace plivek::platform {

// PNG bytes (8-bit RGBA) of the program's first icon at size x size pixels. An icon drawn without
// an alpha channel comes out fully opaque. Nothing when the file is missing, carries no icon, only
// a monochrome one, or the icon cannot be read or encoded; never throws.
// Linux programs carry no embedded icon, so there it is always nothing.
std::optional<std::string> exe_icon_png(const std::filesystem::path& exe, int size);

}  // namespace plivek::platform
