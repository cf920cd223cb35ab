// The research driver: four steps from a task to a report.
#include <algorithm>
#include <mutex>

#include "base/text.h"
#include "openrouter/models.h"
#include "research/engine.h"
#include "research/log.h"
#include "research/prompts.h"
#include "research/report.h"
#include "research/research.h"
#include "settings/settings.h"

namespace velmora::research {

using namespace std::chrono_literals;

namespace {

// At most this many search phrases are searched.
constexpr size_t kMaxPhrases = 8;
// The report request has its own time-out, independent of the research time.
constexpr auto kReportTimeout = 600s;
// The report is written from the best pages: at least this many.
constexpr int kReportMinPages = 5;

}  // namespace

int crawlWorkers() {
  int64_t n = settings::Get().NROFAGENTS;
  if (n < 1) return 5;
  // More agents than this would only be threads waiting for the browser.
  return static_cast<int>(std::min<int64_t>(n, 1024));
}

base::Error StartResearch(std::string_view userPromptView, std::string* report) {
  report->clear();
  const std::string userPrompt(userPromptView);
  ResearchStatusT& status = ResearchStatus();

  // Step 1: search phrases.
  status.reset();
  logStep(1, "Suchphrasen erzeugen");
  SearchTasks phrases;
  Usage usage;
  base::Error err = services().askPhrases(kPhrasePrompt, userPrompt, openrouter::BigModels, callTimeout(90s),
                                          &phrases, &usage);
  status.addUsage(usage);
  if (err) {
    logError("keine suchphrasen: %s", err.Text().c_str());
    return base::Error::Wrap("suchphrasen erzeugen", err);
  }
  std::vector<SearchTask>& tasks = phrases.SearchTask;
  if (tasks.empty()) {
    logError("das modell hat keine suchphrasen geliefert");
    return base::Error::New("das modell hat keine suchphrasen geliefert");
  }
  if (tasks.size() > kMaxPhrases) tasks.resize(kMaxPhrases);
  for (size_t i = 0; i < tasks.size(); ++i) logInfo("%zu. %s", i + 1, tasks[i].SearchPhrase.c_str());
  logOK("%zu suchphrasen (modell %s)", tasks.size(), usage.Model.c_str());

  // Step 2: web search, one task per phrase, all at once.
  logStep(2, "Websuche mit Brave und Perplexity");
  {
    std::vector<std::jthread> phraseTasks;
    phraseTasks.reserve(tasks.size());
    for (size_t i = 0; i < tasks.size(); ++i) {
      startTask(phraseTasks, [i, &tasks, &userPrompt] { crawlKeyWords(static_cast<int>(i), tasks[i], userPrompt); });
    }
  }  // all phrase tasks have ended here
  logOK("%lld seiten bewertet, %zu weitere urls offen", static_cast<long long>(status.Summary().Pages),
        status.numberOfRawUrlsOpen());

  // Step 3: deep crawl in rounds; the limits are checked between rounds, the
  // assessments check them on their own inside a round.
  logStep(3, "Deepcrawl der gefundenen Links");
  for (int round = 1; status.ShallContinue(); ++round) {
    size_t openUrls = status.numberOfRawUrlsOpen();
    if (openUrls == 0) {
      logInfo("keine offenen urls mehr");
      break;
    }
    logInfo("runde %d, %zu urls offen", round, openUrls);
    std::mutex rmu;
    std::vector<ResultWithJEVRatingT> Results;  // guarded by rmu until the agents have ended
    size_t agents = std::min(static_cast<size_t>(crawlWorkers()), openUrls);
    {
      std::vector<std::jthread> agentTasks;
      agentTasks.reserve(agents);
      for (size_t a = 0; a < agents; ++a) {
        startTask(agentTasks, [&status, &rmu, &Results, &userPrompt] {
          RawUrlsTWithRatingT next = status.PopRawUrlWithHighestRelevance();
          if (next.RawURL.empty()) return;
          ResultWithJEVRatingT r;
          if (askJevAndExtractUrl(next.RawURL, userPrompt, &r)) return;
          std::lock_guard lock(rmu);
          Results.push_back(std::move(r));
        });
      }
    }  // the round's agents have ended here
    status.AddResultsWithJEVRating(Results);
  }
  logOK("%lld seiten bewertet", static_cast<long long>(status.Summary().Pages));

  // Step 4: the report from the best pages.
  logStep(4, "Bericht schreiben");
  std::vector<ResultWithJEVRatingT> results = status.GetResultsWithHighestJEVRating(kReportMinPages);
  if (results.empty()) {
    logError("keine auswertbare seite gefunden");
    return base::Error::New("keine auswertbare seite gefunden");
  }
  logInfo("%zu quellen gehen an das modell, das kann etwas dauern", results.size());
  ReportT answer;
  Usage reportUsage;
  err = services().askReport(kReportPrompt, buildReportPrompt(userPrompt, results), openrouter::BigModels,
                             kReportTimeout, &answer, &reportUsage);
  status.addUsage(reportUsage);
  std::string markdown(base::TrimSpace(answer.Markdown));
  if (!err && markdown.empty()) err = base::Error::New("leerer bericht");
  if (err) {
    logError("bericht fehlgeschlagen, es bleibt die quellenliste: %s", err.Text().c_str());
    *report = "# Recherche ohne Bericht\n\nDer Bericht konnte nicht erstellt werden: " + err.Text() +
              "\n\nDie folgenden Seiten wurden als relevant bewertet." + sourcesSection(results);
    return base::Error::Wrap("bericht erstellen", err);
  }
  logOK("bericht fertig (modell %s)", reportUsage.Model.c_str());
  *report = markdown + sourcesSection(results);
  return {};
}

}  // namespace velmora::research
