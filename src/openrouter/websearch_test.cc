// WebSearch against a fake OpenRouter service on 127.0.0.1.
#include "openrouter/websearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "openrouter/internal.h"
#include "testing/openrouter_fake.h"

namespace velmora::openrouter {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Fake = testing::FakeOpenRouter;
using OJson = nlohmann::ordered_json;

const char* kRelay =
    "You are a web search relay. Call the web search tool exactly once, with the user's message as the query, "
    "unchanged. Then respond with only the URLs of the search results, one per line, in the order of the results. "
    "No other text and no URLs that are not in the results.";

// A chat answer with one or more choices; each choice is {content, annotations}.
struct Choice {
  std::string content;
  OJson annotations = nullptr;  // null: no member
};

std::string SearchAnswer(const std::vector<Choice>& choices, const OJson& usageExtra = OJson::object(),
                         const std::string& model = "ws/answered") {
  OJson cs = OJson::array();
  for (const auto& c : choices) {
    OJson msg = {{"role", "assistant"}, {"content", c.content}};
    if (!c.annotations.is_null()) msg["annotations"] = c.annotations;
    cs.push_back({{"index", cs.size()}, {"message", msg}, {"finish_reason", "stop"}});
  }
  OJson usage = {{"prompt_tokens", 120}, {"completion_tokens", 30}, {"cost", 0.021}};
  for (const auto& [k, v] : usageExtra.items()) usage[k] = v;
  OJson j = {{"id", "gen-ws"}, {"model", model}, {"choices", cs}, {"usage", usage}};
  return j.dump();
}

OJson Citation(const std::string& url, const std::string& title, const std::string& type = "url_citation") {
  return {{"type", type}, {"url_citation", {{"url", url}, {"title", title}, {"start_index", 0}, {"end_index", 3}}}};
}

// The set of unknown models lives for the whole test program, so every test
// uses model names of its own.
class WebSearchTest : public ::testing::Test {
 protected:
  void SetUp() override { fake.Install(); }

  void AlwaysReply(int status, std::string body, std::string type = "application/json") {
    fake.Respond([=](const Fake::Seen&) { return Fake::Reply{status, body, type}; });
  }

  base::Error Run(const std::vector<std::string>& models, std::vector<SearchResult>* hits, Usage* usage,
                  const std::string& engine = "perplexity", std::chrono::nanoseconds timeout = seconds(10)) {
    return WebSearch("  rust async runtimes \n", engine, 10, models, timeout, hits, usage);
  }

