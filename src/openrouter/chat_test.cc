// Ask against a fake OpenRouter service on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "openrouter/internal.h"
#include "openrouter/openrouter.h"
#include "openrouter/schema.h"
#include "testing/openrouter_fake.h"

namespace velmora::openrouter {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Fake = testing::FakeOpenRouter;
using OJson = nlohmann::ordered_json;

// The set of unknown models is shared by the whole test program, so every
// test uses model names of its own.
class AskTest : public ::testing::Test {
 protected:
  // googletest builds a new fixture for each test, so the fake's request count and the captured
  // warnings start afresh. TransportFailures calls Install a second time in mid-test, after it has
  // spoiled the key.
  void SetUp() override { fake.Install(); }

  // Replies with the given status and body to every request.
  void AlwaysReply(int status, std::string body, std::string type = "application/json") {
    // The lambda copies status, body and type, so the handler stays usable after this function has
    // returned. Table tests call AlwaysReply once per case, and the newest handler is the one that
    // answers.
    fake.Respond([=](const Fake::Seen&) { return Fake::Reply{status, body, type}; });
  }

  Fake fake;
  testing::WarningCapture warnings;
};

// Expected schema text, taken from schemaOf instead of a literal. The request test therefore
// checks where the schema is placed in the request, not whether its content is right.
std::string reportSchema() {
  std::string s;
  EXPECT_FALSE(schemaOf(DescOf<ReportT>(), 0, &s));
  return s;
}

// Builds the service's error shape, {"error":{"message":...,"code":...}}. A null code leaves the
// member out altogether, and the JSON type of the code is kept, because 402 and "402" lead to
// different results in ErrorObjectCodes.
std::string errorBody(const std::string& message, const OJson& code) {
  OJson e = {{"message", message}};
  if (!code.is_null()) e["code"] = code;
  return OJson{{"error", e}}.dump();
}

TEST_F(AskTest, OneModelRequestAndAnswer) {
  AlwaysReply(200, Fake::ChatAnswer(R"({"markdown":"# Bericht"})", "ask1/answered"));
  ReportT r;
  Usage u;
  // The model name is padded and the prompt has outer white space on purpose: the request must
  // carry the name trimmed, but the prompt unchanged.
  base::Error err = Ask("You write reports.", "  the task\n", {" ask1/one "}, seconds(10), &r, &u);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(r.Markdown, "# Bericht");
  EXPECT_EQ(u.Model, "ask1/answered");
  // ChatAnswer was given no numbers here, so 11, 7 and 0.0125 are its own defaults.
  // UnknownModelIsDroppedRetriedAndRemembered passes 1, 2 and 0.5 instead.
  EXPECT_EQ(u.PromptTokens, 11);
  EXPECT_EQ(u.CompletionTokens, 7);
  EXPECT_EQ(u.Cost, 0.0125);

  auto seen = fake.Requests();
  ASSERT_EQ(seen.size(), 1u);
  const Fake::Seen& s = seen[0];
  EXPECT_EQ(s.path, "/api/v1/chat/completions");
  EXPECT_EQ(s.contentType, "application/json");
  EXPECT_EQ(s.authorization, "Bearer test-key");
  // The names are sorted so that the order of members does not matter. Comparing the complete list
  // also proves that "models" is absent and that no further member is sent.
  std::vector<std::string> keys;
  for (const auto& [k, v] : s.json.items()) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"messages", "model", "provider", "response_format"}));
  EXPECT_EQ(s.json["model"], "ask1/one");
  // Without it a provider may ignore the schema.
  EXPECT_EQ(s.json["provider"], (OJson{{"require_parameters", true}}));
  const std::string schema = reportSchema();
  EXPECT_EQ(s.json["messages"], (OJson::array({
                                    {{"role", "system"},
                                     {"content", "You write reports.\n\nINFO: Your response must be a single JSON object "
                                                 "that matches this JSON schema:\n" +
                                                     schema + "\n\nRESPOND ONLY with the JSON object, no other text."}},
                                    {{"role", "user"}, {"content", "  the task\n"}},
                                })));
  EXPECT_EQ(s.json["response_format"],
            (OJson{{"type", "json_schema"},
                   {"json_schema", {{"name", "response"}, {"strict", true}, {"schema", OJson::parse(schema)}}}}));
  EXPECT_TRUE(s.json["response_format"]["json_schema"]["schema"].is_object()) << "the schema goes in as a value";
}

