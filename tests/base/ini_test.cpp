/*
 * Checks IniDocument from text to values and back. merge parses text into ordered sections, and
 * later merges override single keys; get expands % references while raw returns the stored text.
 * set checks a value's % syntax before storing it, and write produces text that merge can read
 * again.
 */
#include "base/ini.h"

#include <gtest/gtest.h>

namespace plivek {
namespace {

TEST(Ini, ParsesSectionsKeysCommentsAndContinuations) {
  IniDocument doc;
  std::vector<std::string> problems;
  doc.merge(
      "\xEF\xBB\xBF# comment\n"
      "[General]\r\n"
      "Install_Path = C:\\Tools  \n"
      "; another comment\n"
      "colon: value with = sign\n"
      "multi = first\n"
      "  second\n"
      "\n"
      "  third\n"
      "\n"
      "[LaunchArgs]\n"
      "MyTool=-v\n"
      "MYTOOL = -x\n"
      "orphan line\n",
      &problems);
  // The byte order mark, the carriage return and the trailing blanks must all be gone by now.
  EXPECT_EQ(doc.get("General", "install_path"), "C:\\Tools");
  EXPECT_EQ(doc.get("General", "INSTALL_PATH"), "C:\\Tools");
  EXPECT_EQ(doc.get("General", "colon"), "value with = sign");
  // Indented lines continue the value. The blank line between two of them is kept, while the one
  // before the next section is dropped.
  EXPECT_EQ(doc.get("General", "multi"), "first\nsecond\n\nthird");
  EXPECT_EQ(doc.get("LaunchArgs", "mytool"), "-x") << "a repeated key keeps its last value";
  EXPECT_FALSE(doc.get("general", "install_path").has_value()) << "section names are case-sensitive";
  ASSERT_EQ(problems.size(), 1u);
  // Blank and comment lines count too, which makes the orphan the fourteenth.
  EXPECT_NE(problems[0].find("line 14"), std::string::npos) << problems[0];
}

TEST(Ini, EntryBeforeAnySectionIsSkippedAndReported) {
  IniDocument doc;
  std::vector<std::string> problems;
  doc.merge("key = value\n[S]\nk = v\n", &problems);
  EXPECT_EQ(doc.sections().size(), 1u);
  EXPECT_EQ(problems.size(), 1u);
}

TEST(Ini, LaterTextOverridesKeyByKeyKeepingFirstOrder) {
  IniDocument doc;
  doc.merge("[Repository]\nserver_url = http://a\nadmin_username = root\n[General]\nx = 1\n");
  doc.merge("[General]\ny = 2\n[Repository]\nserver_url = http://b\n");
  EXPECT_EQ(doc.get("Repository", "server_url"), "http://b");
  EXPECT_EQ(doc.get("Repository", "admin_username"), "root");
  // Repository stays first and server_url stays ahead of admin_username, although the second text
  // named them in another order.
  EXPECT_EQ(doc.write(), "[Repository]\nserver_url = http://b\nadmin_username = root\n\n[General]\nx = 1\ny = 2\n\n");
}

TEST(Ini, PercentExpansion) {
  IniDocument doc;
  doc.merge(
      "[S]\nbase = C:\\Base\nfull = %(base)s\\bin\npct = 100%%\nbad = 50%\nmissing = %(nope)s\nloop = %(loop)s\n");
  EXPECT_EQ(doc.get("S", "full"), "C:\\Base\\bin");
  EXPECT_EQ(doc.get("S", "pct"), "100%");
  // raw shows the doubled sign that get turns into one.
  EXPECT_EQ(doc.raw("S", "pct"), "100%%");
  EXPECT_THROW(doc.get("S", "bad"), IniError);
  EXPECT_THROW(doc.get("S", "missing"), IniError);
  // A value that refers to itself must end in an error, not in endless expansion.
  EXPECT_THROW(doc.get("S", "loop"), IniError);
}

TEST(Ini, SetRefusesValuesThatCouldNotBeReadBack) {
  IniDocument doc;
  struct Case {
    const char* value;
    bool ok;
  };
  // Only the form is checked: "%(base)s" passes although this document has no key named base.
  const Case cases[] = {{"%%TEMP%%\\x", true}, {"%TEMP%\\x", false}, {"%(base)s", true},
                        {"50%", false},        {"%()s", false},      {"plain", true}};
  for (const auto& c : cases) {
    if (c.ok) {
      EXPECT_NO_THROW(doc.set("S", "k", c.value)) << c.value;
    } else {
      EXPECT_THROW(doc.set("S", "k", c.value), IniError) << c.value;
    }
  }
}

TEST(Ini, WritesEmptyValuesAndLineBreaksInTheFileForm) {
  IniDocument doc;
  doc.set("A", "empty", "");
  doc.set("A", "lines", "one\ntwo");
  // The tab marks the second line as a continuation; without it merge would not read it as part of
  // the value.
  EXPECT_EQ(doc.write(), "[A]\nempty = \nlines = one\n\ttwo\n\n");
  IniDocument again;
  again.merge(doc.write());
  EXPECT_EQ(again.get("A", "lines"), "one\ntwo");
  EXPECT_EQ(again.get("A", "empty"), "");
}

}  // namespace
}  // namespace plivek
