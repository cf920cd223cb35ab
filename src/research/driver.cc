// The research driver: four steps from a task to a report.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <semaphore>

#include "base/text.h"
#include "base/version.h"
#include "openrouter/catalog.h"
#include "openrouter/models.h"
#include "record/record.h"
#include "research/documents.h"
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

// What the earlier runs of a resumed record cost; negative for a new one.
// Written by StartResearch before and read by the front end after it.
std::atomic<double> recordedBefore{-1};

// Step 4: the report from the best pages.
base::Error writeReport(const std::string& userPrompt, std::string* report) {
  ResearchStatusT& status = ResearchStatus();
  clearCitationSummary();
  logStep(4, "Bericht schreiben");
  std::vector<ResultWithJEVRatingT> results = status.GetResultsWithHighestJEVRating(kReportMinPages);
  if (results.empty()) {
    logError("keine auswertbare seite gefunden");
    return base::Error::New("keine auswertbare seite gefunden");
  }
  logInfo("%zu quellen gehen an das modell, das kann etwas dauern", results.size());
  {
    nlohmann::json pages = nlohmann::json::array();
    for (const ResultWithJEVRatingT& r : results) pages.push_back(r.Result.URL);
    record::Append("report_request", {{"pages", pages}});
  }
  ReportT answer;
  Usage reportUsage;
  auto start = std::chrono::steady_clock::now();
  base::Error err = services().askReport(kReportPrompt, buildReportPrompt(userPrompt, results), openrouter::BigModels,
                                         kReportTimeout, &answer, &reportUsage);
  status.addUsage(reportUsage);
  recordCall("report", reportUsage, msSince(start), err);
  std::string markdown(base::TrimSpace(answer.Markdown));
  if (!err && markdown.empty()) err = base::Error::New("leerer bericht");
  if (err) {
    record::Append("report", {{"ok", false}, {"error", err.Text()}});
    logError("bericht fehlgeschlagen, es bleibt die quellenliste: %s", err.Text().c_str());
    const std::string substitute = "# Recherche ohne Bericht\n\nDer Bericht konnte nicht erstellt werden: " +
                                   err.Text() + "\n\nDie folgenden Seiten wurden als relevant bewertet.";
    *report = substitute + sourcesSection(results);
    setReportParts({true, substitute, results, "", false, {}});
    return base::Error::Wrap("bericht erstellen", err);
  }
  record::Append("report", {{"ok", true}, {"model", reportUsage.Model}, {"bytes", markdown.size()}});
  logOK("bericht fertig (modell %s)", reportUsage.Model.c_str());
  setReportParts({true, markdown, results, reportUsage.Model, false, {}});
  // The citations are checked after the report, whatever the search limits say.
  *report = markdown + sourcesSection(results) + checkCitations(markdown, results);
  return {};
}

// Opens the record for this run and names it in the log: the first log line
// of the research. A record that cannot be written is warned about once.
base::Error openRecord(const RunOptionsT& options, std::string_view userPrompt, const ResumeStateT& state) {
  record::Writer& w = record::Record();
  w.SetWarningHook([](const std::string& text) { logWarn("%s", text.c_str()); });
  const std::string& dir = options.recordDir;
  // The front end has claimed the record already (CheckRecord); other
  // callers claim it here, also anew after an earlier research of this
  // process. A new research starts a new record, and the old one stays
  // beside it.
  if (!w.Claimed(dir) || w.Active()) {
    base::Error err = w.Claim(dir, options.mode == RunMode::kNew ? record::ClaimMode::kNew : record::ClaimMode::kExisting);
    if (base::Is(err, record::errRefused)) {
      logError("%s", err.Text().c_str());
      return err;
    }
  }
  const std::string moved = w.Moved();
  settings::VelmoraSettings s = settings::Get();
  if (base::Error err = w.Open(dir, state.runs + 1, {s.OPENROUTER_KEY, s.BRAVE_KEY})) {
    logWarn("protokoll %s nicht schreibbar, es geht ohne weiter: %s", dir.c_str(), err.Text().c_str());
  } else if (options.mode == RunMode::kNew) {
    logInfo("protokoll: %s", dir.c_str());
  }
  if (!moved.empty()) logInfo("das protokoll des letzten laufs liegt jetzt in %s", moved.c_str());
  if (options.mode != RunMode::kNew) {
    logInfo("protokoll: %s, lauf %d; bisher %zu seiten bewertet, %.4f USD", dir.c_str(), state.runs + 1,
            state.rated.size(), state.costUSD);
    if (state.lostPages > 0) logWarn("%d seitendateien fehlen im protokoll, diese seiten gelten als offen", state.lostPages);
  }
  const char* mode = options.mode == RunMode::kNew ? "new" : options.mode == RunMode::kResume ? "resume" : "report";
  record::Append("start", {{"task", std::string(userPrompt)},
                           {"task_sha256", record::Sha256Hex(userPrompt)},
                           {"mode", mode},
                           {"cost_limit_usd", s.TARGET_COST_USD},
                           {"time_limit_min", s.TARGET_TIME_MINS},
                           {"models",
                            {{"big", openrouter::BigModels},
                             {"medium", openrouter::MediumModels},
                             {"judge", openrouter::JudgeModel()},
                             {"web_search", openrouter::WebSearchEngine().empty() ? "off" : openrouter::WebSearchEngine()}}},
                           {"version", base::VersionText()},
                           {"pid", static_cast<long long>(::getpid())}});
  return {};
}

