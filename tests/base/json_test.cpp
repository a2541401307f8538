#include "base/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plivek {
namespace {

std::string many_keys(int count, const std::string& repeat_value) {
  std::string text = "{";
  for (int i = 0; i < count; ++i) {
    text +=
        "\"k" + std::to_string(count - i) + "\": {\"n\": " + std::to_string(i) + ", \"list\": [1, {\"a\": null}]}, ";
  }
  // A repeated key after the index has been built: the first position keeps the last value.
  return text + "\"k3\": " + repeat_value + "}";
}

// The one reading of a field as text and as a flag, for every kind of value a file can hold there.
TEST(JsonFields, TextAndTruthOfEveryKindOfValue) {
  struct Case {
    const char* what;
    Json value;  // null stands for a missing field when `missing` is set
    bool missing;
    std::string text;
    bool truth;
  };
  const std::vector<Case> cases = {
      {"missing", nullptr, true, "", false},
      {"null", nullptr, false, "", false},
      {"true", true, false, "true", true},
      {"false", false, false, "false", false},
      {"zero", 0, false, "0", false},
      {"a negative whole number", -3, false, "-3", true},
      {"a fraction", 0.5, false, "0.5", true},
      {"zero as a fraction", 0.0, false, "0.0", false},
      {"the empty text", "", false, "", false},
      {"a word", "yes", false, "yes", true},
      {"a blank", " ", false, " ", true},
      {"an empty list", Json::array(), false, "[]", false},
      {"a list", Json::array({0}), false, "[0]", true},
      {"an empty object", Json::object(), false, "{}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json object = Json::object({{"other", true}});
    if (!c.missing) {
      object["flag"] = c.value;
      EXPECT_EQ(json_truth(c.value), c.truth);
    }
    EXPECT_EQ(field_text(object, "flag"), c.text);
    EXPECT_EQ(field_truth(object, "flag"), c.truth);
  }
  // A value that is not an object has no fields.
  for (const Json& not_object : {Json(nullptr), Json("flag"), Json::array({true})}) {
    EXPECT_EQ(field_text(not_object, "flag"), "");
    EXPECT_FALSE(field_truth(not_object, "flag"));
  }
}

// The fast parser must give exactly what Json::parse gives, key order and repeated keys included.
TEST(ParseJson, GivesWhatTheLibraryParserGives) {
  const std::vector<std::string> documents = {
      "null",
      "true",
      "-12",
      "18446744073709551615",
      "1.5e3",
      "\"caf\xc3\xa9 \\u00e9\"",
      "[]",
      "{}",
      "[[], {}, [1, [2, [3]]], {\"z\": 1, \"a\": 2}]",
      "{\"b\": 1, \"a\": 2, \"b\": 3}",
      "{\"x\": {\"y\": {\"z\": [true, false, null]}}, \"w\": \"\"}",
      many_keys(3, "\"again\""),
      many_keys(50, "{\"replaced\": true}"),
  };
  for (const auto& text : documents) {
    SCOPED_TRACE(text.substr(0, 80));
    Json expected = Json::parse(text);
    Json actual = parse_json(text);
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(actual.dump(), expected.dump());  // order as well as content
  }
}

// A long array is written in parts on several threads; the text must be the library's own.
TEST(DumpJson, LongArraysAreWrittenAsTheLibraryWritesThem) {
  Json cards = Json::array();
  for (int i = 0; i < 700; ++i) {
    cards.push_back({{"name", "Tool " + std::to_string(i)},
                     {"text", "line one\nline two \"quoted\" caf\xc3\xa9"},
                     {"broken", std::string("bad \xff byte")},
                     {"empty", Json::object()},
                     {"none", Json::array()},
                     {"nested", {{"list", {1, {{"deep", nullptr}}, Json::array({2, 3})}}}},
                     {"n", i * 0.5}});
  }
  cards.push_back(Json::array());
  cards.push_back("last");
  for (int indent : {-1, 0, 2, 4}) {
    SCOPED_TRACE(indent);
    EXPECT_EQ(dump_json(cards, indent), cards.dump(indent, ' ', false, Json::error_handler_t::replace));
  }
  Json short_one = Json::array({1, {{"a", "b"}}});
  EXPECT_EQ(dump_json(short_one, 2), short_one.dump(2));
}

TEST(ParseJson, RefusesWhatTheLibraryParserRefuses) {
  for (const std::string text : {"", "{", "[1,]", "{\"a\" 1}", "nul", "{} x", "\"\\x\"", "1e999999"}) {
    SCOPED_TRACE(text);
    std::string expected;
    try {
      Json ignored = Json::parse(text);
    } catch (const Json::exception& e) {
      expected = e.what();
    }
    ASSERT_FALSE(expected.empty());
    try {
      Json ignored = parse_json(text);
      ADD_FAILURE() << "accepted";
    } catch (const Json::exception& e) {
      EXPECT_EQ(e.what(), expected);
    }
  }
}

TEST(ParseJson, NestingIsLimitedLongBeforeTheStackOrTheMemoryIs) {
  auto nested = [](std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  // The deepest text accepted, and the first one refused, for arrays and for objects in arrays.
  EXPECT_NO_THROW(parse_json(nested(JSON_MAX_DEPTH, '[', ']')));
  EXPECT_THROW(parse_json(nested(JSON_MAX_DEPTH + 1, '[', ']')), JsonTooDeep);
  std::string objects;
  for (std::size_t i = 0; i <= JSON_MAX_DEPTH; ++i) {
    objects += "{\"a\":";
  }
  objects += "1" + std::string(JSON_MAX_DEPTH + 1, '}');
  EXPECT_THROW(parse_json(objects), JsonTooDeep);
  // A hostile catalogue's depth: refused at once, not after gigabytes.
  EXPECT_THROW(parse_json(nested(100000, '[', ']')), JsonTooDeep);
}

}  // namespace
}  // namespace plivek
