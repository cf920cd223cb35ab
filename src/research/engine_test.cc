// The driver, the search fan-out and the page assessment, run through the
// seam against in-process fakes: fast, no services, every path reachable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include <filesystem>
#include <fstream>

#include "base/text.h"
#include "record/record.h"
#include "openrouter/models.h"
#include "research/documents.h"
#include "research/engine.h"
#include "research/log.h"
#include "research/research.h"
#include "settings/settings.h"

namespace velmora::research {
namespace {

using namespace std::chrono_literals;

// A small world of pages, search engines and models, all thread-safe.
struct FakeWorld {
  struct Page {
    std::string finalURL;  // empty: no redirect
    std::string title;
    double rating = 0.8;
    std::vector<RawUrlsTWithRatingT> links;  // what the link model names
    bool fails = false;
    bool judgeFails = false;
    bool linksFail = false;
    std::function<void()> onFetch;  // runs inside the fetch
    std::string markdown;           // what the fetch returns; "" for "content of <url>"
  };

  std::mutex mu;  // guards everything below
  std::map<std::string, Page> pages;  // by the address the engine asks for
  std::vector<std::string> phrases;
  base::Error phraseErr;
  std::map<std::string, std::vector<std::string>> brave;       // phrase -> hits
  std::map<std::string, std::vector<std::string>> perplexity;  // phrase -> hits
  std::set<std::string> braveFails, perplexityFails;
  std::function<void()> onBraveFailure, onPerplexityFailure;
  std::string reportMarkdown = "Bericht [1]";
  base::Error reportErr;
  double callCost = 0.01;

  // What happened.
  std::map<std::string, int> fetched;
  std::vector<std::string> braveQueries, perplexityQueries;
  std::vector<std::string> linkPrompts;
  std::string reportPrompt;
  int reportCalls = 0;
  std::vector<std::chrono::nanoseconds> judgeTimeouts;
  // The model lists each kind of request was given, and the engines searched.
  std::vector<ServicesT::Models> phraseModels, linkModels, reportModels, searchModels;
  std::vector<std::string> searchEngines;
  // The catalogue the research reads first; unset: no catalogue check.
  std::optional<std::vector<openrouter::CatalogModelT>> catalog;
  base::Error catalogErr;
  int catalogCalls = 0;
  std::atomic<int> loading{0}, peakLoading{0};
  std::chrono::milliseconds fetchDelay{0};

  ServicesT services() {
    ServicesT s;
    s.askPhrases = [this](const std::string& system, const std::string&, const ServicesT::Models& models,
                          ServicesT::Timeout timeout, SearchTasks* out, Usage* usage) {
      std::lock_guard lock(mu);
      EXPECT_NE(system.find("search advisor"), std::string::npos);
      EXPECT_FALSE(models.empty());
      EXPECT_LE(timeout, 90s);
      phraseModels.push_back(models);
      *usage = Usage{"big/model", 1, 1, callCost};
      if (phraseErr) return phraseErr;
      for (const std::string& p : phrases) out->SearchTask.push_back(SearchTask{p, "why"});
      return base::Error();
    };
    s.askLinks = [this](const std::string&, const std::string& prompt, const ServicesT::Models& models,
                        ServicesT::Timeout timeout, RawUrlsWithRatingListT* out, Usage* usage) {
      std::lock_guard lock(mu);
      EXPECT_LE(timeout, 90s);
      linkModels.push_back(models);
      linkPrompts.push_back(prompt);
      *usage = Usage{"medium/model", 1, 1, callCost};
      size_t at = prompt.find("\n\nPage ");
      std::string url = prompt.substr(at + 7, prompt.find(":\n", at + 7) - (at + 7));
      for (auto& [key, p] : pages) {
        if ((p.finalURL.empty() ? key : p.finalURL) == url) {
          if (p.linksFail) return base::Error::New("HTTP 502: bad gateway");
          out->URLs = p.links;
        }
      }
      return base::Error();
    };
    s.askReport = [this](const std::string& system, const std::string& prompt, const ServicesT::Models& models,
                         ServicesT::Timeout timeout, ReportT* out, Usage* usage) {
      std::lock_guard lock(mu);
      reportModels.push_back(models);
      EXPECT_NE(system.find("Markdown report"), std::string::npos);
      EXPECT_EQ(timeout, 600s);
      reportPrompt = prompt;
      reportCalls++;
      *usage = Usage{"big/report", 1, 1, callCost};
      if (reportErr) return reportErr;
      out->Markdown = reportMarkdown;
      return base::Error();
    };
    s.relevance = [this](const std::string& markdown, const std::string&, ServicesT::Timeout timeout, double* rel,
                         Usage* usage) {
      std::lock_guard lock(mu);
      judgeTimeouts.push_back(timeout);
      *usage = Usage{"typesafe/jev-1.14", 1, 1, callCost};
      for (auto& [key, p] : pages) {
        if (markdown == (p.markdown.empty() ? "content of " + key : p.markdown)) {
          if (p.judgeFails) return base::Error::New("HTTP 500: judge down");
          *rel = p.rating;
        }
      }
      return base::Error();
    };
    s.webSearch = [this](const std::string& query, const std::string& engine, int maxResults,
                         const ServicesT::Models& models, ServicesT::Timeout, std::vector<SearchResult>* out,
                         Usage* usage) {
      std::function<void()> hook;
      {
        std::lock_guard lock(mu);
        searchModels.push_back(models);
        searchEngines.push_back(engine);
        EXPECT_EQ(maxResults, 10);
        perplexityQueries.push_back(query);
        *usage = Usage{"medium/search", 1, 1, callCost};
        if (!perplexityFails.count(query)) {
          for (const std::string& u : perplexity[query]) out->push_back(SearchResult{u, "t"});
          return base::Error();
        }
        hook = onPerplexityFailure;
      }
      if (hook) hook();
      return base::Error::New("request senden: timeout");
    };
    s.braveSearch = [this](const std::string& query, std::vector<std::string>* urls) {
      std::function<void()> hook;
      {
        std::lock_guard lock(mu);
        braveQueries.push_back(query);
        if (!braveFails.count(query)) {
          *urls = brave[query];
          return base::Error();
        }
        hook = onBraveFailure;
      }
      if (hook) hook();
      return base::Error::New("HTTP 429 RATE_LIMITED: slow down");
    };
    if (catalog) {
      s.catalog = [this](std::vector<openrouter::CatalogModelT>* out) {
        std::lock_guard lock(mu);
        catalogCalls++;
        *out = *catalog;
        return catalogErr;
      };
    }
    s.fetch = [this](const std::string& url, PageResult* out) {
      int now = ++loading;
      int peak = peakLoading.load();
      while (now > peak && !peakLoading.compare_exchange_weak(peak, now)) {
      }
      if (fetchDelay.count()) std::this_thread::sleep_for(fetchDelay);
      --loading;
      std::function<void()> hook;
      base::Error err;
      {
        std::lock_guard lock(mu);
        fetched[url]++;
        auto it = pages.find(url);
        if (it == pages.end() || it->second.fails) {
          err = base::Error::New("seite laden: net::ERR_CONNECTION_REFUSED");
        } else {
          out->URL = it->second.finalURL.empty() ? url : it->second.finalURL;
          out->Title = it->second.title;
          out->Markdown = it->second.markdown.empty() ? "content of " + url : it->second.markdown;
          hook = it->second.onFetch;
        }
      }
      if (hook) hook();
      return err;
    };
    return s;
  }

  Page& page(const std::string& url, double rating, std::vector<RawUrlsTWithRatingT> links = {}) {
    Page& p = pages[url];
    p.title = "Title of " + url;
    p.rating = rating;
    p.links = std::move(links);
    return p;
  }

  int fetches(const std::string& url) {
    std::lock_guard lock(mu);
    return fetched.count(url) ? fetched[url] : 0;
  }
  int totalFetches() {
    std::lock_guard lock(mu);
    int n = 0;
    for (auto& [u, c] : fetched) n += c;
    return n;
  }
};

RawUrlsTWithRatingT L(std::string url, double rel) {
  RawUrlsTWithRatingT l;
  l.RawURL = std::move(url);
  l.Relevance = rel;
  return l;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setAgents(5);
    setLimits(100, 60);
    setLogOutputForTest(&log_);
    setLogColorForTest(false);
    setServicesForTest(world_.services());
    ResearchStatus().clearStopForTest();
    ResearchStatus().reset();
  }
  void TearDown() override {
    ResearchStatus().clearStopForTest();
    setServicesForTest(realServices());
    setLogOutputForTest(nullptr);
  }
  static void setAgents(int64_t n) {
    settings::Change([n](settings::VelmoraSettings& s) { s.NROFAGENTS = n; });
  }
  static void setLimits(double cost, int64_t mins) {
    settings::Change([&](settings::VelmoraSettings& s) {
      s.TARGET_COST_USD = cost;
      s.TARGET_TIME_MINS = mins;
    });
  }
  std::string log() const { return log_.str(); }
  int logCount(const std::string& needle) const {
    std::string s = log_.str();
    int n = 0;
    for (size_t p = s.find(needle); p != std::string::npos; p = s.find(needle, p + 1)) ++n;
    return n;
  }
  static SearchTask phrase(std::string p) { return SearchTask{std::move(p), "why"}; }

