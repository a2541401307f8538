/*
 * Checks how names are stored in an INI file and read back. A name that the place cannot hold is
 * put in quotes with the troublesome characters as % and two hex digits; load undoes exactly that
 * form and leaves other text alone.
 */
#include "base/ini_names.h"

#include <gtest/gtest.h>

namespace plivek::ini_names {
namespace {

TEST(IniNames, PlainNamesStayAsTheyAreAndOthersComeBackUnchanged) {
  struct Case {
    std::string name;
    Place place;
    std::string stored;
  };
  // The place decides: "50%" stays plain as a key, but as a list item it becomes "50%25" in
  // quotes. Once a name is quoted its inner blanks are encoded too, as in " a b".
  const Case cases[] = {
      {"My Tool", Place::key, "My Tool"},     {"Ärzte", Place::key, "Ärzte"},
      {"50%,x", Place::key, "50%,x"},  // a key holds both as it is
      {"[x]", Place::list_item, "[x]"},       {"a=b:c", Place::list_item, "a=b:c"},
      {"[x]", Place::key, "\"%5bx%5d\""},     {"#x", Place::key, "\"%23x\""},
      {";x", Place::key, "\"%3bx\""},         {"a=b", Place::key, "\"a%3db\""},
      {"a:b", Place::key, "\"a%3ab\""},       {" a b", Place::key, "\"%20a%20b\""},
      {"a\t", Place::list_item, "\"a%09\""},  {"a\nb", Place::key, "\"a%0ab\""},
      {"50%", Place::list_item, "\"50%25\""}, {"x,y", Place::list_item, "\"x%2cy\""},
      {"\"q\"", Place::key, "\"%22q%22\""},   {"\"", Place::list_item, "\"%22\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(store(c.name, c.place), c.stored);
    EXPECT_EQ(load(store(c.name, c.place)), c.name);
  }
}

TEST(IniNames, FormsThatAreNotOursReadAsTheyAre) {
  // Each lacks something: an escape, a valid escape, or the enclosing quotes.
  for (const char* stored : {"\"q\"", "\"\"", "\"", "\"50%\"", "\"%2\"", "\"%zz\"", "\"a\"b%20\"", "x%20y", "%22"}) {
    SCOPED_TRACE(stored);
    EXPECT_EQ(load(stored), stored);
  }
  EXPECT_EQ(load("\"A%3DB\""), "A=B") << "either case of hex digits";
}

}  // namespace
}  // namespace plivek::ini_names
