// Concurrent Ask calls against the local fake OpenRouter service: prints calls
// per second, the TCP connections the fake accepted, and peak memory.
//
//   openrouter_bench                               both standard runs
//   openrouter_bench calls concurrency [latency_ms]  one run
//
// concurrency workers share the calls, so that many Ask calls are in flight
// at any time. The standard runs are 200 calls with all 200 in flight at once
// (no connection can be reused: every call needs its own) and 2,000 calls
// with 200 in flight (each worker makes 10 calls in a row, so connections can
// be reused). Each run is a process of its own, so its peak memory (VmHWM,
// the resident set's high-water mark) is its own. The fake answers each
// request after latency_ms with a small report record. The fake runs in this
// process, so the CPU time is the client's and the fake's together; on a
// busy machine it varies far less than the calls per second.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "openrouter/openrouter.h"
#include "testing/openrouter_fake.h"

namespace {

// The resident set's high-water mark in KiB, from /proc/self/status.
long peakRssKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

double cpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

int runOnce(int calls, int concurrency, int latencyMs) {
  using namespace velmora;
  testing::FakeOpenRouter fake(concurrency + 8);
  fake.Install("bench-key");
  fake.Respond([latencyMs](const testing::FakeOpenRouter::Seen&) {
    return testing::FakeOpenRouter::Reply{
        200, testing::FakeOpenRouter::ChatAnswer(R"({"markdown":"# Bericht\n\nEin kurzer Text."})"),
        "application/json", latencyMs};
  });

  std::atomic<int> next{0}, ok{0}, failed{0};
  const double cpuStart = cpuSeconds();
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int w = 0; w < concurrency; ++w) {
    workers.emplace_back([&] {
      while (next.fetch_add(1) < calls) {
        openrouter::ReportT r;
        openrouter::Usage u;
        base::Error err = openrouter::Ask("You write reports.", "Write a report.", {"bench/model"},
                                          std::chrono::seconds(60), &r, &u);
        if (err) {
          if (failed.fetch_add(1) == 0) std::fprintf(stderr, "first failure: %s\n", err.Text().c_str());
        } else {
          ok++;
        }
      }
    });
  }
  for (auto& t : workers) t.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpuSeconds() - cpuStart;

  std::printf("calls:            %d (%d ok, %d failed), %d at once, fake latency %d ms\n", calls, ok.load(),
              failed.load(), concurrency, latencyMs);
  std::printf("time:             %.3f s\n", secs);
  std::printf("calls per second: %.1f\n", calls / secs);
  std::printf("cpu time:         %.3f s, %.0f us per call\n", cpu, cpu * 1e6 / calls);
  std::printf("tcp connections:  %zu accepted by the fake (requests seen %zu)\n", fake.Connections(),
              fake.RequestCount());
  std::printf("peak memory:      %.1f MiB (VmHWM)\n", peakRssKiB() / 1024.0);
  std::fflush(stdout);
  return failed.load() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const int calls = std::atoi(argv[1]);
    const int concurrency = argc > 2 ? std::atoi(argv[2]) : 200;
    const int latencyMs = argc > 3 ? std::atoi(argv[3]) : 0;
    if (calls <= 0 || concurrency <= 0 || latencyMs < 0) {
      std::fprintf(stderr, "usage: %s [calls concurrency [latency_ms]]\n", argv[0]);
      return 2;
    }
    return runOnce(calls, concurrency, latencyMs);
  }
  // No threads exist yet, so forking is safe; each run gets a fresh process.
  int status = 0;
  const int runs[][2] = {{200, 200}, {2000, 200}};
  for (const auto& run : runs) {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) {
      std::perror("fork");
      return 2;
    }
    if (pid == 0) _exit(runOnce(run[0], run[1], 0));
    int ws = 0;
    waitpid(pid, &ws, 0);
    if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0) status = 1;
    std::printf("\n");
  }
  return status;
}
