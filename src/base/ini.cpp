/*
 * Parses, edits, expands and writes settings text held as an ordered list of sections, each with
 * its own ordered key and value pairs. merge() and set() store keys in lower case and the lookups
 * fold theirs, so matching is plain comparison. Values stay raw in storage: get() fetches one
 * through raw() and passes it to expand(), which recurses for each key the value names. set()
 * checks percent signs before storing, while merge() does not, so a bad one in a file surfaces
 * only when get() reads it.
 */
#include "base/ini.h"

#include "base/text.h"

namespace plivek {

namespace {

constexpr int MAX_EXPANSION_DEPTH = 10;

size_t indent_of(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
    ++i;
  }
  return i;
}

}  // namespace

IniDocument::Section* IniDocument::find_section(std::string_view name) {
  for (auto& section : _sections) {
    if (section.name == name) {
      return &section;
    }
  }
  return nullptr;
}

const IniDocument::Section* IniDocument::find_section(std::string_view name) const {
  // The cast only reuses the search loop, which changes nothing, and the result goes back out as
  // const.
  return const_cast<IniDocument*>(this)->find_section(name);
}

bool IniDocument::has_section(std::string_view section) const { return find_section(section) != nullptr; }

void IniDocument::add_section(std::string_view section) {
  if (!has_section(section)) {
    _sections.push_back({std::string(section), {}});
  }
}

void IniDocument::merge(std::string_view text, std::vector<std::string>* problems) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    text.remove_prefix(3);
  }
  auto note = [&](size_t line_number, const std::string& what) {
    if (problems != nullptr) {
      problems->push_back("line " + std::to_string(line_number) + ": " + what);
    }
  };

  std::string section_name;        // empty: no header seen yet
  std::string key;                 // the entry that continuation lines extend; empty: none
  std::vector<std::string> lines;  // that entry's value, one element per line
  // Indentation of the line that opened the entry; only deeper lines continue it.
  size_t entry_indent = 0;

  // Stores the gathered entry and resets the state; with no entry open it does nothing, so it can
  // run before any header or entry and again at the end.
  auto finish_entry = [&] {
    if (key.empty()) {
      return;
    }
    while (!lines.empty() && lines.back().empty()) {
      lines.pop_back();
    }
    std::string value = join(lines, "\n");
    // Not null here: a key is taken only after a header, whose section was added at once.
    Section* section = find_section(section_name);
    bool replaced = false;
    for (auto& [k, v] : section->entries) {
      if (k == key) {
        v = value;
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      section->entries.emplace_back(key, value);
    }
    key.clear();
    lines.clear();
  };

  auto all_lines = split(text, '\n');
  for (size_t n = 0; n < all_lines.size(); ++n) {
    std::string_view line = all_lines[n];
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    std::string stripped = trim(line);
    if (stripped.empty()) {
      // Blank lines may sit inside a multi-line value; trailing ones are dropped when it ends.
      if (!key.empty()) {
        lines.emplace_back();
      }
      continue;
    }
    // A comment line leaves the open entry open, so continuation lines may follow it. A '#' or ';'
    // further along a line belongs to the value.
    if (stripped[0] == '#' || stripped[0] == ';') {
      continue;
    }
    size_t indent = indent_of(line);
    // This test comes before those for headers and delimiters, so an indented "[x]" or "a = b"
    // below an entry becomes part of its value.
    if (!key.empty() && indent > entry_indent) {
      lines.push_back(stripped);
      continue;
    }
    // The open entry must be stored before section_name changes, or it would land in the next
    // section.
    finish_entry();
    // The last ']' ends the name, so "[a]b]" names "a]b" and anything after it is ignored. "[]"
    // fails the test and ends up noted as no entry.
    if (stripped.front() == '[' && stripped.rfind(']') != std::string::npos && stripped.rfind(']') > 1) {
      section_name = stripped.substr(1, stripped.rfind(']') - 1);
      add_section(section_name);
      continue;
    }
    // The first delimiter of either kind splits the line: "url = a:b" gives key "url" and value
    // "a:b". An empty key is refused, since an empty `key` means that no entry is open.
    size_t delimiter = stripped.find_first_of("=:");
    if (delimiter == std::string::npos || delimiter == 0) {
      note(n + 1, "not an entry, skipped");
    } else if (section_name.empty()) {
      note(n + 1, "entry before any [section], skipped");
    } else {
      key = to_lower(trim(stripped.substr(0, delimiter)));
      lines = {trim(stripped.substr(delimiter + 1))};
      entry_indent = indent;
    }
  }
  // No later line closes the last entry, so it is stored here.
  finish_entry();
}

