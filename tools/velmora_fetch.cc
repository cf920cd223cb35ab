// velmora-fetch: any web page as clean Markdown, through the same fetcher
// the research uses.
//
//   velmora-fetch URL...      fetch the given pages
//   velmora-fetch < urls.txt  fetch the pages named on standard input, one a line
//
// All pages are fetched at once (the fetcher itself lets 16 load at a time).
// For every input, in input order, one JSON object goes to standard output:
//   {"url": final address, "title": ..., "markdown": ...}   on success
//   {"input": the input as given, "error": the message}       on failure
// The exit code is 1 when any page failed, else 0.
//
// SIGINT, SIGTERM, SIGHUP and SIGQUIT, and a closed standard output
// (velmora-fetch ... | head -1), end the program at once and cleanly: every
// browser is killed and its profile removed first. The exit code is then 128
// plus the signal's number (141 for the closed output, as for SIGPIPE).
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "base/version.h"
#include "crawler/crawler.h"

namespace {

using velmora::crawler::Result;
using Json = nlohmann::ordered_json;

constexpr size_t kWorkers = 32;

struct Outcome {
  Result page;
  std::string error;
  bool failed = false;
};

std::string Line(const std::string& input, const Outcome& o) {
  Json j;
  if (o.failed) {
    j["input"] = input;
    j["error"] = o.error;
  } else {
    j["url"] = o.page.URL;
    j["title"] = o.page.Title;
    j["markdown"] = o.page.Markdown;
  }
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Held by whoever ends the process, so that a signal's exit code is not
// overtaken by main's own return once the browsers are gone.
std::mutex exit_mu;

// Ends the process the clean way: no browser and no profile left behind.
[[noreturn]] void Quit(int sig) {
  exit_mu.lock();
  velmora::crawler::Shutdown();
  std::_Exit(128 + sig);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any other thread exists, so that all of them inherit the mask and
  // only the watcher below takes these signals. A broken pipe shows up as a
  // failed write instead of a signal.
  signal(SIGPIPE, SIG_IGN);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&stop_signals, sig);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::thread([stop_signals] {
    int sig = 0;
    while (sigwait(&stop_signals, &sig) != 0) {
    }
    Quit(sig);
  }).detach();

  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-h" || a == "-help" || a == "--help") {
      std::printf("Aufruf: velmora-fetch URL...   (ohne URL: die adressen zeilenweise von der standardeingabe)\n"
                  "        velmora-fetch -version\n");
      return 0;
    }
    if (a == "-version" || a == "--version") {
      std::printf("velmora %s\n", velmora::base::VersionText());
      return 0;
    }
    inputs.push_back(a);
  }
  if (argc < 2) {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!velmora::base::TrimSpace(line).empty()) inputs.push_back(line);
    }
  }

  std::vector<std::optional<Outcome>> done(inputs.size());
  std::mutex out_mu;  // guards done and next_out, and standard output
  size_t next_out = 0;
  std::atomic<size_t> next_in{0};
  bool any_failed = false;

  auto worker = [&] {
    for (size_t i; (i = next_in++) < inputs.size();) {
      Outcome o;
      velmora::base::Error err = velmora::crawler::Fetch(inputs[i], &o.page);
      if (err) {
        o.failed = true;
        o.error = err.Text();
      }
      std::lock_guard<std::mutex> lock(out_mu);
      done[i] = std::move(o);
      // Lines go out in input order, each as soon as all before it are done.
      while (next_out < done.size() && done[next_out]) {
        std::string line = Line(inputs[next_out], *done[next_out]);
        line.push_back('\n');
        std::fwrite(line.data(), 1, line.size(), stdout);
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) Quit(SIGPIPE);
        any_failed = any_failed || done[next_out]->failed;
        done[next_out].reset();
        ++next_out;
      }
    }
  };
  std::vector<std::thread> workers;
  for (size_t k = 0; k < std::min(kWorkers, inputs.size()); ++k) workers.emplace_back(worker);
  for (auto& t : workers) t.join();

  std::lock_guard<std::mutex> exiting(exit_mu);
  velmora::crawler::Close();
  return any_failed ? 1 : 0;
}