TEST_F(AskTest, SeveralModelsGoAsAListAndUsageFallsBackToTheFirst) {
  // This answer has neither a model nor a usage member, so the reported name must come from the
  // request and the numbers must stay 0.
  AlwaysReply(200, R"({"choices":[{"message":{"content":"{\"markdown\":\"m\"}"},"finish_reason":"stop"}]})");
  ReportT r;
  Usage u;
  // Of the four entries the empty one is dropped and the others are trimmed, which leaves three
  // names in their given order.
  base::Error err = Ask("", "p", {"ask2/a", " ask2/b", "", "ask2/c "}, seconds(10), &r, &u);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(r.Markdown, "m");
  EXPECT_EQ(u.Model, "ask2/a");
  EXPECT_EQ(u.PromptTokens, 0);
  EXPECT_EQ(u.Cost, 0);
  auto s = fake.Requests().at(0);
  EXPECT_FALSE(s.json.contains("model"));
  EXPECT_EQ(s.json["models"], (OJson::array({"ask2/a", "ask2/b", "ask2/c"})));
  // rfind with position 0 can match only at the start, so this is a prefix test: no blank lines
  // may precede the instruction when the system text is empty.
  EXPECT_EQ(s.json["messages"][0]["content"].get<std::string>().rfind("INFO: Your response must be", 0), 0u)
      << "an empty system text leaves the instruction alone";
}

TEST_F(AskTest, UnknownModelIsDroppedRetriedAndRemembered) {
  // The first request has two models and so a "models" list; after the drop one is left and goes
  // as "model", which takes the second branch. The contains check must come first, because
  // operator[] on a const JSON object requires the member to exist.
  fake.Respond([](const Fake::Seen& s) {
    if (s.json.contains("models") && s.json["models"][0] == "ask3/gone")
      return Fake::Reply{400, errorBody("ask3/gone is not a valid model ID", 400)};
    return Fake::Reply{200, Fake::ChatAnswer(R"({"markdown":"ok"})", "ask3/ok", "stop", 1, 2, 0.5)};
  });
  ReportT r;
  Usage u;
  base::Error err = Ask("s", "p", {"ask3/gone", "ask3/ok"}, seconds(10), &r, &u);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(r.Markdown, "ok");
  EXPECT_EQ(u.Model, "ask3/ok");
  EXPECT_EQ(u.Cost, 0.5);
  auto seen = fake.Requests();
  ASSERT_EQ(seen.size(), 2u);
  // With a single survivor the retry has to switch from the list form to the single form, not send
  // a list of one.
  EXPECT_EQ(seen[1].json["model"], "ask3/ok");
  EXPECT_FALSE(seen[1].json.contains("models"));
  EXPECT_EQ(warnings.Lines(),
            (std::vector<std::string>{"modell ask3/gone kennt OpenRouter nicht, es wird übersprungen"}));

  // A later call leaves the model out from the start and warns no more.
  err = Ask("s", "p", {"ask3/gone", "ask3/ok"}, seconds(10), &r, &u);
  ASSERT_FALSE(err) << err.Text();
  // Two requests came from the first call, so a total of 3 means that the second call needed just
  // one.
  EXPECT_EQ(fake.RequestCount(), 3u);
  EXPECT_EQ(warnings.Lines().size(), 1u);
}