  std::ostringstream log_;
  FakeWorld world_;
};

// ---- Driver ----

TEST_F(EngineTest, WholeResearchFromPhrasesToReport) {
  for (int i = 1; i <= 12; ++i) world_.phrases.push_back("phrase " + std::to_string(i));
  // Every phrase finds a shared page with both engines, and one of its own.
  for (int i = 1; i <= 12; ++i) {
    std::string p = "phrase " + std::to_string(i);
    std::string own = "https://own.org/" + std::to_string(i);
    world_.brave[p] = {"https://shared.org/a", own};
    world_.perplexity[p] = {"https://shared.org/a#from-perplexity", own};
    world_.page(own, 0.3);
  }
  world_.page("https://shared.org/a", 0.9,
              {L("https://deep.org/1", 0.9), L("https://deep.org/2", 0.8), L("https://deep.org/1#x", 0.7)});
  world_.page("https://deep.org/1", 0.7, {L("https://deeper.org/1", 0.95)});
  world_.page("https://deep.org/2", 0.4);
  world_.page("https://deeper.org/1", 0.65);

  std::string report;
  base::Error err = StartResearch("Was kostet eine Wärmepumpe?", &report);
  ASSERT_FALSE(err) << err.Text();

  // 12 phrases proposed, 8 listed and searched with both engines.
  EXPECT_EQ(world_.braveQueries.size(), 8u);
  EXPECT_EQ(world_.perplexityQueries.size(), 8u);
  // Without model settings the built-in lists and engine go out.
  for (const std::string& e : world_.searchEngines) EXPECT_EQ(e, "perplexity");
  ASSERT_EQ(world_.phraseModels.size(), 1u);
  EXPECT_EQ(world_.phraseModels[0], openrouter::DefaultBigModels());
  ASSERT_FALSE(world_.linkModels.empty());
  EXPECT_EQ(world_.linkModels[0], openrouter::DefaultMediumModels());
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(logCount("] " + std::to_string(i) + ". phrase " + std::to_string(i) + "\n"), 1);
  EXPECT_EQ(logCount(". phrase 9"), 0);
  EXPECT_EQ(logCount("✔ 8 suchphrasen (modell big/model)"), 1);
  EXPECT_EQ(world_.fetches("https://own.org/9"), 0);

  // No page twice, whichever engine or phrase found it.
  for (auto& [url, n] : world_.fetched) EXPECT_EQ(n, 1) << url;
  EXPECT_EQ(world_.fetches("https://shared.org/a"), 1);

  // Deep crawl: round 1 takes both links of the shared page, round 2 the link
  // found in round 1, then nothing is left.
  EXPECT_EQ(world_.fetches("https://deeper.org/1"), 1);
  EXPECT_EQ(logCount("runde 1, 2 urls offen"), 1);
  EXPECT_EQ(logCount("runde 2, 1 urls offen"), 1);
  EXPECT_EQ(logCount("keine offenen urls mehr"), 1);
  EXPECT_EQ(logCount("✔ 9 seiten bewertet, 2 weitere urls offen"), 1);
  EXPECT_EQ(logCount("✔ 12 seiten bewertet\n"), 1);

  // Step headers in order.
  size_t s1 = log().find("STEP 1/4 · Suchphrasen erzeugen");
  size_t s2 = log().find("STEP 2/4 · Websuche mit Brave und Perplexity");
  size_t s3 = log().find("STEP 3/4 · Deepcrawl der gefundenen Links");
  size_t s4 = log().find("STEP 4/4 · Bericht schreiben");
  EXPECT_LT(s1, s2);
  EXPECT_LT(s2, s3);
  EXPECT_LT(s3, s4);
  EXPECT_NE(s4, std::string::npos);

  // Report from the best pages: 0.9, 0.7, 0.65 and the two best of the rest.
  EXPECT_EQ(logCount("5 quellen gehen an das modell, das kann etwas dauern"), 1);
  EXPECT_EQ(world_.reportPrompt.rfind("Research task:\nWas kostet eine Wärmepumpe?\n\nSources:\n\n[1] Title of "
                                      "https://shared.org/a\nURL: https://shared.org/a\nRelevance: 0.90\n",
                                      0),
            0u);
  EXPECT_EQ(report.rfind("Bericht [1]\n\n## Quellen\n\n1. [Title of https://shared.org/a](https://shared.org/a) "
                         "(Relevanz 0.90)\n2. [Title of https://deep.org/1](https://deep.org/1) (Relevanz 0.70)\n",
                         0),
            0u);
  EXPECT_EQ(logCount("✔ bericht fertig (modell big/report)"), 1);
  // Every call was paid: the phrases, 8 model-run searches, 12 judgements,
  // 3 link extractions (pages above 0.5) and the report.
  EXPECT_NEAR(ResearchStatus().Summary().CostUSD, 0.01 * (1 + 8 + 12 + 3 + 1), 1e-9);
}

// The user's documents, read at once by several agents: each judged once
// (two files with one text count once), the well-rated ones mined for
// links, all stored as results; with -noweb nothing is searched and the
// report comes from them alone.
TEST_F(EngineTest, DocumentsJudgedOnceThenReportWithoutTheWeb) {
  char tmpl[] = "/tmp/velmora-engine-docs.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  struct Cleanup {
    std::string d;
    ~Cleanup() { std::filesystem::remove_all(d); }
  } cleanup{dir};
  auto text = [](int i) {
    std::string t = "# Notiz " + std::to_string(i) + "\n\n";
    for (int k = 0; k < 6; ++k) {
      t += "Im Haus Nummer " + std::to_string(i) + " lief die Wärmepumpe im Winter " + std::to_string(k) +
           " ohne den Heizstab, und die Vorlauftemperatur blieb unter fünfzig Grad.\n";
    }
    return t;
  };
  for (int i = 1; i <= 9; ++i) {
    const std::string path = dir + "/notiz-" + std::to_string(i) + ".md";
    std::ofstream(path) << text(i);
    world_.pages[DocumentURL(path)].markdown = text(i);
    world_.pages[DocumentURL(path)].rating = i <= 3 ? 0.9 : 0.4;
  }
  std::ofstream(dir + "/zweitschrift.txt") << text(2);  // a copy of notiz-2.md under another name
  std::ofstream(dir + "/seite.html") << "<html><body>gespeichert</body></html>";
  ServicesT s = world_.services();
  std::atomic<int> browserReads{0};
  s.readDocument = [&](crawler::DocumentKind kind, const std::string& bytes, const std::string& name,
                       PageResult* out) {
    ++browserReads;
    EXPECT_EQ(kind, crawler::DocumentKind::kHtml);
    EXPECT_EQ(name, "seite.html");
    EXPECT_EQ(bytes, "<html><body>gespeichert</body></html>");
    out->URL = "https://dokument.velmora.invalid/1/seite.html";
    out->Title = "Gespeicherte Seite";
    out->Markdown = "Text der gespeicherten Seite";
    return base::Error();
  };
  setServicesForTest(s);
  world_.pages[DocumentURL(dir + "/seite.html")].markdown = "Text der gespeicherten Seite";

  RunOptionsT options;
  options.docs = {dir};
  options.noweb = true;
  std::string report;
  ASSERT_FALSE(StartResearch("Wärmepumpe im Altbau?", options, &report)) << log();
  EXPECT_EQ(browserReads.load(), 1);
  EXPECT_EQ(ResearchStatus().Summary().Pages, 10);  // nine notes and the page, not the copy
  EXPECT_EQ(world_.judgeTimeouts.size(), 10u);
  EXPECT_EQ(logCount("übersprungen (kopie von " + dir + "/notiz-2.md): " + dir + "/zweitschrift.txt\n"), 1) << log();
  EXPECT_EQ(logCount("✔ 11 dokumente gelesen, 0 übersprungen, 0 zu groß\n"), 1) << log();
  // Without the web: no phrases, no search, no links asked for.
  EXPECT_TRUE(world_.braveQueries.empty());
  EXPECT_TRUE(world_.perplexityQueries.empty());
  EXPECT_TRUE(world_.linkPrompts.empty());
  EXPECT_EQ(logCount("STEP 1/4"), 0);
  EXPECT_NE(world_.reportPrompt.find("URL: " + DocumentURL(dir + "/notiz-1.md") + "\n"), std::string::npos);
  EXPECT_NE(report.find("(Dokument " + dir + "/notiz-3.md, Relevanz 0.90)"), std::string::npos) << report;

