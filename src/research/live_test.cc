// One whole research with the real clients: OpenRouter and Brave faked on
// 127.0.0.1, the pages served locally and loaded by the real Chromium.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "crawler/crawler.h"
#include "research/engine.h"
#include "research/log.h"
#include "research/research.h"
#include "settings/settings.h"
#include "testing/local_server.h"
#include "testing/openrouter_fake.h"

namespace velmora::research {
namespace {

using nlohmann::json;

const char* kTopic = "Wärmepumpe";

std::string html(const std::string& title, const std::string& body) {
  return "<!doctype html><html lang=de><head><meta charset=utf-8><title>" + title +
         "</title></head><body><main><article><h1>" + title + "</h1>" + body +
         "</article></main></body></html>";
}

std::string para(int mentions) {
  std::string s;
  for (int i = 0; i < mentions; ++i) {
    s += "<p>Absatz " + std::to_string(i) + ": Eine " + kTopic +
         " im Altbau arbeitet effizient, wenn die Vorlauftemperatur niedrig bleibt und die Heizkörper groß genug "
         "sind.</p>";
  }
  if (mentions == 0) s = "<p>Katzen sind Fleischfresser und brauchen Taurin, viel Wasser und Ruhe.</p>";
  return s;
}

class LiveResearch : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("OPENROUTER_BASE_URL", openrouter_.Base().c_str(), 1);
    setenv("BRAVE_BASE_URL", brave_.Base().c_str(), 1);
    settings::Change([](settings::VelmoraSettings& s) {
      s.OPENROUTER_KEY = "or-key";
      s.BRAVE_KEY = "brave-key";
      s.TARGET_COST_USD = 1;
      s.TARGET_TIME_MINS = 5;
      s.NROFAGENTS = 3;
    });
    setServicesForTest(realServices());
    setLogOutputForTest(&log_);
    setLogColorForTest(false);
  }
  void TearDown() override {
    crawler::Close();
    setLogOutputForTest(nullptr);
  }

  int hits(const std::string& path) {
    std::lock_guard lock(mu_);
    return hits_.count(path) ? hits_[path] : 0;
  }

  std::mutex mu_;  // guards hits_
  std::map<std::string, int> hits_;

  // The pages, built on request (the server's port is known only then).
  std::string body(const std::string& path) {
    auto a = [this](const char* p, const char* text) {
      return "<li><a href=\"" + web_.Url(p) + "\">" + text + "</a></li>";
    };
    if (path == "/topic") {
      return html("Wärmepumpe Grundlagen", para(5) + "<ul>" + a("/deep", "Vertiefung") +
                                              a("/leaf", "Mehr zur Wärmepumpe") + a("/other", "Katzen") + "</ul>");
    }
    if (path == "/deep") return html("Wärmepumpe Vertiefung", para(3));
    if (path == "/fresh") return html("Förderung [2026]", para(2));
    if (path == "/leaf") return html("Blatt", para(0));
    if (path == "/other") return html("Katzen", para(0));
    return "";
  }

