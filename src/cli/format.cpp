/*
 * Turns the JSON documents behind the commands into text for people to read. Each function builds
 * and returns a string and writes nothing itself. Optional keys are read with a default, so a
 * missing one gives a fallback or a shorter text instead of an exception. The table and the
 * detailed view both take their state wording from card_state, which keeps them in agreement.
 */
#include "cli/format.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include "cli/progress_bar.h"

namespace plivek::cli {

namespace {

// The fallback is chosen by the resulting text, not by the JSON type, so an empty string in the
// document also gives the fallback.
std::string text_or(const Json& value, const std::string& fallback) {
  std::string text = json_text(value);
  return text.empty() ? fallback : text;
}

// Only a JSON true counts. A missing key, null, the number 1 or the string "true" all read as
// false, and none of them throws.
bool flag(const Json& card, const char* key) {
  auto it = card.find(key);
  return it != card.end() && it->is_boolean() && it->get<bool>();
}

// Measures with display_width, not bytes, so columns line up when a character takes several bytes.
// Text already at or over the width is returned whole, never cut.
std::string pad(const std::string& text, size_t width) {
  size_t shown = display_width(text);
  return shown >= width ? text : text + std::string(width - shown, ' ');
}

std::string list_of(const Json& list) {
  std::vector<std::string> items;
  for (const auto& item : list) {
    items.push_back(json_text(item));
  }
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    out += (i == 0 ? "" : ", ") + items[i];
  }
  return out;
}

// Local date and time of a moment given in seconds since 1970.
std::string when(const Json& seconds) {
  // A missing or null time arrives here as a non-number and means that the event has not happened
  // yet.
  if (!seconds.is_number()) {
    return "never";
  }
  auto moment = static_cast<std::time_t>(seconds.get<double>());
  const std::tm* local = std::localtime(&moment);
  char text[32];
  // The text takes 19 characters plus the terminator, which fits in 32. When either call fails the
  // buffer must not be read, as its contents are not defined.
  if (local == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", local) == 0) {
    return "unknown";
  }
  return text;
}

}  // namespace

// The order of the tests decides which state wins: an installed card is never shown as external,
// and a pending update hides that the card is not in the catalogue. Running is added to whichever
// state was chosen, as in "update available, running".
std::string card_state(const Json& card) {
  std::string state;
  if (flag(card, "installed")) {
    if (flag(card, "update")) {
      state = "update available";
    } else if (!flag(card, "available")) {
      state = "installed, not in the catalogue";
    } else {
      state = "installed";
    }
  } else if (card.contains("external") && card["external"].is_object()) {
    state = "installed outside the launcher";
  } else {
    state = "available";
  }
  if (flag(card, "running")) {
    state += ", running";
  }
  return state;
}

// Works in two passes, since a column's width is known only when all rows exist. The headings are
// the first row and so count towards the widths; with no cards they are all that is printed.
std::string cards_table(const Json& cards) {
  std::vector<std::vector<std::string>> rows = {{"NAME", "INSTALLED", "LATEST", "STATE"}};
  for (const auto& card : cards) {
    std::string installed = "-";
    if (flag(card, "installed")) {
      installed = text_or(card.value("version", Json()), "?");
    } else if (card.contains("external") && card["external"].is_object()) {
      installed = text_or(card["external"].value("version", Json()), "?");
    }
    rows.push_back({json_text(card.value("name", Json())), installed, text_or(card.value("latest", Json()), "-"),
                    card_state(card)});
  }
  // One width for each cell of a row; a new column needs this count, the headings and the output
  // line below changed together.
  std::vector<size_t> widths(4, 0);
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], display_width(row[i]));
    }
  }
  std::string out;
  for (const auto& row : rows) {
    // Two extra columns separate neighbours: if the widest name takes 9, the column takes 11 and a
    // name of 4 gets 7 spaces. The last cell is not padded, so lines have no trailing blanks.
    out += pad(row[0], widths[0] + 2) + pad(row[1], widths[1] + 2) + pad(row[2], widths[2] + 2) + row[3] + "\n";
  }
  return out;
}

std::string card_details(const Json& card) {
  std::string out;
  // Leaves out a line whose value has no text, so the calls below need no checks of their own for
  // absent details.
  auto line = [&](const std::string& key, const std::string& value) {
    if (!value.empty()) {
      out += key + ": " + value + "\n";
    }
  };
  line("Name", json_text(card.value("name", Json())));
  line("State", card_state(card));
  if (flag(card, "installed")) {
    line("Installed", json_text(card.value("version", Json())));
  }
  line("Latest", json_text(card.value("latest", Json())));
  line("Category", json_text(card.value("category", Json())));
  line("Description", json_text(card.value("description", Json())));
  line("Author", json_text(card.value("author", Json())));
  line("Updated", json_text(card.value("updated", Json())));
  line("Changes", json_text(card.value("changelog", Json())));
  line("Kind", json_text(card.value("payload", Json())));
  if (flag(card, "admin")) {
    line("Runs as", "administrator");
  }
  if (flag(card, "running")) {
    line("Windows", json_text(card.value("windows", Json())));
  }
  line("Install folder", json_text(card.value("install_hint", Json())));
  line("Program", json_text(card.value("exe_path", Json())));
  if (flag(card, "adopted")) {
    line("Adopted", "yes");
  }
  if (card.contains("external") && card["external"].is_object()) {
    line("Found installed", text_or(card["external"].value("version", Json()), "?") + " in " +
                                text_or(card["external"].value("location", Json()), "an unknown folder"));
  }
  line("Warning", json_text(card.value("warning", Json())));
  return out;
}