  Fake fake;
  testing::WarningCapture warnings;
};

std::vector<std::string> Keys(const OJson& j) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST_F(WebSearchTest, RequestBodyForBothKindsOfEngine) {
  AlwaysReply(200, SearchAnswer({{"https://a.example/"}}, {{"server_tool_use", {{"web_search_requests", 1}}}}));
  struct Case {
    std::string engine;
    std::vector<std::string> models;
    OJson wantParams;
  } cases[] = {
      {"perplexity",
       {" ws1/one "},
       {{"engine", "perplexity"}, {"max_results", 10}, {"max_total_results", 10}, {"max_characters", 300}}},
      {"firecrawl", {"ws1/a", "", "ws1/b"}, {{"engine", "firecrawl"}, {"max_results", 10}, {"max_total_results", 10}}},
      {"exa", {"ws1/a", "ws1/b"},
       {{"engine", "exa"}, {"max_results", 10}, {"max_total_results", 10}, {"max_characters", 300}}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.engine);
    std::vector<SearchResult> hits;
    Usage u;
    base::Error err = Run(c.models, &hits, &u, c.engine);
    ASSERT_FALSE(err) << err.Text();
    auto seen = fake.Requests();
    ASSERT_EQ(seen.size(), i + 1);
    const Fake::Seen& s = seen[i];
    EXPECT_EQ(s.path, "/api/v1/chat/completions");
    EXPECT_EQ(s.contentType, "application/json");
    EXPECT_EQ(s.authorization, "Bearer test-key");
    if (c.models.size() == 1) {
      EXPECT_EQ(Keys(s.json), (std::vector<std::string>{"messages", "model", "provider", "tools"}));
      EXPECT_EQ(s.json["model"], "ws1/one");
    } else {
      EXPECT_EQ(Keys(s.json), (std::vector<std::string>{"messages", "models", "provider", "tools"}));
      EXPECT_EQ(s.json["models"], (OJson{"ws1/a", "ws1/b"}));
    }
    // Without it a provider may run no search at all.
    EXPECT_EQ(s.json["provider"], (OJson{{"require_parameters", true}}));
    EXPECT_EQ(s.json["messages"], (OJson::array({{{"role", "system"}, {"content", kRelay}},
                                                 {{"role", "user"}, {"content", "rust async runtimes"}}})));
    EXPECT_EQ(s.json["tools"], (OJson::array({{{"type", "openrouter:web_search"}, {"parameters", c.wantParams}}})));
    // The parameters are JSON integers, not texts or floats.
    EXPECT_TRUE(s.json["tools"][0]["parameters"]["max_results"].is_number_integer());
  }
}

TEST_F(WebSearchTest, CitationsThenTextAddressesCleanedAndDeduplicated) {
  const std::string content =
      "Here are the results:\n"
      "1. [Guide](https://a.example/guide). See also https://a.example/guide.\n"
      "2. https://b.example/x?y=1),\n"
      "3. https://c.example/page;:.)\n"
      "4. <https://d.example/> and \"https://e.example/q\" and 'https://f.example/'\n"
      "5. [https://g.example/]\thttps://h.example/#frag\n";
  OJson annotations = OJson::array({
      Citation("  https://b.example/x?y=1 ", "  B Title \n"),
      Citation("https://ignored.example/", "not a citation", "file_citation"),
      Citation("https://cited.example/only.", "Only Cited"),
      Citation(" .,;:) ", "empty after cleaning"),
      Citation("https://cited.example/only", "second title loses"),
  });
  AlwaysReply(200, SearchAnswer({{content, annotations}}, OJson::object(), "ws2/answered"));
  std::vector<SearchResult> hits;
  Usage u;
  base::Error err = Run({"ws2/m"}, &hits, &u);
  ASSERT_FALSE(err) << err.Text();
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& h : hits) got.emplace_back(h.URL, h.Title);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"https://b.example/x?y=1", "B Title"},
                     {"https://cited.example/only", "Only Cited"},
                     {"https://a.example/guide", ""},
                     {"https://c.example/page", ""},
                     {"https://d.example/", ""},
                     {"https://e.example/q", ""},
                     {"https://f.example/", ""},
                     {"https://g.example/", ""},
                     {"https://h.example/#frag", ""},
                 }));
  EXPECT_EQ(u.Model, "ws2/answered");
  EXPECT_EQ(u.PromptTokens, 120);
  EXPECT_EQ(u.CompletionTokens, 30);
  EXPECT_EQ(u.Cost, 0.021);
  EXPECT_TRUE(warnings.Lines().empty());  // cited hits prove the search
}

TEST_F(WebSearchTest, WarnsOnlyWhenNoSearchIsProven) {
  const std::string warning =
      "suche mit perplexity: die antwort belegt keine ausgeführte suche, die urls sind ungeprüft";
  struct Case {
    const char* name;
    Choice choice;
    OJson usageExtra;
    size_t wantHits;
    bool wantWarning;
  } cases[] = {
      {"text only, no usage objects", {"https://a.example/\nhttps://b.example/"}, OJson::object(), 2, true},
      {"text only, counted zero", {"https://a.example/"},
       {{"server_tool_use", {{"web_search_requests", 0}}}, {"server_tool_use_details", {{"web_search_requests", 0}}}},
       1, true},
      {"text only, server_tool_use 1", {"https://a.example/"}, {{"server_tool_use", {{"web_search_requests", 1}}}}, 1,
       false},
      {"text only, details 2", {"https://a.example/"}, {{"server_tool_use_details", {{"web_search_requests", 2}}}}, 1,
       false},
      {"cited, no usage objects", {"", OJson::array({Citation("https://c.example/", "C")})}, OJson::object(), 1,
       false},
      {"no addresses at all", {"I could not find anything."}, OJson::object(), 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    warnings.Clear();
    AlwaysReply(200, SearchAnswer({c.choice}, c.usageExtra));
    std::vector<SearchResult> hits;
    Usage u;
    base::Error err = Run({"ws3/m"}, &hits, &u);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(hits.size(), c.wantHits);
    EXPECT_EQ(u.Model, "ws/answered");  // filled also when nothing was found
    EXPECT_EQ(warnings.Lines(), c.wantWarning ? std::vector<std::string>{warning} : std::vector<std::string>{});
  }
}

TEST_F(WebSearchTest, OnlyTheFirstChoiceIsRead) {
  OJson errorChoice = {{"index", 1}, {"message", {{"content", "https://err.example/"}}},
                       {"error", {{"message", "second choice failed"}, {"code", 500}}}};
  OJson body = OJson::parse(SearchAnswer({{"https://first.example/"},
                                          {"https://second.example/", OJson::array({Citation("https://c2.example/", "x")})}},
                                         {{"server_tool_use", {{"web_search_requests", 1}}}}));
  body["choices"].push_back(errorChoice);
  AlwaysReply(200, body.dump());
  std::vector<SearchResult> hits;
  Usage u;
  base::Error err = Run({"ws4/m"}, &hits, &u);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].URL, "https://first.example/");
}

