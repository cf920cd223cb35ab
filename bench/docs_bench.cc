// docs_bench: how long reading the user's own PDFs takes, as -docs reads
// them: found in a folder, each file read and hashed (SHA-256), its bytes
// handed to a browser tab that gets them from us (crawler::ReadDocument),
// --parallel at a time (default 5, the research's default number of agents).
// The judge is not part of it.
//
//   docs_bench [--count=N] [--parallel=N] [--dir=DIR]
//       --count: documents (default 100): copies of the test PDFs
//       (testing/pdf: the two-column study, the German study, the plain
//       one, in turn) in a temporary folder, removed at the end
//       --dir: a folder of your own instead (every document in it, as
//       -docs finds them)
//
// Prints the time to find them, the first document alone (it starts the
// browser), then all of them: wall time, documents per second, p50/p95 per
// document, failures. Figures only. Run it in a loopback-only network
// namespace: unshare --net sh -c 'ip link set lo up; build/bench/docs_bench'
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crawler/crawler.h"
#include "crawler/document.h"
#include "record/record.h"
#include "research/documents.h"

namespace fs = std::filesystem;
using namespace velmora;
using Clock = std::chrono::steady_clock;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One document as -docs reads it: bytes, hash, tab.
base::Error ReadOne(const research::DocumentFileT& d, size_t* mdBytes) {
  std::string bytes = ReadAll(d.path);
  std::string sha = record::Sha256Hex(bytes);
  if (sha.empty()) return base::Error::New("kein hash");
  crawler::Result r;
  base::Error err = crawler::ReadDocument(
      d.type == research::DocType::kPdf ? crawler::DocumentKind::kPdf : crawler::DocumentKind::kHtml, bytes,
      fs::path(d.path).filename().string(), &r);
  *mdBytes = r.Markdown.size();
  return err;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 100, parallel = 5;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--count=", 0) == 0) {
      count = std::atoi(a.c_str() + 8);
    } else if (a.rfind("--parallel=", 0) == 0) {
      parallel = std::max(1, std::atoi(a.c_str() + 11));
    } else if (a.rfind("--dir=", 0) == 0) {
      dir = a.substr(6);
    } else {
      std::fprintf(stderr, "Aufruf: docs_bench [--count=N] [--parallel=N] [--dir=DIR]\n");
      return 2;
    }
  }
  std::string temp;
  if (dir.empty()) {
    char tmpl[] = "/tmp/velmora-docs-bench.XXXXXX";
    if (!mkdtemp(tmpl)) {
      std::perror("mkdtemp");
      return 1;
    }
    temp = dir = tmpl;
    const char* sources[] = {"columns.pdf", "studie.pdf", "plain.pdf"};
    for (int i = 0; i < count; ++i) {
      const std::string from = std::string(VELMORA_PDF_DIR) + "/" + sources[i % 3];
      char name[64];
      std::snprintf(name, sizeof name, "/dokument-%03d.pdf", i + 1);
      fs::copy_file(from, dir + name);
    }
  }

  auto t0 = Clock::now();
  research::DiscoveryT found = research::DiscoverDocuments({dir});
  const double findMs = Ms(Clock::now() - t0);
  std::vector<research::DocumentFileT> docs;
  for (const auto& d : found.documents) {
    if (d.type == research::DocType::kPdf || d.type == research::DocType::kHtml) docs.push_back(d);
  }
  uint64_t totalBytes = 0;
  for (const auto& d : docs) totalBytes += d.size;
  std::printf("documents:   %zu (PDF/HTML), %.1f MiB, found in %.1f ms\n", docs.size(),
              static_cast<double>(totalBytes) / (1 << 20), findMs);
  if (docs.empty()) return 1;

  // The first one alone: it starts the browser.
  size_t md = 0;
  auto t1 = Clock::now();
  base::Error first = ReadOne(docs[0], &md);
  std::printf("first:       %.0f ms (with the browser's start)%s\n", Ms(Clock::now() - t1),
              first ? (" FAILED: " + first.Text()).c_str() : "");

  std::vector<double> times(docs.size());
  std::atomic<size_t> next{0}, failures{0}, markdown{0};
  std::mutex errMu;
  std::string firstError;
  auto t2 = Clock::now();
  {
    std::vector<std::jthread> workers;
    for (int w = 0; w < parallel; ++w) {
      workers.emplace_back([&] {
        for (size_t i; (i = next++) < docs.size();) {
          size_t bytes = 0;
          auto s = Clock::now();
          base::Error err = ReadOne(docs[i], &bytes);
          times[i] = Ms(Clock::now() - s);
          markdown += bytes;
          if (err) {
            ++failures;
            std::lock_guard lock(errMu);
            if (firstError.empty()) firstError = docs[i].path + ": " + err.Text();
          }
        }
      });
    }
  }
  const double wall = Ms(Clock::now() - t2);
  std::sort(times.begin(), times.end());
  std::printf("all:         %zu in %.0f ms with %d at once: %.1f documents/s\n", docs.size(), wall, parallel,
              1000.0 * static_cast<double>(docs.size()) / wall);
  std::printf("per doc:     p50 %.0f ms, p95 %.0f ms, max %.0f ms\n", times[times.size() / 2],
              times[std::min(times.size() - 1, times.size() * 95 / 100)], times.back());
  std::printf("markdown:    %.1f KiB in all\n", static_cast<double>(markdown.load()) / 1024);
  std::printf("failures:    %zu%s%s\n", failures.load(), firstError.empty() ? "" : ", first: ", firstError.c_str());
  crawler::Close();
  if (!temp.empty()) fs::remove_all(temp);
  return 0;
}