  // With the web the well-rated ones are mined for links.
  options.noweb = false;
  world_.phrases = {"wärmepumpe altbau"};
  ResearchStatus().reset();
  ASSERT_FALSE(StartResearch("Wärmepumpe im Altbau?", options, &report)) << log();
  int mined = 0;
  for (const std::string& p : world_.linkPrompts) mined += p.find("\n\nPage file://" + dir + "/notiz-") != std::string::npos;
  EXPECT_EQ(mined, 3);
}

TEST_F(EngineTest, PhraseRequestFailures) {
  world_.phraseErr = base::Error::New("HTTP 401: no auth");
  std::string report = "stale";
  base::Error err = StartResearch("t", &report);
  EXPECT_EQ(err.Text(), "suchphrasen erzeugen: HTTP 401: no auth");
  EXPECT_EQ(report, "");
  EXPECT_EQ(logCount("✖ keine suchphrasen: HTTP 401: no auth"), 1);
  EXPECT_DOUBLE_EQ(ResearchStatus().Summary().CostUSD, 0.01);  // counted on failure too

  world_.phraseErr = base::Error();
  err = StartResearch("t", &report);
  EXPECT_EQ(err.Text(), "das modell hat keine suchphrasen geliefert");
  EXPECT_EQ(logCount("✖ das modell hat keine suchphrasen geliefert"), 1);
  EXPECT_TRUE(world_.braveQueries.empty());
}

TEST_F(EngineTest, NoRatedPageMeansNoReport) {
  world_.phrases = {"nothing"};
  world_.brave["nothing"] = {"https://down.org/"};
  world_.page("https://down.org/", 0.9).fails = true;
  std::string report;
  base::Error err = StartResearch("t", &report);
  EXPECT_EQ(err.Text(), "keine auswertbare seite gefunden");
  EXPECT_EQ(report, "");
  EXPECT_EQ(world_.reportCalls, 0);
  EXPECT_EQ(logCount("keine offenen urls mehr"), 1);
  EXPECT_EQ(logCount("⚠ nicht ladbar https://down.org/: seite laden: net::ERR_CONNECTION_REFUSED"), 1);
}

TEST_F(EngineTest, FailedOrEmptyReportGivesTheSubstitute) {
  struct Case {
    base::Error err;
    std::string markdown;
    std::string cause;
  } cases[] = {
      {base::Error::New("HTTP 500: boom"), "", "HTTP 500: boom"},
      {base::Error(), " \n\t\n ", "leerer bericht"},
      {base::Error(), "\u00a0\u00a0\n\u00a0", "leerer bericht"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    log_.str("");
    world_.phrases = {"p"};
    world_.brave["p"] = {"https://low.org/1", "https://low.org/2"};
    world_.page("https://low.org/1", 0.3);
    world_.page("https://low.org/2", 0.1);
    world_.reportErr = c.err;
    world_.reportMarkdown = c.markdown;
    std::string report;
    base::Error err = StartResearch("t", &report);
    EXPECT_EQ(err.Text(), "bericht erstellen: " + c.cause);
    EXPECT_EQ(report,
              "# Recherche ohne Bericht\n\nDer Bericht konnte nicht erstellt werden: " + c.cause +
                  "\n\nDie folgenden Seiten wurden als relevant bewertet.\n\n## Quellen\n\n"
                  "1. [Title of https://low.org/1](https://low.org/1) (Relevanz 0.30)\n"
                  "2. [Title of https://low.org/2](https://low.org/2) (Relevanz 0.10)");
    EXPECT_EQ(logCount("✖ bericht fehlgeschlagen, es bleibt die quellenliste: " + c.cause), 1);
  }
}

// The citation check after the report: one request per cited source at the
// medium models, paid and logged; the section follows the source list.
TEST_F(EngineTest, ReportCitationsAreChecked) {
  world_.phrases = {"p"};
  world_.brave["p"] = {"https://a.org/", "https://b.org/"};
  world_.page("https://a.org/", 0.9).markdown = "content of https://a.org/: Die Seite sagt etwas Neues.";
  world_.page("https://b.org/", 0.8).markdown = "content of https://b.org/: Sie nennt viele Punkte im Bericht.";
  world_.reportMarkdown =
      "Die Seite sagt etwas [1]. Sie nennt 42 Punkte [2]. Quelle sieben fehlt [7]. Ohne Marke.";
  ServicesT s = world_.services();
  std::mutex mu;
  std::vector<std::string> prompts;
  s.askSupport = [&](const std::string& system, const std::string& prompt, const ServicesT::Models& models,
                     ServicesT::Timeout timeout, check::SupportAnswerT* out, Usage* usage) {
    std::lock_guard lock(mu);
    EXPECT_NE(system.find("You check the citations"), std::string::npos);
    EXPECT_EQ(models, openrouter::MediumModels);
    EXPECT_EQ(timeout, 60s);
    prompts.push_back(prompt);
    *usage = Usage{"medium/check", 1, 1, 0.5};
    // The first line of a page's content is the passage.
    size_t c = prompt.find("Content:\n") + 9;
    out->Verdicts.push_back({1, "supported", prompt.substr(c, prompt.find('\n', c) - c)});
    return base::Error();
  };
  // The check runs although the research was stopped meanwhile.
  s.askReport = [ask = s.askReport](const std::string& system, const std::string& prompt,
                                    const ServicesT::Models& models, ServicesT::Timeout timeout, ReportT* out,
                                    Usage* usage) {
    ResearchStatus().Stop();
    return ask(system, prompt, models, timeout, out, usage);
  };
  setServicesForTest(s);
  std::string report;
  ASSERT_FALSE(StartResearch("t", &report));
  std::sort(prompts.begin(), prompts.end());
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0].rfind("Source [1]: Title of https://a.org/\nURL: https://a.org/\nContent:\ncontent of "
                             "https://a.org/: Die Seite sagt etwas Neues.\n\n---\nSentences of the report that cite "
                             "this source:\n1. Die Seite "
                             "sagt etwas.\n",
                             0),
            0u)
      << prompts[0];
  const std::string summary =
      "1 von 3 belegten Sätzen gestützt, 1 Zahl nicht in der Quelle, 1 mit unbekannter Quelle";
  EXPECT_EQ(report.substr(report.find("(Relevanz 0.80)")),
            "(Relevanz 0.80)\n\n## Belegprüfung\n\n" + summary +
                "\n\n- „Sie nennt 42 Punkte.“ [2]: Die Zahl 42 steht in Quelle [2] nicht.\n"
                "  Nächste Stelle in Quelle [2]: „content of https://b.org/: Sie nennt viele Punkte im Bericht.“\n"
                "- „Quelle sieben fehlt.“ [7]: Quelle [7] gibt es nicht (die Quellenliste hat 2 Einträge).");
  EXPECT_EQ(logCount("] die belege des berichts werden an 2 quellen geprüft\n"), 1);
  EXPECT_EQ(logCount("⚠ belegprüfung: " + summary + " (2 anfragen, $1.0000)"), 1);
  EXPECT_EQ(CitationSummary(), summary);
  // Phrases, the model-run search, 2 judgements, 2 link extractions, the
  // report and the 2 checks.
  EXPECT_NEAR(ResearchStatus().Summary().CostUSD, 0.01 * 7 + 1.0, 1e-9);

  // The substitute report has nothing to check.
  world_.reportErr = base::Error::New("HTTP 500: boom");
  prompts.clear();
  ResearchStatus().clearStopForTest();
  StartResearch("t", &report);
  EXPECT_TRUE(prompts.empty());
  EXPECT_EQ(report.find("Belegprüfung"), std::string::npos);
  EXPECT_EQ(CitationSummary(), "");
}

TEST_F(EngineTest, StopDuringARoundEndsTheCrawlButNotTheReport) {
  world_.phrases = {"p"};
  world_.brave["p"] = {"https://start.org/"};
  world_.page("https://start.org/", 0.9, {L("https://r1.org/a", 0.9), L("https://r1.org/b", 0.8)});
  // Round 1 loads r1 pages, which open more links; r1/a's load stops the research.
  world_.page("https://r1.org/a", 0.8, {L("https://r2.org/x", 0.9)}).onFetch = [] { ResearchStatus().Stop(); };
  world_.page("https://r1.org/b", 0.8, {L("https://r2.org/y", 0.9)});
  world_.page("https://r2.org/x", 0.8);
  std::string report;
  base::Error err = StartResearch("t", &report);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(logCount("runde 1, 2 urls offen"), 1);
  EXPECT_EQ(logCount("runde 2"), 0);
  EXPECT_EQ(world_.fetches("https://r2.org/x"), 0);
  EXPECT_EQ(logCount("abbruch durch den nutzer, die suche endet, der bericht folgt"), 1);
  EXPECT_EQ(world_.reportCalls, 1);
  EXPECT_NE(report.find("https://start.org/"), std::string::npos);
}

