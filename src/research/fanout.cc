// Search fan-out: every phrase once, with every engine at the same time.
#include "base/text.h"
#include "openrouter/models.h"
#include "research/engine.h"
#include "research/log.h"

namespace velmora::research {

using namespace std::chrono_literals;

const base::Error errBraveSkipped = base::Error::New("brave übersprungen");

std::vector<OpenRouterSearchT> openRouterSearches() {
  const std::string& engine = openrouter::WebSearchEngine();
  if (engine.empty()) return {};
  return {{engine, 10, 0}};
}

void crawlKeyWords(int nr, const SearchTask& t, const std::string& userPrompt,
                   const std::vector<OpenRouterSearchT>& table) {
  ResearchStatusT& status = ResearchStatus();
  if (!status.ShallContinue()) return;
  if (!status.addKeyword(t.SearchPhrase)) return;

  std::vector<std::jthread> tasks;
  tasks.reserve(1 + table.size());
  startTask(tasks, [&t, &userPrompt] { crawlBraveSearch(t, userPrompt); });
  for (const OpenRouterSearchT& row : table) {
    if (row.maxPhrases > 0 && nr >= row.maxPhrases) continue;
    startTask(tasks, [&t, &row, &userPrompt] { crawlOpenRouterSearch(t, row.engine, row.maxResults, userPrompt); });
  }
}  // the tasks are joined here

namespace {

// A resumed research does not search a phrase again that its record holds:
// the recorded hits are assessed instead (those already visited cost
// nothing). True when that happened.
bool assessRecordedHits(const char* engine, const SearchTask& t, const std::string& userPrompt) {
  const std::vector<std::string>* hits = recordedHits(engine, t.SearchPhrase);
  if (hits == nullptr) return false;
  logInfo("%s %s: %zu treffer (aus dem protokoll)", engine, base::Quote(t.SearchPhrase).c_str(), hits->size());
  askJevAndExtractUrls(RawUrlsT{*hits}, userPrompt);
  return true;
}

}  // namespace

void crawlBraveSearch(const SearchTask& t, const std::string& userPrompt) {
  if (!ResearchStatus().ShallContinue()) return;
  if (assessRecordedHits("brave", t, userPrompt)) return;
  RawUrlsT urls;
  auto start = std::chrono::steady_clock::now();
  base::Error err = services().braveSearch(t.SearchPhrase, &urls.URLs);
  if (base::Is(err, errBraveSkipped)) return;  // said once already
  recordCall("brave", Usage{}, msSince(start), err);
  recordSearch("brave", t.SearchPhrase, urls.URLs, err);
  if (err) {
    logWarn("brave %s: %s", base::Quote(t.SearchPhrase).c_str(), err.Text().c_str());
    return;
  }
  logInfo("brave %s: %zu treffer", base::Quote(t.SearchPhrase).c_str(), urls.URLs.size());
  askJevAndExtractUrls(urls, userPrompt);
}

void crawlOpenRouterSearch(const SearchTask& t, const std::string& engine, int maxResults,
                           const std::string& userPrompt) {
  ResearchStatusT& status = ResearchStatus();
  if (!status.ShallContinue()) return;
  if (assessRecordedHits(engine.c_str(), t, userPrompt)) return;
  std::vector<SearchResult> hits;
  Usage usage;
  auto start = std::chrono::steady_clock::now();
  base::Error err = services().webSearch(t.SearchPhrase, engine, maxResults, openrouter::MediumModels,
                                         callTimeout(90s), &hits, &usage);
  status.addUsage(usage);
  recordCall("websearch", usage, msSince(start), err);
  {
    std::vector<std::string> addrs;
    addrs.reserve(hits.size());
    for (const SearchResult& h : hits) addrs.push_back(h.URL);
    recordSearch(engine, t.SearchPhrase, addrs, err);
  }
  if (err) {
    if (status.ShallContinue()) {
      logWarn("%s %s: %s", engine.c_str(), base::Quote(t.SearchPhrase).c_str(), err.Text().c_str());
    }
    return;
  }
  logInfo("%s %s: %zu treffer", engine.c_str(), base::Quote(t.SearchPhrase).c_str(), hits.size());
  RawUrlsT urls;
  urls.URLs.reserve(hits.size());
  for (const SearchResult& h : hits) urls.URLs.push_back(h.URL);
  askJevAndExtractUrls(urls, userPrompt);
}

}  // namespace velmora::research
