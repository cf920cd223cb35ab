// velmora -models and the model lines of -doctor, from catalogues in the shape
// of the service's documented answer.
#include "app/models_cmd.h"

#include <gtest/gtest.h>

#include <sstream>

#include "openrouter/models.h"
#include "settings/settings.h"
#include "testing/openrouter_fake.h"

namespace velmora::app {
namespace {

using Fake = testing::FakeOpenRouter;
using State = ModelCheckT::State;

const std::vector<std::string> kChat = {"max_tokens", "tools", "tool_choice", "response_format", "structured_outputs"};

std::chrono::system_clock::time_point Day(int y, unsigned m, unsigned d) {
  return std::chrono::sys_days(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d));
}

// The catalogue as FetchCatalog reads it from the fake's answer.
std::vector<openrouter::CatalogModelT> Catalog(const std::vector<nlohmann::ordered_json>& rows) {
  std::vector<openrouter::CatalogModelT> out;
  std::string next;
  EXPECT_FALSE(openrouter::ParseCatalog(Fake::CatalogAnswer(rows), &out, &next));
  return out;
}

class ModelsCmdTest : public ::testing::Test {
 protected:
  void TearDown() override { openrouter::ConfigureModels(settings::ModelSettings{}); }
  static void Configure(std::vector<std::string> big, std::vector<std::string> medium, std::string engine = "") {
    settings::ModelSettings s;
    s.BigModels = std::move(big);
    s.MediumModels = std::move(medium);
    s.WebSearchEngine = std::move(engine);
    openrouter::ConfigureModels(s);
  }
};

TEST_F(ModelsCmdTest, ListingByRoleCheapestFirstWithAFilter) {
  Configure({"qwen/qwen3.7-max", "gone/model"}, {"qwen/qwen3.7-flash"});
  nlohmann::ordered_json judge = Fake::CatalogRow("typesafe/jev-1.14", "0.0000004", "0", 128000, {});
  judge["endpoints"] = {"/api/alpha/decisions"};
  const auto catalog = Catalog({
      Fake::CatalogRow("qwen/qwen3.7-max", "0.0000012", "0.000006", 262144, kChat),
      Fake::CatalogRow("qwen/qwen3.7-flash", "0.0000002", "0.0000008", 262144, kChat),
      Fake::CatalogRow("z-ai/glm-5.3-flash", "0.0000001", "0.0000004", 131072, {"structured_outputs"}),
      Fake::CatalogRow("meta/llama-tools", "0.00000005", "0.0000001", 65536, {"tools"}),
      Fake::CatalogRow("qwen/qwen2-old", "0.0000001", "0.0000001", 32768, kChat, "2025-06-01"),
      judge,
  });
  const std::string all = ModelListing(catalog, "", Day(2027, 1, 3));
  EXPECT_EQ(all,
            "Für BIG_MODELS und MEDIUM_MODELS (antwort nach JSON-schema), günstigste zuerst:\n"
            "   ein USD/M  aus USD/M   kontext  modell\n"
            "        0.10       0.40    131072  z-ai/glm-5.3-flash\n"
            "        0.20       0.80    262144  qwen/qwen3.7-flash  [MEDIUM_MODELS]\n"
            "        1.20       6.00    262144  qwen/qwen3.7-max  [BIG_MODELS]\n"
            "\n"
            "Für die websuche mit MEDIUM_MODELS (werkzeuge, tools), günstigste zuerst:\n"
            "   ein USD/M  aus USD/M   kontext  modell\n"
            "        0.05       0.10     65536  meta/llama-tools\n"
            "        0.20       0.80    262144  qwen/qwen3.7-flash  [MEDIUM_MODELS]\n"
            "        1.20       6.00    262144  qwen/qwen3.7-max  [BIG_MODELS]\n"
            "\n"
            "Heute eingestellt:\n"
            "  BIG_MODELS        qwen/qwen3.7-max, gone/model\n"
            "  MEDIUM_MODELS     qwen/qwen3.7-flash\n"
            "  JUDGE_MODEL       typesafe/jev-1.14\n"
            "  WEBSEARCH_ENGINE  perplexity\n"
            "  nicht im katalog: gone/model\n"
            "7 modelle im katalog\n");

  // A word keeps the models whose identifier or name holds it, any case; the
  // expired qwen2 is no choice.
  const std::string qwen = ModelListing(catalog, "QWEN3", Day(2027, 1, 3));
  EXPECT_EQ(qwen.find("glm"), std::string::npos) << qwen;
  EXPECT_EQ(qwen.find("llama"), std::string::npos) << qwen;
  EXPECT_EQ(qwen.find("qwen2-old"), std::string::npos) << qwen;
  EXPECT_NE(qwen.find("0.20       0.80    262144  qwen/qwen3.7-flash  [MEDIUM_MODELS]"), std::string::npos) << qwen;
  EXPECT_NE(qwen.find("7 modelle im katalog, 2 passen zu \"qwen3\"\n"), std::string::npos) << qwen;
  const std::string none = ModelListing(catalog, "mistral", Day(2027, 1, 3));
  EXPECT_NE(none.find("günstigste zuerst:\n  (keines)\n"), std::string::npos) << none;
}

// -doctor's lines: an unknown, an expired and an unsuitable model each name
// the setting to change; an expiry within 30 days is a warning.
TEST_F(ModelsCmdTest, CheckNamesUnknownExpiredAndUnsuitableModels) {
  Configure({"big/ok", "big/unknown", "big/expired", "big/no-schema"}, {"med/soon", "med/no-tools"});
  nlohmann::ordered_json judge = Fake::CatalogRow("typesafe/jev-1.14", "0.0000004", "0", 128000, {});
  judge["endpoints"] = {"/api/alpha/decisions"};
  const auto catalog = Catalog({
      Fake::CatalogRow("big/ok", "0.0000012", "0.000006", 262144, kChat),
      Fake::CatalogRow("big/expired", "0.0000012", "0.000006", 262144, kChat, "2025-06-01"),
      Fake::CatalogRow("big/no-schema", "0.0000012", "0.000006", 262144, {"response_format", "tools"}),
      Fake::CatalogRow("med/soon", "0.0000002", "0.0000008", 262144, kChat, "2027-01-20"),
      Fake::CatalogRow("med/no-tools", "0.0000002", "0.0000008", 262144, {"structured_outputs"}),
      judge,
  });
  const std::vector<ModelCheckT> got = CheckModels(catalog, Day(2027, 1, 3));
  const std::vector<ModelCheckT> want = {
      {State::kOk, "BIG_MODELS big/ok", "im katalog, 1.20 / 6.00 USD je mio. tokens (ein / aus), kontext 262144"},
      {State::kFail, "BIG_MODELS big/unknown",
       "steht nicht im modellkatalog von OpenRouter: BIG_MODELS ändern (velmora -models zeigt, welche es gibt)"},
      {State::kFail, "BIG_MODELS big/expired",
       "abgelaufen seit 2025-06-01 (modellkatalog von OpenRouter): BIG_MODELS ändern"},
      {State::kFail, "BIG_MODELS big/no-schema",
       "nimmt kein JSON-schema an (structured_outputs fehlt in supported_parameters): BIG_MODELS ändern"},
      {State::kWarn, "MEDIUM_MODELS med/soon", "läuft am 2027-01-20 ab (in 17 tagen): bald MEDIUM_MODELS ändern"},
      {State::kFail, "MEDIUM_MODELS med/no-tools",
       "kann keine werkzeuge (tools fehlt in supported_parameters), die websuche braucht sie: MEDIUM_MODELS ändern "
       "oder WEBSEARCH_ENGINE=off"},
      {State::kOk, "JUDGE_MODEL typesafe/jev-1.14", "im katalog"},
  };
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(got[i].state, want[i].state);
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].text, want[i].text);
  }

  // Without the model-run search the medium models need no tools; a judge
  // the catalogue does not list fails like any other model.
  Configure({"big/ok"}, {"med/no-tools"}, "off");
  const auto off = CheckModels(Catalog({Fake::CatalogRow("big/ok", "0", "0", 1000, kChat),
                                        Fake::CatalogRow("med/no-tools", "0", "0", 1000, {"structured_outputs"})}),
                               Day(2027, 1, 3));
  ASSERT_EQ(off.size(), 3u);
  EXPECT_EQ(off[1].state, State::kOk);
  EXPECT_EQ(off[2].state, State::kFail);
  EXPECT_EQ(off[2].name, "JUDGE_MODEL typesafe/jev-1.14");
}

TEST_F(ModelsCmdTest, UnreadableCatalogueIsOneErrorLine) {
  Fake fake;
  fake.Install();
  fake.Respond([](const Fake::Seen&) {
    return Fake::Reply{503, R"({"error":{"message":"Service Unavailable","code":503}})"};
  });
  std::ostringstream out, err;
  EXPECT_EQ(ListModels("qwen", out, err), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "modellkatalog von OpenRouter nicht lesbar: HTTP 503: Service Unavailable\n");

  const std::string body = Fake::CatalogAnswer({Fake::CatalogRow("qwen/qwen3.7-max", "0.0000012", "0.000006", 262144, kChat)});
  fake.Respond([&](const Fake::Seen&) { return Fake::Reply{200, body}; });
  std::ostringstream out2, err2;
  EXPECT_EQ(ListModels("qwen", out2, err2), 0);
  EXPECT_EQ(err2.str(), "");
  EXPECT_NE(out2.str().find("qwen/qwen3.7-max  [BIG_MODELS]"), std::string::npos) << out2.str();
}

}  // namespace
}  // namespace velmora::app
