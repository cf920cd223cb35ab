// Page assessment: load, rate, mine for links.
#include <algorithm>
#include <map>
#include <mutex>
#include <semaphore>

#include "base/text.h"
#include "openrouter/models.h"
#include "record/record.h"
#include "research/documents.h"
#include "research/engine.h"
#include "research/helpers.h"
#include "research/fingerprint.h"
#include "research/log.h"
#include "research/nonsource.h"
#include "research/prompts.h"
#include "research/research.h"

namespace velmora::research {

using namespace std::chrono_literals;

const base::Error errStop = base::Error::New("should not continue");
const base::Error errVisited = base::Error::New("url already visited");
const base::Error errSkipped = base::Error::New("page skipped before the judge");

namespace {

// The page content sent for link extraction is cut to this many bytes.
constexpr long long kLinkPageBytes = 60000;
// Links kept per page, and the least relevance of a kept link.
constexpr size_t kMaxLinksPerPage = 15;
constexpr double kMinLinkRelevance = 0.6;
// The rating a page gets when the judge fails.
constexpr double kFallbackRating = 0.5;

}  // namespace

base::Error askJEVWithCheck(const std::string& markdown, const std::string& prompt, double* relevance,
                            Usage* usage, bool bounded) {
  *relevance = 0;
  *usage = Usage{};
  ResearchStatusT& status = ResearchStatus();
  auto goOn = [&] { return bounded ? status.ShallContinue() : !status.Stopped(); };
  if (!goOn()) return errStop;
  double rel = 0;
  auto start = std::chrono::steady_clock::now();
  base::Error err = services().relevance(markdown, prompt, callTimeout(30s), &rel, usage);
  status.addUsage(*usage);
  recordCall("judge", *usage, msSince(start), err);
  if (err) {
    if (!goOn()) return errStop;
    return base::Error::Wrap("ask JEV", err);
  }
  *relevance = rel;
  return {};
}

std::vector<RawUrlsTWithRatingT> filterAndRankLinks(const std::vector<RawUrlsTWithRatingT>& links,
                                                    const std::string& pageURL) {
  std::map<std::string, double> best;
  for (const RawUrlsTWithRatingT& l : links) {
    std::string addr(base::TrimSpace(l.RawURL));
    if (addr.empty() || addr == pageURL) continue;
    if (!normalizeURL(addr)) continue;
    if (!(l.Relevance >= kMinLinkRelevance)) continue;  // NaN fails too
    double rel = std::min(l.Relevance, 1.0);
    auto [it, inserted] = best.emplace(addr, rel);
    if (!inserted && it->second < rel) it->second = rel;
  }
  std::vector<RawUrlsTWithRatingT> out;
  out.reserve(best.size());
  for (const auto& [addr, rel] : best) {
    RawUrlsTWithRatingT l;
    l.RawURL = addr;
    l.Relevance = rel;
    out.push_back(std::move(l));
  }
  std::sort(out.begin(), out.end(), [](const RawUrlsTWithRatingT& a, const RawUrlsTWithRatingT& b) {
    if (a.Relevance != b.Relevance) return a.Relevance > b.Relevance;
    return a.RawURL < b.RawURL;
  });
  if (out.size() > kMaxLinksPerPage) out.resize(kMaxLinksPerPage);
  return out;
}

base::Error sift(const std::string& addr, const PageResult& page, long long loadMs) {
  ResearchStatusT& status = ResearchStatus();
  // A wall, a check or an error page: nothing in it is worth a model call.
  if (NonSourceT ns = DetectNonSource(page.URL, page.Title, page.Markdown); ns.kind != NonSourceKind::kNone) {
    const char* kind = NonSourceText(ns.kind);
    logWarn("übersprungen (%s): %s", kind, addr.c_str());
    status.addSkipped(kind);
    record::Append("page", {{"url", addr}, {"final", page.URL}, {"title", page.Title}, {"skipped", kind},
                            {"signal", ns.signal}, {"load_ms", loadMs}});
    return errSkipped;
  }
  // Only a page that will be judged may become the original of its text.
  if (!status.ShallContinue()) return errStop;
  if (std::string first = status.registerText(FingerprintText(page.Markdown), page.URL); !first.empty()) {
    // A copy of one of the user's documents names its path.
    const std::string shown = DocumentPath(first).value_or(first);
    logWarn("übersprungen (kopie von %s): %s", shown.c_str(), addr.c_str());
    status.addSkipped("kopie");
    record::Append("page", {{"url", addr}, {"final", page.URL}, {"title", page.Title}, {"skipped", "kopie"},
                            {"copy_of", first}, {"load_ms", loadMs}});
    return errSkipped;
  }
  return {};
}

std::string SkippedSummary() {
  std::map<std::string, int64_t> skipped = ResearchStatus().Skipped();
  int64_t total = 0;
  std::string parts;
  auto add = [&](const std::string& kind, const char* shown) {
    auto it = skipped.find(kind);
    if (it == skipped.end() || it->second == 0) return;
    total += it->second;
    if (!parts.empty()) parts += ", ";
    parts += base::Format("%s: %lld", shown, static_cast<long long>(it->second));
  };
  for (NonSourceKind k : {NonSourceKind::kBotCheck, NonSourceKind::kCookieWall, NonSourceKind::kLoginWall,
                          NonSourceKind::kPaywall, NonSourceKind::kErrorPage, NonSourceKind::kEmptyShell}) {
    add(NonSourceText(k), NonSourceText(k));
  }
  add("kopie", "kopien");
  if (total == 0) return "";
  return base::Format("%lld übersprungen (%s)", static_cast<long long>(total), parts.c_str());
}

base::Error askJevAndExtractUrl(const std::string& rawURL, const std::string& userPrompt,
                                ResultWithJEVRatingT* out) {
  *out = ResultWithJEVRatingT{};
  ResearchStatusT& status = ResearchStatus();

  std::optional<std::string> addr = normalizeURL(rawURL);
  if (!addr) return base::Error::New("ungültige url: " + base::Quote(rawURL));
  if (!status.ShallContinue()) return errStop;
  // From here on the address stays visited, whatever happens: no page is
  // loaded twice, and one that failed is not tried again.
  if (!status.addURL(*addr)) return errVisited;

  PageResult page;
  const std::string loadedAt = record::TimeStamp(false);
  const auto loadStart = std::chrono::steady_clock::now();
  if (base::Error err = services().fetch(*addr, &page)) {
    logWarn("nicht ladbar %s: %s", addr->c_str(), err.Text().c_str());
    record::Append("page", {{"url", *addr}, {"error", err.Text()}});
    return err;
  }
  const long long loadMs = msSince(loadStart);
  // A fetcher that reports no final address leaves the page where we sent
  // it; without an address it could never be stored.
  if (page.URL.empty()) page.URL = *addr;
  if (std::optional<std::string> final = normalizeURL(page.URL); final && *final != *addr) {
    if (!status.addURL(*final)) {
      record::Append("page", {{"url", *addr}, {"final", page.URL}, {"discarded", "redirect auf besuchte url"}});
      return errVisited;
    }
  }

  if (base::Error err = sift(*addr, page, loadMs)) return err;

  double rating = 0;
  Usage usage;
  base::Error judgeErr = askJEVWithCheck(page.Markdown, userPrompt, &rating, &usage);
  if (judgeErr) {
    // Not recorded: a resumed run loads and judges this page again.
    if (base::Is(judgeErr, errStop)) return errStop;
    logWarn("jev ausgefallen, bewertung %.1f gesetzt: %s", kFallbackRating, judgeErr.Text().c_str());
    rating = kFallbackRating;
  }
  {
    // The page's text first, then its event: an event never names a file
    // that is not complete.
    long long bytes = 0;
    std::string file = record::Record().WritePage({page.URL, page.Title, rating, loadedAt, page.Markdown}, &bytes);
    nlohmann::json ev = {{"url", *addr}, {"final", page.URL}, {"title", page.Title}, {"rating", rating},
                         {"file", file}, {"md_bytes", bytes}, {"load_ms", loadMs}};
    if (judgeErr) ev["judge_error"] = judgeErr.Text();
    if (const char* judge = openrouter::JudgeOf(usage); *judge) ev["judge"] = judge;
    if (!file.empty()) record::Append("page", ev);
  }
  logPage(page.URL, rating);

  if (rating > 0.5) mineLinks(page, userPrompt);

  out->Result = std::move(page);
  out->JEVRating = rating;
  return {};
}

void mineLinks(const PageResult& page, const std::string& userPrompt) {
  std::string prompt = "Research task:\n";
  prompt += userPrompt;
  prompt += "\n\nPage ";
  prompt += page.URL;
  prompt += ":\n";
  prompt += truncateText(page.Markdown, kLinkPageBytes);
  RawUrlsWithRatingListT answer;
  Usage linkUsage;
  base::Error err = askLLMWithCheck(kLinkPrompt, prompt, openrouter::MediumModels, &answer, &linkUsage);
  if (err) {
    // After the end the page stays unmined in the record, and a resumed run
    // asks for its links then.
    if (!base::Is(err, errStop)) {
      logWarn("links nicht lesbar %s: %s", page.URL.c_str(), err.Text().c_str());
      record::Append("links", {{"url", page.URL}, {"error", err.Text()}});
    }
    return;
  }
  std::vector<RawUrlsTWithRatingT> links = filterAndRankLinks(answer.URLs, page.URL);
  nlohmann::json list = nlohmann::json::array();
  for (const RawUrlsTWithRatingT& l : links) list.push_back({{"url", l.RawURL}, {"relevance", l.Relevance}});
  record::Append("links", {{"url", page.URL}, {"links", list}});
  if (!links.empty()) ResearchStatus().addOpenURLsWithRating(links);
}

void askJevAndExtractUrls(const RawUrlsT& urls, const std::string& userPrompt) {
  if (urls.URLs.empty()) return;
  // One bound per list: several lists (one per engine and phrase) add up.
  const ptrdiff_t slots =
      static_cast<ptrdiff_t>(std::min<size_t>(static_cast<size_t>(crawlWorkers()), urls.URLs.size()));
  std::counting_semaphore<> sem(slots);
  std::mutex rmu;
  std::vector<ResultWithJEVRatingT> Results;  // guarded by rmu until all tasks have ended
  {
    std::vector<std::jthread> tasks;
    tasks.reserve(urls.URLs.size());
    for (const std::string& url : urls.URLs) {
      // The slot is taken before the task starts and given back by the task
      // when it ends, so at most `slots` assessments (and threads) run at once.
      sem.acquire();
      startTask(tasks, [&sem, &rmu, &Results, &url, &userPrompt] {
        ResultWithJEVRatingT r;
        base::Error err = askJevAndExtractUrl(url, userPrompt, &r);
        if (!err) {
          std::lock_guard lock(rmu);
          Results.push_back(std::move(r));
        }
        sem.release();
      });
    }
  }  // joins every task
  ResearchStatus().AddResultsWithJEVRating(Results);
}

}  // namespace velmora::research
