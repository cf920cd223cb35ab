// velmora: the command-line research assistant. main loads the settings,
// takes over SIGINT and SIGTERM before any thread starts, and ends the
// process with the exit code of app::run.
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "app/interrupts.h"
#include "app/run.h"
#include "base/error.h"
#include "settings/settings.h"

int main(int argc, char** argv) {
  velmora::settings::LoadAtStart();
  velmora::app::BlockInterrupts();

  velmora::app::Deps deps;
  // The research engine is not part of this build yet. Say so instead of
  // pretending that a research ran: no report, exit code 1.
  deps.StartResearch = [](const std::string&) {
    return std::pair<std::string, velmora::base::Error>(
        "", velmora::base::Error::New("die recherche-engine ist in diesem build noch nicht enthalten"));
  };
  deps.Summary = [] { return velmora::app::ResearchTotals{}; };
  deps.Stop = [] {};
  deps.Close = [] {};

  std::vector<std::string> args(argv, argv + argc);
  int code = velmora::app::run(args, deps, std::cout, std::cerr);
  std::cout.flush();
  return code;
}
