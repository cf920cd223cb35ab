// The engine's seam, filled with the real clients.
#include "brave/brave.h"
#include "crawler/crawler.h"
#include "openrouter/openrouter.h"
#include "openrouter/websearch.h"
#include "research/engine.h"

namespace velmora::research {

namespace {

// Set before any research thread starts and only read while one runs.
ServicesT& current() {
  static ServicesT* s = new ServicesT(realServices());
  return *s;
}

}  // namespace

ServicesT realServices() {
  ServicesT s;
  s.askPhrases = [](const std::string& system, const std::string& prompt, const ServicesT::Models& models,
                    ServicesT::Timeout timeout, SearchTasks* out, Usage* usage) {
    return openrouter::Ask(system, prompt, models, timeout, out, usage);
  };
  s.askLinks = [](const std::string& system, const std::string& prompt, const ServicesT::Models& models,
                  ServicesT::Timeout timeout, RawUrlsWithRatingListT* out, Usage* usage) {
    return openrouter::Ask(system, prompt, models, timeout, out, usage);
  };
  s.askReport = [](const std::string& system, const std::string& prompt, const ServicesT::Models& models,
                   ServicesT::Timeout timeout, ReportT* out, Usage* usage) {
    return openrouter::Ask(system, prompt, models, timeout, out, usage);
  };
  s.relevance = [](const std::string& markdown, const std::string& prompt, ServicesT::Timeout timeout,
                   double* relevance, Usage* usage) {
    return openrouter::Relevance(markdown, prompt, timeout, relevance, usage);
  };
  s.webSearch = [](const std::string& query, const std::string& engine, int maxResults,
                   const ServicesT::Models& models, ServicesT::Timeout timeout, std::vector<SearchResult>* out,
                   Usage* usage) {
    return openrouter::WebSearch(query, engine, maxResults, models, timeout, out, usage);
  };
  s.braveSearch = [](const std::string& query, std::vector<std::string>* urls) {
    std::vector<brave::Result> hits;
    urls->clear();
    base::Error err = brave::Search(query, &hits);
    if (err) return err;
    urls->reserve(hits.size());
    for (brave::Result& h : hits) urls->push_back(std::move(h.URL));
    return base::Error();
  };
  s.fetch = [](const std::string& url, PageResult* out) { return crawler::Fetch(url, out); };
  s.askSupport = check::realAskSupport();
  return s;
}

const ServicesT& services() { return current(); }

void setServicesForTest(ServicesT s) { current() = std::move(s); }

}  // namespace velmora::research