// Later parts begin with their own line break, because the line before may still be extended, by a
// failure or by the last accepted serial. The final break is added on return.
std::string repository_text(const Json& settings) {
  std::string out = "Server: " + json_text(settings.value("server_url", Json()));
  if (flag(settings, "overridden")) {
    out += " (from --server or PLIVEK_SERVER_URL; the stored address is not used)";
  }
  out += "\nDefault server: " + json_text(settings.value("default_url", Json())) + "\n";
  out += "Check interval: " + json_text(settings.value("interval", Json())) + " seconds\n";
  out += "Last check: " + when(settings.value("last_checked", Json()));
  // The key is tested before it is indexed, since indexing a const document with an absent key is
  // not allowed.
  if (settings.contains("last_error") && !settings["last_error"].is_null()) {
    out += ", failed: " + json_text(settings["last_error"]);
  }
  if (settings.contains("signature") && settings["signature"].is_object()) {
    const Json& signature = settings["signature"];
    out += "\nCatalogue: " + json_text(signature.value("message", Json()));
    // The non-null test also proves that the serial exists, which the const indexing in the next
    // line relies on.
    if (signature.value("status", Json()) == "pending" && !signature.value("serial", Json()).is_null()) {
      out += " (last accepted: serial " + json_text(signature["serial"]) + " of " +
             json_text(signature.value("published_at", Json())) + ")";
    }
    if (flag(signature, "stale")) {
      out += "\nWarning: " + json_text(signature.value("freeze", Json()));
    }
  }
  return out + "\n";
}

// Lists what a move would take along and what stands in its way, then gives the two verdicts as
// the plan holds them; they are not derived from the blockers or conflicts listed here.
std::string plan_text(const Json& plan) {
  std::string out = "From: " + json_text(plan.value("old", Json())) + "\n";
  out += "To: " + json_text(plan.value("new", Json())) + "\n";
  Json items = plan.value("items", Json::array());
  out += "Would move: " + (items.empty() ? std::string("nothing") : list_of(items));
  // An absent size counts as 0 and is still shown; a value that is not an integer leaves the
  // brackets out.
  if (plan.value("bytes", Json(0)).is_number_unsigned() || plan.value("bytes", Json(0)).is_number_integer()) {
    out += " (" + format_bytes(plan.value("bytes", Json(0)).get<std::uint64_t>()) + ")";
  }
  out += "\n";
  Json external = plan.value("external_apps", Json::array());
  if (!external.empty()) {
    out += "Stay where they are (installer tools): " + list_of(external) + "\n";
  }
  for (const char* key : {"blockers", "conflicts", "warnings"}) {
    Json list = plan.value(key, Json::array());
    // The key is compared as a std::string because comparing two char pointers would test
    // addresses, not text. An entry under "conflicts" becomes a line starting "Already there: ".
    std::string title = key == std::string("blockers")    ? "Blocked: "
                        : key == std::string("conflicts") ? "Already there: "
                                                          : "Note: ";
    for (const auto& item : list) {
      out += title + json_text(item) + "\n";
    }
  }
  out += std::string("Move: ") + (flag(plan, "can_move") ? "possible" : "not possible") + "\n";
  out += std::string("Switch: ") + (flag(plan, "can_switch") ? "possible" : "not possible") + "\n";
  return out;
}

std::string log_entries_text(const Json& entries) {
  std::string out;
  for (const auto& entry : entries) {
    std::string time = json_text(entry.value("time", Json()));
    std::string msg = json_text(entry.value("msg", Json()));
    if (time.empty()) {
      out += msg + "\n";  // text that is not a record, shown as it is
    } else {
      out += time + " [" + json_text(entry.value("level", Json())) + "] " + msg + "\n";
    }
  }
  return out;
}

// Shows the arguments as one text and then as split, numbered from 1, so an argument containing a
// space can be told from two: "-a" and "b c" give "1: -a" and "2: b c".
std::string launch_args_text(const Json& record) {
  std::string out = "Arguments: " + json_text(record.value("args", Json())) + "\n";
  Json argv = record.value("argv", Json::array());
  for (size_t i = 0; i < argv.size(); ++i) {
    out += "  " + std::to_string(i + 1) + ": " + json_text(argv[i]) + "\n";
  }
  return out;
}

}  // namespace plivek::cli
