#include "openrouter/schema.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "openrouter/answers.h"
#include "openrouter/decode.h"

namespace velmora::openrouter {
namespace {

std::string schemaText(const TypeDesc& t, int depth = 0) {
  std::string s;
  base::Error err = schemaOf(t, depth, &s);
  EXPECT_FALSE(err) << err.Text();
  return s;
}

std::string schemaError(const TypeDesc& t) {
  std::string s;
  base::Error err = schemaOf(t, 0, &s);
  EXPECT_TRUE(err) << "schema: " << s;
  return err.Text();
}

TEST(Schema, AnswerRecordsByteForByte) {
  EXPECT_EQ(schemaText(DescOf<ReportT>()),
            R"({"type":"object","properties":{"markdown":{"type":"string","description":"The complete report as Markdown"}},"required":["markdown"],"additionalProperties":false})");
  EXPECT_EQ(schemaText(DescOf<SearchTasks>()),
            R"({"type":"object","properties":{"search_task":{"type":"array","items":{"type":"object","properties":{"search_phrase":{"type":"string","description":"What should be searched for"},"explanation":{"type":"string","description":"Why should be searched for this?"}},"required":["search_phrase","explanation"],"additionalProperties":false},"description":"What should be searched for"}},"required":["search_task"],"additionalProperties":false})");
  EXPECT_EQ(schemaText(DescOf<RawUrlsWithRatingListT>()),
            R"({"type":"object","properties":{"urls":{"type":"array","items":{"type":"object","properties":{"raw_url":{"type":"string","description":)" +
                quote("Raw url: https://example.com/some/page") +
                R"(},"relevance":{"type":"number","description":"relevance for task high 1.0 low 0.0"}},"required":["raw_url","relevance"],"additionalProperties":false},"description":"Relevant urls found in the page"}},"required":["urls"],"additionalProperties":false})");
}

TEST(Schema, IsValidJSONAndStable) {
  std::string a = schemaText(DescOf<RawUrlsWithRatingListT>());
  EXPECT_EQ(a, schemaText(DescOf<RawUrlsWithRatingListT>()));
  EXPECT_FALSE(nlohmann::json::parse(a, nullptr, false).is_discarded());
}

// ---- A record of many kinds ----

struct Inner {
  std::string A;
};
TypeDesc describeRecord(Tag<Inner>) { return Record<Inner>("openrouter_test.Inner", {Field("A", &Inner::A, "a")}); }

// Read from a JSON string, although it is a record.
struct Stamp {
  int64_t Secs = 0;
  base::Error UnmarshalText(std::string_view s) {
    if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos)
      return base::Error::New("keine sekunden: " + std::string(s));
    Secs = std::stoll(std::string(s));
    return {};
  }
};
TypeDesc describeRecord(Tag<Stamp>) {
  return Record<Stamp>("openrouter_test.Stamp", {Field("Secs", &Stamp::Secs, "secs")});
}

struct Empty {};
TypeDesc describeRecord(Tag<Empty>) { return Record<Empty>("openrouter_test.Empty", {}); }

struct Tags {
  std::string Named, Omit, Skipped, Hidden, Described;
};
TypeDesc describeRecord(Tag<Tags>) {
  return Record<Tags>("openrouter_test.Tags",
                      {
                          Field("Named", &Tags::Named, "named"),
                          Field("Omit", &Tags::Omit, ",omitempty"),
                          Field("Skipped", &Tags::Skipped, "-"),
                          Field("Hidden", &Tags::Hidden, "hidden", "", {.exported = false}),
                          Field("Described", &Tags::Described, "d", "a < b && c > \"d\"\n\u2028"),
                      });
}

struct Embeds {
  Inner Base;
  Inner Other;
};
TypeDesc describeRecord(Tag<Embeds>) {
  return Record<Embeds>("openrouter_test.Embeds", {
                                                      Field("Other", &Embeds::Other, "other", "", {.embedded = true}),
                                                  });
}
struct EmbedsUnnamed {
  Inner Base;
};
TypeDesc describeRecord(Tag<EmbedsUnnamed>) {
  return Record<EmbedsUnnamed>("openrouter_test.EmbedsUnnamed",
                               {Field("Inner", &EmbedsUnnamed::Base, ",omitempty", "", {.embedded = true})});
}

struct WithMap {
  std::string Ok;
  std::map<std::string, int> M;
};
TypeDesc describeRecord(Tag<WithMap>) {
  return Record<WithMap>("openrouter_test.WithMap", {Field("Ok", &WithMap::Ok, "ok"), Field("M", &WithMap::M, "m")});
}

// Refers to itself through an optional field.
struct Node {
  std::string V;
  std::unique_ptr<Node> Next;
};
TypeDesc describeRecord(Tag<Node>) {
  // Next comes first: at depth 32 it is the field that fails (a field before
  // it would fail first, since every field of that record lies at depth 33).
  return Record<Node>("openrouter_test.Node", {Field("Next", &Node::Next, "next"), Field("V", &Node::V, "v")});
}

// Refers to itself through a list: list elements add depth but no prefix.
struct Tree {
  std::vector<Tree> Kids;
};
TypeDesc describeRecord(Tag<Tree>) {
  return Record<Tree>("openrouter_test.Tree", {Field("Kids", &Tree::Kids, "kids")});
}

// Nest<N> holds Nest<N-1>; Nest<0> has no fields.
template <int N>
struct Nest {
  Nest<N - 1> In;
};
template <>
struct Nest<0> {};
template <int N>
TypeDesc describeRecord(Tag<Nest<N>>) {
  if constexpr (N == 0) {
    return Record<Nest<0>>("openrouter_test.Nest0", {});
  } else {
    return Record<Nest<N>>("openrouter_test.Nest" + std::to_string(N), {Field("In", &Nest<N>::In, "in")});
  }
}

struct KindCase {
  const char* what;
  TypeRef type;
  const char* want;
};

TEST(Schema, Kinds) {
  const KindCase cases[] = {
      {"bool", &DescOf<bool>, R"({"type":"boolean"})"},
      {"int8", &DescOf<int8_t>, R"({"type":"integer"})"},
      {"unsigned 64", &DescOf<uint64_t>, R"({"type":"integer"})"},
      {"float", &DescOf<float>, R"({"type":"number"})"},
      {"text", &DescOf<std::string>, R"({"type":"string"})"},
      {"optional integer", &DescOf<std::optional<int64_t>>, R"({"type":["integer","null"]})"},
      {"optional by pointer", &DescOf<std::unique_ptr<bool>>, R"({"type":["boolean","null"]})"},
      {"list of texts", &DescOf<std::vector<std::string>>, R"({"type":"array","items":{"type":"string"}})"},
      {"list of bytes", &DescOf<std::vector<uint8_t>>, R"({"type":"array","items":{"type":"integer"}})"},
      {"fixed array", &DescOf<std::array<double, 3>>, R"({"type":"array","items":{"type":"number"}})"},
      {"optional list", &DescOf<std::optional<std::vector<int>>>, R"({"type":["array","null"],"items":{"type":"integer"}})"},
      {"list of optionals", &DescOf<std::vector<std::optional<int>>>, R"({"type":"array","items":{"type":["integer","null"]}})"},
      {"optional record", &DescOf<std::optional<Inner>>,
       R"({"type":["object","null"],"properties":{"a":{"type":"string"}},"required":["a"],"additionalProperties":false})"},
      {"record without fields", &DescOf<Empty>, R"({"type":"object","properties":{},"required":[],"additionalProperties":false})"},
      {"text-unmarshalable record", &DescOf<Stamp>, R"({"type":"string"})"},
      {"optional text-unmarshalable", &DescOf<std::shared_ptr<Stamp>>, R"({"type":["string","null"]})"},
      {"tags", &DescOf<Tags>,
       R"({"type":"object","properties":{"named":{"type":"string"},"Omit":{"type":"string"},"d":{"type":"string","description":"a \u003c b \u0026\u0026 c \u003e \"d\"\n\u2028"}},"required":["named","Omit","d"],"additionalProperties":false})"},
      {"embedded with a name", &DescOf<Embeds>,
       R"({"type":"object","properties":{"other":{"type":"object","properties":{"a":{"type":"string"}},"required":["a"],"additionalProperties":false}},"required":["other"],"additionalProperties":false})"},
      {"32 levels deep", &DescOf<Nest<32>>, nullptr},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string s = schemaText(c.type());
    if (c.want) {
      EXPECT_EQ(s, c.want);
    }
  }
  // The innermost record of Nest<32> sits exactly 32 levels below and still
  // has its (empty) schema.
  std::string deep = schemaText(DescOf<Nest<32>>());
  EXPECT_NE(deep.find(R"({"in":{"type":"object","properties":{},"required":[],"additionalProperties":false}})"),
            std::string::npos)
      << deep;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Schema, Errors) {
  const std::string depth = "typ ist rekursiv oder zu tief verschachtelt";
  const KindCase cases[] = {
      {"map", &DescOf<std::map<std::string, int>>, "typ std::map<std::string, int32_t> wird nicht unterstützt"},
      {"any JSON value", &DescOf<Json>, "typ Json wird nicht unterstützt"},
      {"function", &DescOf<std::function<void()>>, "typ std::function wird nicht unterstützt"},
      {"untyped memory reference", &DescOf<void*>, "typ void* wird nicht unterstützt"},
      {"complex", &DescOf<std::complex<double>>, "typ std::complex<double> wird nicht unterstützt"},
      {"optional inside optional", &DescOf<std::optional<std::optional<int>>>,
       "typ std::optional<int32_t> wird nicht unterstützt"},
      {"list element errors pass unchanged", &DescOf<std::vector<std::vector<Json>>>, "typ Json wird nicht unterstützt"},
      {"field error is prefixed", &DescOf<WithMap>,
       "openrouter_test.WithMap.M: typ std::map<std::string, int32_t> wird nicht unterstützt"},
      {"embedded without a name", &DescOf<EmbedsUnnamed>,
       "openrouter_test.EmbedsUnnamed: eingebettetes feld Inner wird nicht unterstützt"},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(schemaError(c.type()), c.want);
  }

  // A record that holds itself fails at depth 33, prefixed once per record
  // level from 0 to 32.
  EXPECT_EQ(schemaError(DescOf<Node>()), repeat("openrouter_test.Node.Next: ", 33) + depth);
  // Through a list the records sit at 0, 2, ..., 32; the list at 33 fails.
  EXPECT_EQ(schemaError(DescOf<Tree>()), repeat("openrouter_test.Tree.Kids: ", 17) + depth);
  // One level more than allowed.
  std::string nest33 = schemaError(DescOf<Nest<33>>());
  EXPECT_EQ(nest33.rfind("openrouter_test.Nest33.In: openrouter_test.Nest32.In: ", 0), 0u) << nest33;
  EXPECT_NE(nest33.find("openrouter_test.Nest1.In: " + depth), std::string::npos) << nest33;
  // The depth limit is checked first, before the kind.
  std::string s;
  EXPECT_EQ(schemaOf(DescOf<bool>(), 33, &s).Text(), depth);
  EXPECT_FALSE(schemaOf(DescOf<bool>(), 32, &s));
}

TEST(Quote, Escapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c/", R"("a\"b\\c/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
      {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"Wärme €😀\x7f", "\"Wärme €😀\x7f\""},
      {"a\xff" "b", "\"a\uFFFD" "b\""},
      {"\xe2\x82", "\"\uFFFD\uFFFD\""},                     // a cut-off sequence: one per byte
      {"\xed\xa0\x80", "\"\uFFFD\uFFFD\uFFFD\""},           // a surrogate is no character
      {"\xc0\xaf", "\"\uFFFD\uFFFD\""},                     // overlong form
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quote(c.in), c.want) << c.in;
    // Whatever the input, the result is one valid JSON string meaning the
    // input with invalid bytes replaced.
    auto j = nlohmann::json::parse(quote(c.in), nullptr, false);
    ASSERT_TRUE(j.is_string()) << c.want;
    EXPECT_EQ(j.get<std::string>(), validUTF8(c.in));
  }
}

}  // namespace
}  // namespace velmora::openrouter
