#include "openrouter/decode.h"

#include <gtest/gtest.h>

#include "openrouter/answers.h"
#include "openrouter/openrouter.h"

namespace velmora::openrouter {
namespace {

struct Sample {
  std::string Key;      // json "key"
  std::string KeyUpper; // json "KEY"
  int8_t Small = 0;
  uint32_t Count = 0;
  float Ratio = 0;
  bool Flag = false;
  std::optional<int64_t> Maybe;
  std::vector<std::string> Words;
  std::array<int, 2> Pair{};
  std::map<std::string, double> Scores;
  Json Code;
  std::string Skipped;
  std::string Hidden;
  std::string Declared;  // no JSON name: read under its declared name
};
TypeDesc describeRecord(Tag<Sample>) {
  return Record<Sample>("openrouter_test.Sample", {
                                                      Field("Key", &Sample::Key, "key"),
                                                      Field("KeyUpper", &Sample::KeyUpper, "KEY"),
                                                      Field("Small", &Sample::Small, "small"),
                                                      Field("Count", &Sample::Count, "count"),
                                                      Field("Ratio", &Sample::Ratio, "ratio"),
                                                      Field("Flag", &Sample::Flag, "flag"),
                                                      Field("Maybe", &Sample::Maybe, "maybe"),
                                                      Field("Words", &Sample::Words, "words"),
                                                      Field("Pair", &Sample::Pair, "pair"),
                                                      Field("Scores", &Sample::Scores, "scores"),
                                                      Field("Code", &Sample::Code, "code"),
                                                      Field("Skipped", &Sample::Skipped, "-"),
                                                      Field("Hidden", &Sample::Hidden, "hidden", "", {.exported = false}),
                                                      Field("Declared", &Sample::Declared, ",omitempty"),
                                                  });
}

Sample decoded(const std::string& text) {
  Sample s;
  base::Error err = decodeJSON(text, &s);
  EXPECT_FALSE(err) << text << " -> " << err.Text();
  return s;
}

TEST(Decode, MembersMatchExactlyThenIgnoringCase) {
  EXPECT_EQ(decoded(R"({"KEY":"upper"})").KeyUpper, "upper");
  EXPECT_EQ(decoded(R"({"KEY":"upper"})").Key, "");
  EXPECT_EQ(decoded(R"({"key":"lower"})").Key, "lower");
  // No exact match: the first field whose name matches without case.
  EXPECT_EQ(decoded(R"({"Key":"mixed"})").Key, "mixed");
  EXPECT_EQ(decoded(R"({"WORDS":["a","b"]})").Words, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(decoded(R"({"declared":"d"})").Declared, "d");
}

TEST(Decode, UnknownMissingNullSkippedHidden) {
  Sample s = decoded(R"({"extra":{"deep":[1,2,{"x":null}]},"small":null,"maybe":null,"words":null,
                        "skipped":"no","-":"no","hidden":"no","Skipped":"no"})");
  EXPECT_EQ(s.Small, 0);
  EXPECT_FALSE(s.Maybe.has_value());
  EXPECT_TRUE(s.Words.empty());
  EXPECT_EQ(s.Skipped, "");
  EXPECT_EQ(s.Hidden, "");

  s = decoded(R"({"maybe":0,"count":4294967295,"small":-128,"ratio":1e3,"flag":true,"pair":[1,2,3],
                  "scores":{"a":1,"b":2.5},"code":"404","Key":"first","key":"second"})");
  ASSERT_TRUE(s.Maybe.has_value());
  EXPECT_EQ(*s.Maybe, 0);
  EXPECT_EQ(s.Count, 4294967295u);
  EXPECT_EQ(s.Small, -128);
  EXPECT_EQ(s.Ratio, 1000.0f);
  EXPECT_TRUE(s.Flag);
  EXPECT_EQ(s.Pair, (std::array<int, 2>{1, 2}));  // extra elements of a fixed array are ignored
  EXPECT_EQ(s.Scores.at("b"), 2.5);
  EXPECT_EQ(s.Code, Json("404"));
  EXPECT_EQ(s.Key, "second");  // later members overwrite earlier ones
}

TEST(Decode, WrongTypesAndTrailingTextAreErrors) {
  struct Case {
    const char* text;
    const char* want;  // part of the error text
  } cases[] = {
      {R"({"key":5})", "json: key: string erwartet, number 5 bekommen"},
      {R"({"words":"a"})", "json: words: array erwartet, string bekommen"},
      {R"({"words":["a",1]})", "json: words[1]: string erwartet, number 1 bekommen"},
      {R"({"small":300})", "json: small: int8_t erwartet, number 300 bekommen"},
      {R"({"count":-1})", "json: count: uint32_t erwartet"},
      {R"({"count":1.5})", "json: count: integer erwartet, number 1.5 bekommen"},
      {R"({"count":2.0})", "json: count: integer erwartet"},
      {R"({"count":18446744073709551616})", "json: count: integer erwartet"},
      {R"({"ratio":1e300})", "json: ratio: float erwartet"},
      {R"({"flag":"true"})", "json: flag: boolean erwartet, string bekommen"},
      {R"({"scores":{"a":"x"}})", "json: scores[a]: number erwartet, string bekommen"},
      {R"({"maybe":"1"})", "json: maybe: integer erwartet, string bekommen"},
      {R"([1,2])", "json: antwort: object erwartet, array bekommen"},
      {R"("text")", "json: antwort: object erwartet, string bekommen"},
      {R"({"key":"a"} x)", "json: parse error"},
      {R"({"key":"a"}{"key":"b"})", "json: parse error"},
      {R"({"key":"a")", "json: parse error"},
      {"", "json: parse error"},
      {"<html><body>502 Bad Gateway</body></html>", "json: parse error"},
  };
  for (const auto& c : cases) {
    Sample s;
    base::Error err = decodeJSON(c.text, &s);
    ASSERT_TRUE(err) << c.text;
    EXPECT_NE(err.Text().find(c.want), std::string::npos) << c.text << " -> " << err.Text();
  }
  Sample s;
  EXPECT_FALSE(decodeJSON(" \t\n{\"key\":\"a\"}\r\n ", &s)) << "white space around the value is fine";
}

TEST(Decode, InvalidUTF8ReadsAsReplacementCharacter) {
  Sample s = decoded("{\"key\":\"a\xff" "b\xe2\x82\"}");
  EXPECT_EQ(s.Key, "a\uFFFD" "b\uFFFD\uFFFD");
}

struct Stamp {
  int64_t Secs = 0;
  base::Error UnmarshalText(std::string_view s) {
    if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos)
      return base::Error::New("keine sekunden");
    Secs = std::stoll(std::string(s));
    return {};
  }
};
TypeDesc describeRecord(Tag<Stamp>) { return Record<Stamp>("openrouter_test.Stamp", {Field("Secs", &Stamp::Secs, "secs")}); }
struct Event {
  Stamp At;
  std::unique_ptr<Stamp> Until;
};
TypeDesc describeRecord(Tag<Event>) {
  return Record<Event>("openrouter_test.Event", {Field("At", &Event::At, "at"), Field("Until", &Event::Until, "until")});
}