  testing::LocalServer web_{[this](httplib::Server& s) {
    s.Get(R"(/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        hits_[req.path]++;
      }
      if (req.path == "/moved") {
        res.set_redirect(web_.Url("/fresh"));
        return;
      }
      std::string b = body(req.path);
      if (b.empty()) {
        res.status = 404;
        return;
      }
      res.set_content(b, "text/html; charset=utf-8");
    });
  }};

  testing::LocalServer brave_{[this](httplib::Server& s) {
    s.Get("/res/v1/web/search", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("X-Subscription-Token") != "brave-key") {
        res.status = 401;
        return;
      }
      json results = json::array();
      for (const char* p : {"/topic", "/moved", "/topic#teil-2"}) {
        results.push_back({{"url", web_.Url(p)}, {"title", "Treffer"}, {"description", "d"}});
      }
      res.set_content(json{{"type", "search"}, {"web", {{"results", results}}}}.dump(), "application/json");
    });
  }};

  testing::LocalServer openrouter_{[this](httplib::Server& s) {
    auto answer = [](httplib::Response& res, const std::string& model, const std::string& content,
                     json annotations = json::array(), bool searched = false) {
      json usage = {{"prompt_tokens", 10}, {"completion_tokens", 5}, {"cost", 0.001}};
      if (searched) usage["server_tool_use"] = {{"web_search_requests", 1}};
      json msg = {{"role", "assistant"}, {"content", content}};
      if (!annotations.empty()) msg["annotations"] = annotations;
      res.set_content(json{{"model", model},
                           {"choices", {{{"finish_reason", "stop"}, {"message", msg}}}},
                           {"usage", usage}}
                          .dump(),
                      "application/json");
    };
    // The key check before the first step: a valid key with credit left.
    s.Get("/api/v1/key", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"data":{"label":"sk-or-v1-x...y","limit":20,"limit_remaining":19.5,"usage":0.5}})",
                      "application/json");
    });
    // The model catalogue before the first step: the built-in models, all listed.
    s.Get("/api/v1/models", [](const httplib::Request&, httplib::Response& res) {
      const std::vector<std::string> chat = {"response_format", "structured_outputs", "tools"};
      std::vector<nlohmann::ordered_json> rows;
      for (const auto* list : {&openrouter::DefaultBigModels(), &openrouter::DefaultMediumModels()})
        for (const std::string& m : *list) rows.push_back(testing::FakeOpenRouter::CatalogRow(m, "0.000001", "0.000002", 131072, chat));
      res.set_content(testing::FakeOpenRouter::CatalogAnswer(rows), "application/json");
    });
    s.Post("/api/v1/chat/completions", [this, answer](const httplib::Request& req, httplib::Response& res) {
      json body = json::parse(req.body);
      std::string model = body.contains("model") ? body["model"].get<std::string>()
                                                 : body["models"][0].get<std::string>();
      std::string system = body["messages"][0]["content"];
      std::string user = body["messages"][1]["content"];
      if (body.contains("tools")) {
        json cites = {{{"type", "url_citation"}, {"url_citation", {{"url", web_.Url("/deep")}, {"title", "Tief"}}}}};
        answer(res, model, web_.Url("/deep") + "\n" + web_.Url("/topic") + "\n", cites, true);
        return;
      }
      json out;
      if (system.rfind("You are a powerful search advisor.", 0) == 0) {
        out = {{"search_task",
                {{{"search_phrase", "Wärmepumpe Altbau"}, {"explanation", "a"}},
                 {{"search_phrase", "heat pump old house"}, {"explanation", "b"}}}}};
      } else if (system.rfind("The prompt contains a research task", 0) == 0) {
        json urls = json::array();
        std::string page = user.substr(user.find("\n\nPage "));
        std::regex link(R"(\]\((https?://[^)\s]+)\))");
        for (std::sregex_iterator it(page.begin(), page.end(), link), end; it != end; ++it) {
          std::string u = (*it)[1];
          urls.push_back({{"raw_url", u}, {"relevance", u.find("/other") == std::string::npos ? 0.9 : 0.2}});
        }
        out = {{"urls", urls}};
      } else if (system.rfind("Write a Markdown report", 0) == 0) {
        out = {{"markdown", "\n## Bericht\n\nEine Wärmepumpe im Altbau arbeitet effizient [1].\n\n"}};
      } else if (system.rfind("You check the citations", 0) == 0) {
        // The citation check: every sentence supported by the first line of
        // the source's content that says what it says, which really stands
        // in the source.
        size_t from = user.find("\nContent:\n");
        std::string content = from == std::string::npos ? "" : user.substr(from + 10);
        std::string passage;
        for (size_t p = 0, e; p < content.size() && passage.empty(); p = e + 1) {
          e = content.find('\n', p);
          if (e == std::string::npos) e = content.size();
          std::string line = content.substr(p, e - p);
          if (line.find("arbeitet effizient") != std::string::npos) passage = line;
        }
        out = {{"verdicts", {{{"sentence", 1}, {"verdict", "supported"}, {"passage", passage}}}}};
      } else {
        res.status = 400;
        return;
      }
      answer(res, model, "```json\n" + out.dump() + "\n```");
    });
    s.Post("/api/alpha/decisions", [](const httplib::Request& req, httplib::Response& res) {
      json body = json::parse(req.body);
      std::string webpage = body["state"]["webpage"];
      int n = 0;
      for (size_t p = webpage.find(kTopic); p != std::string::npos; p = webpage.find(kTopic, p + 1)) ++n;
      int score = n >= 4 ? 4 : n >= 2 ? 3 : n == 1 ? 1 : 0;
      res.set_content(json{{"model", "typesafe/jev-1.14"},
                           {"answers", {{"relevance", {{"type", "score"}, {"score", score}}}}},
                           {"usage", {{"input_tokens", 100}, {"output_tokens", 1}, {"cost", 0.0005}}}}
                          .dump(),
                      "application/json");
    });
  }};

  std::ostringstream log_;
};

TEST_F(LiveResearch, EndToEndWithTheRealClients) {
  std::string report;
  base::Error err = StartResearch("Lohnt sich eine Wärmepumpe im Altbau?", &report);
  ASSERT_FALSE(err) << err.Text() << "\n" << log_.str();

  // Every page loaded once, whichever engine, phrase or redirect named it;
  // the irrelevant link was never followed.
  for (const char* p : {"/topic", "/moved", "/fresh", "/deep", "/leaf"}) EXPECT_EQ(hits(p), 1) << p << "\n" << log_.str();
  EXPECT_EQ(hits("/other"), 0);

  auto [cost, pages, elapsed] = ResearchStatus().Summary();
  EXPECT_EQ(pages, 4);  // topic, fresh (behind moved), deep, leaf
  EXPECT_GT(cost, 0);
  EXPECT_EQ(report.rfind("## Bericht\n\nEine Wärmepumpe im Altbau arbeitet effizient [1].\n\n## Quellen\n\n1. [Wärmepumpe Grundlagen](" +
                             web_.Url("/topic") + ") (Relevanz 1.00)\n",
                         0),
            0u)
      << report;
  EXPECT_NE(report.find("[Förderung (2026)](" + web_.Url("/fresh") + ")"), std::string::npos) << report;
  EXPECT_NE(log_.str().find("runde 1, 1 urls offen"), std::string::npos) << log_.str();
  EXPECT_NE(log_.str().find("keine offenen urls mehr"), std::string::npos);
  EXPECT_EQ(log_.str().find("⚠"), std::string::npos) << log_.str();
  EXPECT_NE(report.find("\n## Belegprüfung\n"), std::string::npos) << report;
}

}  // namespace
}  // namespace velmora::research