// Pages of the record that were rated well but whose links were never asked
// for (the run ended in between): their links are asked for now, at most
// crawlWorkers() at once.
void mineRecordedPages(const std::vector<ResultWithJEVRatingT>& pages, const std::string& userPrompt) {
  if (pages.empty() || !ResearchStatus().ShallContinue()) return;
  logInfo("%zu seiten aus dem protokoll ohne links, die links werden nachgelesen", pages.size());
  std::counting_semaphore<> sem(std::min<ptrdiff_t>(crawlWorkers(), static_cast<ptrdiff_t>(pages.size())));
  std::vector<std::jthread> tasks;
  tasks.reserve(pages.size());
  for (const ResultWithJEVRatingT& r : pages) {
    sem.acquire();
    startTask(tasks, [&sem, &r, &userPrompt] {
      mineLinks(r.Result, userPrompt);
      sem.release();
    });
  }
}

}  // namespace

double RecordedCostUSD() {
  double before = recordedBefore.load();
  if (before < 0) return before;
  return before + ResearchStatus().Summary().CostUSD;
}

base::Error CheckRecord(const std::string& dir, std::string_view userPrompt) {
  ResumeStateT state;
  base::Error err = loadResumeState(dir, &state);
  if (base::Is(err, record::errNoRecord)) {
    return base::Error::New("kein protokoll in " + dir + " gefunden: -resume und -report setzen einen früheren lauf fort");
  }
  if (err) return base::Error::Wrap("protokoll lesen", err);
  if (state.task != userPrompt) {
    return base::Error::New("das protokoll " + dir +
                            " gehört zu einem anderen suchauftrag; ohne -resume und -report beginnt eine neue recherche");
  }
  return {};
}

base::Error CheckRecord(const std::string& dir, RunMode mode, std::string_view userPrompt) {
  base::Error claim = record::Record().Claim(
      dir, mode == RunMode::kNew ? record::ClaimMode::kNew : record::ClaimMode::kExisting);
  if (base::Is(claim, record::errRefused)) return claim;
  if (mode == RunMode::kNew) return {};
  // A record this process cannot write may still be read (-report from an
  // archived record); the research warns once it starts.
  return CheckRecord(dir, userPrompt);
}

int crawlWorkers() {
  int64_t n = settings::Get().NROFAGENTS;
  if (n < 1) return 5;
  // More agents than this would only be threads waiting for the browser.
  return static_cast<int>(std::min<int64_t>(n, 1024));
}

base::Error StartResearch(std::string_view userPrompt, std::string* report) {
  return StartResearch(userPrompt, RunOptionsT{}, report);
}

