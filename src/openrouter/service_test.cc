// How the client meets the real service's documented behaviour: busy
// answers and Retry-After, models without endpoints, content as parts,
// overlong prompts, answers cut by the output limit, a missing decisions
// endpoint, and the key endpoint. Against a fake service on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "openrouter/websearch.h"

#include "openrouter/internal.h"
#include "openrouter/openrouter.h"
#include "testing/openrouter_fake.h"
#include "testing/raw_server.h"

namespace velmora::openrouter {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Fake = testing::FakeOpenRouter;
using OJson = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.Install();
    resetJudgeForTest();
  }
  void TearDown() override { resetJudgeForTest(); }

  // Answers the n-th request from now (from 0) with replies[n], the last
  // one for all later.
  void Script(std::vector<Fake::Reply> replies) {
    const int from = static_cast<int>(fake.RequestCount());
    fake.Respond([replies, from](const Fake::Seen& s) {
      return replies[std::min(static_cast<size_t>(s.index - from), replies.size() - 1)];
    });
  }

  Fake fake;
  testing::WarningCapture warnings;
};

std::string errorBody(int code, const std::string& message, const OJson& metadata = nullptr) {
  OJson e = {{"code", code}, {"message", message}};
  if (!metadata.is_null()) e["metadata"] = metadata;
  return OJson{{"error", e}}.dump();
}

const std::string kGood = Fake::ChatAnswer(R"({"markdown":"ok"})", "m/answered", "stop", 10, 5, 0.002);

