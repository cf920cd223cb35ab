// fetch_bench: how fast the page fetcher turns the saved real-world pages of
// the shared corpus into Markdown, and what it costs in memory.
//
//   fetch_bench [CORPUS_DIR]     (default: ../shared/corpus/readability-pages beside
//                                 the project; the corpus is not part of it)
//
// A child process serves every <page>/source.html on 127.0.0.1. Then:
//   1. velmora: all pages through Fetch, 16 at a time (the fetcher's own
//      bound), after one warm-up load that starts the browser;
//   2. floor: the browser alone on the same pages, 16 at a time, each in a
//      fresh context: navigate to the load event, wait 0.5 s (the shortest
//      settle), read innerText. No consent pass, no extraction.
// Printed: pages per second, p50/p95 per page, failures, the peak memory of
// this process and of the browser's processes, and velmora/floor.
// Run it in a loopback-only network namespace: the saved pages name
// off-site scripts and styles, which then fail at once.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "crawler/crawler.h"
#include "crawler/internal.h"
#include "testing/proc.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace crawler = velmora::crawler;

constexpr int kParallel = 16;

using velmora::testing::ReadProcFile;

std::vector<std::string> PageNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    if (access((dir + "/" + n + "/source.html").c_str(), R_OK) == 0) names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Serves the corpus from a child process, so that its memory is not ours.
pid_t ServeCorpus(const std::string& dir, int* port) {
  int p[2];
  if (pipe(p) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // the server ends with the benchmark, however it ends
    close(p[0]);
    httplib::Server srv;
    srv.new_task_queue = [] { return new httplib::ThreadPool(24); };
    srv.Get(R"(/([\w.-]+)/source\.html)", [&](const httplib::Request& req, httplib::Response& res) {
      std::ifstream f(dir + "/" + std::string(req.matches[1]) + "/source.html", std::ios::binary);
      if (!f) {
        res.status = 404;
        return;
      }
      std::stringstream ss;
      ss << f.rdbuf();
      res.set_content(ss.str(), "text/html; charset=utf-8");
    });
    int bound = srv.bind_to_any_port("127.0.0.1");
    if (write(p[1], &bound, sizeof bound) != sizeof bound) _exit(1);
    close(p[1]);
    srv.listen_after_bind();
    _exit(0);
  }
  close(p[1]);
  if (read(p[0], port, sizeof *port) != sizeof *port) *port = 0;
  close(p[0]);
  return pid;
}

// Resident and proportional memory of one process, in kB.
void MemoryOf(int pid, long* rss, long* pss) {
  std::istringstream f(ReadProcFile("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  std::string line;
  *rss = *pss = 0;
  while (std::getline(f, line)) {
    if (line.rfind("Rss:", 0) == 0) *rss = std::atol(line.c_str() + 4);
    if (line.rfind("Pss:", 0) == 0) *pss = std::atol(line.c_str() + 4);
  }
}

// Sums the memory of every live process in the group of the current browser.
void BrowserMemory(long* rss, long* pss, int* procs) {
  *rss = *pss = 0;
  *procs = 0;
  crawler::BrowserHandle b = crawler::currentBrowserForTesting();
  if (!b) return;
  pid_t group = b->client->Pid();
  for (const auto& proc : velmora::testing::Processes()) {
    if (proc.pgrp != group) continue;
    long r, p;
    MemoryOf(proc.pid, &r, &p);
    *rss += r;
    *pss += p;
    ++*procs;
  }
}

long OwnPeakKb() {
  std::istringstream f(ReadProcFile("/proc/self/status"));
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// Samples the browser's memory every 100 ms while running.
class Sampler {
 public:
  Sampler() : thread_([this] { Run(); }) {}
  ~Sampler() {
    stop_ = true;
    thread_.join();
  }
  long PeakRss() const { return peak_rss_; }
  long PeakPss() const { return peak_pss_; }
  int PeakProcs() const { return peak_procs_; }

 private:
  void Run() {
    while (!stop_) {
      long rss, pss;
      int procs;
      BrowserMemory(&rss, &pss, &procs);
      peak_rss_ = std::max<long>(peak_rss_, rss);
      peak_pss_ = std::max<long>(peak_pss_, pss);
      peak_procs_ = std::max<int>(peak_procs_, procs);
      std::this_thread::sleep_for(100ms);
    }
  }
  std::atomic<bool> stop_{false};
  std::atomic<long> peak_rss_{0}, peak_pss_{0};
  std::atomic<int> peak_procs_{0};
  std::thread thread_;
};

struct Run {
  double seconds = 0;
  std::vector<double> per_page;  // seconds, successful pages only
  std::map<std::string, std::vector<std::string>> failures;  // message -> pages
  size_t ok = 0;
  size_t markdown_bytes = 0;
};

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

template <class Load>
Run RunAll(const std::vector<std::string>& urls, Load load) {
  Run run;
  std::mutex mu;
  std::atomic<size_t> next{0};
  auto t0 = Clock::now();
  std::vector<std::thread> workers;
  for (int w = 0; w < kParallel; ++w) {
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < urls.size();) {
        auto s = Clock::now();
        size_t bytes = 0;
        std::string err = load(urls[i], &bytes);
        double took = std::chrono::duration<double>(Clock::now() - s).count();
        std::lock_guard<std::mutex> l(mu);
        if (err.empty()) {
          ++run.ok;
          run.per_page.push_back(took);
          run.markdown_bytes += bytes;
        } else {
          std::string page = urls[i].substr(urls[i].find('/', 7) + 1);
          run.failures[err].push_back(page.substr(0, page.find('/')));
        }
      }
    });
  }
  for (auto& t : workers) t.join();
  run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return run;
}