// An error object inside a status-200 answer becomes an Error whose Status is the code, if that is
// a number of at least 1 once its fraction is cut off: 429.9 gives 429, but 0.5 becomes 0 and
// gives 502. Codes that are missing, text, zero or negative also give 502, and 1e300 is clamped to
// INT64_MAX.
TEST_F(AskTest, ErrorObjectCodes) {
  struct Case {
    const char* what;
    std::string body;
    int64_t status;
    std::string message;
  } cases[] = {
      {"numeric code", errorBody("payment required", 402), 402, "payment required"},
      {"code as text", errorBody("payment required", "402"), 502, "payment required"},
      {"code zero", errorBody("zero", 0), 502, "zero"},
      {"negative code", errorBody("neg", -7), 502, "neg"},
      {"fraction dropped", errorBody("frac", 429.9), 429, "frac"},
      {"fraction below 1", errorBody("half", 0.5), 502, "half"},
      {"no code", errorBody("none", nullptr), 502, "none"},
      {"huge code", errorBody("huge", 1e300), INT64_MAX, "huge"},
      {"in the first choice",
       R"({"model":"x","choices":[{"message":{"content":"{}"},"error":{"message":"provider failed","code":503}}]})", 503,
       "provider failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AlwaysReply(200, c.body);
    // The fake counts over the whole test, so each case compares with the count before its own
    // call.
    size_t before = fake.RequestCount();
    ReportT r;
    Usage u;
    base::Error err = Ask("s", "p", {"ask4/m"}, seconds(10), &r, &u);
    // As looks for the typed error within err. The null check has to be fatal, since the next
    // lines read through the pointer.
    const Error* rec = base::As<Error>(err);
    ASSERT_NE(rec, nullptr) << err.Text();
    EXPECT_EQ(rec->Status, c.status);
    EXPECT_EQ(rec->Message, c.message);
    EXPECT_EQ(err.Text(), "HTTP " + std::to_string(c.status) + ": " + c.message);
    // Only the last body names a model. For the others the name has to come from the request, as
    // in the fallback test above.
    EXPECT_FALSE(u.Model.empty()) << "an error object in a status-200 answer comes with its usage";
    EXPECT_EQ(fake.RequestCount(), before + 1);
  }
}

// Answers that are odd but readable: one lone surrogate, in the service's
// answer or in the model's record, is one U+FFFD; a huge object costs no
// more than its size.
TEST_F(AskTest, HostileButReadableAnswers) {
  // Each loop step ends in a comma, which the closing cost member needs to follow. The 200,000
  // names are all different, so an object reader that searches its earlier members for each new
  // one would take quadratic time.
  std::string many = "{";
  for (int i = 0; i < 200000; ++i) many += "\"x" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  many += "\"cost\":0.25}";
  // The two surrogate cases fail at different depths. In the first the escape belongs to the outer
  // JSON and is replaced when the service's answer is parsed; in the second it survives inside the
  // content and is replaced when the record is decoded. The bytes EF BF BD are U+FFFD in UTF-8.
  struct Case {
    const char* what;
    std::string body;
    std::string markdown;
  } cases[] = {
      {"lone surrogate in the answer",
       R"({"model":"m","choices":[{"message":{"content":"{\"markdown\":\"x\ud800y\"}"},"finish_reason":"stop"}]})",
       "x\xEF\xBF\xBDy"},
      {"lone surrogate in the record", Fake::ChatAnswer(R"({"markdown":"a\udc00"})", "m"), "a\xEF\xBF\xBD"},
      {"200,000 members in usage",
       R"({"model":"m","choices":[{"message":{"content":"{\"markdown\":\"ok\"}"}}],"usage":)" + many + "}", "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Not a type the fake compresses: brotli takes seconds for the huge one.
    AlwaysReply(200, c.body, "application/octet-stream");
    ReportT r;
    Usage u;
    base::Error err = Ask("s", "p", {"ask20/m"}, seconds(20), &r, &u);
    // Decoding errors carry the whole body, so the text is cut to keep a failure of the huge case
    // readable.
    ASSERT_FALSE(err) << err.Text().substr(0, 300);
    EXPECT_EQ(r.Markdown, c.markdown);
  }
}

