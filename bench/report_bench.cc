// The report's page: how long rendering a 100 KB report to HTML takes and
// what memory it needs, how long the browser takes to print it as a PDF,
// and how large and long that PDF is. Also the hostile inputs' render times
// (a 1 MB table, nesting 10,000 deep).
//
//   report_bench [--kb 100] [--out report.html]
//
// Prints figures, asserts nothing. Run it in a loopback-only network
// namespace like the tests (the page loads nothing anyway).
#include <sys/resource.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "check/sentences.h"
#include "crawler/crawler.h"
#include "present/html.h"

namespace {

using velmora::present::DocumentT;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

long maxRssKB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// A report as the models write them: sections of paragraphs with cited
// sentences, lists, a table now and then.
std::string makeReport(size_t bytes) {
  const char* sentences[] = {
      "Eine Luft-Wasser-Wärmepumpe erreicht im sanierten Altbau eine Jahresarbeitszahl von 3,1 bis 3,6 [1].",
      "Im unsanierten Bestand sinkt sie nach Feldmessungen auf etwa 2,5 [2, 3].",
      "Die Förderung der KfW deckt bis zu 70 % der förderfähigen Kosten [4].",
      "Entscheidend ist die Vorlauftemperatur, die unter 55 °C bleiben sollte [1][5].",
      "Ein hydraulischer Abgleich kostet meist zwischen 500 und 1.500 Euro [6].",
      "Der Stromverbrauch eines Einfamilienhauses steigt dadurch um 3.000 bis 5.000 kWh im Jahr [2–4].",
      "Wärmepumpentarife liegen derzeit rund 20 % unter dem Haushaltsstrompreis [7].",
      "Die Geräuschgrenzwerte der TA Lärm gelten auch für Außengeräte [8].",
  };
  std::string md = "# Wärmepumpen im Altbau\n\nDieser Bericht fasst zusammen, was die Quellen sagen.\n\n";
  int section = 0;
  size_t k = 0;
  while (md.size() < bytes) {
    md += "## Abschnitt " + std::to_string(++section) + ": Kosten und Nutzen\n\n";
    for (int p = 0; p < 24; ++p) {
      for (int s = 0; s < 4; ++s) md += std::string(sentences[k++ % 8]) + " ";
      md += "\n\n";
    }
    md += "- " + std::string(sentences[k++ % 8]) + "\n- " + sentences[k++ % 8] + "\n- **Fazit:** lohnt sich oft.\n\n";
    if (section % 3 == 0) {
      md += "| Gebäude | JAZ | Quelle |\n|---|---:|---|\n";
      for (int r = 0; r < 6; ++r) md += "| Typ " + std::to_string(r) + " | 3," + std::to_string(r) + " | [" + std::to_string(r % 8 + 1) + "] |\n";
      md += "\n";
    }
  }
  return md;
}

DocumentT makeDocument(const std::string& md) {
  DocumentT d;
  d.task = "Lohnt sich eine Wärmepumpe im Altbau?\nBitte mit Zahlen aus Feldmessungen in Deutschland.";
  d.written = std::time(nullptr);
  d.costUSD = 1.2345;
  d.elapsed = "14m3s";
  d.ratedPages = 143;
  d.skipped = "6 übersprungen (botprüfung: 4, kopien: 2)";
  d.writerModel = "anthropic/claude-sonnet-4";
  d.judgeModels = {"typesafe/jev-1.14"};
  d.checkModels = {"openai/gpt-4.1-mini"};
  d.markdown = md;
  for (int i = 1; i <= 10; ++i) {
    d.sources.push_back({"Feldtest Wärmepumpen im Bestand, Teil " + std::to_string(i),
                         "https://www.example" + std::to_string(i) + ".org/studie/waermepumpe-altbau-" + std::to_string(i),
                         1.0 - i * 0.03});
  }
  d.checked = true;
  size_t n = 0;
  for (velmora::check::SentenceT& s : velmora::check::splitSentences(md)) {
    if (s.marks.empty()) continue;
    velmora::check::SentenceResultT r;
    r.sentence = std::move(s);
    switch (n++ % 16) {
      default: r.verdict = velmora::check::Verdict::Supported; break;
      case 3:
        r.verdict = velmora::check::Verdict::Partly;
        r.detail = "Die Quelle nennt nur den oberen Wert.";
        r.passage = "Im Mittel erreichten die Anlagen eine Jahresarbeitszahl von 3,6.";
        r.passageSource = 1;
        break;
      case 4:
        r.verdict = velmora::check::Verdict::FigureMissing;
        r.detail = "Die Zahl 70 % steht in keiner genannten Quelle.";
        r.passage = "Die Förderung beträgt bis zu 50 % der Kosten.";
        r.passageSource = 4;
        r.closest = true;
        break;
      case 5: r.verdict = velmora::check::Verdict::NotChecked;
    }
    d.check.sentences.push_back(std::move(r));
  }
  return d;
}

// The peak resident memory of every process below ours (the browser and
// its helpers), summed, in KiB.
long browserPeakKB() {
  std::map<long, long> parent;
  std::map<long, long> hwm;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream f(e.path() / "status");
    std::string line;
    long pid = std::stol(name);
    while (std::getline(f, line)) {
      if (line.rfind("PPid:", 0) == 0) parent[pid] = std::stol(line.substr(5));
      if (line.rfind("VmHWM:", 0) == 0) hwm[pid] = std::stol(line.substr(6));
    }
  }
  long self = getpid(), sum = 0;
  for (const auto& [pid, kb] : hwm) {
    for (long p = parent.count(pid) ? parent[pid] : 0; p > 1; p = parent.count(p) ? parent[p] : 0) {
      if (p == self) {
        sum += kb;
        break;
      }
    }
  }
  return sum;
}

