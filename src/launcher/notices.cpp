/*
 * Joins names, versions and paths into finished sentences, keeping no state between calls. Only
 * the sentence about kept settings reads JSON: a helper turns two of its arrays into lists of
 * text, and a result that is no object, or a key that is missing or not an array, counts as an
 * empty list.
 */
#include "launcher/notices.h"

namespace plivek::notices {

namespace {

constexpr size_t SHOWN_FILES = 3;

std::vector<std::string> texts(const Json& result, const char* key) {
  std::vector<std::string> out;
  if (!result.is_object() || !result.contains(key) || !result[key].is_array()) {
    return out;
  }
  for (const auto& item : result[key]) {
    out.push_back(json_text(item));
  }
  return out;
}

}  // namespace

std::string ready(const std::string& name, const std::string& version) { return name + " v" + version + " is ready"; }

std::string installed_not_found(const std::string& name, const std::string& version, const std::string& install_exe) {
  std::string installed = name + " v" + version + " was installed, but its program could not be found";
  if (install_exe.empty()) {
    return installed +
           ": Windows records no install folder for it and the catalogue does not say where it goes. Ask the "
           "publisher to add install_exe (the program's full path) to its catalogue entry.";
  }
  return installed + " at " + install_exe + ". Ask the publisher to correct install_exe in its catalogue entry.";
}

std::string uninstalled(const std::string& name) { return name + " was uninstalled"; }

std::string files_kept(const std::string& name, const Json& result) {
  auto kept = texts(result, "kept");
  // Kept files go first, so they take the shown places before carried ones; `kept` itself stays
  // untouched because it alone decides the suffix below.
  auto files = kept;
  auto carried = texts(result, "carried");
  files.insert(files.end(), carried.begin(), carried.end());
  std::string shown;
  for (size_t i = 0; i < files.size() && i < SHOWN_FILES; ++i) {
    shown += (i == 0 ? "" : ", ") + files[i];
  }
  // With 1 kept and 4 carried files, three names are shown and 5 - 3 = 2 gives "+2 more"; with
  // exactly three, nothing is added.
  if (files.size() > SHOWN_FILES) {
    shown += " +" + std::to_string(files.size() - SHOWN_FILES) + " more";
  }
  std::string text = name + ": kept your settings (" + shown + ")";
  if (!kept.empty()) {
    text += " \u2014 new defaults saved as *.new";
  }
  return text;
}

// Any count but one takes the plural form, so an empty list reads as 0 apps.
std::string updates_found(const std::vector<std::string>& names) {
  if (names.size() == 1) {
    return "Update available for " + names[0];
  }
  return "Updates available for " + std::to_string(names.size()) + " apps";
}

std::string reboot_required(const std::string& name) { return "Restart Windows to finish installing " + name; }

}  // namespace plivek::notices
