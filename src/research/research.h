// The research engine's entry: one research from a task text to a report.
//
//   std::string report;
//   base::Error err = research::StartResearch(prompt, &report);
//   auto [cost, pages, elapsed] = research::ResearchStatus().Summary();
//
// StartResearch works through four steps, each announced in the console log
// (log.h): search phrases from the big models (at most 8); a web search of
// every phrase with Brave and the model-run search, every hit loaded, rated
// and mined for links; deep-crawl rounds over the best open links while the
// cost and time limits (settings) allow and the user has not stopped
// (ResearchStatus().Stop()); the report from the best pages, with the list of
// sources appended. A stop never ends the research early: the running step
// finishes its started work and the report is still asked for.
//
// With a record directory (RunOptionsT) everything the research learns and
// pays for goes into the run record as it happens (record/record.h), and a
// later run takes it back: RunMode::kResume continues the search where the
// record ends, asking for nothing that was paid for already, under the
// limits of the new run; RunMode::kReport only writes the report again from
// the recorded pages.
//
// Call it from one thread, once per process (it resets the shared research
// status). It starts and joins all its threads itself; none outlives it.
// Stop() and Summary() may be called from any thread meanwhile.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "check/check.h"
#include "research/status.h"

namespace velmora::research {

// Runs one research for userPrompt (the task, already trimmed) and returns
// the report in *report. Outcomes:
//   - the empty error and the report (the model's Markdown, trimmed, with
//     "\n\n## Quellen\n\n1. [...](...) (Relevanz 0.90)..." appended);
//   - "suchphrasen erzeugen: <cause>", "das modell hat keine suchphrasen
//     geliefert", "keine auswertbare seite gefunden": *report is empty;
//   - "bericht erstellen: <cause>" (the report request failed, or its answer
//     was blank: cause "leerer bericht"): *report is the substitute report
//     "# Recherche ohne Bericht" with the cause and the list of sources.
base::Error StartResearch(std::string_view userPrompt, std::string* report);

enum class RunMode {
  kNew,     // a new research; an older record in the same place moves to <dir>.alt
  kResume,  // go on from the record
  kReport,  // the report again from the record alone
};

struct RunOptionsT {
  RunMode mode = RunMode::kNew;
  std::string recordDir;  // the record directory; "" runs without a record
  // The user's own documents (files and folders), read and judged before the
  // web search (documents.h).
  std::vector<std::string> docs;
  // No search phrases, no web search, no crawl: a report from docs alone.
  bool noweb = false;
  // The task file and what the run writes beside it (report, page, PDF,
  // record): never read as documents, even when they lie under docs.
  std::vector<std::string> own;
};

// The same with a record. A record that cannot be written is warned about
// once and the research goes on without it; one that is refused
// (record::errRefused: not safe, in use by another run, cannot be moved
// aside) ends the research with that error before anything is asked. The
// first log line names the record.
base::Error StartResearch(std::string_view userPrompt, const RunOptionsT& options, std::string* report);

// For kResume and kReport, before the research starts: the error (its text
// is the message for the user) when dir holds no record, a broken one, or the
// record of another task.
base::Error CheckRecord(const std::string& dir, std::string_view userPrompt);

// Before the research starts, in every mode: claims the record dir for this
// process (record::Writer::Claim; a new research moves an older record
// aside here), then for kResume and kReport checks it as above. A refused
// record is an error with the text for the user; a place that cannot be
// written is none for kNew (the research warns and goes on without).
base::Error CheckRecord(const std::string& dir, RunMode mode, std::string_view userPrompt);

// The summary line of the citation check of the last report
// ("41 von 47 belegten Sätzen gestützt, …"), or "" when no report was
// checked (no report, or the substitute report).
std::string CitationSummary();

// The pages this research loaded but did not judge, for the result block:
// "4 übersprungen (botprüfung: 1, cookie-wand: 1, anmeldung verlangt: 1,
// kopien: 1)", the kinds in a fixed order; "" when there were none.
std::string SkippedSummary();

// The pieces of the last report, for its HTML page: the model's Markdown
// (or the substitute report's text) without the source list and the check's
// section, the sources it was written from (source n is sources[n-1]), the
// model that wrote it, and the citation check's result. `written` is false
// when this research wrote no report.
struct ReportPartsT {
  bool written = false;
  std::string markdown;
  std::vector<ResultWithJEVRatingT> sources;
  std::string writerModel;
  bool checked = false;
  check::ResultT check;
};
ReportPartsT LastReportParts();

// The models that answered calls of one kind in this research, and for
// -resume and -report in the runs of its record, in the order first seen:
// "judge" (the page ratings), "report", "check", "phrases", "links",
// "websearch".
std::vector<std::string> ModelsUsed(const std::string& what);

// After a resumed run or a report from the record: what all runs of the
// record have cost together, this one included. Negative after a new research.
double RecordedCostUSD();

}  // namespace velmora::research
