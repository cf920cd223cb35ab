#include "brave/brave.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/deadline.h"
#include "base/text.h"
#include "brave/brave_internal.h"
#include "settings/settings.h"
#include "testing/local_server.h"

namespace velmora::brave {
namespace {

using base::Clock;
using std::chrono::milliseconds;
using velmora::testing::LocalServer;
using json = nlohmann::json;

// The client lets requests go at least kSpacing apart, which is checked
// exactly on the times it notes. Their arrivals at the fake may be seen
// closer: the first one may have taken longer to set up its connection, or
// waited longer for a server thread on a loaded machine (tests run in
// parallel, some under sanitizers). So the arrivals only have to show that
// the spacing reaches the wire at all.
constexpr auto kMinArrivalGap = milliseconds(600);

struct Seen {
  Clock::time_point at;
  std::string method, target, accept, token, body;
};

// A stand-in for the Brave Search API on 127.0.0.1. reply(n, res) answers the
// n-th request (counting from 0).
class FakeBrave {
 public:
  using Reply = std::function<void(int n, httplib::Response& res)>;

  explicit FakeBrave(Reply reply)
      : reply_(std::move(reply)), srv_([this](httplib::Server& s) {
          s.Get("/res/v1/web/search", [this](const httplib::Request& req, httplib::Response& res) {
            int n;
            {
              std::lock_guard<std::mutex> l(mu_);
              n = static_cast<int>(seen_.size());
              seen_.push_back({Clock::now(), req.method, req.target, req.get_header_value("Accept"),
                               req.get_header_value("X-Subscription-Token"), req.body});
            }
            reply_(n, res);
            // No keep-alive: a pooled connection would hold up the
            // server's shutdown for seconds.
            res.set_header("Connection", "close");
          });
        }) {
    // The server's stop() is lost when it comes before the listening thread
    // runs; a fake that gets no request would then never shut down.
    while (!srv_.Server().is_running()) std::this_thread::sleep_for(milliseconds(1));
  }

  std::string Base() const { return srv_.Base(); }
  std::vector<Seen> Requests() {
    std::lock_guard<std::mutex> l(mu_);
    return seen_;
  }

 private:
  Reply reply_;
  std::mutex mu_;
  std::vector<Seen> seen_;  // guarded by mu_
  LocalServer srv_;
};

FakeBrave::Reply Always(int status, std::string body, std::string type = "application/json") {
  return [=](int, httplib::Response& res) {
    res.status = status;
    res.set_content(body, type);
  };
}

std::string ErrBody(const std::string& code, const std::string& detail) {
  return json{{"error", {{"code", code}, {"detail", detail}, {"status", 429}}}, {"type", "ErrorResponse"}}.dump();
}

// The address of a loopback port that nobody listens on.
std::string DeadBase() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);  // bound but never listening: connecting is refused
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

// The requests seen, each let go by the client at least kSpacing after the
// one before.
void ExpectSpaced(const std::vector<Seen>& seen) {
  std::vector<Clock::time_point> starts = startsForTest();
  ASSERT_EQ(starts.size(), seen.size());
  for (size_t i = 1; i < starts.size(); ++i) EXPECT_GE(starts[i] - starts[i - 1], kSpacing) << "start " << i;
  std::vector<Clock::time_point> at;
  for (const auto& s : seen) at.push_back(s.at);
  std::sort(at.begin(), at.end());
  for (size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], kMinArrivalGap) << "arrival " << i;
}

class BraveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::Change([](settings::VelmoraSettings& s) { s.BRAVE_KEY = "test-key"; });
    // Fast by default; the spacing tests switch back to the real 1.2 s.
    setTimingForTest(milliseconds(1), std::chrono::seconds(10));
    resetSpacingForTest();
  }
  void TearDown() override {
    setTimingForTest(Clock::duration::zero(), Clock::duration::zero());
    unsetenv("BRAVE_BASE_URL");
  }
  void Use(const FakeBrave& fake) { setenv("BRAVE_BASE_URL", fake.Base().c_str(), 1); }
};