namespace {

// Before anything is searched or loaded: does the service take the key, and
// is there credit for the cost limit? A refused key ends the research at
// once; any other failure of the check only costs a warning.
base::Error checkKey() {
  if (!services().checkKey) return {};
  openrouter::KeyInfo info;
  base::Error err = services().checkKey(&info);
  if (err) {
    const openrouter::Error* rec = base::As<openrouter::Error>(err);
    if (rec && (rec->Status == 401 || rec->Status == 403)) {
      record::Append("key", {{"ok", false}, {"error", err.Text()}});
      logError("OpenRouter lehnt OPENROUTER_KEY ab (%s): bitte den schlüssel in .env oder der umgebung prüfen",
               err.Text().c_str());
      return base::Error::WithCause("OPENROUTER_KEY abgelehnt: " + err.Text(), err);
    }
    logWarn("OPENROUTER_KEY nicht prüfbar, es geht ohne prüfung weiter: %s", err.Text().c_str());
    return {};
  }
  nlohmann::json ev = {{"ok", true}};
  if (info.HasLimit) ev["limit_remaining_usd"] = info.LimitRemaining;
  record::Append("key", ev);
  const double limit = settings::Get().TARGET_COST_USD;
  if (info.HasLimit && limit > 0 && info.LimitRemaining < limit) {
    logWarn("auf OPENROUTER_KEY sind nur noch %.4f USD guthaben, weniger als das kostenlimit von %.2f USD: "
            "ist es aufgebraucht, scheitern die anfragen",
            info.LimitRemaining, limit);
  }
  return {};
}

// Before anything is paid for: are the configured models in the service's
// catalogue? A model it does not list, or lists as past its expiration
// date, is left out of every request of this run (one warning each), so no
// failed request is paid to learn it. A list left without any model ends the
// research at once, naming the setting to change. A catalogue that cannot be
// read costs one warning; the lists then go out as configured.
base::Error checkCatalog() {
  if (!services().catalog) return {};
  std::vector<openrouter::CatalogModelT> catalog;
  if (base::Error err = services().catalog(&catalog)) {
    record::Append("catalog", {{"ok", false}, {"error", err.Text()}});
    logWarn("modellkatalog von OpenRouter nicht lesbar, es geht mit den eingestellten modellen weiter: %s",
            err.Text().c_str());
    return {};
  }
  const auto now = std::chrono::system_clock::now();
  nlohmann::json dropped = nlohmann::json::array();
  struct ListT {
    const char* setting;
    const std::vector<std::string>* models;
  };
  const ListT lists[] = {{"BIG_MODELS", &openrouter::BigModels}, {"MEDIUM_MODELS", &openrouter::MediumModels}};
  for (const ListT& l : lists) {
    std::vector<std::string> gone;
    for (const std::string& m : openrouter::UsableModels(*l.models)) {
      if (std::find(gone.begin(), gone.end(), m) != gone.end()) continue;
      const openrouter::CatalogModelT* row = openrouter::FindModel(catalog, m);
      std::optional<int> left = row ? openrouter::DaysLeft(*row, now) : std::nullopt;
      if (!row) {
        logWarn("%s: modell %s steht nicht im modellkatalog von OpenRouter, es bleibt in dieser recherche aus",
                l.setting, m.c_str());
      } else if (left && *left < 0) {
        logWarn("%s: modell %s ist seit %s abgelaufen (modellkatalog von OpenRouter), es bleibt in dieser recherche aus",
                l.setting, m.c_str(), row->ExpirationDate.c_str());
      } else {
        continue;
      }
      gone.push_back(m);
      dropped.push_back({{"setting", l.setting}, {"model", m}, {"why", row ? "expired" : "unknown"}});
    }
    openrouter::SkipModels(gone);
  }
  record::Append("catalog", {{"ok", true}, {"models", catalog.size()}, {"dropped", dropped}});
  for (const ListT& l : lists) {
    if (!openrouter::UsableModels(*l.models).empty()) continue;
    std::string names;
    for (const std::string& m : *l.models) names += (names.empty() ? "" : ", ") + m;
    logError("keines der modelle in %s (%s) ist bei OpenRouter verfügbar: bitte %s in .env oder der umgebung ändern "
             "(velmora -models zeigt, welche es gibt)",
             l.setting, names.c_str(), l.setting);
    return base::Error::New(std::string(l.setting) + ": kein modell verfügbar, bitte " + l.setting + " ändern");
  }
  return {};
}

// The step-2 headline: the engines that search.
std::string searchHeadline() {
  std::string engine = openrouter::WebSearchEngine();
  if (engine.empty()) return "Websuche mit Brave";
  if (engine[0] >= 'a' && engine[0] <= 'z') engine[0] = static_cast<char>(engine[0] - 'a' + 'A');
  return "Websuche mit Brave und " + engine;
}

// The steps of one research; StartResearch wraps them with the record.
base::Error runSteps(const std::string& userPrompt, const RunOptionsT& options, const ResumeStateT& state,
                     std::string* report) {
  const RunMode mode = options.mode;
  ResearchStatusT& status = ResearchStatus();
  if (base::Error err = checkKey()) return err;
  if (base::Error err = checkCatalog()) return err;
  // The user's documents come first: a web page that copies one is then
  // the copy.
  if (!options.docs.empty()) {
    logStep(0, "Eigene Dokumente lesen");
    ReadDocumentsOptionsT docOptions;
    docOptions.mineLinks = !options.noweb && mode != RunMode::kReport;
    docOptions.recordDir = mode == RunMode::kNew ? "" : options.recordDir;
    docOptions.rated = &state.rated;
    docOptions.bounded = mode != RunMode::kReport;
    readDocuments(DiscoverDocuments(options.docs, options.own), userPrompt, docOptions);
  }
  if (options.noweb && mode != RunMode::kReport) {
    logInfo("ohne websuche (-noweb): der bericht entsteht allein aus den dokumenten");
    return writeReport(userPrompt, report);
  }
  if (mode == RunMode::kReport) {
    logInfo("nur der bericht, aus %zu bewerteten seiten des protokolls", state.rated.size());
    return writeReport(userPrompt, report);
  }

  // Step 1: search phrases.
  logStep(1, "Suchphrasen erzeugen");
  SearchTasks phrases;
  std::vector<SearchTask>& tasks = phrases.SearchTask;
  if (mode == RunMode::kResume && state.hasPhrases) {
    tasks = state.phrases;
    for (size_t i = 0; i < tasks.size(); ++i) logInfo("%zu. %s", i + 1, tasks[i].SearchPhrase.c_str());
    logOK("%zu suchphrasen aus dem protokoll", tasks.size());
  } else {
    Usage usage;
    auto start = std::chrono::steady_clock::now();
    base::Error err = services().askPhrases(kPhrasePrompt, userPrompt, openrouter::BigModels, callTimeout(90s),
                                            &phrases, &usage);
    status.addUsage(usage);
    recordCall("phrases", usage, msSince(start), err);
    if (err) {
      logError("keine suchphrasen: %s", err.Text().c_str());
      return base::Error::Wrap("suchphrasen erzeugen", err);
    }
    if (tasks.empty()) {
      logError("das modell hat keine suchphrasen geliefert");
      return base::Error::New("das modell hat keine suchphrasen geliefert");
    }
    if (tasks.size() > kMaxPhrases) tasks.resize(kMaxPhrases);
    nlohmann::json list = nlohmann::json::array();
    for (const SearchTask& t : tasks) list.push_back({{"phrase", t.SearchPhrase}, {"explanation", t.Explanation}});
    record::Append("phrases", {{"phrases", list}, {"model", usage.Model}});
    for (size_t i = 0; i < tasks.size(); ++i) logInfo("%zu. %s", i + 1, tasks[i].SearchPhrase.c_str());
    logOK("%zu suchphrasen (modell %s)", tasks.size(), usage.Model.c_str());
  }

  // Step 2: web search, one task per phrase, all at once.
  logStep(2, searchHeadline());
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
  if (mode == RunMode::kResume) mineRecordedPages(state.unmined, userPrompt);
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
  return writeReport(userPrompt, report);
}

}  // namespace