int pdfPages(const std::string& path) {
  std::string cmd = "pdfinfo '" + path + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  char line[512];
  int pages = -1;
  while (fgets(line, sizeof line, p)) {
    if (std::sscanf(line, "Pages: %d", &pages) == 1) break;
  }
  pclose(p);
  return pages;
}

}  // namespace

int main(int argc, char** argv) {
  size_t kb = 100;
  std::string out = "/tmp/velmora-report-bench.html";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--kb") kb = std::strtoul(argv[i + 1], nullptr, 10);
    if (a == "--out") out = argv[i + 1];
  }
  const std::string md = makeReport(kb * 1024);
  DocumentT doc = makeDocument(md);
  std::printf("report: %zu bytes Markdown, %zu cited sentences, %zu sources\n", md.size(), doc.check.sentences.size(),
              doc.sources.size());

  long rss0 = maxRssKB();
  auto t = Clock::now();
  std::string html = velmora::present::RenderHTML(doc);
  double first = msSince(t);
  long rss1 = maxRssKB();
  const int runs = 20;
  t = Clock::now();
  for (int i = 0; i < runs; ++i) html = velmora::present::RenderHTML(doc);
  std::printf("html: %zu bytes; render %.2f ms (first), %.2f ms (mean of %d); peak RSS +%ld KiB (%ld KiB total)\n",
              html.size(), first, msSince(t) / runs, runs, rss1 - rss0, maxRssKB());
  std::ofstream(out, std::ios::binary) << html;
  std::printf("page written to %s\n", out.c_str());

  for (auto [name, text] : {std::pair<const char*, std::string>{"1 MB table", [] {
                              std::string s = "| a | b | c |\n| --- | --- | --- |\n";
                              while (s.size() < (1u << 20)) s += "| <script>x</script> | [1] | zzzzzzzzzz |\n";
                              return s;
                            }()},
                            {"10,000 nested quotes", std::string(10000, '>') + " x\n"},
                            {"10,000 nested lists", [] {
                               std::string s;
                               for (int i = 0; i < 10000; ++i) s += "- ";
                               return s + "x\n";
                             }()}}) {
    DocumentT hostile = doc;
    hostile.markdown = text;
    hostile.checked = false;
    t = Clock::now();
    std::string h = velmora::present::RenderHTML(hostile);
    std::printf("hostile %s: render %.2f ms, %zu bytes\n", name, msSince(t), h.size());
  }

  const std::string pdfPath = out.substr(0, out.rfind('.')) + ".pdf";
  for (int i = 0; i < 4; ++i) {
    std::string pdf;
    long before = maxRssKB();
    t = Clock::now();
    velmora::base::Error err = velmora::crawler::PrintPDF(html, &pdf);
    double ms = msSince(t);
    if (err) {
      std::printf("pdf: %s\n", err.Text().c_str());
      break;
    }
    std::ofstream(pdfPath, std::ios::binary) << pdf;
    std::printf("pdf %d%s: %.0f ms, %zu bytes, %d pages, our peak RSS +%ld KiB, browser processes' peaks %ld MiB\n",
                i + 1, i == 0 ? " (with the browser's start)" : "", ms, pdf.size(), pdfPages(pdfPath),
                maxRssKB() - before, browserPeakKB() / 1024);
  }
  std::printf("pdf written to %s\n", pdfPath.c_str());
  velmora::crawler::Shutdown();
  return 0;
}
