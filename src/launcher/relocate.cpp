/*
 * Plans and carries out the move of a set of named items from one folder to another. plan only
 * reads the disk: it checks the target through same_path, is_inside and is_writable_target,
 * gathers the items that exist, and derives can_move and can_switch from what it found. move_items
 * then compares volumes and hands over to rename_items or copy_then_delete, which differ in how
 * they undo a failure. The two share no state, so the disk may have changed in between; move_items
 * does not run the plan's checks again.
 */
#include "launcher/relocate.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "base/bare_name.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text_case.h"
#include "platform/volumes.h"

namespace plivek::relocate {

namespace fs = std::filesystem;

namespace {

// Both sides of a comparison go through this, so that equal strings mean equal paths. Empty when
// normalise_path gives nothing for the text; the callers then answer false.
std::optional<std::string> comparable(std::string_view path, PathStyle style) {
  auto normalised = normalise_path(path, style);
  if (normalised && style == PathStyle::windows) {
    *normalised = platform::fold_case(*normalised);
  }
  return normalised;
}

// Looks at the entry itself and not at what a link points to, so a dangling link counts as present
// and its name as taken. An entry whose status cannot be read counts as absent.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// A file's size; for a folder the sizes of all files below it. Links are not followed.
std::uint64_t size_of(const fs::path& item) {
  std::error_code ec;
  auto status = fs::symlink_status(item, ec);
  if (ec) {
    return 0;
  }
  if (status.type() == fs::file_type::regular) {
    // On failure file_size returns the largest possible value, so the error has to be checked
    // before the number is used.
    auto size = fs::file_size(item, ec);
    return ec ? 0 : size;
  }
  if (status.type() != fs::file_type::directory) {
    return 0;
  }
  std::uint64_t total = 0;
  fs::recursive_directory_iterator it(item, fs::directory_options::skip_permission_denied, ec);
  // An error while advancing ends the walk and the sum so far is returned. The figure is therefore
  // a lower estimate for a tree that cannot be read in full, never an exception.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // A separate error code per entry, because the loop condition tests ec: one unreadable file
    // adds 0 and the walk goes on.
    std::error_code entry_ec;
    if (it->symlink_status(entry_ec).type() == fs::file_type::regular) {
      auto size = it->file_size(entry_ec);
      total += entry_ec ? 0 : size;
    }
  }
  return total;
}

// A folder that is missing or cannot be opened counts as empty.
bool has_entries(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  return !ec && it != fs::directory_iterator();
}

// Copies one item, folders recursively, and throws on the first failure without tidying up;
// copy_then_delete removes the partial result. Symbolic links are recreated as links, so a link to
// a large tree costs nothing and a link cycle cannot trap the recursion.
void copy_item(const fs::path& from, const fs::path& to) {
  auto status = fs::symlink_status(from);
  switch (status.type()) {
    case fs::file_type::symlink:
      fs::copy_symlink(from, to);
      return;
    case fs::file_type::regular:
      platform::copy_file_with_times(from, to);
      return;
    case fs::file_type::directory: {
      // create_directory gives false without an error when the folder is already there. Going on
      // would merge into a folder that this copy did not make.
      if (!fs::create_directory(to)) {
        throw std::runtime_error(path_utf8(to) + " already exists");
      }
      for (const auto& entry : fs::directory_iterator(from)) {
        copy_item(entry.path(), to / entry.path().filename());
      }
      // Last, so that a read-only folder still takes its contents.
      std::error_code ignored;
      fs::permissions(to, status.permissions(), ignored);
      // Adding entries changes a folder's modification time, so the original time can only be set
      // after the loop.
      fs::last_write_time(to, fs::last_write_time(from, ignored), ignored);
      return;
    }
    default:
      throw std::runtime_error("Cannot copy " + path_utf8(from) + ": it is neither a file nor a folder");
  }
}

// Renames one by one and records each success, so that a failure can be undone. An exception from
// the progress callback lands in the same handler and undoes the renames too. The result is empty
// on success because a rename leaves no source behind.
std::vector<std::string> rename_items(const fs::path& old_folder, const fs::path& new_folder,
                                      const std::vector<std::string>& items, const MoveProgress& progress) {
  std::vector<std::string> moved;
  try {
    for (const auto& item : items) {
      platform::rename_with_retries(old_folder / utf8_path(item), new_folder / utf8_path(item));
      moved.push_back(item);
      if (progress) {
        progress(moved.size(), items.size(), item);
      }
    }
  } catch (const std::exception& e) {
    std::vector<std::string> stuck;
    // Newest first, each on its own: an item that cannot go back is noted and the rest are still
    // tried.
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
      try {
        platform::rename_with_retries(new_folder / utf8_path(*it), old_folder / utf8_path(*it));
      } catch (const std::exception&) {
        stuck.push_back(path_utf8(new_folder / utf8_path(*it)));
      }
    }
    // The user must learn that the old folder is not complete again.
    std::string message = e.what();
    if (!stuck.empty()) {
      message += " (could not be moved back: " + join(stuck, ", ") + ")";
    }
    throw std::runtime_error(message);
  }
  return {};
}

