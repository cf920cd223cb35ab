// The model catalogue against a fake service on 127.0.0.1 that answers in the
// shape of the service's documented example.
#include "openrouter/catalog.h"

#include <gtest/gtest.h>

#include "testing/openrouter_fake.h"

namespace velmora::openrouter {
namespace {

using std::chrono::seconds;
using Fake = testing::FakeOpenRouter;

const std::vector<std::string> kChat = {"max_tokens", "temperature", "tools", "tool_choice", "response_format",
                                        "structured_outputs"};

std::chrono::system_clock::time_point Day(int y, unsigned m, unsigned d) {
  return std::chrono::sys_days(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d)) +
         std::chrono::hours(13);
}

TEST(Catalog, ReadsTheDocumentedAnswerWithoutAKey) {
  Fake fake;
  fake.Install("secret-key");
  nlohmann::ordered_json judge = Fake::CatalogRow("typesafe/jev-1.14", "0.0000004", "0", 128000, {});
  judge["endpoints"] = {"/api/alpha/decisions"};
  nlohmann::ordered_json alias = Fake::CatalogRow("~moonshotai/kimi-latest", "0.0000006", "0.0000025", 262144, kChat);
  alias["alias_target"] = {{"slug", "moonshotai/kimi-k2.6"}, {"name", "Kimi K2.6"}};
  const std::string body = Fake::CatalogAnswer({
      Fake::CatalogRow("qwen/qwen3.7-flash", "0.0000002", "0.0000008", 262144, kChat),
      Fake::CatalogRow("old/model", "0.000002", "0.000006", 131072, {"response_format"}, "2025-06-01"),
      alias,
      judge,
  });
  fake.Respond([&](const Fake::Seen&) { return Fake::Reply{200, body}; });

  std::vector<CatalogModelT> models;
  ASSERT_FALSE(FetchCatalog(seconds(5), &models));
  ASSERT_EQ(fake.RequestCount(), 1u);
  const Fake::Seen req = fake.Requests()[0];
  EXPECT_EQ(req.path, "/api/v1/models");
  EXPECT_EQ(req.query, "output_modalities=text,decisions");
  EXPECT_EQ(req.authorization, "");  // the catalogue is public: the key stays home

  ASSERT_EQ(models.size(), 5u);
  // The reference's own example: 0.00003 and 0.00006 USD per token.
  const CatalogModelT* gpt4 = FindModel(models, "openai/gpt-4");
  ASSERT_NE(gpt4, nullptr);
  EXPECT_EQ(gpt4->Name, "GPT-4");
  EXPECT_DOUBLE_EQ(*gpt4->PromptPerMillion, 30);
  EXPECT_DOUBLE_EQ(*gpt4->CompletionPerMillion, 60);
  EXPECT_EQ(gpt4->ContextLength, 8192);
  EXPECT_FALSE(AcceptsSchema(*gpt4));  // temperature, top_p, max_tokens only
  EXPECT_FALSE(AcceptsTools(*gpt4));
  EXPECT_FALSE(DaysLeft(*gpt4, Day(2027, 1, 3)));

  const CatalogModelT* flash = FindModel(models, " qwen/qwen3.7-flash ");
  ASSERT_NE(flash, nullptr);
  EXPECT_NEAR(*flash->PromptPerMillion, 0.2, 1e-12);
  EXPECT_TRUE(AcceptsSchema(*flash));
  EXPECT_TRUE(AcceptsTools(*flash));
  EXPECT_FALSE(ServesDecisions(*flash));

  const CatalogModelT* old = FindModel(models, "old/model");
  ASSERT_NE(old, nullptr);
  EXPECT_FALSE(AcceptsSchema(*old));  // JSON mode without a schema is not enough
  EXPECT_EQ(DaysLeft(*old, Day(2027, 1, 3)), -581);

  EXPECT_NE(FindModel(models, "~moonshotai/kimi-latest"), nullptr);
  EXPECT_EQ(FindModel(models, "moonshotai/kimi-latest"), nullptr);
  const CatalogModelT* jev = FindModel(models, "typesafe/jev-1.14");
  ASSERT_NE(jev, nullptr);
  EXPECT_TRUE(ServesDecisions(*jev));
  EXPECT_FALSE(AcceptsSchema(*jev));
}

TEST(Catalog, BrokenAnswersAndPages) {
  Fake f;
  f.Install();
  struct Case {
    const char* name;
    std::vector<Fake::Reply> replies;  // in order; the last repeats
    std::string error;                 // "" for success
    size_t models = 0;
    size_t requests = 1;
  };
  const std::string page1 = R"({"data":[{"id":"a/one"}],"links":{"next":"/api/v1/models?offset=1&limit=1"}})";
  const std::string page2 = R"({"data":[{"id":"b/two"},{"name":"no id"},{"id":" "}],"links":{"next":null}})";
  const Case cases[] = {
      {"server error", {{500, R"({"error":{"message":"Internal Server Error","code":500}})"}},
       "HTTP 500: Internal Server Error"},
      {"html", {{200, "<html>Bad gateway</html>", "text/html"}},
       "modellkatalog unlesbar: kein JSON; rohausgabe: <html>Bad gateway</html>"},
      {"no list", {{200, R"({"data":{"id":"a/b"}})"}},
       R"(modellkatalog unlesbar: keine liste "data"; rohausgabe: {"data":{"id":"a/b"}})"},
      {"two pages", {{200, page1}, {200, page2}}, "", 2, 2},
      {"foreign next page", {{200, R"({"data":[{"id":"a/one"}],"links":{"next":"https://evil.example/api/v1/models?x=1"}})"}},
       "", 1, 1},
      {"pages in a circle",
       {{200, page1}, {200, R"({"data":[{"id":"b/two"}],"links":{"next":"/api/v1/models?offset=1&limit=1"}})"}}, "", 2,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = f.RequestCount();
    std::vector<Fake::Reply> replies = c.replies;
    f.Respond([replies, before](const Fake::Seen& s) {
      return replies[std::min<size_t>(static_cast<size_t>(s.index) - before, replies.size() - 1)];
    });
    std::vector<CatalogModelT> models;
    base::Error err = FetchCatalog(seconds(5), &models);
    if (c.error.empty()) {
      ASSERT_FALSE(err) << err.Text();
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Text(), c.error);
    }
    EXPECT_EQ(models.size(), c.error.empty() ? c.models : models.size());
    EXPECT_EQ(f.RequestCount() - before, c.requests);
    if (c.requests == 2) EXPECT_EQ(f.Requests()[before + 1].query, "offset=1&limit=1");
  }
}

TEST(Catalog, ExpirationDates) {
  CatalogModelT m;
  const auto now = Day(2027, 1, 3);
  for (const auto& [date, want] : std::vector<std::pair<std::string, std::optional<int>>>{
           {"2027-01-03", 0},
           {"2027-01-02", -1},
           {"2027-02-02", 30},
           {"2026-12-31T00:00:00Z", -3},
           {"", std::nullopt},
           {"next year", std::nullopt},
           {"2027-13-01", std::nullopt}}) {
    SCOPED_TRACE(date);
    m.ExpirationDate = date;
    EXPECT_EQ(DaysLeft(m, now), want);
  }
}

}  // namespace
}  // namespace velmora::openrouter