// ---- The run record ----

// A research that writes its record, and the world's calls counted by what
// they were about: fetches by address, judgements by page, searches by
// engine and phrase, phrase and report requests.
class RecordTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    char tmpl[] = "/tmp/velmora-resume-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    world_.phrases = {"p", "q"};
    world_.brave["p"] = {"https://a.org/", "https://b.org/", "https://gone.org/"};
    world_.perplexity["p"] = {"https://b.org/", "https://c.org/"};
    world_.brave["q"] = {"https://c.org/", "https://d.org/"};
    world_.perplexity["q"] = {"https://a.org/"};
    world_.page("https://a.org/", 0.9, {L("https://x.org/1", 0.9), L("https://x.org/2", 0.8)});
    world_.page("https://b.org/", 0.7, {L("https://x.org/3", 0.7)});
    world_.page("https://c.org/", 0.4);
    world_.page("https://d.org/", 0.8, {L("https://x.org/1", 0.95)}).finalURL = "https://d.org/home";
    world_.page("https://x.org/1", 0.8, {L("https://y.org/1", 0.9)});
    world_.page("https://x.org/2", 0.3);
    world_.page("https://x.org/3", 0.6);
    world_.page("https://y.org/1", 0.65);
    counting_ = world_.services();
    ServicesT inner = counting_;
    counting_.relevance = [this, inner](const std::string& md, const std::string& p, ServicesT::Timeout t, double* r,
                                        Usage* u) {
      {
        std::lock_guard lock(mu_);
        judged_[md]++;
      }
      return inner.relevance(md, p, t, r, u);
    };
    setServicesForTest(counting_);
  }
  void TearDown() override {
    record::Record().Close();
    std::filesystem::remove_all(root_);
    EngineTest::TearDown();
  }
  base::Error research(RunMode mode, const std::string& dir, std::string* report, std::string task = "t") {
    ResearchStatus().clearStopForTest();
    base::Error err = StartResearch(task, RunOptionsT{mode, dir}, report);
    record::Record().Close();
    return err;
  }
  void forget() {
    std::lock_guard lock(world_.mu);
    world_.fetched.clear();
    world_.braveQueries.clear();
    world_.perplexityQueries.clear();
    world_.linkPrompts.clear();
    world_.reportCalls = 0;
    std::lock_guard lock2(mu_);
    judged_.clear();
  }
  static std::vector<std::string> lines(const std::string& path) {
    std::ifstream f(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(f, l);) out.push_back(l);
    return out;
  }

  std::string root_;
  ServicesT counting_;
  std::mutex mu_;
  std::map<std::string, int> judged_;  // guarded by mu_
};

// The record of a whole research holds what the research learnt; -report
// writes the report again from it and pays only for that.
TEST_F(RecordTest, RecordOfAResearchAndTheReportAgain) {
  const std::string dir = root_ + "/auftrag.velmora";
  std::string report;
  ASSERT_FALSE(research(RunMode::kNew, dir, &report));
  EXPECT_EQ(logCount("] protokoll: " + dir + "\n"), 1);
  EXPECT_LT(log().find("protokoll: "), log().find("STEP 1/4"));
  std::vector<nlohmann::json> events;
  ASSERT_FALSE(record::Read(dir, &events));
  std::map<std::string, int> kinds;
  for (const auto& ev : events) kinds[ev["kind"]]++;
  EXPECT_EQ(events.front()["kind"], "start");
  EXPECT_EQ(events.front()["task_sha256"], record::Sha256Hex("t"));
  EXPECT_EQ(events.back()["kind"], "end");
  EXPECT_EQ(kinds["phrases"], 1);
  EXPECT_EQ(kinds["search"], 4);
  // 8 pages rated, gone.org failed to load.
  EXPECT_EQ(kinds["page"], 9);
  EXPECT_EQ(kinds["links"], 6);  // the pages above 0.5
  EXPECT_EQ(kinds["call"], 1 + 2 + 2 + 8 + 6 + 1);
  EXPECT_EQ(kinds["report"], 1);
  double cost = 0;
  for (const auto& ev : events) {
    if (ev["kind"] == "call") cost += ev["cost_usd"].get<double>();
  }
  EXPECT_NEAR(cost, ResearchStatus().Summary().CostUSD, 1e-9);
  ASSERT_TRUE(std::filesystem::exists(dir + "/pages/0008.md"));

  // -report: the same sources, nothing loaded, judged or searched.
  const std::string firstReport = report;
  forget();
  world_.reportMarkdown = "Neuer Bericht [1]";
  ASSERT_FALSE(research(RunMode::kReport, dir, &report));
  EXPECT_EQ(world_.reportCalls, 1);
  EXPECT_EQ(world_.totalFetches(), 0);
  EXPECT_TRUE(judged_.empty());
  EXPECT_TRUE(world_.braveQueries.empty());
  EXPECT_EQ(report.substr(report.find("## Quellen")), firstReport.substr(firstReport.find("## Quellen")));
  EXPECT_NEAR(RecordedCostUSD(), cost + 0.01, 1e-9);

  // A new research moves the old record aside.
  forget();
  ASSERT_FALSE(research(RunMode::kNew, dir, &report));
  EXPECT_TRUE(std::filesystem::exists(dir + ".alt/events.jsonl"));
  EXPECT_LT(RecordedCostUSD(), 0);
}

// -report needs no limits, so none keeps it from reading a document that
// changed since the record read it, even when the settings name none.
TEST_F(RecordTest, ReportReadsAChangedDocumentWithoutLimits) {
  const std::string dir = root_ + "/auftrag.velmora", note = root_ + "/akten/notiz.md";
  std::filesystem::create_directories(root_ + "/akten");
  std::ofstream(note) << "# Notiz\n\nDie Wärmepumpe lief im Winter ohne Heizstab.\n";
  world_.pages[DocumentURL(note)].rating = 0.9;
  RunOptionsT options{RunMode::kNew, dir};
  options.docs = {root_ + "/akten"};
  options.noweb = true;
  std::string report;
  ASSERT_FALSE(StartResearch("t", options, &report)) << log();
  record::Record().Close();
  EXPECT_EQ(judged_.size(), 1u) << log();

  std::ofstream(note, std::ios::app) << "Nachtrag: im Februar sprang er zweimal an.\n";
  setLimits(0, 0);  // as a .env without limits gives them
  forget();
  options.mode = RunMode::kReport;
  ResearchStatus().clearStopForTest();
  ASSERT_FALSE(StartResearch("t", options, &report)) << log();
  record::Record().Close();
  EXPECT_EQ(logCount("1 dokumente gelesen, 0 übersprungen"), 2) << log();  // the first run's and this one's
  ASSERT_EQ(judged_.size(), 1u);
  EXPECT_NE(judged_.begin()->first.find("Nachtrag"), std::string::npos);
  EXPECT_EQ(logCount("die suche endet"), 0) << log();
}

TEST_F(RecordTest, CheckRecordRefusals) {
  const std::string dir = root_ + "/auftrag.velmora";
  EXPECT_EQ(CheckRecord(dir, "t").Text(),
            "kein protokoll in " + dir + " gefunden: -resume und -report setzen einen früheren lauf fort");
  std::string report;
  ASSERT_FALSE(research(RunMode::kNew, dir, &report));
  EXPECT_FALSE(CheckRecord(dir, "t"));
  EXPECT_EQ(CheckRecord(dir, "t2").Text(), "das protokoll " + dir +
                                                " gehört zu einem anderen suchauftrag; ohne -resume und -report "
                                                "beginnt eine neue recherche");
}