TEST_F(AskTest, UnknownModelReportedInsideAStatus200Answer) {
  // code 404 as a number: the model is dropped and the request repeated.
  fake.Respond([](const Fake::Seen& s) {
    // value() yields "" when the request has a "models" list instead, so the first request, with
    // two models, gets the error and the retry with ask5/ok alone gets the answer.
    if (s.json.value("model", "") == "ask5/ok")
      return Fake::Reply{200, Fake::ChatAnswer(R"({"markdown":"second"})")};
    return Fake::Reply{200, errorBody("Model not found: ask5/gone", 404)};
  });
  ReportT r;
  Usage u;
  ASSERT_FALSE(Ask("s", "p", {"ask5/gone", "ask5/ok"}, seconds(10), &r, &u));
  EXPECT_EQ(r.Markdown, "second");
  EXPECT_EQ(fake.RequestCount(), 2u);

  // The same code as a text: status 502, nothing is repeated or pruned.
  AlwaysReply(200, errorBody("Model not found: ask5/text", "404"));
  // A second model is offered so that a wrong drop of ask5/text would show up as one more request.
  base::Error err = Ask("s", "p", {"ask5/text", "ask5/other"}, seconds(10), &r, &u);
  EXPECT_EQ(err.Text(), "HTTP 502: Model not found: ask5/text");
  EXPECT_EQ(fake.RequestCount(), 3u);
  // Asks the shared set directly: a name remembered as unknown would be filtered out here and the
  // size would be 0.
  EXPECT_EQ(usableModels({"ask5/text"}).size(), 1u);
}

TEST_F(AskTest, EveryModelUnknown) {
  // Status 200 with an error object: the usage of that last request is kept.
  AlwaysReply(200, R"({"model":"router","usage":{"cost":0.25},"error":{"code":400,"message":"ask6/a, ask6/b: not a valid model"}})");
  ReportT r;
  Usage u;
  // One error message names both models, so a single answer removes both and no model is left for
  // a retry. The error text joins the names as they were given: the separator plus the leading
  // blank of " ask6/b" make the two spaces expected below.
  base::Error err = Ask("s", "p", {"ask6/a", " ask6/b"}, seconds(10), &r, &u);
  EXPECT_EQ(err.Text(), "kein gültiges modell in [ask6/a  ask6/b]");
  EXPECT_EQ(fake.RequestCount(), 1u);
  EXPECT_EQ(u.Model, "router");
  EXPECT_EQ(u.Cost, 0.25);
  EXPECT_EQ(warnings.Lines().size(), 2u);

  // Now nothing is sent at all, and the usage is empty.
  err = Ask("s", "p", {"ask6/b", "ask6/a"}, seconds(10), &r, &u);
  EXPECT_EQ(err.Text(), "kein gültiges modell in [ask6/b ask6/a]");
  EXPECT_EQ(fake.RequestCount(), 1u);
  // u still holds "router" and 0.25 from the first call, so the empty values prove that Ask resets
  // the usage even when it sends nothing.
  EXPECT_EQ(u.Model, "");
  EXPECT_EQ(u.Cost, 0);
}