std::optional<std::string> IniDocument::raw(std::string_view section, std::string_view key) const {
  const Section* found = find_section(section);
  if (found == nullptr) {
    return std::nullopt;
  }
  std::string lower = to_lower(key);
  for (const auto& [k, v] : found->entries) {
    if (k == lower) {
      return v;
    }
  }
  return std::nullopt;
}

std::string IniDocument::expand(const Section& section, std::string_view key, std::string_view value, int depth) const {
  // get() starts at depth 1, so a chain of ten values expands and an eleventh throws. This also
  // stops a key that refers to itself.
  if (depth > MAX_EXPANSION_DEPTH) {
    throw IniError("Value of '" + std::string(key) + "' in [" + section.name + "] refers to itself too deeply");
  }
  std::string out;
  size_t i = 0;
  while (i < value.size()) {
    size_t pct = value.find('%', i);
    if (pct == std::string_view::npos) {
      out += value.substr(i);
      break;
    }
    out += value.substr(i, pct - i);
    if (pct + 1 < value.size() && value[pct + 1] == '%') {
      out += '%';
      i = pct + 2;
    } else if (pct + 1 < value.size() && value[pct + 1] == '(') {
      // In "%(dir)s" with pct 0, close is 5, the name is the 3 characters from 2, and reading
      // resumes at 7. An empty name or a missing 's' throws.
      size_t close = value.find(')', pct + 2);
      if (close == std::string_view::npos || close + 1 >= value.size() || value[close + 1] != 's' || close == pct + 2) {
        throw IniError("Bad '%' in the value of '" + std::string(key) + "' in [" + section.name + "]");
      }
      std::string name = to_lower(value.substr(pct + 2, close - pct - 2));
      auto referenced = raw(section.name, name);
      if (!referenced) {
        throw IniError("Value of '" + std::string(key) + "' in [" + section.name + "] refers to missing key '" + name +
                       "'");
      }
      out += expand(section, name, *referenced, depth + 1);
      i = close + 2;
    } else {
      throw IniError("Bad '%' in the value of '" + std::string(key) + "' in [" + section.name +
                     "]: '%' must be followed by '%' or '('");
    }
  }
  return out;
}

std::optional<std::string> IniDocument::get(std::string_view section, std::string_view key) const {
  auto value = raw(section, key);
  if (!value) {
    return std::nullopt;
  }
  return expand(*find_section(section), key, *value, 1);
}

// Accepts the same '%' forms as expand() but checks only their shape: a reference to a missing key
// passes here and throws in get().
bool IniDocument::valid_value(std::string_view value) {
  size_t i = 0;
  while ((i = value.find('%', i)) != std::string_view::npos) {
    if (i + 1 < value.size() && value[i + 1] == '%') {
      i += 2;
      continue;
    }
    if (i + 1 < value.size() && value[i + 1] == '(') {
      size_t close = value.find(')', i + 2);
      if (close != std::string_view::npos && close > i + 2 && close + 1 < value.size() && value[close + 1] == 's') {
        i = close + 2;
        continue;
      }
    }
    return false;
  }
  return true;
}

void IniDocument::set(std::string_view section, std::string_view key, std::string_view value) {
  if (!valid_value(value)) {
    throw IniError("Invalid '%' in the value for '" + std::string(key) +
                   "': write '%%' for a percent sign or '%(name)s' for another key");
  }
  // Must come before find_section(): adding to _sections may move its elements and leave an
  // earlier pointer dangling.
  add_section(section);
  Section* found = find_section(section);
  std::string lower = to_lower(key);
  for (auto& [k, v] : found->entries) {
    if (k == lower) {
      v = std::string(value);
      return;
    }
  }
  found->entries.emplace_back(lower, std::string(value));
}

bool IniDocument::remove(std::string_view section, std::string_view key) {
  Section* found = find_section(section);
  if (found == nullptr) {
    return false;
  }
  std::string lower = to_lower(key);
  for (auto it = found->entries.begin(); it != found->entries.end(); ++it) {
    if (it->first == lower) {
      // Erasing invalidates the iterator, so the loop ends here; keys are unique within a section,
      // so nothing is left to find. A section emptied this way stays in the document.
      found->entries.erase(it);
      return true;
    }
  }
  return false;
}

std::string IniDocument::write() const {
  std::string out;
  for (const auto& section : _sections) {
    out += '[';
    out += section.name;
    out += "]\n";
    for (const auto& [key, value] : section.entries) {
      out += key;
      out += " = ";
      for (char c : value) {
        out += c;
        // The tab makes each further line deeper than its key, so merge() reads it as a
        // continuation: "a\nb" is written as "a", then a tab and "b" on the next line.
        if (c == '\n') {
          out += '\t';
        }
      }
      out += '\n';
    }
    out += '\n';
  }
  return out;
}

}  // namespace plivek