TEST_F(BraveTest, SendsTheRequestAndDecodesHits) {
  json answer = {{"type", "search"},
                 {"web",
                  {{"type", "search"},
                   {"results",
                    {{{"url", "https://ex.com/a?b=1&amp;c=%20d ü"},
                      {"title", "Tom &amp; Jerry&#39;s &lt;b&gt; caf&eacute;"},
                      {"description", "&#x1F600; &notit; &unknown; &amp &#150; &ne;"},
                      {"extra_snippets", {"x"}}},
                     {{"url", "https://second.example/"}, {"title", "Zwei"}}}}}}};
  FakeBrave fake(Always(200, answer.dump()));
  Use(fake);

  std::vector<Result> hits;
  base::Error err = Search("  café & crème/?x=1 \n", &hits);
  ASSERT_FALSE(err) << err.Text();

  auto seen = fake.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target,
            "/res/v1/web/search?q=caf%C3%A9+%26+cr%C3%A8me%2F%3Fx%3D1&result_filter=web&text_decorations=false");
  EXPECT_EQ(seen[0].accept, "application/json");
  EXPECT_EQ(seen[0].token, "test-key");
  EXPECT_EQ(seen[0].body, "");

  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].URL, "https://ex.com/a?b=1&amp;c=%20d ü");  // addresses stay as sent
  EXPECT_EQ(hits[0].Title, "Tom & Jerry's <b> café");
  EXPECT_EQ(hits[0].Description, "😀 ¬it; &unknown; & – ≠");
  EXPECT_EQ(hits[1].URL, "https://second.example/");
  EXPECT_EQ(hits[1].Title, "Zwei");
  EXPECT_EQ(hits[1].Description, "");
}

TEST_F(BraveTest, KeyAndPhraseAreCheckedBeforeAnythingIsSent) {
  FakeBrave fake(Always(200, "{}"));
  Use(fake);
  struct Case {
    std::string key, query, want;
  } cases[] = {
      {"", " \t\n", "BRAVE_KEY nicht gesetzt"},  // the key comes first
      {"", "rust async", "BRAVE_KEY nicht gesetzt"},
      {"k", " \t\r\n ", "leere suchanfrage"},
      {"k", "", "leere suchanfrage"},
  };
  for (const auto& c : cases) {
    settings::Change([&](settings::VelmoraSettings& s) { s.BRAVE_KEY = c.key; });
    std::vector<Result> hits = {{"stale", "", ""}};
    base::Error err = Search(c.query, &hits);
    EXPECT_EQ(err.Text(), c.want) << "key=" << c.key << " query=" << base::Quote(c.query);
    EXPECT_TRUE(hits.empty());
  }
  EXPECT_TRUE(fake.Requests().empty());
}

// Every kind of answer other than a good one: the error's text, its record,
// and how many requests it took.
TEST_F(BraveTest, BadAnswersBecomeTheirErrors) {
  const std::string html = "\n  <html><body><h1>502 Bad Gateway</h1></body></html>\n";
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string want_text;  // exact, or a prefix when want_prefix
    bool want_prefix;
    bool want_record;
    std::string want_code;
    int want_requests;
  } cases[] = {
      {"quota", 429, ErrBody("QUOTA_LIMITED", "Quota exceeded for plan"),
       "HTTP 429 QUOTA_LIMITED: Quota exceeded for plan", false, true, "QUOTA_LIMITED", 1},
      {"rate limit, three attempts", 429, ErrBody("RATE_LIMITED", "Too many requests"),
       "HTTP 429 RATE_LIMITED: Too many requests", false, true, "RATE_LIMITED", 3},
      {"429 without code is retried", 429, "  slow down  ", "HTTP 429: slow down", false, true, "", 3},
      {"500 not JSON", 500, "  internal error \n", "HTTP 500: internal error", false, true, "", 1},
      {"HTML error page", 502, html, "HTTP 502: " + std::string(base::TrimSpace(html)), false, true, "", 1},
      {"code without detail", 401, "{\"error\":{\"code\":\"SUBSCRIPTION_TOKEN_INVALID\"}}\n",
       "HTTP 401 SUBSCRIPTION_TOKEN_INVALID: {\"error\":{\"code\":\"SUBSCRIPTION_TOKEN_INVALID\"}}", false, true,
       "SUBSCRIPTION_TOKEN_INVALID", 1},
      {"code of the wrong type", 403, "{\"error\":{\"code\":403,\"detail\":\"no\"}}",
       "HTTP 403: {\"error\":{\"code\":403,\"detail\":\"no\"}}", false, true, "", 1},
      {"empty 503", 503, "", "HTTP 503: ", false, true, "", 1},
      {"200 not JSON", 200, "<html>hi</html>", "antwort unmarshal: ", true, false, "", 1},
      {"200 wrong type", 200, "{\"web\":{\"results\":[{\"title\":5}]}}", "antwort unmarshal: json: web.results[0].title",
       true, false, "", 1},
      {"200 results not a list", 200, "{\"web\":{\"results\":{}}}", "antwort unmarshal: ", true, false, "", 1},
      {"200 array", 200, "[]", "antwort unmarshal: ", true, false, "", 1},
      {"200 trailing text", 200, "{} x", "antwort unmarshal: ", true, false, "", 1},
      {"200 deep nesting", 200, std::string(100000, '['), "antwort unmarshal: ", true, false, "", 1},
      {"200 nested 10,000 deep", 200, std::string(10000, '[') + std::string(10000, ']'),
       "antwort unmarshal: json: mehr als 300 ebenen verschachtelt", true, false, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetSpacingForTest();
    FakeBrave fake(Always(c.status, c.body, c.status == 502 ? "text/html" : "application/json"));
    Use(fake);
    std::vector<Result> hits;
    base::Error err = Search("q", &hits);
    ASSERT_TRUE(err);
    EXPECT_TRUE(hits.empty());
    if (c.want_prefix) {
      EXPECT_EQ(err.Text().rfind(c.want_text, 0), 0u) << err.Text().substr(0, 300);
    } else {
      EXPECT_EQ(err.Text(), c.want_text);
    }
    const Error* rec = base::As<Error>(err);
    ASSERT_EQ(rec != nullptr, c.want_record);
    if (rec) {
      EXPECT_EQ(rec->Status, c.status);
      EXPECT_EQ(rec->Code, c.want_code);
      EXPECT_EQ(rec->Text(), err.Text());
    } else {
      // The raw answer follows in full.
      EXPECT_NE(err.Text().find("; rohausgabe: " + c.body), std::string::npos);
    }
    EXPECT_EQ(static_cast<int>(fake.Requests().size()), c.want_requests);
  }
}

