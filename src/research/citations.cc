// The citation check after the report: every cited sentence against the
// pages the report model saw.
#include <algorithm>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "check/check.h"
#include "record/record.h"
#include "research/engine.h"
#include "research/journal.h"
#include "research/log.h"
#include "research/report.h"
#include "research/research.h"

namespace velmora::research {

namespace {

std::mutex summaryMu;
std::string lastSummary;  // guarded by summaryMu
ReportPartsT lastParts;   // guarded by summaryMu

void setSummary(std::string s) {
  std::lock_guard lock(summaryMu);
  lastSummary = std::move(s);
}

std::mutex modelsMu;
std::map<std::string, std::vector<std::string>> modelsUsed;  // guarded by modelsMu

}  // namespace

void clearCitationSummary() {
  std::lock_guard lock(summaryMu);
  lastSummary.clear();
  lastParts = ReportPartsT{};
}

void setReportParts(ReportPartsT parts) {
  std::lock_guard lock(summaryMu);
  lastParts = std::move(parts);
}

ReportPartsT LastReportParts() {
  std::lock_guard lock(summaryMu);
  return lastParts;
}

void noteModelUsed(const std::string& what, const std::string& model) {
  if (model.empty()) return;
  std::lock_guard lock(modelsMu);
  std::vector<std::string>& list = modelsUsed[what];
  if (std::find(list.begin(), list.end(), model) == list.end()) list.push_back(model);
}

void clearModelsUsed() {
  std::lock_guard lock(modelsMu);
  modelsUsed.clear();
}

std::vector<std::string> ModelsUsed(const std::string& what) {
  std::lock_guard lock(modelsMu);
  auto it = modelsUsed.find(what);
  return it == modelsUsed.end() ? std::vector<std::string>{} : it->second;
}

std::string CitationSummary() {
  std::lock_guard lock(summaryMu);
  return lastSummary;
}

std::string checkCitations(const std::string& markdown, const std::vector<ResultWithJEVRatingT>& results) {
  std::vector<check::SourceT> sources;
  sources.reserve(results.size());
  for (const ResultWithJEVRatingT& r : results) {
    sources.push_back({r.Result.URL, r.Result.Title, truncateText(r.Result.Markdown, kReportSourceBytes)});
  }
  check::OptionsT opts;
  opts.ask = services().askSupport;
  opts.offline = !opts.ask;
  // The model's part may take up to a minute: say what is going on.
  if (!opts.offline && !sources.empty()) logInfo("die belege des berichts werden an %zu quellen geprüft", sources.size());
  check::ResultT r = check::Check(markdown, sources, opts);

  ResearchStatusT& status = ResearchStatus();
  for (const check::CallT& c : r.calls) {
    status.addUsage(c.usage);
    recordCall("check", c.usage, c.ms, c.error.empty() ? base::Error() : base::Error::New(c.error));
  }
  nlohmann::json findings = nlohmann::json::array();
  for (const check::SentenceResultT& s : r.sentences) {
    if (s.verdict == check::Verdict::Supported) continue;
    findings.push_back({{"sentence", s.sentence.text},
                        {"marks", s.sentence.marks},
                        {"verdict", check::VerdictName(s.verdict)},
                        {"detail", s.detail},
                        {"passage", s.passage}});
  }
  check::CountsT n = check::Count(r);
  record::Append("check", {{"summary", check::SummaryLine(r)},
                           {"sentences", n.total},
                           {"supported", n.supported},
                           {"requests", r.requests},
                           {"failed", r.failed},
                           {"cost_usd", r.cost},
                           {"findings", findings}});

  const std::string line = check::LogText(r);
  if (n.supported == n.total && r.failed == 0) {
    logOK("%s", line.c_str());
  } else {
    logWarn("%s", line.c_str());
  }
  setSummary(check::SummaryLine(r));
  std::string section = check::Section(r);
  {
    std::lock_guard lock(summaryMu);
    lastParts.checked = true;
    lastParts.check = std::move(r);
  }
  return section;
}

}  // namespace velmora::research