base::Error StartResearch(std::string_view userPromptView, const RunOptionsT& options, std::string* report) {
  report->clear();
  const std::string userPrompt(userPromptView);
  ResearchStatusT& status = ResearchStatus();
  status.reset();
  recordedBefore = -1;
  clearModelsUsed();
  clearCitationSummary();

  ResumeStateT state;
  if (options.mode != RunMode::kNew) {
    if (base::Error err = loadResumeState(options.recordDir, &state)) {
      logError("protokoll lesen: %s", err.Text().c_str());
      return base::Error::Wrap("protokoll lesen", err);
    }
    status.restore(state.visited, state.rated, state.links);
    recordedBefore = state.costUSD;
  }
  const bool recording = !options.recordDir.empty();
  if (recording) {
    if (base::Error err = openRecord(options, userPrompt, state)) return err;
  }

  setResumeStateForResearch(options.mode == RunMode::kResume ? &state : nullptr);
  base::Error err = runSteps(userPrompt, options, state, report);
  setResumeStateForResearch(nullptr);

  if (recording) {
    // The record stays open: steps after the research (the front end's)
    // may still add to it. The process closes it on its way out.
    SummaryT sum = status.Summary();
    nlohmann::json ev = {{"cost_usd", sum.CostUSD}, {"pages", sum.Pages}, {"elapsed_s", sum.Elapsed.count()}};
    if (err) ev["error"] = err.Text();
    record::Append("end", ev);
  }
  return err;
}

}  // namespace velmora::research