// Answers that are odd but readable give a clean result.
TEST_F(BraveTest, OddButReadableAnswers) {
  json giant = {{"web", {{"results", json::array()}}}};
  for (int i = 0; i < 20000; ++i) {
    giant["web"]["results"].push_back({{"url", "https://ex.com/" + std::to_string(i)}, {"title", "T&amp;" + std::to_string(i)}});
  }
  std::string many = R"({"web":{"results":[{"url":"u","title":"t")";
  for (int i = 0; i < 200000; ++i) many += ",\"m" + std::to_string(i) + "\":" + std::to_string(i);
  many += "}]}}";
  const std::string odd_url = "https://ex.com/pa th/\"quoted\"/<x>/%zz/ä?q=1&amp;r=\x01#frag";
  struct Case {
    const char* name;
    std::string body;
    size_t want_hits;
    std::string want_url0, want_title0;
  } cases[] = {
      {"no web member", "{\"query\":{\"original\":\"q\"},\"type\":\"search\"}", 0, "", ""},
      {"web is null", "{\"web\":null}", 0, "", ""},
      {"web without results", "{\"web\":{}}", 0, "", ""},
      {"empty object", "{}", 0, "", ""},
      {"null document", "null", 0, "", ""},
      {"null entry", "{\"web\":{\"results\":[null]}}", 1, "", ""},
      {"member names in other case", "{\"Web\":{\"RESULTS\":[{\"Url\":\"u\",\"TITLE\":\"t\"}]}}", 1, "u", "t"},
      {"odd characters in the address", json{{"web", {{"results", {{{"url", odd_url}, {"title", "x"}}}}}}}.dump(), 1,
       odd_url, "x"},
      {"invalid UTF-8 in a title", "{\"web\":{\"results\":[{\"url\":\"u\",\"title\":\"a\xff" "b\"}]}}", 1, "u",
       "a\xEF\xBF\xBD" "b"},
      {"lone surrogates in titles",
       R"({"web":{"results":[{"url":"u","title":"a\ud800b"},{"url":"v","title":"a\udfffb"}]}})", 2, "u",
       "a\xEF\xBF\xBD" "b"},
      {"200,000 members in a hit", many, 1, "u", "t"},
      {"giant list", giant.dump(), 20000, "https://ex.com/0", "T&0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetSpacingForTest();
    // Not a type the fake compresses: brotli at its best level takes seconds
    // for the giant list.
    FakeBrave fake(Always(200, c.body, "application/octet-stream"));
    Use(fake);
    std::vector<Result> hits;
    base::Error err = Search("q", &hits);
    ASSERT_FALSE(err) << err.Text().substr(0, 300);
    ASSERT_EQ(hits.size(), c.want_hits);
    if (!hits.empty()) {
      EXPECT_EQ(hits[0].URL, c.want_url0);
      EXPECT_EQ(hits[0].Title, c.want_title0);
      EXPECT_EQ(hits.back().Title, c.want_hits == 20000 ? "T&19999" : c.want_title0);
    }
  }
}

TEST_F(BraveTest, RateLimitIsRetriedWithSpacingUntilSuccess) {
  setTimingForTest(kSpacing, kAttemptLimit);  // the real spacing
  FakeBrave fake([](int n, httplib::Response& res) {
    if (n < 2) {
      res.status = 429;
      res.set_content(ErrBody("RATE_LIMITED", "attempt " + std::to_string(n + 1)), "application/json");
      return;
    }
    res.set_content("{\"web\":{\"results\":[{\"url\":\"https://ok.example/\",\"title\":\"ok\"}]}}", "application/json");
  });
  Use(fake);
  std::vector<Result> hits;
  base::Error err = Search("retry me", &hits);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].URL, "https://ok.example/");
  auto seen = fake.Requests();
  ASSERT_EQ(seen.size(), 3u);
  ExpectSpaced(seen);
}

