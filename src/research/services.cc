// The engine's seam, filled with the real clients.
#include "brave/brave.h"
#include "crawler/crawler.h"
#include "openrouter/catalog.h"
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
    // Without phrases the research ends: a busy service is worth a retry.
    openrouter::AskOptions opts;
    opts.retryTransient = true;
    return openrouter::Ask(system, prompt, models, timeout, out, usage, opts);
  };
  s.askLinks = [](const std::string& system, const std::string& prompt, const ServicesT::Models& models,
                  ServicesT::Timeout timeout, RawUrlsWithRatingListT* out, Usage* usage) {
    return openrouter::Ask(system, prompt, models, timeout, out, usage);
  };
  s.askReport = [](const std::string& system, const std::string& prompt, const ServicesT::Models& models,
                   ServicesT::Timeout timeout, ReportT* out, Usage* usage) {
    // The report is what the whole research paid for: retried when the
    // service is busy, and kept when the model's output limit cut it.
    openrouter::AskOptions opts;
    opts.retryTransient = true;
    opts.keepCut = true;
    return openrouter::Ask(system, prompt, models, timeout, out, usage, opts);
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
    if (base::Is(err, brave::errSkipped)) return errBraveSkipped;
    if (err) {
      // The one search that found Brave closed for this research names the key.
      const std::string why = brave::Refusal(err);
      if (why == "key")
        return base::Error::WithCause("BRAVE_KEY wird abgelehnt (" + err.Text() + "), brave wird in dieser recherche nicht mehr gefragt", err);
      if (why == "quota")
        return base::Error::WithCause("das monatskontingent von BRAVE_KEY ist aufgebraucht (" + err.Text() +
                                          "), brave wird in dieser recherche nicht mehr gefragt", err);
      return err;
    }
    urls->reserve(hits.size());
    for (brave::Result& h : hits) urls->push_back(std::move(h.URL));
    return base::Error();
  };
  s.fetch = [](const std::string& url, PageResult* out) { return crawler::Fetch(url, out); };
  s.readDocument = [](crawler::DocumentKind kind, const std::string& bytes, const std::string& name,
                      PageResult* out) { return crawler::ReadDocument(kind, bytes, name, out); };
  s.askSupport = check::realAskSupport();
  s.checkKey = [](openrouter::KeyInfo* info) { return openrouter::CheckKey(std::chrono::seconds(10), info); };
  // The research waits for it: a few seconds at most.
  s.catalog = [](std::vector<openrouter::CatalogModelT>* models) {
    return openrouter::FetchCatalog(std::chrono::seconds(5), models);
  };
  return s;
}

const ServicesT& services() { return current(); }

void setServicesForTest(ServicesT s) { current() = std::move(s); }

}  // namespace velmora::research
