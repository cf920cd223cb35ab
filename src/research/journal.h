// The research engine's side of the run record (record/record.h, which
// documents the format): the helpers that write the engine's events, and the
// state a resumed run takes back from a record.
//
// The write helpers may be called from any thread; they do nothing when no
// record is open. Never call them while holding the research status's
// mutex (a failing write logs its warning).
#pragma once

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "research/status.h"
#include "research/types.h"

namespace velmora::research {

// ---- Writing ----

// Milliseconds since start, for the durations in the record.
long long msSince(std::chrono::steady_clock::time_point start);

// One service call: what ("phrases", "judge", "links", "websearch", "report",
// "brave"), its usage, how long it took and its error (empty: ok).
void recordCall(const char* what, const Usage& usage, long long ms, const base::Error& err);

// One search of phrase with engine: its hits, or the error.
void recordSearch(const std::string& engine, const std::string& phrase, const std::vector<std::string>& hits,
                  const base::Error& err);

// ---- Reading back ----

// What a record holds for the next run, replayed from its events.
struct ResumeStateT {
  std::string task;          // the task text of the first run
  int runs = 0;              // runs recorded so far
  double costUSD = 0;        // spent across those runs
  bool hasPhrases = false;   // the phrase step finished in some run
  std::vector<SearchTask> phrases;
  // Successful searches: (engine, phrase as sent) -> hit addresses.
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> searches;
  std::set<std::string> visited;              // normalised addresses taken for assessment
  std::vector<ResultWithJEVRatingT> rated;    // with their Markdown from the page files
  std::vector<RawUrlsTWithRatingT> links;     // every opened link, in order
  std::vector<ResultWithJEVRatingT> unmined;  // rated above 0.5, links never extracted
  int lostPages = 0;                          // page files missing or cut short
};

// Reads the record in dir and replays it. Errors: record::errNoRecord
// (wrapped) when there is none or it holds no run; a broken record.
base::Error loadResumeState(const std::string& dir, ResumeStateT* out);

// The hits recorded for (engine, phrase) in the run being resumed, or
// nullptr. Set by the driver for the length of a research.
const std::vector<std::string>* recordedHits(const std::string& engine, const std::string& phrase);
void setResumeStateForResearch(const ResumeStateT* state);

}  // namespace velmora::research
