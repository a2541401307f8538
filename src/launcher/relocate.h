// Moving the launcher's items (tool folders, the local index, the cache) from one install folder to
// another: the plan the user confirms, the path rules behind it, and the move itself. Nothing here
// knows the engine; it passes the folder, the installed names and a progress callback.
//
// Threads: any; no state is kept between calls.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/path_text.h"

namespace plivek::relocate {

inline constexpr const char* INDEX = "local_installed.json";
inline constexpr const char* CACHE = ".cache";

// A relocation that its plan does not allow; what() is the blockers and conflicts joined by "; ".
class Refused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Both absolute and the same place once normalised. Windows rules: `/` reads as `\` and letter case
// does not count; POSIX rules: exact. A path that is not absolute is never the same as anything.
bool same_path(std::string_view a, std::string_view b, PathStyle style);
// `path` lies below `folder` (not the folder itself): C:\Tools2 is not inside C:\Tools.
bool is_inside(std::string_view path, std::string_view folder, PathStyle style);

// Whether a folder can be created and written at `target`: the nearest existing ancestor must take a
// new file (one is created and removed again); nothing else is created.
bool is_writable_target(const std::filesystem::path& target);

// The plan for moving to or switching to `new_folder` (trimmed here), with the installed tool names
// in index order: {old, new, apps, items, bytes, same_volume, library_exists, conflicts, blockers,
// warnings, can_move, can_switch}. Reads the disk, changes nothing, never throws for a bad folder.
Json plan(const std::filesystem::path& old_folder, const std::string& new_folder,
          const std::vector<std::string>& installed);

// (done, total, item name) after each item.
using MoveProgress = std::function<void(size_t done, size_t total, const std::string& name)>;

// Moves the named items from `old_folder` into `new_folder` (created with its parents). On one volume
// each item is renamed, and a failed rename moves the earlier ones back before it is thrown. Across
// volumes everything is copied first and a failed copy removes what was copied; only then are the
// sources deleted. Gives the full paths of sources that could not be deleted.
std::vector<std::string> move_items(const std::filesystem::path& old_folder, const std::filesystem::path& new_folder,
                                    const std::vector<std::string>& items, const MoveProgress& progress = {});

}  // namespace plivek::relocate
