// velmora: the command-line research assistant. main loads the settings,
// takes over SIGINT and SIGTERM before any thread starts, and ends the
// process with the exit code of app::run, which drives one research.
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "app/doctor.h"
#include "app/interrupts.h"
#include "app/page.h"
#include "app/models_cmd.h"
#include "app/run.h"
#include "base/error.h"
#include "crawler/crawler.h"
#include "openrouter/models.h"
#include "record/record.h"
#include "research/research.h"
#include "research/status.h"
#include "settings/settings.h"

int main(int argc, char** argv) {
  namespace app = velmora::app;
  namespace research = velmora::research;
  // Help and version come without the settings' warnings: whoever asks for
  // them has not configured anything yet.
  std::vector<std::string> args(argv, argv + argc);
  velmora::settings::LoadAtStart(app::AsksForHelpOrVersion(args));
  // The user's models, once and before any thread; a malformed setting keeps
  // the built-in choice here and is reported by the front end.
  {
    velmora::settings::ModelSettings models;
    if (!velmora::settings::ReadModelSettings(&models)) velmora::openrouter::ConfigureModels(models);
  }
  app::BlockInterrupts();

  app::Deps deps;
  deps.StartResearch = [](const std::string& prompt, const app::RunPlan& plan) {
    research::RunOptionsT options;
    options.mode = plan.mode == app::Mode::kResume   ? research::RunMode::kResume
                   : plan.mode == app::Mode::kReport ? research::RunMode::kReport
                                                     : research::RunMode::kNew;
    options.recordDir = plan.record_dir;
    options.docs = plan.docs;
    options.noweb = plan.noweb;
    options.own = plan.own_files;
    // The benchmark measures the research without its record.
    if (const char* off = std::getenv("VELMORA_BENCH_NO_RECORD"); off && *off) options.recordDir.clear();
    std::string report;
    velmora::base::Error err = research::StartResearch(prompt, options, &report);
    return std::pair<std::string, velmora::base::Error>(std::move(report), err);
  };
  deps.CheckRecord = [](const std::string& prompt, const app::RunPlan& plan) {
    research::RunMode mode = plan.mode == app::Mode::kResume   ? research::RunMode::kResume
                             : plan.mode == app::Mode::kReport ? research::RunMode::kReport
                                                               : research::RunMode::kNew;
    // The benchmark's new research writes no record, so it takes none.
    const char* off = std::getenv("VELMORA_BENCH_NO_RECORD");
    if (off && *off && mode == research::RunMode::kNew) return velmora::base::Error();
    return research::CheckRecord(plan.record_dir, mode, prompt);
  };
  deps.Summary = [] {
    research::SummaryT s = research::ResearchStatus().Summary();
    return app::ResearchTotals{s.CostUSD, s.Pages, s.Elapsed, research::RecordedCostUSD(),
                               research::CitationSummary(), research::SkippedSummary()};
  };
  deps.Stop = [] { research::ResearchStatus().Stop(); };
  deps.Doctor = [](std::ostream& out) { return app::Doctor(out); };
  deps.RenderPage = app::ReportPage;
  deps.PrintPDF = [](const std::string& html, std::string* pdf) { return velmora::crawler::PrintPDF(html, pdf); };
  deps.Models = [](const std::string& word, std::ostream& out, std::ostream& err) {
    return app::ListModels(word, out, err);
  };
  // Both callers (the end of the run, a second interrupt) are on the way
  // out: no browser may start after them, and neither waits for one.
  deps.Close = [] { velmora::crawler::Shutdown(); };

  int code = app::run(args, deps, std::cout, std::cerr);
  std::cout.flush();
  velmora::record::Record().Close();
  return code;
}