TEST_F(BraveTest, ThreeRateLimitsReturnTheLastError) {
  setTimingForTest(kSpacing, kAttemptLimit);
  FakeBrave fake([](int n, httplib::Response& res) {
    res.status = 429;
    res.set_content(ErrBody("RATE_LIMITED", "attempt " + std::to_string(n + 1)), "application/json");
  });
  Use(fake);
  std::vector<Result> hits;
  base::Error err = Search("q", &hits);
  EXPECT_EQ(err.Text(), "HTTP 429 RATE_LIMITED: attempt 3");
  auto seen = fake.Requests();
  ASSERT_EQ(seen.size(), 3u);
  ExpectSpaced(seen);
}

TEST_F(BraveTest, ConcurrentCallsStartAtLeastTheSpacingApart) {
  setTimingForTest(kSpacing, kAttemptLimit);
  resetSpacingForTest();  // as at process start
  FakeBrave fake(Always(200, "{\"web\":{\"results\":[{\"url\":\"https://a.example/\"}]}}"));
  Use(fake);

  const Clock::time_point start = Clock::now();
  std::vector<base::Error> errs(3);
  {
    std::vector<std::jthread> callers;
    for (size_t i = 0; i < errs.size(); ++i) {
      callers.emplace_back([&, i] {
        std::vector<Result> hits;
        errs[i] = Search("phrase " + std::to_string(i), &hits);
        if (!errs[i] && hits.size() != 1) errs[i] = base::Error::New("wrong hit count");
      });
    }
  }
  for (const auto& e : errs) EXPECT_FALSE(e) << e.Text();
  auto seen = fake.Requests();
  ASSERT_EQ(seen.size(), 3u);
  // The first request of the process is not held back by the spacing.
  std::vector<Clock::time_point> starts = startsForTest();
  ASSERT_FALSE(starts.empty());
  EXPECT_LT(starts[0] - start, kSpacing);
  ExpectSpaced(seen);
}

TEST_F(BraveTest, EachAttemptHasItsOwnTimeLimit) {
  // A limit of 1 s leaves a loaded machine time to hand the request to the
  // fake before the client gives up on it.
  setTimingForTest(milliseconds(1), milliseconds(1000));
  FakeBrave fake([](int, httplib::Response& res) {
    std::this_thread::sleep_for(milliseconds(2500));
    res.set_content("{}", "application/json");
  });
  Use(fake);
  std::vector<Result> hits;
  base::Error err = Search("slow", &hits);
  EXPECT_EQ(err.Text().rfind("request senden: context deadline exceeded", 0), 0u) << err.Text();
  EXPECT_EQ(base::As<Error>(err), nullptr);
  EXPECT_EQ(fake.Requests().size(), 1u);  // a time-out is not retried
}

