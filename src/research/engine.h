// Package internals of the research engine: the search fan-out, the page
// assessment and the seam through which the engine reaches the services.
// For the engine's own .cc files and its tests; other packages use research.h.
//
// Threads: crawlKeyWords, askJevAndExtractUrls and askJevAndExtractUrl may be
// called from any number of threads at once; each starts and joins its own
// threads and returns only when all of them have ended. All shared state is
// the research status (status.h).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "check/support.h"
#include "crawler/document.h"
#include "openrouter/catalog.h"
#include "research/helpers.h"
#include "research/journal.h"
#include "research/research.h"
#include "research/status.h"
#include "research/types.h"

namespace velmora::research {

// ---- The seam ----

// Every call the engine makes into another package. Services() holds the
// real clients; tests put fakes in with setServicesForTest. The functions are
// called from many threads at once and must be safe for that.
struct ServicesT {
  using Models = std::vector<std::string>;
  using Timeout = std::chrono::nanoseconds;

  // openrouter::Ask with each answer record the engine uses.
  std::function<base::Error(const std::string& system, const std::string& prompt, const Models& models,
                            Timeout timeout, SearchTasks* out, Usage* usage)>
      askPhrases;
  std::function<base::Error(const std::string& system, const std::string& prompt, const Models& models,
                            Timeout timeout, RawUrlsWithRatingListT* out, Usage* usage)>
      askLinks;
  std::function<base::Error(const std::string& system, const std::string& prompt, const Models& models,
                            Timeout timeout, ReportT* out, Usage* usage)>
      askReport;
  // openrouter::Relevance.
  std::function<base::Error(const std::string& markdown, const std::string& prompt, Timeout timeout,
                            double* relevance, Usage* usage)>
      relevance;
  // openrouter::WebSearch.
  std::function<base::Error(const std::string& query, const std::string& engine, int maxResults,
                            const Models& models, Timeout timeout, std::vector<SearchResult>* out, Usage* usage)>
      webSearch;
  // brave::Search, reduced to the hits' addresses in their order.
  std::function<base::Error(const std::string& query, std::vector<std::string>* urls)> braveSearch;
  // crawler::Fetch.
  std::function<base::Error(const std::string& url, PageResult* out)> fetch;
  // crawler::ReadDocument: a local PDF or HTML file, from its bytes.
  std::function<base::Error(crawler::DocumentKind kind, const std::string& bytes, const std::string& name,
                            PageResult* out)>
      readDocument;
  // openrouter::Ask with the citation check's answer record; when empty,
  // the check after the report runs only its offline part.
  check::AskSupportFn askSupport;
  // openrouter::CheckKey, before the first step; when empty, no check.
  std::function<base::Error(openrouter::KeyInfo* info)> checkKey;
  // openrouter::FetchCatalog, bounded to a few seconds, after the key check;
  // when empty, no check.
  std::function<base::Error(std::vector<openrouter::CatalogModelT>* models)> catalog;
};

// What braveSearch returns once Brave is closed for this research (a refused
// key, a used-up quota): the phrase goes without Brave, and nothing is logged.
extern const base::Error errBraveSkipped;

// The real clients.
ServicesT realServices();

// The services in use. Read by every engine thread; change them only with
// setServicesForTest while no research runs.
const ServicesT& services();
void setServicesForTest(ServicesT s);

// ---- Driver ----

// Agents per crawl round and pages assessed at once per hit list: the
// setting NROFAGENTS, or 5 when it is below 1, and never more than 1024
// (beyond that only threads would wait for the browser's 16 tabs). Read
// afresh on every call.
int crawlWorkers();

// ---- Citation check ----

// Checks the citations of the report's Markdown (before the source list)
// against the pages it was written from, each cut as the report prompt cut
// it, and returns the "## Belegprüfung" section to append. Its requests
// (services().askSupport) are paid into the research status and the run
// record; one log line tells the outcome. Not stopped by the search limits.
std::string checkCitations(const std::string& markdown, const std::vector<ResultWithJEVRatingT>& results);

// Forgets the summary of an earlier check (CitationSummary() gives "") and
// the parts of an earlier report.
void clearCitationSummary();

// Keeps the parts of the report just written for LastReportParts(); the
// check's result comes with checkCitations.
void setReportParts(ReportPartsT parts);

// Notes which model answered a call of kind what (for ModelsUsed); forgets
// all with clearModelsUsed().
void noteModelUsed(const std::string& what, const std::string& model);
void clearModelsUsed();

// ---- Search fan-out ----

// One row of the table of model-run web searches.
struct OpenRouterSearchT {
  std::string engine;  // the engine the service's web-search tool uses; also the log name
  int maxResults = 0;  // most hits asked for per search
  int maxPhrases = 0;  // > 0: only the phrases at positions 0..maxPhrases-1
};

// The table of this process: one row with the configured engine
// (openrouter::WebSearchEngine(), perplexity by default), 10 hits, every
// phrase; no row when the model-run search is off (WEBSEARCH_ENGINE=off).
std::vector<OpenRouterSearchT> openRouterSearches();

// Searches phrase t (position nr in the driver's list, from 0) once per
// research with Brave and with every row of table, all at the same time, and
// assesses every hit list. Returns when all of that has ended. A phrase that
// is blank or was searched before (trimmed, in any letter case) is skipped
// silently, as is everything once the research must end.
void crawlKeyWords(int nr, const SearchTask& t, const std::string& userPrompt,
                   const std::vector<OpenRouterSearchT>& table = openRouterSearches());

// Brave search of t.SearchPhrase; failures are warned ("brave %q: %s") even
// after the research has ended.
void crawlBraveSearch(const SearchTask& t, const std::string& userPrompt);

// Model-run web search of t.SearchPhrase; failures are warned ("%s %q: %s")
// only while the research goes on. Its cost is counted either way.
void crawlOpenRouterSearch(const SearchTask& t, const std::string& engine, int maxResults,
                           const std::string& userPrompt);

// ---- Page assessment ----

// A list of addresses to assess.
struct RawUrlsT {
  std::vector<std::string> URLs;
};

// "should not continue": the research must end (stop, cost or time limit).
extern const base::Error errStop;
// "url already visited": the address or its redirect target was taken before.
extern const base::Error errVisited;
// "page skipped before the judge": the page is no source (nonsource.h) or
// copies the text of a page assessed before (fingerprint.h).
extern const base::Error errSkipped;

// Assesses every address of urls, at most crawlWorkers() at once (a bound of
// its own per call), and stores the rated pages together when all are done.
// Failures are dropped here (the ones worth telling were logged).
void askJevAndExtractUrls(const RawUrlsT& urls, const std::string& userPrompt);

// Normalises rawURL, marks it visited, loads it, marks the address after
// redirects visited too, drops non-sources and copies (sift), has the judge
// rate it (0.5 when the judge fails),
// logs it, and for a rating above 0.5 asks the medium models for its
// relevant links and opens the best of them. Errors:
//   "ungültige url: %q"       not http/https with a host; nothing marked
//   errStop                   the research must end (before marking, or
//                             around the judgement)
//   errVisited                address or redirect target visited before
//   errSkipped                loaded, but no source or a copy (see sift)
//   the fetch error unchanged the page could not be loaded (warned; the
//                             address stays visited)
// A failed link extraction does not fail the assessment.
base::Error askJevAndExtractUrl(const std::string& rawURL, const std::string& userPrompt,
                                ResultWithJEVRatingT* out);

// Between loading and judging: a page that is no source (nonsource.h) is
// warned about as "übersprungen (<kind>): <addr>", and a page whose text
// copies one registered before in this research as "übersprungen (kopie
// von <first address>): <addr>"; either is counted, recorded as a page event
// with "skipped" and returned as errSkipped: not judged, not rated, not
// mined. Any other page's text is registered as the original of its text
// (errStop instead when the research must end). addr is the normalised
// address asked for.
base::Error sift(const std::string& addr, const PageResult& page, long long loadMs);

// For a page rated above 0.5: asks the medium models for its relevant links
// and opens the best of them (warned when that fails, quiet when the
// research has ended). The outcome goes into the record.
void mineLinks(const PageResult& page, const std::string& userPrompt);

// The judge through the research status: errStop (no request) when the
// research must end; else Relevance under callTimeout(30 s), its cost
// counted; a failure becomes errStop when the research has ended meanwhile,
// else "ask JEV: %w". Not bounded: only the user's stop ends it, not the
// cost and time limits (for the documents of -report, which has none).
base::Error askJEVWithCheck(const std::string& markdown, const std::string& prompt, double* relevance,
                            Usage* usage, bool bounded = true);

// The same for a chat answer record T (callTimeout(90 s), "ask LLM: %w").
template <class T>
base::Error askLLMWithCheck(const std::string& system, const std::string& prompt,
                            const std::vector<std::string>& models, T* out, Usage* usage);

// The links worth following: trimmed, not the page itself, http/https with a
// host, relevance at least 0.6 (above 1.0 counts as 1.0), each address once
// with its highest relevance, sorted by relevance (then address), at most 15.
std::vector<RawUrlsTWithRatingT> filterAndRankLinks(const std::vector<RawUrlsTWithRatingT>& links,
                                                    const std::string& pageURL);

// ---- Implementation details ----

// Starts f as a task on a thread of its own, kept in threads for its starter
// to join. When the system can make no more threads, f runs right here: the
// work is done all the same, only later.
template <class F>
void startTask(std::vector<std::jthread>& threads, F&& f) {
  try {
    threads.emplace_back(f);
  } catch (const std::system_error&) {
    f();
  }
}

namespace detail {
// The name of each answer record's calls in the run record.
inline const char* callKind(const SearchTasks*) { return "phrases"; }
inline const char* callKind(const RawUrlsWithRatingListT*) { return "links"; }
inline const char* callKind(const ReportT*) { return "report"; }

inline base::Error askVia(const std::string& system, const std::string& prompt,
                          const std::vector<std::string>& models, std::chrono::nanoseconds timeout,
                          SearchTasks* out, Usage* usage) {
  return services().askPhrases(system, prompt, models, timeout, out, usage);
}
inline base::Error askVia(const std::string& system, const std::string& prompt,
                          const std::vector<std::string>& models, std::chrono::nanoseconds timeout,
                          RawUrlsWithRatingListT* out, Usage* usage) {
  return services().askLinks(system, prompt, models, timeout, out, usage);
}
inline base::Error askVia(const std::string& system, const std::string& prompt,
                          const std::vector<std::string>& models, std::chrono::nanoseconds timeout, ReportT* out,
                          Usage* usage) {
  return services().askReport(system, prompt, models, timeout, out, usage);
}
}  // namespace detail

template <class T>
base::Error askLLMWithCheck(const std::string& system, const std::string& prompt,
                            const std::vector<std::string>& models, T* out, Usage* usage) {
  *out = T{};
  *usage = Usage{};
  ResearchStatusT& status = ResearchStatus();
  if (!status.ShallContinue()) return errStop;
  auto start = std::chrono::steady_clock::now();
  base::Error err = detail::askVia(system, prompt, models, callTimeout(std::chrono::seconds(90)), out, usage);
  status.addUsage(*usage);
  recordCall(detail::callKind(out), *usage, msSince(start), err);
  if (err) {
    if (!status.ShallContinue()) return errStop;
    return base::Error::Wrap("ask LLM", err);
  }
  return {};
}

}  // namespace velmora::research
