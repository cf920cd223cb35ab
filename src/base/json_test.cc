/*
 * Feeds ParseJSON broken, deeply nested and very large texts and checks either the value as
 * printed or the start of the error. Small builders make texts that land exactly on a limit or one
 * past it, and one table runs against both nlohmann value types. Separate tests then cover what
 * the table leaves out: member order with repeated names, the time a huge object takes, and
 * whether CleanJSONText hands back its input or a repaired text.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::base {
namespace {

// nested(2, "1") gives [[1]]; with no inner text the innermost array is empty, so nested(301) is
// 301 arrays and nothing else.
std::string nested(size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// An array of n values in all: itself and n - 1 zeros.
std::string zeros(size_t n) {
  std::string s = "[0";
  // Starts at 2 because the array and its first zero are counted already: n = 3 adds one ",0" and
  // gives [0,0], three values. Needs n >= 2, as n = 1 also gives [0].
  for (size_t i = 2; i < n; ++i) s += ",0";
  return s + "]";
}

// deepObjects(2) gives {"a":{"a":1}}, so depth counts the objects and not the number inside.
std::string deepObjects(size_t depth) {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += "{\"a\":";
  return s + "1" + std::string(depth, '}');
}

// One table for both value types: what a hostile or odd text becomes.
template <class J>
void checkCases() {
  struct Case {
    std::string name, in;
    std::string want;   // the value printed, when it reads
    std::string error;  // the start of the error, when it fails
  } cases[] = {
      {"plain", R"({"a":[1,"x",null,true]})", R"({"a":[1,"x",null,true]})", ""},
      {"lone high surrogate", R"(["a\ud800b"])", "[\"a\xEF\xBF\xBD" "b\"]", ""},
      {"lone low surrogate", R"(["\uDC00"])", "[\"\xEF\xBF\xBD\"]", ""},
      {"high then non-low", R"(["\ud800\u0041"])", "[\"\xEF\xBF\xBD" "A\"]", ""},
      {"surrogate at the end", R"(["\ud83d"])", "[\"\xEF\xBF\xBD\"]", ""},
      {"proper pair kept", R"(["\ud83d\ude00"])", "[\"\xF0\x9F\x98\x80\"]", ""},
      {"escaped backslash before u", R"(["\\ud800"])", R"(["\\ud800"])", ""},
      {"invalid UTF-8 byte", "[\"a\xff" "b\"]", "[\"a\xEF\xBF\xBD" "b\"]", ""},
      {"surrogate in a name", R"({"\udfff":1})", "{\"\xEF\xBF\xBD\":1}", ""},
      {"repeated name: last value", R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})", ""},
      {"300 levels", nested(300, "1"), nested(300, "1"), ""},
      {"301 levels", nested(301), "", "json: mehr als 300 ebenen verschachtelt"},
      {"10,000 levels", nested(10000), "", "json: mehr als 300 ebenen verschachtelt"},
      {"10,000 objects deep", deepObjects(10000), "", "json: mehr als 300 ebenen verschachtelt"},
      {"as many values as allowed", zeros(kMaxJSONValues), zeros(kMaxJSONValues), ""},
      {"one value too many", zeros(kMaxJSONValues + 1), "", "json: mehr als 500000 werte"},
      {"too many in an object", "{\"a\":" + zeros(kMaxJSONValues) + "}", "", "json: mehr als 500000 werte"},
      {"truncated", R"({"a":[1,)", "", "json: parse error"},
      {"empty", "", "", "json: parse error"},
      {"text after the value", R"({} x)", "", "json: parse error"},
      {"number too large", "[1e999]", "", "json: number overflow"},
      {"surrogate outside a string", R"(\ud800)", "", "json: parse error"},
  };
  // One printed form serves both types because the table's objects with several names first list
  // them alphabetically, the order in which nlohmann::json sorts them.
  for (const auto& c : cases) {
    J v;
    Error err = ParseJSON(c.in, &v);
    // An empty error marks a case that must parse, so a failing case has to name at least the
    // start of its message.
    if (c.error.empty()) {
      ASSERT_FALSE(err) << c.name << ": " << err.Text();
      EXPECT_EQ(v.dump(), c.want) << c.name;
    } else {
      ASSERT_TRUE(err) << c.name;
      EXPECT_EQ(err.Text().substr(0, c.error.size()), c.error) << c.name << ": " << err.Text();
      // A failed parse must leave null behind, not the part read before the error.
      EXPECT_TRUE(v.is_null()) << c.name;
    }
  }
}

TEST(JSON, HostileTextsUnordered) { checkCases<nlohmann::json>(); }
TEST(JSON, HostileTextsOrdered) { checkCases<nlohmann::ordered_json>(); }

TEST(JSON, OrderedKeepsMemberOrderAndFirstPlaceOfRepeatedNames) {
  std::string in = "{";
  // Names run downwards, k39 to k0, so a type that sorts its members would fail the checks on the
  // first and last name.
  for (int i = 0; i < 40; ++i) in += "\"k" + std::to_string(39 - i) + "\":" + std::to_string(i) + ",";
  in += "\"k39\":\"last\",\"k0\":\"end\"}";
  nlohmann::ordered_json v;
  ASSERT_FALSE(ParseJSON(in, &v));
  // 42 members go in, but k39 and k0 come twice.
  ASSERT_EQ(v.size(), 40u);
  EXPECT_EQ(v.begin().key(), "k39");
  EXPECT_EQ(v.begin().value(), "last");
  auto last = v.end();
  --last;
  EXPECT_EQ(last.key(), "k0");
  EXPECT_EQ(v["k0"], "end");
  EXPECT_EQ(v["k20"], 19);
}

// 200,000 members in one object, as a hostile answer sent them: the ordered
// type's own parser searches all members for each new one and needs minutes
// (the test's time-out catches that); bench/json_bench gives the figures.
TEST(JSON, HugeObjectIsNotQuadratic) {
  std::string in = "{";
  // With the repeated m0 this makes 200,001 members, well below the limit of 500000 values, so the
  // parse has to succeed.
  for (int i = 0; i < 200000; ++i) in += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  in += "\"m0\":-1}";
  nlohmann::ordered_json v;
  ASSERT_FALSE(ParseJSON(in, &v));
  EXPECT_EQ(v.size(), 200000u);
  EXPECT_EQ(v.begin().value(), -1);
}

TEST(JSON, CleanTextCopiesOnlyWhenNeeded) {
  std::string buf;
  std::string_view in = R"({"a":"\u00e4\ud83d\ude00"})";
  // Equal pointers prove that the input itself came back uncopied: a proper surrogate pair needs
  // no repair.
  EXPECT_EQ(CleanJSONText(in, &buf).data(), in.data());
  EXPECT_EQ(CleanJSONText(R"(["\ud800\ud800"])", &buf), R"(["\ufffd\ufffd"])");
  EXPECT_EQ(CleanJSONText("[\"\\u", &buf), "[\"\\u");  // cut short: left to the parser
}

}  // namespace
}  // namespace velmora::base