TEST_F(BraveTest, TransportAndBuildFailures) {
  setenv("BRAVE_BASE_URL", DeadBase().c_str(), 1);
  std::vector<Result> hits;
  base::Error err = Search("q", &hits);
  EXPECT_EQ(err.Text().rfind("request senden: ", 0), 0u) << err.Text();

  // A key must never go to a remote host in the clear.
  setenv("BRAVE_BASE_URL", "http://search.example.com", 1);
  err = Search("q", &hits);
  EXPECT_EQ(err.Text().rfind("request bauen: ", 0), 0u) << err.Text();
  EXPECT_NE(err.Text().find("BRAVE_BASE_URL"), std::string::npos) << err.Text();

  // A key that would split the header is refused before sending.
  FakeBrave fake(Always(200, "{}"));
  Use(fake);
  settings::Change([](settings::VelmoraSettings& s) { s.BRAVE_KEY = "k\r\nX-Evil: 1"; });
  err = Search("q", &hits);
  EXPECT_EQ(err.Text().rfind("request bauen: ", 0), 0u) << err.Text();
  EXPECT_TRUE(fake.Requests().empty());
}

TEST(RateLimited, OnlyNonQuota429) {
  struct Case {
    int64_t status;
    std::string code;
    bool want;
  } cases[] = {
      {429, "RATE_LIMITED", true}, {429, "", true},           {429, "QUOTA_LIMITED", false},
      {429, "quota_limited", true}, {503, "RATE_LIMITED", false}, {400, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rateLimited(Error{c.status, c.code, "m"}), c.want) << c.status << " " << c.code;
  }
}


// Brave refuses q over 400 characters or 50 words: the phrase is cut at a
// word boundary, counting characters, not bytes.
TEST(BraveQuery, CutToTheServiceLimits) {
  std::string words60, long401;
  for (int i = 0; i < 60; ++i) words60 += (i ? " w" : "w") + std::to_string(i);
  std::string expect50;
  for (int i = 0; i < 50; ++i) expect50 += (i ? " w" : "w") + std::to_string(i);
  std::string twoHundredAe;
  for (int i = 0; i < 200; ++i) twoHundredAe += "ä";
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"short stays", "Wärmepumpe Altbau  Kosten", "Wärmepumpe Altbau Kosten"},
      {"50 words at most", words60, expect50},
      {"400 characters at most, cut between words", std::string(390, 'a') + " bbbbbbbbbb ccc",
       std::string(390, 'a')},
      {"exactly 400 characters stay", std::string(395, 'a') + " bbbb", std::string(395, 'a') + " bbbb"},
      {"characters, not bytes: 200 + 1 + 200 is one too many", twoHundredAe + " " + twoHundredAe, twoHundredAe},
      {"one overlong word is cut on a character", std::string(1, 'y') + twoHundredAe + twoHundredAe,
       "y" + twoHundredAe + twoHundredAe.substr(0, 2 * 199)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = CutQuery(c.in);
    EXPECT_EQ(got, c.want);
    size_t chars = 0;
    for (unsigned char ch : got) chars += (ch & 0xC0) != 0x80;
    EXPECT_LE(chars, kMaxQueryChars);
  }
}

// The phrase reaches Brave within its limits, with the optional country and
// search language, in alphabetical order of the keys.
TEST_F(BraveTest, LongPhraseIsCutAndCountryAndLanguageGoAlong) {
  FakeBrave fake(Always(200, R"({"web":{"results":[]}})"));
  Use(fake);
  std::string phrase;
  for (int i = 0; i < 70; ++i) phrase += "Wärmepumpe ";
  setenv("BRAVE_COUNTRY", " de ", 1);
  setenv("BRAVE_SEARCH_LANG", "de", 1);
  std::vector<Result> hits;
  base::Error err = Search(phrase, &hits);
  unsetenv("BRAVE_COUNTRY");
  unsetenv("BRAVE_SEARCH_LANG");
  ASSERT_FALSE(err) << err.Text();
  auto seen = fake.Requests();
  ASSERT_EQ(seen.size(), 1u);
  std::string q;
  // 36 words of 10 characters and 35 blanks are 395 characters; one more word would pass 400.
  for (int i = 0; i < 36; ++i) q += std::string(i ? "+" : "") + "W%C3%A4rmepumpe";
  EXPECT_EQ(seen[0].target, "/res/v1/web/search?country=de&q=" + q +
                                "&result_filter=web&search_lang=de&text_decorations=false");
}