// A run killed at any moment: whatever prefix of its record survived (with a
// torn line after it), the resumed run asks for nothing that the prefix
// shows as paid for, and ends with every page rated that a whole run rates.
TEST_F(RecordTest, ResumeAfterAKillAtAnyLine) {
  const std::string full = root_ + "/full.velmora";
  std::string report;
  ASSERT_FALSE(research(RunMode::kNew, full, &report));
  std::set<std::string> wantRated;
  for (const auto& r : ResearchStatus().GetResultsWithHighestJEVRating(100)) wantRated.insert(r.Result.URL);
  const std::vector<std::string> all = lines(full + "/events.jsonl");
  ASSERT_GT(all.size(), 20u);

  for (size_t k = 1; k < all.size(); ++k) {
    SCOPED_TRACE("record cut after line " + std::to_string(k));
    const std::string dir = root_ + "/cut" + std::to_string(k) + ".velmora";
    std::filesystem::create_directories(dir);
    std::filesystem::copy(full + "/pages", dir + "/pages");
    std::set<std::string> loaded, judgedBefore, searched;
    bool phrases = false;
    {
      std::ofstream f(dir + "/events.jsonl");
      for (size_t i = 0; i < k; ++i) {
        f << all[i] << "\n";
        auto ev = nlohmann::json::parse(all[i]);
        if (ev["kind"] == "page") loaded.insert(ev["url"].get<std::string>());
        if (ev["kind"] == "page" && ev.contains("rating")) judgedBefore.insert("content of " + ev["url"].get<std::string>());
        if (ev["kind"] == "search") searched.insert(ev["engine"].get<std::string>() + " " + ev["phrase"].get<std::string>());
        if (ev["kind"] == "phrases") phrases = true;
      }
      f << all[k].substr(0, all[k].size() / 2);  // the torn line
    }
    forget();
    ASSERT_FALSE(research(RunMode::kResume, dir, &report));
    for (const auto& [url, n] : world_.fetched) {
      EXPECT_EQ(n, 1) << url;
      EXPECT_FALSE(loaded.count(url)) << url << " loaded again";
    }
    for (const auto& [md, n] : judged_) {
      EXPECT_EQ(n, 1) << md;
      EXPECT_FALSE(judgedBefore.count(md)) << md << " judged again";
    }
    for (const std::string& q : world_.braveQueries) EXPECT_FALSE(searched.count("brave " + q)) << q;
    for (const std::string& q : world_.perplexityQueries) EXPECT_FALSE(searched.count("perplexity " + q)) << q;
    EXPECT_EQ(logCount("suchphrasen aus dem protokoll"), phrases ? 1 : 0);
    std::set<std::string> rated;
    for (const auto& r : ResearchStatus().GetResultsWithHighestJEVRating(100)) rated.insert(r.Result.URL);
    EXPECT_EQ(rated, wantRated);
    EXPECT_EQ(world_.reportCalls, 1);
    log_.str("");
  }
}

// Resumed under new limits: the earlier spending does not count against
// them, and the unfinished work goes on.
TEST_F(RecordTest, ResumeAfterTheCostLimit) {
  const std::string dir = root_ + "/auftrag.velmora";
  setLimits(0.045, 60);  // phrases, searches and a few judgements
  std::string report;
  ASSERT_FALSE(research(RunMode::kNew, dir, &report));
  const double first = ResearchStatus().Summary().CostUSD;
  const auto firstPages = ResearchStatus().Summary().Pages;
  EXPECT_EQ(logCount("kostenlimit erreicht"), 1);

  forget();
  setLimits(10, 60);
  ASSERT_FALSE(research(RunMode::kResume, dir, &report));
  EXPECT_EQ(ResearchStatus().Summary().Pages, 8);
  EXPECT_GT(8, firstPages);
  EXPECT_NEAR(RecordedCostUSD(), first + ResearchStatus().Summary().CostUSD, 1e-9);
  for (const auto& [url, n] : world_.fetched) EXPECT_EQ(n, 1) << url;
  std::vector<nlohmann::json> events;
  ASSERT_FALSE(record::Read(dir, &events));
  int starts = 0, stops = 0;
  for (const auto& ev : events) {
    starts += ev["kind"] == "start";
    stops += ev["kind"] == "stop";
  }
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(events.back()["run"], 2);
}

// An article of some length, the same under every address it has.
std::string SharedArticle() {
  std::string s;
  for (int i = 0; i < 8; ++i) {
    s += "Absatz " + std::to_string(i) + ": Messungen an " + std::to_string(20 + 7 * i) +
         " Häusern zeigen, dass eine Wärmepumpe im Altbau mit Vorlauftemperaturen um " + std::to_string(40 + i) +
         " Grad eine Jahresarbeitszahl von " + std::to_string(3 + i % 2) + " erreicht.\n\n";
  }
  return s;
}

const char* kCookieWall =
    "# Wir brauchen Ihre Zustimmung\n\nWir und unsere Partner verwenden Cookies, um Informationen auf einem Gerät "
    "zu speichern.\n\nMit Klick auf „Alle akzeptieren“ willigen Sie ein.\n\nAlle akzeptieren\n\nEinstellungen";
const char* kLoginWall =
    "# Anmelden\n\nBitte melden Sie sich an, um diesen Beitrag zu lesen.\n\nBenutzername\n\nPasswort\n\n"
    "[Passwort vergessen?](https://login.org/pw)";

// Walls and copies are sifted out between loading and judging: each is
// warned once and counted, and none is judged, rated or mined. Of one
// article under three addresses, whichever registered first is the one
// judged; the others name it.
TEST_F(EngineTest, NonSourcesAndCopiesAreNotJudged) {
  const std::string article = SharedArticle();
  world_.page("https://a.org/artikel", 0.9, {L("https://next.org/a", 0.9)}).markdown = "# Studie\n\n" + article;
  world_.page("https://b.org/story?utm_source=feed", 0.9, {L("https://next.org/b", 0.9)}).markdown =
      "# Studie zur Wärmepumpe\n\n" + article + "[Teilen](https://b.org/share)";
  world_.page("https://c.org/", 0.9, {L("https://next.org/c", 0.9)}).markdown = "# Kopie\n\n*dpa*\n\n" + article;
  world_.page("https://wall.org/", 0.9, {L("https://next.org/w", 0.9)}).markdown = kCookieWall;
  world_.page("https://login.org/x", 0.9).markdown = kLoginWall;
  world_.page("https://other.org/", 0.3).markdown = "# Katzen\n\nKatzen sind Fleischfresser und brauchen Taurin.";
  askJevAndExtractUrls(RawUrlsT{{"https://a.org/artikel", "https://wall.org/", "https://b.org/story?utm_source=feed",
                                 "https://c.org/", "https://login.org/x", "https://other.org/"}},
                       "t");

  // Judged: the original and the other page; mined: the original.
  EXPECT_EQ(world_.judgeTimeouts.size(), 2u);
  EXPECT_EQ(world_.linkPrompts.size(), 1u);
  std::vector<ResultWithJEVRatingT> rated = ResearchStatus().GetResultsWithHighestJEVRating(10);
  ASSERT_EQ(rated.size(), 2u);
  const std::string original = rated[0].Result.URL;
  EXPECT_TRUE(original == "https://a.org/artikel" || original == "https://b.org/story?utm_source=feed" ||
              original == "https://c.org/")
      << original;
  EXPECT_EQ(rated[1].Result.URL, "https://other.org/");
  EXPECT_EQ(ResearchStatus().numberOfRawUrlsOpen(), 1u);

  EXPECT_EQ(logCount("übersprungen (cookie-wand): https://wall.org/\n"), 1) << log();
  EXPECT_EQ(logCount("übersprungen (anmeldung verlangt): https://login.org/x\n"), 1) << log();
  EXPECT_EQ(logCount("übersprungen (kopie von " + original + "): "), 2) << log();
  EXPECT_EQ(logCount("übersprungen"), 4);
  EXPECT_EQ(ResearchStatus().Skipped(),
            (std::map<std::string, int64_t>{{"cookie-wand", 1}, {"anmeldung verlangt", 1}, {"kopie", 2}}));
  EXPECT_EQ(SkippedSummary(), "4 übersprungen (cookie-wand: 1, anmeldung verlangt: 1, kopien: 2)");

  // A skipped address stays visited: it is neither loaded nor judged again.
  ResultWithJEVRatingT r;
  EXPECT_TRUE(base::Is(askJevAndExtractUrl("https://wall.org/", "t", &r), errVisited));
  // A fourth address of the article, assessed alone: a copy, as errSkipped.
  world_.page("https://d.org/", 0.9).markdown = article;
  EXPECT_TRUE(base::Is(askJevAndExtractUrl("https://d.org/", "t", &r), errSkipped));
  EXPECT_EQ(world_.judgeTimeouts.size(), 2u);
}