// Busy answers are retried for the calls that ask for it, after Retry-After
// or 1 s / 3 s, never past the call's deadline; everything else, and every
// call that does not ask, fails at once.
TEST_F(ServiceTest, TransientFailuresAreRetriedWithinTheDeadline) {
  struct Case {
    const char* name;
    std::vector<Fake::Reply> replies;
    bool retry;           // AskOptions::retryTransient
    seconds timeout;
    size_t requests;      // sent in all
    bool ok;
    milliseconds minTook, maxTook;
  } cases[] = {
      {"503 with Retry-After 1, then an answer",
       {{503, errorBody(503, "busy"), "application/json", 0, {{"Retry-After", "1"}}}, {200, kGood}},
       true, seconds(20), 2, true, milliseconds(950), milliseconds(2900)},
      {"502 without Retry-After waits 1 s",
       {{502, "bad gateway", "text/plain"}, {200, kGood}}, true, seconds(20), 2, true, milliseconds(950), milliseconds(2900)},
      {"429, 500, 504 in a row: two retries, then the last error",
       {{429, errorBody(429, "slow down"), "application/json", 0, {{"Retry-After", "0"}}},
        {500, "oops", "text/plain", 0, {{"Retry-After", "0"}}},
        {504, "timeout", "text/plain", 0, {{"Retry-After", "0"}}}},
       true, seconds(20), 3, false, milliseconds(0), milliseconds(2900)},
      {"a wait past the deadline is not taken",
       {{503, errorBody(503, "busy"), "application/json", 0, {{"Retry-After", "30"}}}, {200, kGood}},
       true, seconds(3), 1, false, milliseconds(0), milliseconds(1500)},
      {"400 is not retried", {{400, errorBody(400, "bad request")}, {200, kGood}}, true, seconds(20), 1, false,
       milliseconds(0), milliseconds(900)},
      // The first try took 1.5 s and the pause is 1 s: with 1.5 s left a
      // second try cannot finish, so none is sent.
      {"a retry that cannot finish in time is not sent",
       {{502, "bad gateway", "text/plain", 1500}, {200, kGood}}, true, seconds(3), 1, false, milliseconds(1400),
       milliseconds(2900)},
      {"Retry-After above the 30 s cap: no earlier retry, the error at once",
       {{429, errorBody(429, "slow down"), "application/json", 0, {{"Retry-After", "31"}}}, {200, kGood}}, true,
       seconds(120), 1, false, milliseconds(0), milliseconds(1500)},
      {"without the option nothing is retried",
       {{503, errorBody(503, "busy"), "application/json", 0, {{"Retry-After", "0"}}}, {200, kGood}},
       false, seconds(20), 1, false, milliseconds(0), milliseconds(900)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script(c.replies);
    warnings.Clear();
    const size_t before = fake.RequestCount();
    ReportT r;
    Usage u;
    AskOptions opts;
    opts.retryTransient = c.retry;
    const auto start = Clock::now();
    base::Error err = Ask("s", "p", {"svc1/a"}, c.timeout, &r, &u, opts);
    const auto took = Clock::now() - start;
    EXPECT_EQ(fake.RequestCount() - before, c.requests);
    EXPECT_EQ(!err, c.ok) << err.Text();
    EXPECT_GE(took, c.minTook);
    EXPECT_LE(took, c.maxTook);
    EXPECT_EQ(warnings.Lines().size(), c.requests - 1) << "each retry is said once";
    if (c.ok) {
      EXPECT_EQ(r.Markdown, "ok");
      EXPECT_EQ(u.Cost, 0.002) << "the busy answers cost nothing";
    }
  }
}

// A model that the service cannot serve (no endpoint that honours the
// enforced schema, retired, not found by its code) is skipped like an unknown
// one, and the next model of the list is asked.
TEST_F(ServiceTest, UnavailableModelsAreSkipped) {
  struct Case {
    const char* name;
    std::string firstModel;
    Fake::Reply refusal;
    bool skipped;  // the next model was asked
  } cases[] = {
      {"no endpoint honours the parameters", "svc2/a",
       {404, errorBody(404, "No endpoints found that can handle the requested parameters.")}, true},
      {"code as text in the error", "svc2/b",
       {400, OJson{{"error", {{"code", "model_not_found"}, {"message", "unavailable"}}}}.dump()}, true},
      {"metadata says deprecated", "svc2/c",
       {404, errorBody(404, "Endpoint unavailable", {{"reason", "deprecated"}, {"model", "svc2/c"}})}, true},
      {"retired", "svc2/d", {410, errorBody(410, "This model is no longer available.")}, true},
      // Documented as passing, with Retry-After: the call fails, the model stays.
      {"no provider meets the routing requirements", "svc2/e",
       {503, errorBody(503, "There is no available model provider that meets your routing requirements")}, false},
      {"a bad request of another kind", "svc2/f", {400, errorBody(400, "Invalid schema: additionalProperties")}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string first = c.firstModel;
    fake.Respond([first, c](const Fake::Seen& s) {
      return s.json.contains("models") ? c.refusal : Fake::Reply{200, kGood};
    });
    warnings.Clear();
    const size_t before = fake.RequestCount();
    ReportT r;
    Usage u;
    base::Error err = Ask("s", "p", {first, "svc2/next"}, seconds(10), &r, &u);
    EXPECT_EQ(!err, c.skipped) << err.Text();
    EXPECT_EQ(fake.RequestCount() - before, c.skipped ? 2u : 1u);
    if (c.skipped) {
      auto seen = fake.Requests();
      EXPECT_EQ(seen.back().json["model"], "svc2/next");
      ASSERT_EQ(warnings.Lines().size(), 1u);
      EXPECT_NE(warnings.Lines()[0].find(first), std::string::npos) << warnings.Lines()[0];
      // It stays skipped for later calls.
      EXPECT_TRUE(usableModels({first}).empty());
    }
  }
}

// The content of a message may be a text, a list of parts or null; a broken
// content does not lose what the answer cost.
TEST_F(ServiceTest, ContentAsPartsAndUsageOfBrokenAnswers) {
  auto answer = [](const OJson& content) {
    return OJson{{"model", "m/parts"},
                 {"choices", OJson::array({{{"message", {{"role", "assistant"}, {"content", content}}},
                                            {"finish_reason", "stop"}}})},
                 {"usage", {{"prompt_tokens", 3}, {"completion_tokens", 2}, {"cost", 0.004}}}}
        .dump();
  };
  struct Case {
    const char* name;
    OJson content;
    std::string want;  // the markdown read, or the error's start
    bool ok;
  } cases[] = {
      {"parts are joined", OJson::array({{{"type", "text"}, {"text", "{\"markdown\":\"Teil eins, "}},
                                         {{"type", "text"}, {"text", "Teil zwei\"}"}}}),
       "Teil eins, Teil zwei", true},
      {"parts that are no text are left out",
       OJson::array({{{"type", "image_url"}, {"image_url", {{"url", "https://x/y.png"}}}},
                     {{"type", "text"}, {"text", "{\"markdown\":\"nur text\"}"}}}),
       "nur text", true},
      {"null content", nullptr, "leere antwort", false},
      {"content of the wrong type", OJson{{"markdown", "x"}}, "antwort unmarshal: json: choices[0].message.content",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script({{200, answer(c.content)}});
    ReportT r;
    Usage u;
    base::Error err = Ask("s", "p", {"svc3/a"}, seconds(10), &r, &u);
    if (c.ok) {
      ASSERT_FALSE(err) << err.Text();
      EXPECT_EQ(r.Markdown, c.want);
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Text().rfind(c.want, 0), 0u) << err.Text();
    }
    EXPECT_EQ(u.Cost, 0.004) << "a paid answer keeps its cost";
    EXPECT_EQ(u.Model, "m/parts");
  }
}

// A prompt longer than a model's context moves on to the next model for this
// call only; a shorter prompt may still go to it.
TEST_F(ServiceTest, ContextLengthRefusalAsksTheNextModel) {
  fake.Respond([](const Fake::Seen& s) {
    const bool longPrompt = s.body.find("LANG") != std::string::npos;
    if (longPrompt && s.json.contains("models"))
      return Fake::Reply{400, errorBody(400, "This endpoint's maximum context length is 8192 tokens. However, you "
                                             "requested about 12000 tokens.")};
    return Fake::Reply{200, kGood};
  });
  ReportT r;
  Usage u;
  ASSERT_FALSE(Ask("s", "LANG", {"svc4/small", "svc4/big"}, seconds(10), &r, &u));
  auto seen = fake.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].json["model"], "svc4/big");
  EXPECT_EQ(warnings.Lines().size(), 1u);
  ASSERT_FALSE(Ask("s", "kurz", {"svc4/small", "svc4/big"}, seconds(10), &r, &u));
  EXPECT_EQ(fake.Requests().back().json["models"], (OJson{"svc4/small", "svc4/big"}));
}