// Works in two phases. Until the last copy has succeeded the sources are untouched, so a failure
// only has to remove the new copies. Once deletion starts nothing is rolled back: the new folder
// is complete, and a source that stays is reported instead of thrown.
std::vector<std::string> copy_then_delete(const fs::path& old_folder, const fs::path& new_folder,
                                          const std::vector<std::string>& items, const MoveProgress& progress) {
  std::vector<std::string> copied;
  try {
    for (size_t i = 0; i < items.size(); ++i) {
      auto destination = new_folder / utf8_path(items[i]);
      // Checked before the item is noted: the clean-up below must never delete what was there before.
      if (present(destination)) {
        throw std::runtime_error(path_utf8(destination) + " already exists");
      }
      // Noted before the copy starts, so that a folder copied halfway is removed as well.
      copied.push_back(items[i]);
      copy_item(old_folder / utf8_path(items[i]), destination);
      if (progress) {
        progress(i + 1, items.size(), items[i]);
      }
    }
  } catch (const std::exception&) {
    for (const auto& item : copied) {
      std::error_code ignored;
      fs::remove_all(new_folder / utf8_path(item), ignored);
    }
    throw;
  }
  std::vector<std::string> leftovers;
  for (const auto& item : items) {
    auto source = old_folder / utf8_path(item);
    std::error_code ec;
    fs::remove_all(source, ec);
    if (ec || present(source)) {
      leftovers.push_back(path_utf8(source));
    }
  }
  return leftovers;
}

}  // namespace

bool same_path(std::string_view a, std::string_view b, PathStyle style) {
  auto left = comparable(a, style);
  auto right = comparable(b, style);
  return left && right && *left == *right;
}

bool is_inside(std::string_view path, std::string_view folder, PathStyle style) {
  auto inner = comparable(path, style);
  auto outer = comparable(folder, style);
  if (!inner || !outer) {
    return false;
  }
  // Normalised forms end in a separator only at a root.
  const char separator = style == PathStyle::windows ? '\\' : '/';
  // With the separator added, a match can only end at a whole path component. A root already has
  // one: for the folder "/" the prefix stays "/" and "/opt" is inside, whereas "//" would match
  // nothing.
  std::string prefix = outer->back() == separator ? *outer : *outer + separator;
  // The size test keeps a root from being inside itself; there the path and the prefix are equal.
  return inner->size() > prefix.size() && inner->compare(0, prefix.size(), prefix) == 0;
}

bool is_writable_target(const fs::path& target) {
  fs::path probe = target;
  // Climbs to the nearest entry that exists. For /a/b/c with only /a on disk it passes c and b and
  // tests /a.
  while (!present(probe)) {
    if (!probe.has_relative_path()) {
      return false;  // nothing exists up to the root
    }
    probe = probe.parent_path();
  }
  return platform::can_create_file_in(probe);
}