// Skipped pages are page events with "skipped" in the record; a resumed run
// treats their addresses as visited and loads none of them again.
TEST_F(RecordTest, SkippedPagesAreRecordedAndStayVisited) {
  world_.page("https://wall.org/", 0.9).markdown = kCookieWall;
  world_.page("https://a.org/", 0.9, {L("https://x.org/1", 0.9), L("https://x.org/2", 0.8)}).markdown =
      SharedArticle();
  world_.page("https://copy.org/", 0.9).markdown = "# Kopie\n\n" + SharedArticle();
  world_.brave["q"] = {"https://c.org/", "https://d.org/", "https://wall.org/", "https://copy.org/"};
  const std::string dir = root_ + "/auftrag.velmora";
  std::string report;
  ASSERT_FALSE(research(RunMode::kNew, dir, &report));
  std::vector<nlohmann::json> events;
  ASSERT_FALSE(record::Read(dir, &events));
  std::map<std::string, nlohmann::json> skipped;
  for (const auto& ev : events) {
    if (ev["kind"] == "page" && ev.contains("skipped")) skipped[ev["url"]] = ev;
  }
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped["https://wall.org/"]["skipped"], "cookie-wand");
  EXPECT_FALSE(skipped["https://wall.org/"].contains("rating"));
  EXPECT_NE(skipped["https://wall.org/"]["signal"].get<std::string>(), "");
  // a.org and copy.org are assessed side by side: whichever registers its
  // text first is the original, the other its copy.
  std::string original = "https://a.org/", copy = "https://copy.org/";
  if (skipped.count(original)) std::swap(original, copy);
  ASSERT_EQ(skipped.count(copy), 1u);
  EXPECT_EQ(skipped[copy]["skipped"], "kopie");
  EXPECT_EQ(skipped[copy]["copy_of"], original);

  // Resumed: nothing skipped is loaded again, and the text of a page rated
  // in the first run still makes a new address a copy.
  forget();
  ASSERT_FALSE(research(RunMode::kResume, dir, &report));
  EXPECT_EQ(world_.totalFetches(), 0);
  world_.page("https://copy2.org/", 0.9).markdown = "# Noch eine Kopie\n\n" + SharedArticle();
  ResultWithJEVRatingT r;
  EXPECT_TRUE(base::Is(askJevAndExtractUrl("https://copy2.org/", "t", &r), errSkipped));
  EXPECT_EQ(logCount("übersprungen (kopie von " + original + "): https://copy2.org/\n"), 1) << log();
  EXPECT_TRUE(judged_.empty());
}

TEST_F(EngineTest, TimeUpDuringSearchMeansNoRound) {
  world_.phrases = {"p", "q"};
  world_.brave["p"] = {"https://start.org/"};
  // The time limit passes while the search step runs.
  world_.page("https://start.org/", 0.9, {L("https://next.org/", 0.9)}).onFetch = [] {
    ResearchStatus().setStartTimeForTest(ResearchStatusT::Clock::now() - 61min);
  };
  world_.page("https://next.org/", 0.9);
  std::string report;
  EXPECT_EQ(StartResearch("t", &report).Text(), "keine auswertbare seite gefunden");
  EXPECT_EQ(logCount("runde"), 0);
  EXPECT_EQ(logCount("zeitlimit erreicht, die suche endet, der bericht folgt"), 1);
  EXPECT_EQ(world_.fetches("https://next.org/"), 0);
  // The judgement of start.org was due after the end: the page was dropped.
  EXPECT_TRUE(world_.judgeTimeouts.empty());
  EXPECT_EQ(world_.reportCalls, 0);
}

TEST_F(EngineTest, RoundsStartNoMoreAgentsThanOpenLinks) {
  setAgents(0);  // stands for 5
  EXPECT_EQ(crawlWorkers(), 5);
  setAgents(-3);
  EXPECT_EQ(crawlWorkers(), 5);
  setAgents(2);
  EXPECT_EQ(crawlWorkers(), 2);

  world_.phrases = {"p"};
  world_.brave["p"] = {"https://hub.org/"};
  std::vector<RawUrlsTWithRatingT> links;
  for (int i = 0; i < 5; ++i) {
    std::string u = "https://leaf.org/" + std::to_string(i);
    links.push_back(L(u, 0.9 - 0.05 * i));
    world_.page(u, 0.3);
  }
  world_.page("https://hub.org/", 0.9, links);
  world_.fetchDelay = 20ms;
  std::string report;
  EXPECT_FALSE(StartResearch("t", &report));
  EXPECT_EQ(logCount("runde 1, 5 urls offen"), 1);
  EXPECT_EQ(logCount("runde 2, 3 urls offen"), 1);
  EXPECT_EQ(logCount("runde 3, 1 urls offen"), 1);
  EXPECT_EQ(logCount("runde 4"), 0);
  EXPECT_LE(world_.peakLoading.load(), 2);
}

// ---- The user's models ----

// The model settings as the user gives them, applied as at start-up; the
// built-in choice again afterwards.
class ModelsTest : public RecordTest {
 protected:
  void TearDown() override {
    openrouter::ConfigureModels(settings::ModelSettings{});
    RecordTest::TearDown();
  }
  static openrouter::CatalogModelT row(const std::string& id, const char* expires = "") {
    openrouter::CatalogModelT m;
    m.Id = id;
    m.SupportedParameters = {"response_format", "structured_outputs", "tools"};
    m.ExpirationDate = expires;
    return m;
  }
};

// The lists from the settings reach every request in their order, the
// configured engine runs the model-run search, and the record notes them.
TEST_F(ModelsTest, ListsFromTheSettingsReachTheRequestsInOrder) {
  settings::ModelSettings ms;
  ms.BigModels = {"set/big-b", "set/big-a"};
  ms.MediumModels = {"set/med-c", "set/med-a", "set/med-b"};
  ms.JudgeModel = "set/judge";
  ms.WebSearchEngine = "exa";
  openrouter::ConfigureModels(ms);
  world_.catalog = std::vector<openrouter::CatalogModelT>{row("set/big-a"), row("set/big-b"), row("set/med-a"),
                                                         row("set/med-b"), row("set/med-c")};
  setServicesForTest(world_.services());
  const std::string dir = root_ + "/auftrag.velmora";
  std::string report;
  ASSERT_FALSE(research(RunMode::kNew, dir, &report));
  EXPECT_EQ(world_.catalogCalls, 1);
  const ServicesT::Models big = {"set/big-b", "set/big-a"}, medium = {"set/med-c", "set/med-a", "set/med-b"};
  ASSERT_EQ(world_.phraseModels.size(), 1u);
  EXPECT_EQ(world_.phraseModels[0], big);
  ASSERT_EQ(world_.reportModels.size(), 1u);
  EXPECT_EQ(world_.reportModels[0], big);
  ASSERT_FALSE(world_.linkModels.empty());
  for (const auto& m : world_.linkModels) EXPECT_EQ(m, medium);
  ASSERT_EQ(world_.searchModels.size(), 2u);
  for (const auto& m : world_.searchModels) EXPECT_EQ(m, medium);
  for (const std::string& e : world_.searchEngines) EXPECT_EQ(e, "exa");
  EXPECT_EQ(logCount("STEP 2/4 · Websuche mit Brave und Exa "), 1);
  EXPECT_EQ(logCount("modellkatalog"), 0);

  std::vector<nlohmann::json> events;
  ASSERT_FALSE(record::Read(dir, &events));
  const nlohmann::json& used = events.front()["models"];
  EXPECT_EQ(used["big"], nlohmann::json(big));
  EXPECT_EQ(used["medium"], nlohmann::json(medium));
  EXPECT_EQ(used["judge"], "set/judge");
  EXPECT_EQ(used["web_search"], "exa");
}