TEST(Decode, TextUnmarshalerReadsStringsOnly) {
  Event e;
  ASSERT_FALSE(decodeJSON(R"({"at":"42","until":"7"})", &e));
  EXPECT_EQ(e.At.Secs, 42);
  ASSERT_TRUE(e.Until);
  EXPECT_EQ(e.Until->Secs, 7);
  EXPECT_EQ(decodeJSON(R"({"at":"x"})", &e).Text(), "json: at: keine sekunden");
  EXPECT_EQ(decodeJSON(R"({"at":{"secs":1}})", &e).Text(), "json: at: string erwartet, object bekommen");
}

// ---- parseJSON: finding the object in a model's answer text ----

TEST(ParseJSON, Candidates) {
  struct Case {
    const char* what;
    std::string content;
    std::string want;  // Markdown of the decoded report; empty: must fail
  } cases[] = {
      {"plain object", R"({"markdown":"plain"})", "plain"},
      {"fence marked json with prose", "Here is the report:\n```json\n{\"markdown\":\"fenced\"}\n```\nHope this helps.", "fenced"},
      {"fence marked JSON in capitals", "```JSON {\"markdown\":\"caps\"} ```", "caps"},
      {"fence without a word", "```\n{\"markdown\":\"bare fence\"}\n```", "bare fence"},
      {"object with prose around it", "Sure! {\"markdown\":\"in prose\"} Anything else?", "in prose"},
      {"braces inside texts", "{\"markdown\":\"a {b} c\"}", "a {b} c"},
      {"line feeds inside", "text\n{\n  \"markdown\": \"multi\\nline\"\n}\ntext", "multi\nline"},
      {"fenced object wins over a broken one around it", "{ oops ```json\n{\"markdown\":\"fence first\"}\n``` }", "fence first"},
      {"invalid UTF-8 between the braces", "{\"markdown\":\"caf\xe9\"}", "caf\uFFFD"},
      // A structured answer is pure JSON: read whole before any code fence
      // inside its texts is looked at.
      {"a report whose text shows an empty object in a fence",
       "{\"markdown\":\"Ein leeres Objekt:\\n```json\\n{}\\n```\\nmehr nicht.\"}",
       "Ein leeres Objekt:\n```json\n{}\n```\nmehr nicht."},
      {"the same with white space around the answer", " \n{\"markdown\":\"``` {} ``` und Text\"}\n\t",
       "``` {} ``` und Text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReportT r;
    base::Error err = parseJSON(c.content, &r);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(r.Markdown, c.want);
  }
}

TEST(ParseJSON, FailuresCarryTheWholeAnswer) {
  ReportT r;
  base::Error err = parseJSON("no braces at all, sorry", &r);
  EXPECT_EQ(err.Text(), "antwort parsen: kein JSON objekt gefunden; rohausgabe: no braces at all, sorry");
  EXPECT_EQ(err.Cause().Text(), "kein JSON objekt gefunden");

  // Two objects outside a fence: the bare match spans both and does not decode.
  std::string two = "first {\"markdown\":\"a\"} and then {\"markdown\":\"b\"}";
  err = parseJSON(two, &r);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().rfind("antwort parsen: json: parse error", 0), 0u) << err.Text();
  EXPECT_TRUE(err.Text().ends_with("; rohausgabe: " + two)) << err.Text();
  EXPECT_EQ(r.Markdown, "");

  // A candidate of the wrong shape: the last candidate's error is reported and
  // the record stays empty even though a member was read before the error.
  RawUrlsWithRatingListT links;
  links.URLs.push_back({"https://stale.example/", 1});
  err = parseJSON(R"(```json
{"urls":[{"raw_url":"https://a.example/","relevance":"high"}]}
```)",
                  &links);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("json: urls[0].relevance: number erwartet, string bekommen"), std::string::npos)
      << err.Text();
  EXPECT_TRUE(links.URLs.empty());

  // A huge answer is reported whole.
  std::string huge(3 << 20, 'x');
  err = parseJSON(huge, &r);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().size(), std::string("antwort parsen: kein JSON objekt gefunden; rohausgabe: ").size() + huge.size());
}

TEST(ParseJSON, AnswerRecordsDecode) {
  RawUrlsWithRatingListT links;
  ASSERT_FALSE(parseJSON(R"({"URLS":[{"raw_url":"https://a.example/x","relevance":0.9,"note":"extra"},
                                     {"RAW_URL":"https://b.example/","Relevance":1}],"comment":"ignored"})",
                         &links));
  ASSERT_EQ(links.URLs.size(), 2u);
  EXPECT_EQ(links.URLs[0].RawURL, "https://a.example/x");
  EXPECT_EQ(links.URLs[0].Relevance, 0.9);
  EXPECT_EQ(links.URLs[1].RawURL, "https://b.example/");
  EXPECT_EQ(links.URLs[1].Relevance, 1.0);

  SearchTasks tasks;
  ASSERT_FALSE(parseJSON(R"({"search_task":[{"search_phrase":"wärmepumpe effizienz","explanation":"why"}]})", &tasks));
  ASSERT_EQ(tasks.SearchTask.size(), 1u);
  EXPECT_EQ(tasks.SearchTask[0].SearchPhrase, "wärmepumpe effizienz");
  EXPECT_EQ(tasks.SearchTask[0].Explanation, "why");
}

}  // namespace
}  // namespace velmora::openrouter