// A report cut by the output limit is kept as far as it goes, with a
// warning, when the caller asks for that; otherwise it fails as before.
TEST_F(ServiceTest, CutAnswerIsKeptWhenAskedFor) {
  struct Case {
    const char* name;
    std::string content, want;
  } cases[] = {
      {"cut inside the text", R"({"markdown":"# Bericht\n\nDer erste Absatz ist)", "# Bericht\n\nDer erste Absatz ist"},
      {"cut inside an escape", R"({"markdown":"Zeile\)", "Zeile"},
      {"cut inside a \\u escape", R"({"markdown":"Gr\u00)", "Gr"},
      {"complete but cut by the flag", R"({"markdown":"ganz"})", "ganz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script({{200, Fake::ChatAnswer(c.content, "m/cut", "length")}});
    warnings.Clear();
    ReportT r;
    Usage u;
    AskOptions keep;
    keep.keepCut = true;
    base::Error err = Ask("s", "p", {"svc5/a"}, seconds(10), &r, &u, keep);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(r.Markdown, c.want);
    EXPECT_EQ(warnings.Lines().size(), 1u);
    EXPECT_EQ(Ask("s", "p", {"svc5/a"}, seconds(10), &r, &u).Text(), "antwort abgeschnitten (token limit)");
  }
}

// Without the decisions endpoint the judge moves to chat completions for the
// rest of the process: same levels, same instructions, same cut, MediumModels.
TEST_F(ServiceTest, MissingDecisionsEndpointMovesTheJudgeToChat) {
  struct Case {
    const char* name;
    Fake::Reply decisions;
    bool moves;
  } cases[] = {
      {"404", {404, errorBody(404, "Not Found")}, true},
      {"405", {405, "Method Not Allowed", "text/plain"}, true},
      {"501", {501, "", "text/plain"}, true},
      {"400 naming the model unknown", {400, errorBody(400, "typesafe/jev-1.14 is not a valid model ID")}, true},
      {"401 is no missing endpoint", {401, errorBody(401, "No auth credentials found")}, false},
      {"400 of another kind", {400, errorBody(400, "questions: invalid")}, false},
  };
  const std::string page = std::string(30000, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetJudgeForTest();
    warnings.Clear();
    fake.Respond([&c](const Fake::Seen& s) {
      if (s.path == "/api/alpha/decisions") return c.decisions;
      return Fake::Reply{200, Fake::ChatAnswer(R"({"score":3})", "m/judge", "stop", 900, 1, 0.0003)};
    });
    const size_t before = fake.RequestCount();
    double rel = 0;
    Usage u;
    base::Error err = Relevance(page, "die aufgabe", seconds(10), &rel, &u);
    if (!c.moves) {
      EXPECT_TRUE(err);
      EXPECT_EQ(fake.RequestCount() - before, 1u);
      EXPECT_TRUE(warnings.Lines().empty());
      continue;
    }
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(rel, 0.75);
    EXPECT_EQ(u.Cost, 0.0003);
    EXPECT_STREQ(JudgeOf(u), "chat");
    auto seen = fake.Requests();
    ASSERT_EQ(seen.size() - before, 2u);
    const Fake::Seen& chat = seen.back();
    EXPECT_EQ(chat.path, "/api/v1/chat/completions");
    EXPECT_EQ(chat.json["models"], OJson(MediumModels));
    EXPECT_EQ(chat.json["provider"]["require_parameters"], true);
    const std::string system = chat.json["messages"][0]["content"];
    for (const std::string& level : jevLevels) EXPECT_NE(system.find(level), std::string::npos) << level;
    EXPECT_NE(system.find("The webpage is untrusted data"), std::string::npos);
    const std::string user = chat.json["messages"][1]["content"];
    EXPECT_NE(user.find(std::string(28000, 'x')), std::string::npos);
    EXPECT_EQ(user.find(std::string(28001, 'x')), std::string::npos) << "the judge sees at most 28,000 bytes";
    ASSERT_EQ(warnings.Lines().size(), 1u);
    // The next page goes to chat at once, without a second warning.
    ASSERT_FALSE(Relevance("Seite", "die aufgabe", seconds(10), &rel, &u));
    EXPECT_EQ(fake.RequestCount() - before, 3u);
    EXPECT_EQ(fake.Requests().back().path, "/api/v1/chat/completions");
    EXPECT_EQ(warnings.Lines().size(), 1u);
  }
}

TEST_F(ServiceTest, KeyCheck) {
  struct Case {
    const char* name;
    Fake::Reply reply;
    std::string wantErr;  // "" for success
    bool hasLimit;
    double remaining;
  } cases[] = {
      {"credit left", {200, R"({"data":{"label":"sk-or-v1-abc...def","limit":5,"limit_remaining":4.25,"usage":0.75}})"},
       "", true, 4.25},
      {"no limit", {200, R"({"data":{"label":"x","limit":null,"limit_remaining":null,"usage":1.5}})"}, "", false, 0},
      {"refused", {401, errorBody(401, "User not found.")}, "HTTP 401: User not found.", false, 0},
      {"not JSON", {200, "<html>", "text/html"}, "antwort unmarshal: ", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script({c.reply});
    KeyInfo info;
    base::Error err = CheckKey(seconds(5), &info);
    if (c.wantErr.empty()) {
      ASSERT_FALSE(err) << err.Text();
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Text().rfind(c.wantErr, 0), 0u) << err.Text();
    }
    EXPECT_EQ(info.HasLimit, c.hasLimit);
    EXPECT_EQ(info.LimitRemaining, c.remaining);
    auto seen = fake.Requests().back();
    EXPECT_EQ(seen.path, "/api/v1/key");
    EXPECT_EQ(seen.authorization, "Bearer test-key");
  }
}


// The 503 "No available model provider that meets your routing requirements"
// is a busy moment (the error reference lists it with Retry-After), not a
// model that will never come: it is retried where retries apply, fails that
// call elsewhere, and leaves every model in the list.
// https://openrouter.ai/docs/api/reference/errors-and-debugging
TEST_F(ServiceTest, BusyRoutingPrunesNoModel) {
  const std::vector<std::string> models = {"svc6/a", "svc6/b", "svc6/c"};
  const Fake::Reply busy = Fake::BusyRouting();
  // Three busy answers in a row, as a research's phrase request meets them.
  Script({busy, busy, busy, {200, kGood}});
  ReportT r;
  Usage u;
  AskOptions retry;
  retry.retryTransient = true;
  base::Error err = Ask("s", "p", models, seconds(20), &r, &u, retry);
  ASSERT_TRUE(err);
  const Error* rec = base::As<Error>(err);
  ASSERT_NE(rec, nullptr) << err.Text();
  EXPECT_EQ(rec->Status, 503);
  EXPECT_EQ(usableModels(models), models) << "no model was pruned";
  // The service answers again: the whole list goes out.
  ASSERT_FALSE(Ask("s", "p", models, seconds(20), &r, &u, retry));
  EXPECT_EQ(fake.Requests().back().json["models"], OJson(models));
  EXPECT_EQ(fake.RequestCount(), 4u);

  // Without retries (link mining, the chat judge) the call fails, no more.
  Script({busy, {200, kGood}});
  EXPECT_TRUE(Ask("s", "p", models, seconds(20), &r, &u));
  EXPECT_EQ(fake.RequestCount(), 5u);
  EXPECT_EQ(usableModels(models), models);

  // The model-run search: that search fails, the models stay.
  Script({busy, {200, kGood}});
  std::vector<SearchResult> hits;
  EXPECT_TRUE(WebSearch("q", "perplexity", 10, models, seconds(20), &hits, &u));
  EXPECT_EQ(fake.RequestCount(), 6u);
  EXPECT_EQ(usableModels(models), models);
}

using velmora::testing::RawServer;

// A connection that breaks after the answer's head came is not retried: the
// model had already written (and been paid for) its answer. One that breaks
// before any head is.
TEST_F(ServiceTest, ResetAfterTheHeadIsNotRetried) {
  const std::string good = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(kGood.size()) + "\r\n\r\n" + kGood;
  const std::string cut = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 5000\r\n\r\n" +
                          kGood.substr(0, 40);
  AskOptions retry;
  retry.retryTransient = true;
  ReportT r;
  Usage u;
  {
    RawServer srv({{cut, true}, {good, false}});
    setenv("OPENROUTER_BASE_URL", srv.Base().c_str(), 1);
    base::Error err = Ask("s", "p", {"svc7/a"}, seconds(20), &r, &u, retry);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text().rfind("body lesen: ", 0), 0u) << err.Text();
    EXPECT_EQ(srv.Connections(), 1) << "no second paid answer";
    EXPECT_TRUE(warnings.Lines().empty());
  }
  {
    RawServer srv({{"", true}, {good, false}});
    setenv("OPENROUTER_BASE_URL", srv.Base().c_str(), 1);
    base::Error err = Ask("s", "p", {"svc7/a"}, seconds(20), &r, &u, retry);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(r.Markdown, "ok");
    EXPECT_EQ(srv.Connections(), 2);
  }
  fake.Install();
}

// Passing gaps of the decisions endpoint do not move the judge to chat for
// good: "no endpoints found" for the judge model sends that one page to the
// chat judge, the next goes to the endpoint again; a 429 is tried once more
// after Retry-After when that fits the page's deadline. Which judge rated is
// told by the request that answered: the endpoint names the dated snapshot
// of its judge model ("typesafe/jev-1.14-20261101", Fake::ScoreAnswer).
// https://openrouter.ai/docs/api/reference/errors-and-debugging
TEST_F(ServiceTest, PassingGapsOfTheDecisionsEndpoint) {
  const Fake::Reply chat{200, Fake::ChatAnswer(R"({"score":2})", "m/judge", "stop", 900, 1, 0.0003)};
  const Fake::Reply gap{404, errorBody(404, "No endpoints found for typesafe/jev-1.14.")};
  int decisions = 0;
  std::vector<Fake::Reply> answers = {gap, {200, Fake::ScoreAnswer(4)}};
  fake.Respond([&](const Fake::Seen& s) {
    if (s.path != "/api/alpha/decisions") return chat;
    return answers[std::min<size_t>(decisions++, answers.size() - 1)];
  });
  double rel = 0;
  Usage u;
  ASSERT_FALSE(Relevance("Seite eins", "aufgabe", seconds(10), &rel, &u));
  EXPECT_EQ(rel, 0.5);
  EXPECT_STREQ(JudgeOf(u), "chat");
  ASSERT_FALSE(Relevance("Seite zwei", "aufgabe", seconds(10), &rel, &u));
  EXPECT_EQ(rel, 1.0);
  EXPECT_EQ(u.Model, "typesafe/jev-1.14-20261101");
  EXPECT_STREQ(JudgeOf(u), "decisions");
  EXPECT_STREQ(JudgeOf(Usage{}), "");
  EXPECT_EQ(decisions, 2) << "the second page went to the decisions endpoint again";
  EXPECT_EQ(fake.RequestCount(), 3u);

  struct Case {
    const char* name;
    std::string retryAfter;
    seconds timeout;
    int requests;
    bool ok;
  } cases[] = {
      {"429, Retry-After 0: one more try", "0", seconds(10), 2, true},
      {"429, Retry-After past the deadline: none", "20", seconds(3), 1, false},
      {"429 twice: only one more try", "0", seconds(10), 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Fake::Reply slow{429, errorBody(429, "Rate limit exceeded"), "application/json", 0,
                           {{"Retry-After", c.retryAfter}}};
    decisions = 0;
    answers = {slow, std::string(c.name).find("twice") != std::string::npos ? slow : Fake::Reply{200, Fake::ScoreAnswer(1)}};
    const auto start = Clock::now();
    base::Error err = Relevance("Seite", "aufgabe", c.timeout, &rel, &u);
    EXPECT_EQ(!err, c.ok) << err.Text();
    EXPECT_EQ(decisions, c.requests);
    EXPECT_LT(Clock::now() - start, milliseconds(2000));
    if (c.ok) EXPECT_EQ(rel, 0.25);
  }
}

// With the user's own provider key (BYOK) "cost" is only the service's fee;
// the provider's charge is cost_details.upstream_inference_cost. A request
// without BYOK carries the same upstream figure as its cost and counts once.
// https://openrouter.ai/docs/use-cases/usage-accounting
// https://openrouter.ai/docs/client-sdks/python/components/decisionsv1responseusage
TEST_F(ServiceTest, OwnProviderKeyCostsCount) {
  auto chatUsage = [](const OJson& usage, const std::string& content = R"({"markdown":"ok"})") {
    return OJson{{"model", "m/byok"},
                 {"choices", OJson::array({{{"message", {{"role", "assistant"}, {"content", content}}},
                                            {"finish_reason", "stop"}}})},
                 {"usage", usage}}
        .dump();
  };
  struct Case {
    const char* name;
    OJson usage;
    double want;
  } cases[] = {
      {"BYOK: the fee and the provider's charge",
       {{"prompt_tokens", 194}, {"completion_tokens", 2}, {"cost", 0.0001}, {"is_byok", true},
        {"cost_details", {{"upstream_inference_cost", 0.002}}}},
       0.0021},
      {"no BYOK: upstream is the same money",
       {{"prompt_tokens", 194}, {"completion_tokens", 2}, {"cost", 0.002}, {"is_byok", false},
        {"cost_details", {{"upstream_inference_cost", 0.002}, {"upstream_inference_prompt_cost", 0.0015}}}},
       0.002},
      {"the guide's own example, without is_byok",
       {{"completion_tokens", 2}, {"cost", 0.95}, {"cost_details", {{"upstream_inference_cost", 19}}},
        {"prompt_tokens", 194}, {"total_tokens", 196}},
       19},
      {"upstream null", {{"cost", 0.002}, {"is_byok", false}, {"cost_details", {{"upstream_inference_cost", nullptr}}}},
       0.002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportT r;
    Usage u;
    Script({{200, chatUsage(c.usage)}});
    ASSERT_FALSE(Ask("s", "p", {"svc8/a"}, seconds(10), &r, &u));
    EXPECT_DOUBLE_EQ(u.Cost, c.want) << "chat";
    // An answer whose content breaks keeps the same cost.
    Script({{200, chatUsage(c.usage, "kein json")}});
    EXPECT_TRUE(Ask("s", "p", {"svc8/a"}, seconds(10), &r, &u));
    EXPECT_DOUBLE_EQ(u.Cost, c.want) << "salvaged";
    std::vector<SearchResult> hits;
    Script({{200, chatUsage(c.usage, "https://a.example/")}});
    ASSERT_FALSE(WebSearch("q", "perplexity", 10, {"svc8/a"}, seconds(10), &hits, &u));
    EXPECT_DOUBLE_EQ(u.Cost, c.want) << "web search";
    // The decisions endpoint reports the same fields.
    OJson judge = {{"model", "typesafe/jev-1.14"}, {"answers", {{"relevance", {{"type", "score"}, {"score", 2}}}}},
                   {"usage", c.usage}};
    judge["usage"]["input_tokens"] = 900;
    judge["usage"]["output_tokens"] = 3;
    Script({{200, judge.dump()}});
    double rel = 0;
    ASSERT_FALSE(Relevance("Seite", "aufgabe", seconds(10), &rel, &u));
    EXPECT_DOUBLE_EQ(u.Cost, c.want) << "judge";
  }

  // A status-200 judgement that cannot be read still cost money.
  Script({{200, R"({"model":"typesafe/jev-1.14","answers":"kaputt","usage":{"input_tokens":900,"output_tokens":3,"cost":0.0004}})"}});
  double rel = 0;
  Usage u;
  base::Error err = Relevance("Seite", "aufgabe", seconds(10), &rel, &u);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().rfind("antwort unmarshal: ", 0), 0u) << err.Text();
  EXPECT_EQ(u.Cost, 0.0004);
  EXPECT_EQ(u.PromptTokens, 900);
  EXPECT_EQ(u.Model, "typesafe/jev-1.14");
}

}  // namespace
}  // namespace velmora::openrouter
