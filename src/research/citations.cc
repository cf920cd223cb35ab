// The citation check after the report: every cited sentence against the
// pages the report model saw.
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

void setSummary(std::string s) {
  std::lock_guard lock(summaryMu);
  lastSummary = std::move(s);
}

}  // namespace

void clearCitationSummary() { setSummary(""); }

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
  return check::Section(r);
}

}  // namespace velmora::research