Json plan(const fs::path& old_folder, const std::string& new_folder, const std::vector<std::string>& installed) {
  const PathStyle style = platform::native_path_style();
  std::string target_text = trim(new_folder);
  std::error_code ec;
  fs::path old_path = fs::absolute(old_folder, ec);
  if (ec) {
    old_path = old_folder;
  }
  std::string old_text = path_utf8(old_path);
  fs::path target = utf8_path(target_text);
  bool absolute = !target_text.empty() && is_absolute_path(target_text, style);

  std::vector<std::string> blockers;
  // The first matching case wins, so there is at most one blocker. The absolute check comes first
  // because the later ones, the disk checks above all, make no sense for a relative path. A target
  // inside the old folder is refused since the move would put items below the folder they come
  // from.
  if (!absolute) {
    blockers.push_back("Choose a full folder path.");
  } else if (same_path(target_text, old_text, style)) {
    blockers.push_back("This is already the install folder.");
  } else if (is_inside(target_text, old_text, style)) {
    blockers.push_back("Choose a folder outside the current install folder.");
  } else if (auto status = fs::status(target, ec); fs::exists(status) && !fs::is_directory(status)) {
    blockers.push_back("A file with that name already exists.");
  } else if (!is_writable_target(target)) {
    blockers.push_back("You don't have permission to write there (try a folder in your user profile).");
  }

  // Keeps the installed order and drops repeats and names with nothing on disk, then adds the
  // index and the cache. With b, a, b installed and everything present, items is b, a,
  // local_installed.json, .cache, while the list for display is a, b.
  std::vector<std::string> items;
  std::vector<std::string> app_names;
  for (const auto& name : installed) {
    // A name from the local index becomes a path here; only a bare file name may.
    if (BareName::is_bare(name) && std::find(items.begin(), items.end(), name) == items.end() &&
        present(old_path / utf8_path(name))) {
      items.push_back(name);
      app_names.push_back(name);
    }
  }
  for (const char* managed : {INDEX, CACHE}) {
    if (std::find(items.begin(), items.end(), managed) == items.end() && present(old_path / managed)) {
      items.push_back(managed);
    }
  }
  std::sort(app_names.begin(), app_names.end());

  bool library = absolute && fs::is_regular_file(target / INDEX, ec);
  std::vector<std::string> conflicts;
  std::uint64_t bytes = 0;
  bool not_empty = false;
  // With a blocker the target is not searched and nothing is measured, so bytes stays 0 and
  // conflicts stays empty; neither then says anything about the folders.
  if (blockers.empty()) {
    for (const auto& item : items) {
      if (present(target / utf8_path(item))) {
        conflicts.push_back(item);
      }
      bytes += size_of(old_path / utf8_path(item));
    }
    std::sort(conflicts.begin(), conflicts.end());
    not_empty = has_entries(target);
  }

  std::vector<std::string> warnings;
  if (library) {
    warnings.push_back("That folder already contains a Plivek library; switching will use its tools.");
  } else if (not_empty) {
    warnings.push_back("The folder is not empty; other files there are left alone.");
  }

  bool same_volume = false;
  if (absolute) {
    std::string old_volume = platform::volume_of(old_path);
    // The same test as in move_items, so the plan foretells whether items are renamed or copied.
    // Two unknown volumes are not taken as equal.
    same_volume = !old_volume.empty() && old_volume == platform::volume_of(target);
  }
  // Moving needs more than switching: a target that already holds an index file gives can_move
  // false but can_switch true, because a switch brings no items that could collide.
  return Json{{"old", old_text},
              {"new", target_text},
              {"apps", app_names},
              {"items", items},
              {"bytes", bytes},
              {"same_volume", same_volume},
              {"library_exists", library},
              {"conflicts", conflicts},
              {"blockers", blockers},
              {"warnings", warnings},
              {"can_move", blockers.empty() && !library && conflicts.empty()},
              {"can_switch", blockers.empty()}};
}

std::vector<std::string> move_items(const fs::path& old_folder, const fs::path& new_folder,
                                    const std::vector<std::string>& items, const MoveProgress& progress) {
  // Comes before the volume comparison, so that volume_of is asked about a folder that exists. A
  // failure here throws before any item is touched.
  fs::create_directories(new_folder);
  std::string old_volume = platform::volume_of(old_folder);
  // An unknown volume takes the copy path: it works everywhere, a rename only on one volume.
  if (!old_volume.empty() && old_volume == platform::volume_of(new_folder)) {
    return rename_items(old_folder, new_folder, items, progress);
  }
  return copy_then_delete(old_folder, new_folder, items, progress);
}

}  // namespace plivek::relocate
