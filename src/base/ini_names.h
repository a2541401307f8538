// Names (tool names) kept inside settings files: as keys of a section, and as items of a
// comma-separated list value. Most names are written as they are, exactly as earlier versions wrote
// them. A name the INI dialect cannot hold in that place (a key that would read as a header, a
// comment or a delimiter; a list item holding the separator or a '%') is written in a quoted form,
// '"' + the name with its troublesome bytes and blanks as %XX + '"', which always holds at least one
// %XX and reads back unchanged.
#pragma once

#include <string>
#include <string_view>

namespace plivek::ini_names {

// Where a name goes.
enum class Place {
  key,        // the key of an entry ("name = value"); keys are matched without regard to case
  list_item,  // one item of a value whose items are joined by ','; the value still doubles its '%'
};

// Whether the name can be written as it is in that place.
bool is_plain(std::string_view name, Place place);

// The form to write: the name itself when plain, else the quoted form.
std::string store(std::string_view name, Place place);

// The name a stored form stands for: a well-formed quoted form decoded, anything else as it is.
std::string load(std::string_view stored);

}  // namespace plivek::ini_names
