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
// Call it from one thread, once per process (it resets the shared research
// status). It starts and joins all its threads itself; none outlives it.
// Stop() and Summary() may be called from any thread meanwhile.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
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

}  // namespace velmora::research
