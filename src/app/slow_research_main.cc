// The front end with a slow substitute research, for tests that send real
// signals to a running process.
//
// The research announces itself with "fake: recherche läuft" on standard
// error, then waits until it is told to stop (at most 60 s). After that it
// "writes its report" until its standard input reaches end of file, so a
// test decides when the report is done. Stop and Close announce themselves
// as "fake: stop" and "fake: close". With VELMORA_FAKE_PAUSE=1 in the
// environment the program first prints "fake: vor run" and waits for end of
// file on standard input before run starts, to show what an interrupt does
// before the front end subscribed.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "app/interrupts.h"
#include "app/run.h"
#include "settings/settings.h"

namespace {

void Say(const char* line) {
  ssize_t n = ::write(2, line, std::strlen(line));
  (void)n;
}

void DrainStdin() {
  char buf[256];
  while (::read(0, buf, sizeof buf) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  velmora::settings::LoadAtStart();
  velmora::app::BlockInterrupts();

  const char* pause = std::getenv("VELMORA_FAKE_PAUSE");
  if (pause != nullptr && std::string(pause) == "1") {
    Say("fake: vor run\n");
    DrainStdin();
  }

  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;  // guarded by mu

  velmora::app::Deps deps;
  deps.StartResearch = [&](const std::string& prompt, const velmora::app::RunPlan&) {
    Say("fake: recherche läuft\n");
    bool was_stopped;
    {
      std::unique_lock lock(mu);
      was_stopped = cv.wait_for(lock, std::chrono::seconds(60), [&] { return stopped; });
    }
    DrainStdin();
    std::string report = "# Bericht\n\n" + prompt + (was_stopped ? "\n\ngestoppt" : "\n\nzeit abgelaufen");
    return std::pair<std::string, velmora::base::Error>(report, {});
  };
  deps.Summary = [] {
    return velmora::app::ResearchTotals{0.0123, 4, std::chrono::seconds(75)};
  };
  deps.Stop = [&] {
    Say("fake: stop\n");
    {
      std::lock_guard lock(mu);
      stopped = true;
    }
    cv.notify_all();
  };
  deps.Close = [] { Say("fake: close\n"); };

  std::vector<std::string> args(argv, argv + argc);
  int code = velmora::app::run(args, deps, std::cout, std::cerr);
  std::cout.flush();
  return code;
}