void Print(const char* name, const Run& r, size_t pages) {
  std::printf("%-8s %zu/%zu pages in %.2f s: %.2f pages/s, per page p50 %.2f s, p95 %.2f s, failures %zu\n",
              name, r.ok, pages, r.seconds, static_cast<double>(pages) / r.seconds,
              Percentile(r.per_page, 0.5), Percentile(r.per_page, 0.95), pages - r.ok);
  for (const auto& [msg, pages_failed] : r.failures) {
    std::string names;
    for (const auto& p : pages_failed) names += (names.empty() ? "" : " ") + p;
    std::printf("         %zux %s (%s)\n", pages_failed.size(), msg.substr(0, 160).c_str(), names.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : VELMORA_CORPUS_DIR;
  std::vector<std::string> names = PageNames(dir);
  if (names.empty()) {
    // The corpus is not part of the project: it lies beside it, or its
    // place is given as the first argument.
    std::fprintf(stderr,
                 "fetch_bench: kein seitenkorpus unter %s (erwartet: <name>/source.html je seite, "
                 "etwa ../shared/corpus/readability-pages neben dem projekt; anderes verzeichnis als "
                 "erstes argument)\n",
                 dir.c_str());
    return 2;
  }
  int port = 0;
  pid_t server = ServeCorpus(dir, &port);
  if (server <= 0 || port <= 0) {
    std::fprintf(stderr, "fetch_bench: server startet nicht\n");
    return 1;
  }
  std::vector<std::string> urls;
  for (const auto& n : names) urls.push_back("http://127.0.0.1:" + std::to_string(port) + "/" + n + "/source.html");

  // Warm-up: starts the browser (probe included), so both runs see a
  // running one.
  auto s0 = Clock::now();
  crawler::Result warm;
  velmora::base::Error err = crawler::Fetch(urls[0], &warm);
  double start_s = std::chrono::duration<double>(Clock::now() - s0).count();
  if (err) {
    std::fprintf(stderr, "fetch_bench: aufwärmen: %s\n", err.Text().c_str());
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    return 1;
  }
  std::printf("corpus   %zu pages from %s\n", urls.size(), dir.c_str());
  std::printf("start    first page incl. browser start (probe + kept browser): %.2f s\n", start_s);

  Run velmora;
  long velmora_rss = 0, velmora_pss = 0;
  int velmora_procs = 0;
  {
    Sampler sampler;
    velmora = RunAll(urls, [](const std::string& url, size_t* bytes) {
      crawler::Result r;
      velmora::base::Error e = crawler::Fetch(url, &r);
      *bytes = r.Markdown.size();
      return e ? e.Text() : std::string();
    });
    velmora_rss = sampler.PeakRss();
    velmora_pss = sampler.PeakPss();
    velmora_procs = sampler.PeakProcs();
  }
  long own_peak = OwnPeakKb();

  Run floor;
  long floor_rss = 0;
  {
    Sampler sampler;
    crawler::BrowserHandle b = crawler::currentBrowserForTesting();
    floor = RunAll(urls, [&](const std::string& url, size_t* bytes) -> std::string {
      auto deadline = velmora::base::After(45s);
      std::unique_ptr<crawler::cdp::Tab> tab;
      if (auto e = crawler::cdp::Tab::Open(b->client, deadline, &tab); e) return e.Text();
      int status = 0;
      if (auto e = tab->Navigate(url, deadline, &status); e) return e.Text();
      std::this_thread::sleep_for(500ms);
      std::string text;
      if (auto e = tab->EvaluateString("document.body ? document.body.innerText : ''", deadline, &text); e) {
        return e.Text();
      }
      *bytes = text.size();
      return std::string();
    });
    floor_rss = sampler.PeakRss();
  }

  Print("velmora", velmora, urls.size());
  std::printf("         markdown %.1f kB per page on average\n",
              velmora.ok ? static_cast<double>(velmora.markdown_bytes) / 1024.0 / static_cast<double>(velmora.ok) : 0.0);
  Print("floor", floor, urls.size());
  double ratio = (static_cast<double>(urls.size()) / velmora.seconds) /
                 (static_cast<double>(urls.size()) / floor.seconds);
  std::printf("ratio    velmora/floor pages per second: %.2f\n", ratio);
  std::printf("memory   velmora process peak RSS: %.1f MB\n", static_cast<double>(own_peak) / 1024.0);
  std::printf("memory   browser processes peak during velmora run: RSS sum %.0f MB, PSS sum %.0f MB, %d processes\n",
              static_cast<double>(velmora_rss) / 1024.0, static_cast<double>(velmora_pss) / 1024.0, velmora_procs);
  std::printf("memory   browser processes peak during floor run: RSS sum %.0f MB\n",
              static_cast<double>(floor_rss) / 1024.0);

  crawler::Close();
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  return 0;
}