TEST_F(WebSearchTest, UnknownModelIsDroppedAndTheRequestRepeated) {
  fake.Respond([](const Fake::Seen& s) {
    if (s.index == 0)
      return Fake::Reply{400, OJson{{"error", {{"message", "WS5/GONE is not a valid model ID"}, {"code", 400}}}}.dump()};
    return Fake::Reply{200, SearchAnswer({{"https://ok.example/"}}, OJson::object(), "")};
  });
  std::vector<SearchResult> hits;
  Usage u;
  base::Error err = Run({"ws5/gone", "ws5/good"}, &hits, &u);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(hits.size(), 1u);
  auto seen = fake.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].json["models"], (OJson{"ws5/gone", "ws5/good"}));
  EXPECT_EQ(seen[1].json["model"], "ws5/good");
  EXPECT_FALSE(seen[1].json.contains("models"));
  EXPECT_EQ(u.Model, "ws5/good");  // the answer named none: the first model sent
  EXPECT_EQ(u.Cost, 0.021);
  // The unknown model warns once; the text-only hits warn that they are unproven.
  auto lines = warnings.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "modell ws5/gone kennt OpenRouter nicht, es wird übersprungen");

  // Every model unknown: the list as given, empty usage, although requests went out.
  fake.Respond([](const Fake::Seen&) {
    return Fake::Reply{404, OJson{{"error", {{"message", "model not found: ws6/only"}, {"code", 404}}}}.dump()};
  });
  err = Run({"ws6/only", " "}, &hits, &u);
  EXPECT_EQ(err.Text(), "kein gültiges modell in [ws6/only  ]");
  EXPECT_TRUE(hits.empty());
  EXPECT_EQ(u.Model, "");
  EXPECT_EQ(u.Cost, 0);
  EXPECT_EQ(fake.RequestCount(), 3u);

  // A request repeated without a model the service cannot serve still cost
  // what its answer billed: the call reports both.
  fake.Respond([](const Fake::Seen& s) {
    if (s.index == 3)
      return Fake::Reply{200, OJson{{"model", "ws9/first"},
                                    {"error", {{"message", "No endpoints found for ws9/first."}, {"code", 404}}},
                                    {"usage", {{"prompt_tokens", 50}, {"completion_tokens", 0}, {"cost", 0.004}}}}
                                  .dump()};
    return Fake::Reply{200, SearchAnswer({{"https://ok.example/"}}, {{"server_tool_use", {{"web_search_requests", 1}}}})};
  });
  err = Run({"ws9/first", "ws9/second"}, &hits, &u);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(fake.RequestCount(), 5u);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_DOUBLE_EQ(u.Cost, 0.025);
  EXPECT_EQ(u.PromptTokens, 170);
  EXPECT_EQ(u.Model, "ws/answered");
}

TEST_F(WebSearchTest, FailuresAndTheirUsage) {
  const std::string html = "<html><body>502 Bad Gateway</body></html>\n";
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string want;  // exact text, or prefix when wantPrefix
    bool wantPrefix;
    int64_t wantStatus;  // of the Error record; 0: none
    bool wantUsage;
  } cases[] = {
      {"429 plain text", 429, "  rate limited \n", "HTTP 429: rate limited", false, 429, false},
      {"500 with error message", 500, R"({"error":{"message":"boom","code":500}})", "HTTP 500: boom", false, 500,
       false},
      {"502 HTML page", 502, html, "HTTP 502: <html><body>502 Bad Gateway</body></html>", false, 502, false},
      {"200 not JSON", 200, "not json", "antwort unmarshal: ", true, 0, false},
      {"200 HTML page", 200, html, "antwort unmarshal: ", true, 0, false},
      {"200 choices of the wrong type", 200, R"({"model":"m","choices":"none"})", "antwort unmarshal: ", true, 0,
       false},
      {"200 annotations of the wrong type", 200,
       R"({"choices":[{"message":{"content":"","annotations":"x"}}]})", "antwort unmarshal: ", true, 0, false},
      {"200 error object", 200,
       R"({"model":"m","error":{"message":"upstream failed","code":503},"usage":{"cost":0.5}})",
       "HTTP 503: upstream failed", false, 503, true},
      {"200 error with text code", 200, R"({"model":"m","error":{"message":"odd","code":"429"},"usage":{"cost":0.5}})",
       "HTTP 502: odd", false, 502, true},
      {"200 error with code 0.5", 200, R"({"model":"m","error":{"message":"half","code":0.5},"usage":{"cost":0.5}})",
       "HTTP 502: half", false, 502, true},
      {"200 nested 10,000 deep", 200, "{\"choices\":" + std::string(10000, '[') + std::string(10000, ']') + "}",
       "antwort unmarshal: json: mehr als 300 ebenen verschachtelt", true, 0, false},
      {"200 no choices", 200, R"({"model":"m","choices":[],"usage":{"cost":0.5}})", "antwort ohne choices", false, 0,
       true},
      {"200 first choice failed", 200,
       R"({"model":"m","choices":[{"message":{"content":"https://x.example/"},"error":{"message":"tool failed","code":400}}],"usage":{"cost":0.5}})",
       "HTTP 400: tool failed", false, 400, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = fake.RequestCount();
    AlwaysReply(c.status, c.body, c.body == html ? "text/html" : "application/json");
    std::vector<SearchResult> hits = {{"stale", ""}};
    Usage u;
    base::Error err = Run({"ws7/m"}, &hits, &u);
    ASSERT_TRUE(err);
    if (c.wantPrefix) {
      EXPECT_EQ(err.Text().rfind(c.want, 0), 0u) << err.Text();
      EXPECT_NE(err.Text().find("; rohausgabe: " + c.body), std::string::npos) << err.Text();
    } else {
      EXPECT_EQ(err.Text(), c.want);
    }
    const Error* rec = base::As<Error>(err);
    EXPECT_EQ(rec ? rec->Status : 0, c.wantStatus);
    EXPECT_TRUE(hits.empty());
    EXPECT_EQ(u.Model, c.wantUsage ? "m" : "");
    EXPECT_EQ(u.Cost, c.wantUsage ? 0.5 : 0);
    EXPECT_EQ(fake.RequestCount(), before + 1);  // nothing is retried
  }
}

