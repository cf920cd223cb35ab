// Concurrent Ask calls against the local fake OpenRouter service: prints calls
// per second, the TCP connections the fake accepted, and peak memory.
//
//   openrouter_bench [calls=2000] [concurrency=200] [latency_ms=0]
//
// concurrency workers share the calls, so that many Ask calls are in flight
// at any time (200 by default, each worker making 10 calls). With calls equal
// to concurrency every call runs at once and no connection can be reused. The
// fake answers each request after latency_ms with a small report record.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "openrouter/openrouter.h"
#include "testing/openrouter_fake.h"

namespace {

long peakRssKiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmora;
  const int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int concurrency = argc > 2 ? std::atoi(argv[2]) : 200;
  const int latencyMs = argc > 3 ? std::atoi(argv[3]) : 0;
  if (calls <= 0 || concurrency <= 0 || latencyMs < 0) {
    std::fprintf(stderr, "usage: %s [calls] [concurrency] [latency_ms]\n", argv[0]);
    return 2;
  }

  testing::FakeOpenRouter fake(concurrency + 8);
  fake.Install("bench-key");
  fake.Respond([latencyMs](const testing::FakeOpenRouter::Seen&) {
    return testing::FakeOpenRouter::Reply{
        200, testing::FakeOpenRouter::ChatAnswer(R"({"markdown":"# Bericht\n\nEin kurzer Text."})"),
        "application/json", latencyMs};
  });

  std::atomic<int> next{0}, ok{0}, failed{0};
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

  std::printf("calls:            %d (%d ok, %d failed), %d at once, fake latency %d ms\n", calls, ok.load(),
              failed.load(), concurrency, latencyMs);
  std::printf("time:             %.3f s\n", secs);
  std::printf("calls per second: %.1f\n", calls / secs);
  std::printf("tcp connections:  %zu (requests seen %zu)\n", fake.Connections(), fake.RequestCount());
  std::printf("peak memory:      %.1f MiB\n", peakRssKiB() / 1024.0);
  return failed.load() == 0 ? 0 : 1;
}