// Unlisted and expired models stay out of this run, one warning each; a
// list left empty ends the research before anything is paid for, naming the
// setting; an unreadable catalogue costs a warning and nothing else.
TEST_F(ModelsTest, TheCatalogueDecidesWhichModelsARunSends) {
  settings::ModelSettings ms;
  ms.BigModels = {"cat/big-gone", "cat/big-old", "cat/big-ok"};
  ms.MediumModels = {"cat/med-ok", "cat/med-gone"};
  openrouter::ConfigureModels(ms);
  world_.catalog = std::vector<openrouter::CatalogModelT>{row("cat/big-old", "2025-06-01"), row("cat/big-ok"),
                                                         row("cat/med-ok", "2999-01-01")};
  setServicesForTest(world_.services());
  std::string report;
  ASSERT_FALSE(StartResearch("t", &report));
  EXPECT_EQ(logCount("BIG_MODELS: modell cat/big-gone steht nicht im modellkatalog von OpenRouter, es bleibt in "
                     "dieser recherche aus"),
            1);
  EXPECT_EQ(logCount("BIG_MODELS: modell cat/big-old ist seit 2025-06-01 abgelaufen"), 1);
  EXPECT_EQ(logCount("MEDIUM_MODELS: modell cat/med-gone steht nicht im modellkatalog"), 1);
  EXPECT_EQ(logCount("cat/med-ok"), 0);
  // The lists stay as configured; every request leaves the dropped ones out.
  EXPECT_EQ(openrouter::BigModels, ms.BigModels);
  EXPECT_EQ(openrouter::UsableModels(openrouter::BigModels), (std::vector<std::string>{"cat/big-ok"}));
  EXPECT_EQ(openrouter::UsableModels(openrouter::MediumModels), (std::vector<std::string>{"cat/med-ok"}));

  // All big models unknown: the run ends at once, nothing spent.
  for (const auto& [name, catalogErr, ends] :
       std::vector<std::tuple<std::string, base::Error, bool>>{
           {"all unknown", base::Error(), true},
           {"catalogue unreadable", base::Error::New("request senden: timeout"), false}}) {
    SCOPED_TRACE(name);
    log_.str("");
    world_.phraseModels.clear();
    ms.BigModels = {"none/a-" + name, "none/b-" + name};
    openrouter::ConfigureModels(ms);
    world_.catalogErr = catalogErr;
    setServicesForTest(world_.services());
    ResearchStatus().reset();
    base::Error err = StartResearch("t", &report);
    if (ends) {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Text(), "BIG_MODELS: kein modell verfügbar, bitte BIG_MODELS ändern");
      EXPECT_EQ(logCount("keines der modelle in BIG_MODELS (none/a-all unknown, none/b-all unknown) ist bei "
                         "OpenRouter verfügbar: bitte BIG_MODELS in .env oder der umgebung ändern"),
                1);
      EXPECT_TRUE(world_.phraseModels.empty());
      EXPECT_EQ(ResearchStatus().Summary().CostUSD, 0);
      EXPECT_EQ(logCount("STEP 1/4"), 0);
    } else {
      EXPECT_EQ(logCount("modellkatalog von OpenRouter nicht lesbar, es geht mit den eingestellten modellen weiter: "
                         "request senden: timeout"),
                1);
      ASSERT_EQ(world_.phraseModels.size(), 1u);
      EXPECT_EQ(world_.phraseModels[0], ms.BigModels);
    }
  }
}

// WEBSEARCH_ENGINE=off: Brave searches alone, no model-run search is sent.
TEST_F(ModelsTest, WebSearchOffSendsNoWebSearchRequest) {
  settings::ModelSettings ms;
  ms.WebSearchEngine = "off";
  openrouter::ConfigureModels(ms);
  std::string report;
  ASSERT_FALSE(StartResearch("t", &report));
  EXPECT_FALSE(world_.braveQueries.empty());
  EXPECT_TRUE(world_.searchModels.empty());
  EXPECT_TRUE(world_.perplexityQueries.empty());
  EXPECT_EQ(logCount("STEP 2/4 · Websuche mit Brave ━"), 1);
  EXPECT_FALSE(world_.linkModels.empty());  // the medium models still read the links
}

// ---- Search fan-out ----

TEST_F(EngineTest, EachPhraseIsSearchedOnce) {
  world_.brave["Wärmepumpe"] = {};
  {
    std::vector<std::jthread> ts;
    for (const char* p : {"Wärmepumpe", "  wärmepumpe ", "WÄRMEPUMPE", "   "}) {
      ts.emplace_back([p] { crawlKeyWords(0, SearchTask{p, ""}, "t"); });
    }
  }
  ASSERT_EQ(world_.braveQueries.size(), 1u);
  EXPECT_EQ(world_.perplexityQueries.size(), 1u);
  EXPECT_EQ(logCount("brave "), 1);
  EXPECT_EQ(logCount("perplexity "), 1);
  // Sent unchanged, not in its trimmed lower-case form.
  std::set<std::string> sent = {"Wärmepumpe", "  wärmepumpe ", "WÄRMEPUMPE"};
  EXPECT_TRUE(sent.count(world_.braveQueries[0])) << world_.braveQueries[0];
  EXPECT_EQ(logCount("treffer"), 2);
}

TEST_F(EngineTest, TableRowsAndMaxPhrases) {
  std::vector<OpenRouterSearchT> firstThree = {{"perplexity", 10, 3}};
  for (int nr = 0; nr < 5; ++nr) crawlKeyWords(nr, phrase("p" + std::to_string(nr)), "t", firstThree);
  EXPECT_EQ(world_.braveQueries.size(), 5u);
  EXPECT_EQ(world_.perplexityQueries, (std::vector<std::string>{"p0", "p1", "p2"}));

  crawlKeyWords(0, phrase("only brave"), "t", {});
  EXPECT_EQ(world_.braveQueries.size(), 6u);
  EXPECT_EQ(world_.perplexityQueries.size(), 3u);
}

TEST_F(EngineTest, SearchFailuresAreWarnedWhileTheyMatter) {
  world_.braveFails = {"x"};
  world_.perplexityFails = {"x"};
  world_.brave["ok"] = {"https://hit.org/1", "https://hit.org/2"};
  world_.perplexity["ok"] = {};
  world_.page("https://hit.org/1", 0.2);
  world_.page("https://hit.org/2", 0.2);
  crawlKeyWords(0, phrase("x"), "t");
  crawlKeyWords(1, phrase("ok"), "t");
  EXPECT_EQ(logCount("⚠ brave \"x\": HTTP 429 RATE_LIMITED: slow down\n"), 1);
  EXPECT_EQ(logCount("⚠ perplexity \"x\": request senden: timeout\n"), 1);
  EXPECT_EQ(logCount("] brave \"ok\": 2 treffer\n"), 1);
  EXPECT_EQ(logCount("] perplexity \"ok\": 0 treffer\n"), 1);
  EXPECT_EQ(ResearchStatus().Summary().Pages, 2);

  // A search that fails as the research ends: Brave's failure is still
  // told, the model-run one is not, but it is paid for all the same.
  log_.str("");
  world_.perplexityFails = {"late"};
  world_.onPerplexityFailure = [] { ResearchStatus().Stop(); };
  double before = ResearchStatus().Summary().CostUSD;
  crawlOpenRouterSearch(phrase("late"), "perplexity", 10, "t");
  EXPECT_EQ(logCount("perplexity \"late\""), 0);
  EXPECT_DOUBLE_EQ(ResearchStatus().Summary().CostUSD - before, 0.01);

  ResearchStatus().clearStopForTest();
  world_.braveFails = {"late"};
  world_.onBraveFailure = [] { ResearchStatus().Stop(); };
  crawlBraveSearch(phrase("late"), "t");
  EXPECT_EQ(logCount("⚠ brave \"late\": HTTP 429 RATE_LIMITED: slow down"), 1);
}

TEST_F(EngineTest, NothingIsSearchedAfterTheEnd) {
  ResearchStatus().Stop();
  crawlKeyWords(0, phrase("p"), "t");
  EXPECT_TRUE(world_.braveQueries.empty());
  // Not registered: after a new research with the stop lifted it would run.
  EXPECT_TRUE(ResearchStatus().addKeyword("p"));
}

// ---- Page assessment ----

TEST_F(EngineTest, AssessmentOfOnePage) {
  world_.page("https://a.org/page", 0.75,
              {L("https://a.org/next", 0.9), L("https://a.org/page", 0.99), L("https://a.org/weak", 0.59)});
  ResultWithJEVRatingT r;
  base::Error err = askJevAndExtractUrl("  https://a.org/page#section ", "task", &r);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(r.Result.URL, "https://a.org/page");
  EXPECT_DOUBLE_EQ(r.JEVRating, 0.75);
  EXPECT_EQ(logCount("] ████████░░ 0.75 https://a.org/page\n"), 1);
  ASSERT_EQ(world_.linkPrompts.size(), 1u);
  EXPECT_EQ(world_.linkPrompts[0], "Research task:\ntask\n\nPage https://a.org/page:\ncontent of https://a.org/page");
  EXPECT_EQ(ResearchStatus().numberOfRawUrlsOpen(), 1u);
  EXPECT_EQ(ResearchStatus().PopRawUrlWithHighestRelevance().RawURL, "https://a.org/next");
  // The judge got at most 30 s.
  ASSERT_EQ(world_.judgeTimeouts.size(), 1u);
  EXPECT_LE(world_.judgeTimeouts[0], 30s);
  EXPECT_GE(world_.judgeTimeouts[0], 1s);

  // The same page with another fragment: visited.
  err = askJevAndExtractUrl("https://a.org/page#other", "task", &r);
  EXPECT_TRUE(base::Is(err, errVisited));
  EXPECT_EQ(err.Text(), "url already visited");
  EXPECT_EQ(world_.fetches("https://a.org/page"), 1);
}

