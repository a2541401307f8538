// INI documents in the dialect of the launcher's settings files: [Section] headers (case-sensitive),
// "key = value" or "key: value" entries with keys folded to lower case, whole-line '#'/';' comments,
// indented continuation lines, and %-expansion on read ("%%" and "%(key)s" within the section).
// A document is a plain value: copy it to change it; concurrent const use is safe.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plivek {

class IniError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class IniDocument {
 public:
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;  // key (lower case), raw value
  };

  // Merges a file's text into the document: a later value for a section and key replaces an earlier
  // one, and sections and keys keep the order in which they were first met. Lines that cannot be
  // understood (an entry before any header, a line that is no entry) are skipped and described in
  // `problems`; a key repeated within one text keeps its last value. A leading UTF-8 byte-order mark
  // is ignored.
  void merge(std::string_view text, std::vector<std::string>* problems = nullptr);

  bool has_section(std::string_view section) const;
  void add_section(std::string_view section);
  const std::vector<Section>& sections() const { return _sections; }

  // The value as stored in the file, without expansion.
  std::optional<std::string> raw(std::string_view section, std::string_view key) const;
  // The value after %-expansion; throws IniError for a '%' that is neither "%%" nor "%(key)s", a
  // reference to a missing key, or references nested too deep.
  std::optional<std::string> get(std::string_view section, std::string_view key) const;
  // Stores a value; throws IniError when it holds a '%' that expansion could not read back.
  void set(std::string_view section, std::string_view key, std::string_view value);
  bool remove(std::string_view section, std::string_view key);

  // Whether the text is a storable value (every '%' part of "%%" or "%(key)s").
  static bool valid_value(std::string_view value);

  std::string write() const;

 private:
  Section* find_section(std::string_view name);
  const Section* find_section(std::string_view name) const;
  std::string expand(const Section& section, std::string_view key, std::string_view value, int depth) const;

  std::vector<Section> _sections;
};

}  // namespace plivek
