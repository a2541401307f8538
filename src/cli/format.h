// The text form of what the commands give, for a person at a terminal; scripts use --json.
#pragma once

#include <string>

#include "base/json.h"

namespace plivek::cli {

// One line per app card: name, installed version, latest version, state.
std::string cards_table(const Json& cards);
// A card as "Key: value" lines, leaving out what is empty.
std::string card_details(const Json& card);
// The state word of a card: "available", "installed", "update available", ..., with ", running".
std::string card_state(const Json& card);
// The settings page's repository record.
std::string repository_text(const Json& settings);
// A relocation plan: what would move, what blocks, what to know.
std::string plan_text(const Json& plan);
// Log entries as the log file holds them.
std::string log_entries_text(const Json& entries);
// Saved launch arguments and the list a program receives.
std::string launch_args_text(const Json& record);

}  // namespace plivek::cli
