#include "research/status.h"

#include <algorithm>
#include <limits>

#include "base/text.h"
#include "research/helpers.h"
#include "record/record.h"
#include "research/log.h"
#include "settings/settings.h"

namespace velmora::research {

namespace {

// The time limit as a duration. Absurd settings (more minutes than fit into
// the clock's range) are capped at about a century instead of overflowing.
std::chrono::nanoseconds timeLimit(int64_t mins) {
  constexpr int64_t kMaxMins = 100LL * 365 * 24 * 60;
  mins = std::clamp<int64_t>(mins, -kMaxMins, kMaxMins);
  return std::chrono::minutes(mins);
}

}  // namespace

void ResearchStatusT::reset() {
  std::lock_guard lock(mu);
  StartTime = Clock::now();
  CostSpendUSD = 0;
  RawUrlsVisited.clear();
  KeyWordsSearched.clear();
  ResultsWithJEVRating.clear();
  RawUrlsWithRatingOpen.clear();
  Texts.Clear();
  SkippedPages.clear();
  limitLogged = false;
}

void ResearchStatusT::restore(const std::set<std::string>& visited, const std::vector<ResultWithJEVRatingT>& rated,
                              const std::vector<RawUrlsTWithRatingT>& links) {
  // The prints are made before the lock is taken: a long text takes a while.
  std::vector<TextPrint> prints;
  prints.reserve(rated.size());
  for (const auto& r : rated) prints.push_back(FingerprintText(r.Result.Markdown));
  {
    std::lock_guard lock(mu);
    RawUrlsVisited.insert(visited.begin(), visited.end());
    for (size_t i = 0; i < rated.size(); ++i) {
      const auto& r = rated[i];
      if (r.Result.URL.empty()) continue;
      if (!Texts.Add(prints[i], r.Result.URL).empty()) continue;
      ResultsWithJEVRating[r.Result.URL] = r;
    }
  }
  addOpenURLsWithRating(links);
}

void ResearchStatusT::Stop() {
  std::lock_guard lock(mu);
  stopped = true;
}

bool ResearchStatusT::Stopped() {
  std::lock_guard lock(mu);
  return stopped;
}

SummaryT ResearchStatusT::Summary() {
  std::lock_guard lock(mu);
  if (!StartTime) return SummaryT{CostSpendUSD, 0, std::chrono::seconds(0)};
  auto elapsed = Clock::now() - *StartTime;
  // Rounded to the nearest second, halves up (elapsed is never negative).
  auto secs = std::chrono::floor<std::chrono::seconds>(elapsed + std::chrono::milliseconds(500));
  return SummaryT{CostSpendUSD, static_cast<int64_t>(ResultsWithJEVRating.size()), secs};
}

void ResearchStatusT::AddResultsWithJEVRating(const std::vector<ResultWithJEVRatingT>& results) {
  std::lock_guard lock(mu);
  for (const auto& r : results) {
    if (r.Result.URL.empty()) continue;
    ResultsWithJEVRating[r.Result.URL] = r;
  }
}

std::vector<ResultWithJEVRatingT> ResearchStatusT::GetResultsWithHighestJEVRating(int minNumber) {
  std::lock_guard lock(mu);
  std::vector<ResultWithJEVRatingT> list;
  list.reserve(ResultsWithJEVRating.size());
  for (const auto& [url, r] : ResultsWithJEVRating) list.push_back(r);
  std::sort(list.begin(), list.end(), [](const ResultWithJEVRatingT& a, const ResultWithJEVRatingT& b) {
    if (a.JEVRating != b.JEVRating) return a.JEVRating > b.JEVRating;
    return a.Result.URL < b.Result.URL;
  });
  size_t n = 0;
  while (n < list.size() && n < 10 &&
         (n < static_cast<size_t>(std::max(minNumber, 0)) || list[n].JEVRating >= 0.6)) {
    ++n;
  }
  list.resize(n);
  return list;
}

RawUrlsTWithRatingT ResearchStatusT::PopRawUrlWithHighestRelevance() {
  std::lock_guard lock(mu);
  auto best = RawUrlsWithRatingOpen.end();
  for (auto it = RawUrlsWithRatingOpen.begin(); it != RawUrlsWithRatingOpen.end(); ++it) {
    if (best == RawUrlsWithRatingOpen.end() || it->second.Relevance > best->second.Relevance) best = it;
  }
  if (best == RawUrlsWithRatingOpen.end()) return RawUrlsTWithRatingT{};
  RawUrlsTWithRatingT out;
  out.RawURL = best->first;
  out.Relevance = best->second.Relevance;
  RawUrlsWithRatingOpen.erase(best);
  return out;
}

bool ResearchStatusT::ShallContinue() {
  auto [ok, reason] = checkLimits();
  if (!reason.empty()) {
    logWarn("%s, die suche endet, der bericht folgt", reason.c_str());
    record::Append("stop", {{"reason", reason}});
  }
  return ok;
}

std::pair<bool, std::string> ResearchStatusT::checkLimits() {
  std::lock_guard lock(mu);
  settings::VelmoraSettings s = settings::Get();
  const char* reason = nullptr;
  if (stopped) {
    reason = "abbruch durch den nutzer";
  } else if (CostSpendUSD >= s.TARGET_COST_USD) {
    reason = "kostenlimit erreicht";
  } else if (!StartTime || Clock::now() > *StartTime + timeLimit(s.TARGET_TIME_MINS)) {
    reason = "zeitlimit erreicht";
  }
  if (reason == nullptr) return {true, ""};
  if (limitLogged) return {false, ""};
  limitLogged = true;
  return {false, reason};
}

ResearchStatusT::Clock::duration ResearchStatusT::remaining() {
  std::lock_guard lock(mu);
  return remainingLocked();
}

ResearchStatusT::Clock::duration ResearchStatusT::remainingLocked() {
  if (!StartTime) return Clock::duration::zero();
  auto deadline = *StartTime + timeLimit(settings::Get().TARGET_TIME_MINS);
  auto left = deadline - Clock::now();
  return left > Clock::duration::zero() ? left : Clock::duration::zero();
}

size_t ResearchStatusT::numberOfRawUrlsOpen() {
  std::lock_guard lock(mu);
  return RawUrlsWithRatingOpen.size();
}

void ResearchStatusT::addUsage(const Usage& usage) {
  std::lock_guard lock(mu);
  CostSpendUSD += usage.Cost;
}

void ResearchStatusT::addOpenURLsWithRating(const std::vector<RawUrlsTWithRatingT>& urls) {
  std::lock_guard lock(mu);
  for (const auto& u : urls) {
    std::optional<std::string> norm = normalizeURL(u.RawURL);
    if (!norm) continue;
    if (RawUrlsVisited.count(*norm)) continue;
    auto it = RawUrlsWithRatingOpen.find(*norm);
    // "!(new > old)" also keeps the old entry when the new relevance is NaN.
    if (it != RawUrlsWithRatingOpen.end() && !(u.Relevance > it->second.Relevance)) continue;
    RawUrlsTWithRatingT open;
    open.RawURL = *norm;
    open.Relevance = u.Relevance;
    RawUrlsWithRatingOpen[*norm] = open;
  }
}

bool ResearchStatusT::addURL(const std::string& url) {
  std::lock_guard lock(mu);
  if (!RawUrlsVisited.insert(url).second) return false;
  RawUrlsWithRatingOpen.erase(url);
  return true;
}

std::string ResearchStatusT::registerText(const TextPrint& print, const std::string& url) {
  std::lock_guard lock(mu);
  return Texts.Add(print, url);
}

void ResearchStatusT::addSkipped(const std::string& kind) {
  std::lock_guard lock(mu);
  ++SkippedPages[kind];
}

std::map<std::string, int64_t> ResearchStatusT::Skipped() {
  std::lock_guard lock(mu);
  return SkippedPages;
}

bool ResearchStatusT::addKeyword(std::string_view keyword) {
  std::string k = base::FoldCase(base::TrimSpace(keyword));
  if (k.empty()) return false;
  std::lock_guard lock(mu);
  return KeyWordsSearched.insert(std::move(k)).second;
}

void ResearchStatusT::setStartTimeForTest(Clock::time_point t) {
  std::lock_guard lock(mu);
  StartTime = t;
}

void ResearchStatusT::clearStopForTest() {
  std::lock_guard lock(mu);
  stopped = false;
}

ResearchStatusT& ResearchStatus() {
  // Never destroyed: threads may still read it while the process exits.
  static ResearchStatusT* status = new ResearchStatusT;
  return *status;
}

}  // namespace velmora::research
