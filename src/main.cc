// velmora: the command-line research assistant. main loads the settings,
// takes over SIGINT and SIGTERM before any thread starts, and ends the
// process with the exit code of app::run, which drives one research.
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "app/interrupts.h"
#include "app/run.h"
#include "base/error.h"
#include "crawler/crawler.h"
#include "research/research.h"
#include "research/status.h"
#include "settings/settings.h"

int main(int argc, char** argv) {
  namespace app = velmora::app;
  namespace research = velmora::research;
  velmora::settings::LoadAtStart();
  app::BlockInterrupts();

  app::Deps deps;
  deps.StartResearch = [](const std::string& prompt) {
    std::string report;
    velmora::base::Error err = research::StartResearch(prompt, &report);
    return std::pair<std::string, velmora::base::Error>(std::move(report), err);
  };
  deps.Summary = [] {
    research::SummaryT s = research::ResearchStatus().Summary();
    return app::ResearchTotals{s.CostUSD, s.Pages, s.Elapsed};
  };
  deps.Stop = [] { research::ResearchStatus().Stop(); };
  deps.Close = [] { velmora::crawler::Close(); };

  std::vector<std::string> args(argv, argv + argc);
  int code = app::run(args, deps, std::cout, std::cerr);
  std::cout.flush();
  return code;
}