TEST_F(AskTest, BrokenAndFailedAnswersReturnAtOnce) {
  const std::string html = "<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head><body>nginx</body></html>";
  const std::string truncated = Fake::ChatAnswer(R"({"markdown":"x"})").substr(0, 60);
  // 8 << 20 is 8,388,608 blanks, so the parser has to walk through 8 MiB before it meets the
  // broken text, and the error must still carry all of it.
  const std::string huge = "{\"choices\":[" + std::string(8 << 20, ' ') + "oops";
  // The cases show the order of the checks. Any status other than 200 is an "HTTP n" error, even
  // 201 with a good answer; its text is the error object's message or, if that is empty or
  // unusable, the trimmed body. With status 200 the answer is decoded first, and only then are
  // choices, token limit and content looked at. Usage is therefore filled just in the cases that
  // fail after decoding.
  struct Case {
    const char* what;
    int status;
    std::string body;
    std::string want;   // the whole error text, or its start when prefix is set
    bool prefix;
    bool usage;         // usage filled
    std::string type = "application/json";
  } cases[] = {
      {"429 plain text", 429, "  rate limited, slow down \n", "HTTP 429: rate limited, slow down", false, false, "text/plain"},
      {"500 HTML page", 500, "\n" + html + "\n", "HTTP 500: " + html, false, false, "text/html"},
      {"502 with an error object", 502, errorBody("upstream down", 502), "HTTP 502: upstream down", false, false},
      {"503 empty body", 503, "", "HTTP 503: ", false, false},
      {"401 with an empty message", 401, R"({"error":{"message":""}})", R"(HTTP 401: {"error":{"message":""}})", false, false},
      {"400 whose error is no object", 400, R"({"error":"bad"})", R"(HTTP 400: {"error":"bad"})", false, false},
      {"201 with a good answer", 201, Fake::ChatAnswer("{}"), "HTTP 201: " + Fake::ChatAnswer("{}"), false, false},
      {"not JSON", 200, "Internal error", "antwort unmarshal: json: parse error", true, false, "text/plain"},
      {"HTML with status 200", 200, html, "antwort unmarshal: json: parse error", true, false, "text/html"},
      {"empty body", 200, "", "antwort unmarshal: json: parse error", true, false},
      {"truncated JSON", 200, truncated, "antwort unmarshal: json: parse error", true, false},
      {"choices not a list", 200, R"({"choices":"x"})",
       R"(antwort unmarshal: json: choices: array erwartet, string bekommen; rohausgabe: {"choices":"x"})", false, false},
      {"tokens as text", 200, R"({"usage":{"prompt_tokens":"12"},"choices":[]})",
       "antwort unmarshal: json: usage.prompt_tokens: integer erwartet, string bekommen", true, false},
      {"content as number", 200, R"({"choices":[{"message":{"content":5}}]})",
       "antwort unmarshal: json: choices[0].message.content: string erwartet, number 5 bekommen", true, false},
      {"huge broken body", 200, huge, "antwort unmarshal: json: parse error", true, false},
      {"10,000 nested arrays", 200, "{\"choices\":" + std::string(10000, '[') + std::string(10000, ']') + "}",
       "antwort unmarshal: json: mehr als 300 ebenen verschachtelt", true, false},
      {"10,000 nested arrays in an error code", 200,
       "{\"error\":{\"code\":" + std::string(10000, '[') + std::string(10000, ']') + "}}",
       "antwort unmarshal: json: mehr als 300 ebenen verschachtelt", true, false},
      {"no choices", 200, R"({"model":"m","choices":[]})", "antwort ohne choices", false, true},
      {"cut off by the token limit", 200, Fake::ChatAnswer(R"({"markdown":"complete"})", "m", "length"),
       "antwort abgeschnitten (token limit)", false, true},
      {"blank content", 200, Fake::ChatAnswer(" \n\t ", "m"), "leere antwort", false, true},
      {"content without an object", 200, Fake::ChatAnswer("I cannot help with that.", "m"),
       "antwort parsen: kein JSON objekt gefunden; rohausgabe: I cannot help with that.", false, true},
      {"object of the wrong shape", 200, Fake::ChatAnswer(R"({"markdown":["a"]})", "m"),
       R"(antwort parsen: json: markdown: string erwartet, array bekommen; rohausgabe: {"markdown":["a"]})", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AlwaysReply(c.status, c.body, c.type);
    size_t before = fake.RequestCount();
    // Both outputs start with old values, so the empty ones expected below show that a failed call
    // clears them.
    ReportT r{"stale"};
    Usage u{"stale", 1, 1, 1};
    // A second model is available in every case, yet these failures must not make Ask send another
    // request for it.
    base::Error err = Ask("s", "p", {"ask7/m", "ask7/n"}, seconds(20), &r, &u);
    ASSERT_TRUE(err);
    if (c.prefix) {
      // Only the start is compared where the rest is the parser's own wording or a very long body.
      EXPECT_EQ(err.Text().rfind(c.want, 0), 0u) << err.Text().substr(0, 300);
    } else {
      EXPECT_EQ(err.Text(), c.want);
    }
    if (c.status != 200) {
      const Error* rec = base::As<Error>(err);
      ASSERT_NE(rec, nullptr);
      EXPECT_EQ(rec->Status, c.status);
    } else if (err.Text().rfind("antwort unmarshal: ", 0) == 0) {
      // Here the raw body is attached untrimmed. The "antwort parsen" cases, in contrast, attach
      // only the content of the model's message.
      EXPECT_TRUE(err.Text().ends_with("; rohausgabe: " + c.body)) << "the whole body is attached";
      EXPECT_TRUE(err.Cause()) << "the decoding error stays attached";
    }
    EXPECT_EQ(r.Markdown, "");
    if (c.usage) {
      // "m" is the name in the answer. The fallback would have given ask7/m, so this also shows
      // that the answer's name wins.
      EXPECT_EQ(u.Model, "m");
    } else {
      EXPECT_EQ(u.Model, "");
      EXPECT_EQ(u.Cost, 0);
    }
    EXPECT_EQ(fake.RequestCount(), before + 1) << "nothing is retried";
  }
  // Warnings are for dropped models; none of these failures may drop ask7/m or ask7/n.
  EXPECT_TRUE(warnings.Lines().empty());
}

// A record that can be decoded but not asked for: decoding accepts maps, as Sample in
// decode_test.cc shows, while the schema refuses them.
struct WithMap {
  std::map<std::string, int> M;
};
TypeDesc describeRecord(Tag<WithMap>) {
  return Record<WithMap>("openrouter_test.WithMap", {Field("M", &WithMap::M, "m")});
}

TEST_F(AskTest, ChecksBeforeAnythingIsSent) {
  ReportT r;
  Usage u;
  // A list holding only blank names differs from an empty list and has its own error. Joining " "
  // and "" with a blank gives the two spaces between the brackets.
  EXPECT_EQ(Ask("s", "p", {" ", ""}, seconds(5), &r, &u).Text(), "kein gültiges modell in [  ]");
  EXPECT_EQ(Ask("s", "p", {}, seconds(5), &r, &u).Text(), "kein modell angegeben");
  int n = 0;
  // The answer type must be a record, since the model is told to reply with a JSON object. int is
  // reported under its fixed-width name.
  EXPECT_EQ(Ask("s", "p", {"ask8/m"}, seconds(5), &n, &u).Text(), "antworttyp int32_t ist kein struct");
  WithMap w;
  EXPECT_EQ(Ask("s", "p", {"ask8/m"}, seconds(5), &w, &u).Text(),
            "schema: openrouter_test.WithMap.M: typ std::map<std::string, int32_t> wird nicht unterstützt");
  settings::Change([](settings::VelmoraSettings& s) { s.OPENROUTER_KEY = ""; });
  // The model list is empty too, so getting the key's error instead of "kein modell angegeben"
  // shows that the key is checked first.
  EXPECT_EQ(Ask("s", "p", {}, seconds(5), &r, &u).Text(), "OPENROUTER_KEY nicht gesetzt");
  EXPECT_EQ(fake.RequestCount(), 0u);
}

TEST_F(AskTest, TransportFailures) {
  ReportT r;
  Usage u;
  // A line break in the key would end the Authorization header and begin another one, so building
  // the request must fail before anything is sent.
  settings::Change([](settings::VelmoraSettings& s) { s.OPENROUTER_KEY = "key\r\nX-Injected: 1"; });
  base::Error err = Ask("s", "p", {"ask9/m"}, seconds(5), &r, &u);
  EXPECT_EQ(err.Text().rfind("request bauen: ", 0), 0u) << err.Text();
  // Brings back a usable key. Otherwise the next call could fail on the key and never reach the
  // check of the base address.
  fake.Install();

  // The last argument 1 makes setenv replace the existing value. Ask has to read the variable on
  // each call for this and the next change to take effect.
  setenv("OPENROUTER_BASE_URL", "ftp://127.0.0.1", 1);
  err = Ask("s", "p", {"ask9/m"}, seconds(5), &r, &u);
  EXPECT_EQ(err.Text().rfind("request bauen: OPENROUTER_BASE_URL", 0), 0u) << err.Text();

  setenv("OPENROUTER_BASE_URL", "http://127.0.0.1:1", 1);  // nobody listens there
  err = Ask("s", "p", {"ask9/m"}, seconds(5), &r, &u);
  EXPECT_EQ(err.Text().rfind("request senden: ", 0), 0u) << err.Text();
  // Without an answer the usage stays empty; the fallback to the requested model does not apply to
  // a request that failed in transport.
  EXPECT_EQ(u.Model, "");
  EXPECT_EQ(fake.RequestCount(), 0u);
}

// The first model fails after 1 s of the call's 3 s; the second request
// gets the 2 s that are left (a fresh 3 s would end the call near 4 s). The
// wide margins leave a loaded machine time to send the second request.
TEST_F(AskTest, DeadlineCoversEveryRequestOfTheCall) {
  fake.Respond([](const Fake::Seen& s) {
    if (s.index == 0) return Fake::Reply{400, errorBody("ask10/gone is not a valid model", 400), "application/json", 1000};
    // 6000 ms is longer than both the 2 s left and a fresh 3 s, so this request can end only by
    // the time limit, and the elapsed time tells which limit was used.
    return Fake::Reply{200, Fake::ChatAnswer(R"({"markdown":"late"})"), "application/json", 6000};
  });
  ReportT r;
  Usage u;
  auto start = std::chrono::steady_clock::now();
  base::Error err = Ask("s", "p", {"ask10/gone", "ask10/slow"}, milliseconds(3000), &r, &u);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(err.Text().rfind("request senden: context deadline exceeded", 0), 0u) << err.Text();
  EXPECT_EQ(fake.RequestCount(), 2u);
  EXPECT_LT(took, milliseconds(3700)) << "the second request had only what was left of the 3 s";
  // The lower bound rules out a call that gives up right after the first answer, at about 1 s.
  EXPECT_GE(took, milliseconds(2900));
}

TEST_F(AskTest, ZeroTimeoutMeansTheDefaultNotNone) {
  fake.Respond([](const Fake::Seen&) {
    // The answer comes 300 ms late, so a limit of 0 or -5 s taken literally would have expired
    // before it.
    return Fake::Reply{200, Fake::ChatAnswer(R"({"markdown":"x"})"), "application/json", 300};
  });
  ReportT r;
  Usage u;
  EXPECT_FALSE(Ask("s", "p", {"ask11/m"}, seconds(0), &r, &u));
  EXPECT_FALSE(Ask("s", "p", {"ask11/m"}, seconds(-5), &r, &u));
}

TEST_F(AskTest, ConcurrentCallsReuseConnections) {
  fake.Respond([](const Fake::Seen& s) {
    // Puts the request's index into the record: index 7 gives {"markdown":"7"}, so a good answer
    // is never empty.
    return Fake::Reply{200, Fake::ChatAnswer(R"({"markdown":")" + std::to_string(s.index) + R"("})")};
  });
  // Four threads: libcurl keeps at most five connections in a shared cache
  // unless told otherwise (bench/openrouter_bench.cc measures more).
  constexpr int kThreads = 4, kCalls = 20;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) {
        ReportT r;
        Usage u;
        // Failures are only counted here; the main thread compares the total after the join.
        if (!Ask("s", "p", {"ask12/m"}, seconds(20), &r, &u) && !r.Markdown.empty()) ok++;
      }
    });
  }
  // The threads use ok by reference, so all of them must have ended before it is read and goes out
  // of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), kThreads * kCalls);
  // 80 requests may use at most 8 connections. One per thread would do; the factor of two leaves
  // room for connections opened in passing.
  EXPECT_LE(fake.Connections(), static_cast<size_t>(2 * kThreads)) << "connections are reused";
}

}  // namespace
}  // namespace velmora::openrouter
