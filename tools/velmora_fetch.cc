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
#include <signal.h>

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

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::printf("usage: velmora-fetch URL...   (or URLs on standard input, one per line)\n");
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

  // The browser is ours to end: on SIGINT or SIGTERM it is closed first.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::thread([stop_signals] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    velmora::crawler::Close();
    std::_Exit(130);
  }).detach();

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
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        any_failed = any_failed || done[next_out]->failed;
        done[next_out].reset();
        ++next_out;
      }
    }
  };
  std::vector<std::thread> workers;
  for (size_t k = 0; k < std::min(kWorkers, inputs.size()); ++k) workers.emplace_back(worker);
  for (auto& t : workers) t.join();

  velmora::crawler::Close();
  return any_failed ? 1 : 0;
}
