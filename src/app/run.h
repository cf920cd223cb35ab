// The command-line front end: `run` parses "[-cost USD] [-time MINUTEN]
// [-resume | -report] [-pdf] auftrag.txt", checks the options, reads the task,
// writes the two limits into the settings store, watches for interrupts,
// runs one research, writes the report next to the task file and prints the
// result block. Beside the report auftrag.md go its HTML page auftrag.html
// and, with -pdf (or REPORT_PDF=1), that page printed as auftrag.pdf; one
// line after the result block names the files written.
//
// Every research keeps its run record in auftrag.velmora/ beside the task
// (record/record.h). -resume goes on from that record under the limits given
// now; -report only writes the report again from it (no limits needed).
// Both are refused with exit code 2 when the record is missing or belongs to
// another task.
//
//   main: settings::LoadAtStart(); app::BlockInterrupts(); exit(app::run(...))
//
// The research itself comes in through Deps, so tests can run the whole front
// end with a substitute. Exit codes: 0 success (also after -h/-help), 1 the
// run failed (task unreadable or empty, research error, report not
// writable), 2 wrong command line, 130 a second SIGINT/SIGTERM.
//
// Streams: messages, the usage text and the banner go to `err`; the result
// block, and the report when its file cannot be written, go to `out`.
//
// The settings BIG_MODELS, MEDIUM_MODELS, JUDGE_MODEL and WEBSEARCH_ENGINE
// (settings::ReadModelSettings) are checked before a research, after the
// limits: a malformed one ends the run with its error and exit code 2.
//
// Interrupts: from the moment the limits are written back until run returns,
// SIGINT and SIGTERM are subscribed (see interrupts.h; without
// BlockInterrupts() in main they keep killing the process). The first one
// prints "\nabbruch angefordert, ...\n" on `err` and calls deps.Stop(); the
// second calls deps.Close() and ends the process at once with _exit(130).
//
// run is called by one thread at a time; it starts one watcher thread of its
// own and joins it before returning. `err` is written only under run's own
// lock once that watcher runs, so it may be any stream.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace velmora::app {

// What the research reports when it is over.
struct ResearchTotals {
  double cost_usd = 0;           // spent US dollars (this run)
  int64_t rated_pages = 0;       // pages rated by the judge
  std::chrono::seconds elapsed{0};  // research time in whole seconds
  double record_cost_usd = -1;   // all runs of the record together; < 0: not shown
  std::string citations;         // summary of the citation check; "": no line "Belege:"
  std::string skipped;           // pages loaded but not judged ("3 übersprungen (...)"), after "bewertet"; "": none
};

// What the report's HTML page shows besides the report itself.
struct PageFacts {
  std::string prompt;   // the task
  ResearchTotals totals;
  std::string elapsed;  // the research time as the result block shows it
};

// How this run uses its record.
enum class Mode {
  kNew,     // a new research with a new record
  kResume,  // -resume: go on from the record
  kReport,  // -report: only the report, from the record
};

struct RunPlan {
  Mode mode = Mode::kNew;
  std::string record_dir;  // auftrag.velmora for auftrag.txt
  std::vector<std::string> docs;  // -docs, in the order given
  bool noweb = false;             // -noweb: from the documents alone
  // The task file, the report, its page and PDF, the record and the one set
  // aside before it: what -docs
  // must not take for documents.
  std::vector<std::string> own_files;
};

// The research as the front end sees it. Every function may be left empty,
// which stands for "does nothing" (StartResearch: no report, no error;
// Summary: all zero).
struct Deps {
  // Runs one research for the task text as planned; returns the report (may
  // be empty) and an error. Blocks until the research and its report are
  // done.
  std::function<std::pair<std::string, base::Error>(const std::string& prompt, const RunPlan& plan)>
      StartResearch;
  // Before the banner, in every mode: takes the record for this run and, for
  // -resume and -report, checks it. A failure (the text is shown as it is)
  // refuses the run with exit code 2.
  std::function<base::Error(const std::string& prompt, const RunPlan& plan)> CheckRecord;
  // Totals of the research; called once after the report was written.
  std::function<ResearchTotals()> Summary;
  // Asks the running research to stop searching and write its report.
  // Called from the watcher thread while StartResearch runs.
  std::function<void()> Stop;
  // velmora -doctor: checks the set-up, writes its lines to out and returns
  // the exit code. Empty: -doctor does nothing and exits 0.
  std::function<int(std::ostream& out)> Doctor;
  // The HTML page of the report just written, or "" for none. Called once
  // after the Markdown file was written; run writes the page beside it.
  std::function<std::string(const PageFacts& facts)> RenderPage;
  // Prints that page to PDF (-pdf, REPORT_PDF=1) in the research's browser;
  // called before Close. Empty: a PDF cannot be made.
  std::function<base::Error(const std::string& html, std::string* pdf)> PrintPDF;
  // velmora -models [wort]: lists the service's models for each role, those
  // whose identifier or name contains word; returns the exit code. Empty:
  // -models does nothing and exits 0.
  std::function<int(const std::string& word, std::ostream& out, std::ostream& err)> Models;
  // Closes the page fetcher. Called by run on its way out and by the watcher
  // on a second interrupt, possibly both and from different threads.
  std::function<void()> Close;
};

// Runs the front end. args[0] is the name the program was started by (its
// last path element names the program in the usage text); the rest are the
// command-line arguments. Returns the exit code.
int run(const std::vector<std::string>& args, const Deps& deps, std::ostream& out, std::ostream& err);

// The report file for task file `in`: its extension (from the last dot of its
// last path element) replaced by ".md". auftrag.txt → auftrag.md,
// dir/auftrag → dir/auftrag.md, a.b/auftrag → a.b/auftrag.md,
// auftrag. → auftrag.md.
std::string ReportFileName(const std::string& in);

// The same with another extension: SiblingFileName("auftrag.txt", ".html")
// is auftrag.html.
std::string SiblingFileName(const std::string& in, const std::string& ext);

// Whether the command line (args[0] the program) asks for the help text or
// the version (-h, -help, -version, with one or two dashes, before any "--"):
// then the settings are loaded without their warnings.
bool AsksForHelpOrVersion(const std::vector<std::string>& args);

// The first line of the usage text, for the program name given.
std::string UsageHead(const std::string& program);

// Whole seconds as hours, minutes and seconds, leading zero units left out:
// 45s, 12m5s, 1h0m7s, 0s.
std::string FormatElapsed(std::chrono::seconds d);

}  // namespace velmora::app