// A refused key or a used-up monthly quota closes Brave for the process: the
// search that met it gets the service's error once, every later one is
// skipped without a request. A per-second limit is still retried.
TEST_F(BraveTest, RefusedKeyAndUsedUpQuotaStopFurtherRequests) {
  struct Case {
    const char* name;
    int status;
    std::string body, remaining;
    const char* refusal;  // what Refusal() says of the first error
    int requests;         // of the first search
  } cases[] = {
      {"401 key", 401, R"({"error":{"code":"SUBSCRIPTION_TOKEN_INVALID","detail":"bad token"}})", "", "key", 1},
      {"403 key", 403, R"({"error":{"code":"SUBSCRIPTION_TOKEN_INVALID","detail":"no"}})", "", "key", 1},
      {"quota code", 429, ErrBody("QUOTA_LIMITED", "used up"), "1, 0", "quota", 1},
      {"monthly window at 0", 429, ErrBody("RATE_LIMITED", "too many"), "0, 0", "quota", 1},
      {"capped month at 0", 429, ErrBody("RATE_LIMITED", "too many"), "1, 0|1, 2000", "quota", 1},
      // Brave's API reference lists 400, 404, 422 and 429: a refused token
      // comes as 422 with this code (as reported from the real service in
      // https://github.com/nearai/ironclaw/issues/2780).
      {"422 refused token", 422,
       R"({"type":"ErrorResponse","error":{"id":"5b1a6f0e-2c1d-4d8e-9a57-1f0c3e2b7d44","status":422,)"
       R"("code":"SUBSCRIPTION_TOKEN_INVALID","detail":"The provided subscription token is invalid.","meta":{}},)"
       R"("time":1767225600})",
       "", "key", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetSpacingForTest();
    FakeBrave fake([&c](int, httplib::Response& res) {
      res.status = c.status;
      // "remaining|limit": the two headers' values.
      const size_t bar = c.remaining.find('|');
      if (!c.remaining.empty()) res.set_header("X-RateLimit-Remaining", c.remaining.substr(0, bar));
      if (bar != std::string::npos) res.set_header("X-RateLimit-Limit", c.remaining.substr(bar + 1));
      res.set_content(c.body, "application/json");
    });
    Use(fake);
    std::vector<Result> hits;
    base::Error first = Search("q1", &hits);
    ASSERT_TRUE(first);
    EXPECT_STREQ(Refusal(first), c.refusal);
    ASSERT_NE(base::As<Error>(first), nullptr);
    EXPECT_EQ(base::As<Error>(first)->Status, c.status);
    EXPECT_EQ(fake.Requests().size(), static_cast<size_t>(c.requests));
    base::Error second = Search("q2", &hits);
    EXPECT_TRUE(base::Is(second, errSkipped)) << second.Text();
    EXPECT_EQ(fake.Requests().size(), static_cast<size_t>(c.requests)) << "Brave is not asked again";
  }
  // A per-second limit with months left is retried, and closes nothing.
  resetSpacingForTest();
  FakeBrave fake([](int n, httplib::Response& res) {
    res.status = n == 0 ? 429 : 200;
    res.set_header("X-RateLimit-Remaining", n == 0 ? "0, 1234" : "1, 1233");
    res.set_content(n == 0 ? ErrBody("RATE_LIMITED", "slow") : R"({"web":{"results":[]}})", "application/json");
  });
  Use(fake);
  std::vector<Result> hits;
  EXPECT_FALSE(Search("q", &hits));
  EXPECT_EQ(fake.Requests().size(), 2u);
  EXPECT_FALSE(Search("q", &hits));
  EXPECT_EQ(fake.Requests().size(), 3u);

  // A plan without a monthly cap shows 0 as the month's limit: a per-second
  // 429 there shows "0, 0" remaining and is still only a per-second limit.
  // https://api.search.brave.com/app/documentation/web-search/response-headers
  resetSpacingForTest();
  FakeBrave unlimited([](int n, httplib::Response& res) {
    res.status = n < 2 ? 429 : 200;
    res.set_header("X-RateLimit-Limit", "1, 0");
    res.set_header("X-RateLimit-Remaining", "0, 0");
    res.set_content(n < 2 ? ErrBody("RATE_LIMITED", "Request rate limit exceeded for plan") : R"({"web":{"results":[]}})",
                    "application/json");
  });
  Use(unlimited);
  base::Error err = Search("q", &hits);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(unlimited.Requests().size(), 3u);
  EXPECT_FALSE(Search("q", &hits));
  EXPECT_EQ(unlimited.Requests().size(), 4u) << "Brave stays open";
}

}  // namespace
}  // namespace velmora::brave