TEST_F(WebSearchTest, ArgumentsAreCheckedBeforeAnythingIsSent) {
  struct Case {
    std::string key, query, engine;
    int64_t maxResults;
    std::vector<std::string> models;
    std::string want;
  } cases[] = {
      {"", " ", "", 0, {}, "OPENROUTER_KEY nicht gesetzt"},
      {"k", " \t\n", "perplexity", 10, {"ws8/m"}, "leere suchanfrage"},
      {"k", "q", "", 10, {"ws8/m"}, "engine oder trefferzahl fehlt"},
      {"k", "q", "perplexity", 0, {"ws8/m"}, "engine oder trefferzahl fehlt"},
      {"k", "q", "perplexity", -3, {"ws8/m"}, "engine oder trefferzahl fehlt"},
      {"k", "q", "perplexity", 10, {}, "kein gültiges modell in []"},
      {"k", "q", "perplexity", 10, {" ", ""}, "kein gültiges modell in [  ]"},
  };
  for (const auto& c : cases) {
    settings::Change([&](settings::VelmoraSettings& s) { s.OPENROUTER_KEY = c.key; });
    std::vector<SearchResult> hits;
    Usage u;
    base::Error err = WebSearch(c.query, c.engine, c.maxResults, c.models, seconds(5), &hits, &u);
    EXPECT_EQ(err.Text(), c.want);
    EXPECT_TRUE(hits.empty());
  }
  EXPECT_EQ(fake.RequestCount(), 0u);
  // With everything in place the same fake is reached.
  fake.Install();
  std::vector<SearchResult> hits;
  Usage u;
  EXPECT_FALSE(Run({"ws8/m"}, &hits, &u));
  EXPECT_EQ(fake.RequestCount(), 1u);
}

TEST_F(WebSearchTest, TheTimeOutCoversTheWholeCall) {
  // A first request rejected for an unknown model, a second one too slow:
  // together they overrun the call's time-out.
  fake.Respond([](const Fake::Seen& s) {
    if (s.index == 0)
      return Fake::Reply{400, R"({"error":{"message":"ws9/slow-gone is not a valid model ID"}})", "application/json",
                         400};
    return Fake::Reply{200, SearchAnswer({{"https://late.example/"}}), "application/json", 400};
  });
  std::vector<SearchResult> hits;
  Usage u;
  base::Error err = Run({"ws9/slow-gone", "ws9/slow-good"}, &hits, &u, "perplexity", milliseconds(600));
  EXPECT_EQ(err.Text().rfind("request senden: ", 0), 0u) << err.Text();
  EXPECT_EQ(u.Model, "");

  // Zero and negative time-outs mean the default, not "no time at all".
  for (auto timeout : {std::chrono::nanoseconds::zero(), std::chrono::nanoseconds(-seconds(1))}) {
    fake.Respond([](const Fake::Seen&) {
      return Fake::Reply{200, SearchAnswer({{"https://ok.example/"}}), "application/json", 300};
    });
    err = Run({"ws9/fine"}, &hits, &u, "perplexity", timeout);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(hits.size(), 1u);
  }
}

}  // namespace
}  // namespace velmora::openrouter
