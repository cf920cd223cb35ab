// The research status: the one shared record of a research run.
//
// It holds when the research started, what it has cost, which links were
// taken for assessment, which search phrases were searched, which pages were
// rated and which links are still open (each with its relevance). It also
// decides whether the research may go on: the user's stop flag, the cost
// limit and the time limit (both read afresh from the settings store on every
// check).
//
// There is exactly one instance, ResearchStatus(), alive for the whole
// process. Every method takes the record's mutex for its whole run, so any
// thread may call any method at any time. Lock order: the status mutex, then
// the settings lock (checkLimits and remaining read the settings under the
// mutex). Nothing logs under the mutex, because every log stamp reads the
// status (Summary); ShallContinue logs its warning after unlocking.
//
// The front end uses Stop() and Summary(); the lower-case methods belong to
// the research engine (driver, search fan-out, page assessment, tests).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "research/fingerprint.h"
#include "research/types.h"

namespace velmora::research {

// A fetched page and the judge's rating of it (0.0 to 1.0).
struct ResultWithJEVRatingT {
  PageResult Result;
  double JEVRating = 0;
};

// What Summary reports: spent US dollars, rated pages, elapsed time in whole
// seconds. Unpacks as `auto [cost, pages, elapsed] = ...`.
struct SummaryT {
  double CostUSD = 0;
  int64_t Pages = 0;
  std::chrono::seconds Elapsed{0};
};

class ResearchStatusT {
 public:
  using Clock = std::chrono::steady_clock;

  ResearchStatusT() = default;
  ResearchStatusT(const ResearchStatusT&) = delete;
  ResearchStatusT& operator=(const ResearchStatusT&) = delete;

  // Starts a research: the clock starts, the cost goes to 0, all collections
  // are emptied and the end reason may be reported again. A stop requested
  // before stays in force.
  void reset();

  // After reset, for a resumed research: takes back the visited addresses,
  // the rated pages and the opened links of a record (links as
  // addOpenURLsWithRating takes them, so visited ones stay closed). The
  // rated pages' texts are registered as by registerText, in their order; a
  // rated page whose text copies an earlier one stays visited but is no
  // result, so that no article is cited twice.
  void restore(const std::set<std::string>& visited, const std::vector<ResultWithJEVRatingT>& rated,
               const std::vector<RawUrlsTWithRatingT>& links);

  // The user asked to stop. Never undone.
  void Stop();
  // Whether the user asked to stop.
  bool Stopped();

  // Spent dollars, number of rated pages and the time since reset rounded to
  // the nearest whole second (halves up). Before the first reset: (cost, 0, 0).
  SummaryT Summary();

  // Stores each result under its Result.URL (replacing an older one); results
  // without URL are skipped.
  void AddResultsWithJEVRating(const std::vector<ResultWithJEVRatingT>& results);

  // The rated pages, best first (ties by URL, ascending): always the best
  // minNumber, further ones only while rated 0.6 or better, at most 10.
  std::vector<ResultWithJEVRatingT> GetResultsWithHighestJEVRating(int minNumber);

  // Removes and returns an open link of the highest relevance; an empty
  // RawURL (relevance 0) when no link is open.
  RawUrlsTWithRatingT PopRawUrlWithHighestRelevance();

  // True while the research may go on. The first caller that meets the end
  // (stop, cost limit, time limit) logs "<reason>, die suche endet, der
  // bericht folgt" as a warning and records the reason; everyone after it
  // stays quiet.
  bool ShallContinue();

  // The decision behind ShallContinue: (may go on, reason). The reason is
  // non-empty only for the one call that first meets the end.
  std::pair<bool, std::string> checkLimits();

  // Time left until the time limit; zero once it has passed (or before reset).
  Clock::duration remaining();

  size_t numberOfRawUrlsOpen();

  // Adds the call's cost to the spent cost.
  void addUsage(const Usage& usage);

  // Opens each link under its normalised form unless it is invalid, already
  // visited, or already open with an equal or higher relevance.
  void addOpenURLsWithRating(const std::vector<RawUrlsTWithRatingT>& urls);

  // Marks url (already normalised by the caller) as visited and removes it
  // from the open links. False when it was visited before.
  bool addURL(const std::string& url);

  // Registers the text of the page at url, about to be judged. Returns ""
  // when no page of this research had the same text before (the page is
  // registered, and later copies name it), else the address of the first
  // page registered with that text (nothing is registered). Check and
  // registration are one locked step: of two copies assessed at the same
  // time, the first to register is the original.
  std::string registerText(const TextPrint& print, const std::string& url);

  // Counts a page that was loaded but not judged, by kind (the log's name
  // for it: "cookie-wand", ..., "kopie").
  void addSkipped(const std::string& kind);

  // The pages counted by addSkipped since reset, by kind.
  std::map<std::string, int64_t> Skipped();

  // Registers a search phrase (trimmed, lower case). False when it is empty or
  // was registered before.
  bool addKeyword(std::string_view keyword);

  // Tests only: moves the research clock's start (e.g. "started 1.5 s ago"),
  // and lifts the stop flag so that the next test starts clean.
  void setStartTimeForTest(Clock::time_point t);
  void clearStopForTest();

 private:
  // All fields are guarded by mu.
  std::optional<Clock::time_point> StartTime;
  double CostSpendUSD = 0;
  std::set<std::string> RawUrlsVisited;
  std::set<std::string> KeyWordsSearched;
  std::map<std::string, ResultWithJEVRatingT> ResultsWithJEVRating;
  std::map<std::string, RawUrlsTWithRatingT> RawUrlsWithRatingOpen;
  CopyIndex Texts;
  std::map<std::string, int64_t> SkippedPages;
  bool stopped = false;
  bool limitLogged = false;
  std::mutex mu;

  Clock::duration remainingLocked();
};

// The single research status of the process.
ResearchStatusT& ResearchStatus();

}  // namespace velmora::research