TEST_F(EngineTest, InvalidAddressesAreRefusedUnmarked) {
  for (const char* raw : {"ftp://a.org/x", "mailto:a@b.org", "a.org/x", "https:///x"}) {
    ResultWithJEVRatingT r;
    base::Error err = askJevAndExtractUrl(raw, "t", &r);
    EXPECT_EQ(err.Text(), "ungültige url: " + base::Quote(raw));
  }
  EXPECT_EQ(world_.totalFetches(), 0);
  EXPECT_EQ(log(), "");
}

TEST_F(EngineTest, RedirectsAndFailedLoads) {
  world_.page("https://old.org/", 0.8).finalURL = "https://new.org/";
  world_.page("https://new.org/", 0.8);
  world_.page("https://again.org/", 0.8).finalURL = "https://new.org/";
  world_.page("https://broken.org/", 0.8).fails = true;

  ResultWithJEVRatingT r;
  ASSERT_FALSE(askJevAndExtractUrl("https://old.org/", "t", &r));
  EXPECT_EQ(r.Result.URL, "https://new.org/");
  // Both addresses are visited now.
  EXPECT_TRUE(base::Is(askJevAndExtractUrl("https://new.org/", "t", &r), errVisited));
  EXPECT_EQ(world_.fetches("https://new.org/"), 0);
  // A redirect onto a visited page: loaded, then dropped.
  EXPECT_TRUE(base::Is(askJevAndExtractUrl("https://again.org/", "t", &r), errVisited));
  EXPECT_EQ(world_.fetches("https://again.org/"), 1);

  base::Error err = askJevAndExtractUrl("https://broken.org/", "t", &r);
  EXPECT_EQ(err.Text(), "seite laden: net::ERR_CONNECTION_REFUSED");
  EXPECT_TRUE(base::Is(askJevAndExtractUrl("https://broken.org/", "t", &r), errVisited));
  EXPECT_EQ(world_.fetches("https://broken.org/"), 1);
  ResearchStatus().addOpenURLsWithRating({L("https://broken.org/", 1.0)});
  EXPECT_EQ(ResearchStatus().numberOfRawUrlsOpen(), 0u);
}

TEST_F(EngineTest, JudgeAndLinkModelFailures) {
  world_.page("https://nojudge.org/", 0.9, {L("https://x.org/", 0.9)}).judgeFails = true;
  world_.page("https://half.org/", 0.5, {L("https://x.org/", 0.9)});
  world_.page("https://nolinks.org/", 0.8).linksFail = true;

  ResultWithJEVRatingT r;
  ASSERT_FALSE(askJevAndExtractUrl("https://nojudge.org/", "t", &r));
  EXPECT_DOUBLE_EQ(r.JEVRating, 0.5);
  EXPECT_EQ(logCount("⚠ jev ausgefallen, bewertung 0.5 gesetzt: ask JEV: HTTP 500: judge down\n"), 1);
  ASSERT_FALSE(askJevAndExtractUrl("https://half.org/", "t", &r));
  EXPECT_TRUE(world_.linkPrompts.empty());  // 0.5 is not above 0.5
  EXPECT_EQ(ResearchStatus().numberOfRawUrlsOpen(), 0u);

  ASSERT_FALSE(askJevAndExtractUrl("https://nolinks.org/", "t", &r));
  EXPECT_DOUBLE_EQ(r.JEVRating, 0.8);
  EXPECT_EQ(logCount("⚠ links nicht lesbar https://nolinks.org/: ask LLM: HTTP 502: bad gateway\n"), 1);
}

TEST_F(EngineTest, TheEndAroundTheJudgement) {
  // Ended before the judgement: the loaded page is dropped, unlogged.
  world_.page("https://late.org/", 0.9).onFetch = [] { ResearchStatus().Stop(); };
  ResultWithJEVRatingT r;
  EXPECT_TRUE(base::Is(askJevAndExtractUrl("https://late.org/", "t", &r), errStop));
  EXPECT_EQ(logCount("https://late.org/"), 0);
  EXPECT_TRUE(world_.judgeTimeouts.empty());
  // Ended: nothing is marked or loaded any more.
  EXPECT_TRUE(base::Is(askJevAndExtractUrl("https://other.org/", "t", &r), errStop));
  EXPECT_TRUE(ResearchStatus().addURL("https://other.org/"));
}

TEST_F(EngineTest, AJudgementThatMeetsTheCostLimitStillCounts) {
  setLimits(0.015, 60);  // met by the judgement's 0.02
  world_.page("https://costly.org/", 0.9, {L("https://x.org/", 0.9)});
  world_.callCost = 0.02;
  ResultWithJEVRatingT r;
  ASSERT_FALSE(askJevAndExtractUrl("https://costly.org/", "t", &r));
  EXPECT_DOUBLE_EQ(r.JEVRating, 0.9);
  EXPECT_TRUE(world_.linkPrompts.empty());  // no link extraction after the end
  EXPECT_EQ(logCount("kostenlimit erreicht"), 1);
  EXPECT_EQ(logCount("links nicht lesbar"), 0);
}

TEST_F(EngineTest, ListsAreBoundedEachOnItsOwnAndStoredTogether) {
  setAgents(2);
  world_.fetchDelay = 30ms;
  RawUrlsT a, b;
  for (int i = 0; i < 6; ++i) {
    a.URLs.push_back("https://a.org/" + std::to_string(i));
    b.URLs.push_back("https://b.org/" + std::to_string(i));
    world_.page(a.URLs.back(), 0.2);
    world_.page(b.URLs.back(), 0.2);
  }
  a.URLs.push_back("https://a.org/0");  // twice in one list: loaded once
  a.URLs.push_back("not a url");
  askJevAndExtractUrls(a, "t");
  EXPECT_LE(world_.peakLoading.load(), 2);
  EXPECT_EQ(ResearchStatus().Summary().Pages, 6);
  EXPECT_EQ(world_.fetches("https://a.org/0"), 1);

  world_.peakLoading = 0;
  {
    std::jthread t1([&] { askJevAndExtractUrls(b, "t"); });
    std::jthread t2([&] {
      RawUrlsT c;
      for (int i = 0; i < 6; ++i) {
        c.URLs.push_back("https://c.org/" + std::to_string(i));
      }
      askJevAndExtractUrls(c, "t");
    });
  }
  EXPECT_LE(world_.peakLoading.load(), 4);  // two lists, two each
  EXPECT_EQ(ResearchStatus().Summary().Pages, 12);

  askJevAndExtractUrls(RawUrlsT{}, "t");
  EXPECT_EQ(ResearchStatus().Summary().Pages, 12);
}

// ---- Link ranking ----

TEST(FilterAndRankLinks, Table) {
  const std::string page = "https://site.org/page";
  struct Case {
    const char* name;
    std::vector<RawUrlsTWithRatingT> in;
    std::vector<std::pair<std::string, double>> want;
  } cases[] = {
      {"threshold and cap",
       {L("https://a.org/", 0.6), L("https://b.org/", 0.59), L("https://c.org/", 1.4)},
       {{"https://c.org/", 1.0}, {"https://a.org/", 0.6}}},
      {"self link only byte-equal",
       {L(page, 0.9), L(" " + page + " ", 0.9), L(page + "#x", 0.8), L("https://SITE.org/page", 0.7)},
       {{page + "#x", 0.8}, {"https://SITE.org/page", 0.7}}},
      {"dedupe keeps the highest",
       {L("https://d.org/", 0.7), L("https://d.org/", 0.9), L(" https://d.org/ ", 0.8)},
       {{"https://d.org/", 0.9}}},
      {"unusable links",
       {L("", 0.9), L("   ", 0.9), L("ftp://e.org/", 0.9), L("/relative", 0.9), L("https:///x", 0.9),
        L("https://nan.org/", std::nan(""))},
       {}},
      {"ties by address", {L("https://z.org/", 0.8), L("https://m.org/", 0.8)},
       {{"https://m.org/", 0.8}, {"https://z.org/", 0.8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, double>> got;
    for (const auto& l : filterAndRankLinks(c.in, page)) got.emplace_back(l.RawURL, l.Relevance);
    EXPECT_EQ(got, c.want);
  }
}

TEST(FilterAndRankLinks, KeepsTheFifteenBestInAStableOrder) {
  std::vector<RawUrlsTWithRatingT> in;
  for (int i = 0; i < 20; ++i) in.push_back(L("https://l.org/" + std::to_string(100 + i), i < 10 ? 0.9 : 0.7));
  std::reverse(in.begin(), in.end());
  auto got = filterAndRankLinks(in, "https://page.org/");
  ASSERT_EQ(got.size(), 15u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(got[i].RawURL, "https://l.org/" + std::to_string(100 + i));
  for (int i = 10; i < 15; ++i) EXPECT_EQ(got[i].RawURL, "https://l.org/" + std::to_string(100 + i));
}

}  // namespace
}  // namespace velmora::research
