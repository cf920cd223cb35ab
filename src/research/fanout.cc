// Search fan-out: every phrase once, with every engine at the same time.
#include "base/text.h"
#include "openrouter/models.h"
#include "research/engine.h"
#include "research/log.h"

namespace velmora::research {

using namespace std::chrono_literals;

const std::vector<OpenRouterSearchT> openRouterSearches = {
    {"perplexity", 10, 0},
};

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

void crawlBraveSearch(const SearchTask& t, const std::string& userPrompt) {
  if (!ResearchStatus().ShallContinue()) return;
  RawUrlsT urls;
  if (base::Error err = services().braveSearch(t.SearchPhrase, &urls.URLs)) {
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
  std::vector<SearchResult> hits;
  Usage usage;
  base::Error err = services().webSearch(t.SearchPhrase, engine, maxResults, openrouter::MediumModels,
                                         callTimeout(90s), &hits, &usage);
  status.addUsage(usage);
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
