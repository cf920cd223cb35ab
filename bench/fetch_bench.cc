// fetch_bench: how fast and how well the page fetcher turns the saved
// real-world pages of the shared corpus into Markdown, what it costs in CPU
// and memory, on a quiet web and on a slow one.
//
//   fetch_bench [--slow-web] [--bounds=MS,MS,...] [--third-party-bounds=MS,MS,...]
//               [--parallel=N] [CORPUS_DIR]
//       --third-party-bounds: one more after run per bound on other sites'
//       scripts and style sheets that hold the parser (0: none)
//       --parallel: pages loaded at once (default 16, as many as Fetch
//       allows); on a small machine 16 tabs wait for the CPU more than for
//       the web, so fewer show what the web itself costs
//       CORPUS_DIR: default ../shared/corpus/readability-pages beside the
//       project (the corpus is not part of it)
//
// A child process serves every <page>/source.html on 127.0.0.1. With
// --slow-web it rewrites every absolute address in a src attribute or a
// <link href> to itself, under a loopback host of its own per original host
// (127.x.y.z, so that one host's stalled requests do not queue another's),
// and answers each with an empty body of the fitting type after a delay
// fixed per address (seeded, heavy-tailed: most 0.1-0.3 s, a quarter
// 0.5-2 s, some 3-8 s, a few 25-40 s, a few never). Without it those
// addresses fail at once in a loopback-only namespace.
//
// After one warm-up load that starts the browser, on the same pages, 16 (or
// --parallel) at a time:
//   before   Fetch waiting for the load event, fonts and media fetched;
//   after    Fetch as it is (the load event's bound after parsing, no fonts
//            or media, other sites' scripts and styles that hold the parser
//            failed after their bound); with --bounds once per bound given,
//            with --third-party-bounds once per bound on those;
//   floor    the browser alone, each page in a fresh context: navigate to the
//            load event, wait 0.5 s (the shortest settle), read innerText. No
//            consent pass, no extraction.
// Printed per run: pages loaded, pages per second, p50/p95 per page, mean
// token F1 of the text against the page's expected.html (over loaded pages,
// and with failed pages as 0), CPU seconds per page (this process and the
// browser's processes), the failures; then memory. Run it in a loopback-only
// network namespace, niced: nothing may leave the machine.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <cstdint>
#include <map>
#include <optional>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "crawler/crawler.h"
#include "crawler/internal.h"
#include "testing/proc.h"
#include "corpus.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace crawler = velmora::crawler;

int parallel = 16;

using namespace velmora::bench;
using velmora::testing::ReadProcFile;


// The same number for the same address in every run, so that each address
// keeps its delay from one run of the replay to the next.
uint64_t DelaySeed(std::string_view s, uint64_t seed) {
  uint64_t h = 1469598103934665603ull ^ seed;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

constexpr uint64_t kSeed = 20261216;
constexpr int64_t kNever = -1;

// The delay of one third-party address, in milliseconds (kNever: no answer).
int64_t DelayOf(std::string_view address) {
  uint64_t h = DelaySeed(address, kSeed);
  double u = static_cast<double>(h % 1000000) / 1e6;                // which band
  double v = static_cast<double>((h / 1000000) % 1000000) / 1e6;    // where in it
  auto in = [&](double lo, double hi) { return static_cast<int64_t>((lo + (hi - lo) * v) * 1000); };
  if (u < 0.62) return in(0.1, 0.3);
  if (u < 0.87) return in(0.5, 2.0);
  if (u < 0.96) return in(3.0, 8.0);
  if (u < 0.985) return in(25.0, 40.0);
  return kNever;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// What a rewritten address answers: by the element and the address's ending.
std::string KindOf(const std::string& tag, const std::string& rel, const std::string& as,
                   const std::string& address) {
  std::string path = Lower(address.substr(0, address.find_first_of("?#")));
  auto ends = [&](const char* e) { return path.size() >= std::strlen(e) && path.ends_with(e); };
  if (tag == "script") return "js";
  if (tag == "iframe" || tag == "frame") return "html";
  if (tag == "img" || tag == "source" || tag == "input") return "img";
  if (tag == "video" || tag == "audio") return "media";
  if (tag == "link") {
    if (rel.find("stylesheet") != std::string::npos) return "css";
    if (rel.find("icon") != std::string::npos) return "img";
    if (as == "script") return "js";
    if (as == "style") return "css";
    if (as == "font") return "font";
    if (as == "image") return "img";
  }
  if (ends(".js") || ends(".mjs")) return "js";
  if (ends(".css")) return "css";
  if (ends(".woff2") || ends(".woff") || ends(".ttf") || ends(".otf")) return "font";
  if (ends(".png") || ends(".jpg") || ends(".jpeg") || ends(".gif") || ends(".svg") || ends(".webp") ||
      ends(".ico")) {
    return "img";
  }
  return "html";
}

const char* ContentType(std::string_view kind) {
  if (kind == "js") return "text/javascript";
  if (kind == "css") return "text/css";
  if (kind == "font") return "font/woff2";
  if (kind == "img") return "image/gif";
  if (kind == "media") return "video/mp4";
  return "text/html";
}

// Slow-web figures of the rewrite, for the header of the output.
struct Rewrites {
  size_t addresses = 0;
  size_t pages_with_any = 0;
  size_t pages_with_long = 0;  // an address of 25 s or more, or never
  std::map<std::string, size_t> bands;
};

// Rewrites every absolute address in a src attribute, or in the href of a
// <link>, to the slow-web endpoint of port; leaves all else as it was.
std::string RewriteThirdParty(const std::string& html, int port, Rewrites* stats, bool* any, bool* slow) {
  std::string out;
  out.reserve(html.size() + html.size() / 8);
  size_t i = 0;
  auto is_name = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':'; };
  while (i < html.size()) {
    size_t lt = html.find('<', i);
    if (lt == std::string::npos) break;
    if (html.compare(lt, 4, "<!--") == 0) {
      size_t end = html.find("-->", lt + 4);
      end = (end == std::string::npos) ? html.size() : end + 3;
      out.append(html, i, end - i);
      i = end;
      continue;
    }
    size_t p = lt + 1;
    if (p >= html.size() || !std::isalpha(static_cast<unsigned char>(html[p]))) {
      out.append(html, i, p - i);
      i = p;
      continue;
    }
    size_t name_end = p;
    while (name_end < html.size() && is_name(html[name_end])) ++name_end;
    std::string tag = Lower(html.substr(p, name_end - p));
    // Attributes: name, optional = and a value, quoted or not.
    struct Attr {
      std::string name;
      size_t at = 0, len = 0;  // the value's place in html
    };
    std::vector<Attr> attrs;
    size_t q = name_end;
    while (q < html.size() && html[q] != '>') {
      if (std::isspace(static_cast<unsigned char>(html[q])) || html[q] == '/') {
        ++q;
        continue;
      }
      size_t an = q;
      while (q < html.size() && !std::isspace(static_cast<unsigned char>(html[q])) && html[q] != '=' &&
             html[q] != '>') {
        ++q;
      }
      Attr a{Lower(html.substr(an, q - an))};
      while (q < html.size() && std::isspace(static_cast<unsigned char>(html[q]))) ++q;
      if (q < html.size() && html[q] == '=') {
        ++q;
        while (q < html.size() && std::isspace(static_cast<unsigned char>(html[q]))) ++q;
        if (q < html.size() && (html[q] == '"' || html[q] == '\'')) {
          char quote = html[q++];
          size_t end = html.find(quote, q);
          if (end == std::string::npos) end = html.size();
          a.at = q;
          a.len = end - q;
          q = std::min(end + 1, html.size());
        } else {
          a.at = q;
          while (q < html.size() && !std::isspace(static_cast<unsigned char>(html[q])) && html[q] != '>') ++q;
          a.len = q - a.at;
        }
      }
      attrs.push_back(std::move(a));
    }
    size_t tag_end = std::min(q + 1, html.size());
    std::string rel, as;
    for (const Attr& a : attrs) {
      if (a.name == "rel") rel = Lower(html.substr(a.at, a.len));
      if (a.name == "as") as = Lower(html.substr(a.at, a.len));
    }
    size_t copied = i;
    for (const Attr& a : attrs) {
      if (!(a.name == "src" || (tag == "link" && a.name == "href"))) continue;
      std::string value = html.substr(a.at, a.len);
      size_t lead = value.find_first_not_of(" \t\r\n");
      if (lead == std::string::npos) continue;
      std::string v = value.substr(lead);
      std::string lv = Lower(v.substr(0, 8));
      std::string full;
      if (lv.rfind("http://", 0) == 0 || lv.rfind("https://", 0) == 0) {
        full = v;
      } else if (v.rfind("//", 0) == 0) {
        full = "https:" + v;
      } else {
        continue;
      }
      size_t host_at = full.find("//") + 2;
      std::string host = Lower(full.substr(host_at, full.find_first_of("/?#", host_at) - host_at));
      uint64_t hh = DelaySeed(host, kSeed);
      // One loopback address per original host: 127.a.b.c with a >= 1.
      std::string ip = "127." + std::to_string(1 + hh % 200) + "." + std::to_string((hh >> 8) % 256) + "." +
                       std::to_string(1 + (hh >> 16) % 254);
      int64_t delay = DelayOf(full);
      std::string kind = KindOf(tag, rel, as, full);
      std::string url = "http://" + ip + ":" + std::to_string(port) + "/d/" + kind + "/" +
                        std::to_string(delay) + "/" + std::to_string(DelaySeed(full, 1) % 100000000);
      out.append(html, copied, a.at - copied);
      out += url;
      copied = a.at + a.len;
      ++stats->addresses;
      *any = true;
      if (delay == kNever || delay >= 25000) *slow = true;
      stats->bands[delay == kNever ? "never" : delay < 500 ? "0.1-0.3 s" : delay < 2500 ? "0.5-2 s"
                                             : delay < 10000 ? "3-8 s" : "25-40 s"]++;
    }
    out.append(html, copied, tag_end - copied);
    i = tag_end;
    // The text of scripts and styles holds no tags.
    if (tag == "script" || tag == "style") {
      size_t close = Lower(html.substr(i, std::min<size_t>(html.size() - i, 4u << 20))).find("</" + tag);
      size_t end = (close == std::string::npos) ? html.size() : i + close;
      out.append(html, i, end - i);
      i = end;
    }
  }
  if (i < html.size()) out.append(html, i, std::string::npos);
  return out;
}

// Serves the corpus from a child process, so that its memory and CPU are
// not ours. With slow, the pages are rewritten (see RewriteThirdParty) and
// the server also answers the rewritten addresses, on every loopback
// address; stats gets the figures of the rewrite.
pid_t ServeCorpus(const std::string& dir, const std::vector<std::string>& names, bool slow, int* port,
                  Rewrites* stats) {
  // The port is chosen first, so that the rewritten addresses can name it.
  *port = FreePort(slow);
  if (*port < 0) return -1;

  std::map<std::string, std::string> pages;
  for (const auto& n : names) {
    std::string html = ReadAll(dir + "/" + n + "/source.html");
    if (slow) {
      bool any = false, long_one = false;
      html = RewriteThirdParty(html, *port, stats, &any, &long_one);
      stats->pages_with_any += any;
      stats->pages_with_long += long_one;
    }
    pages[n] = std::move(html);
  }

  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // the server ends with the benchmark, however it ends
    httplib::Server srv;
    // Stalled answers hold a thread each.
    srv.new_task_queue = [slow] { return new httplib::ThreadPool(slow ? 800 : 24); };
    srv.Get(R"(/([\w.-]+)/source\.html)", [&](const httplib::Request& req, httplib::Response& res) {
      auto it = pages.find(req.matches[1]);
      if (it == pages.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "text/html; charset=utf-8");
    });
    srv.Get(R"(/d/(\w+)/(-?\d+)/\d+)", [](const httplib::Request& req, httplib::Response& res) {
      int64_t delay = std::atoll(std::string(req.matches[2]).c_str());
      // Never: held until the browser gives up (the server ends with us).
      std::this_thread::sleep_for(std::chrono::milliseconds(delay == kNever ? 600000 : delay));
      res.set_content("", ContentType(std::string(req.matches[1])));
    });
    if (!srv.bind_to_port(slow ? "0.0.0.0" : "127.0.0.1", *port)) _exit(1);
    srv.listen_after_bind();
    _exit(0);
  }
  return pid;
}



struct Run {
  double seconds = 0;
  std::vector<double> per_page;  // seconds, successful pages only
  std::map<std::string, std::vector<std::string>> failures;  // message -> pages
  size_t ok = 0;
  size_t markdown_bytes = 0;
  double f1_sum = 0;  // over loaded pages
  double cpu = 0;     // seconds: this process and the browser's
};


// A load gives an error text ("" on success) and the text it got.
template <class Load>
Run RunAll(const std::vector<std::string>& urls, const std::vector<std::unordered_map<std::string, int>>& want,
           Load load, Sampler* sampler) {
  Run run;
  std::mutex mu;
  std::atomic<size_t> next{0};
  const double cpu0 = OwnCpuSeconds();
  auto t0 = Clock::now();
  std::vector<std::thread> workers;
  for (int w = 0; w < parallel; ++w) {
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < urls.size();) {
        auto s = Clock::now();
        std::string text;
        std::string err = load(urls[i], &text);
        double took = std::chrono::duration<double>(Clock::now() - s).count();
        double f1 = err.empty() ? TokenF1(Tokens(text), want[i]) : 0;
        std::lock_guard<std::mutex> l(mu);
        if (err.empty()) {
          ++run.ok;
          run.per_page.push_back(took);
          run.markdown_bytes += text.size();
          run.f1_sum += f1;
        } else {
          std::string page = urls[i].substr(urls[i].find('/', 7) + 1);
          run.failures[err].push_back(page.substr(0, page.find('/')));
        }
      }
    });
  }
  for (auto& t : workers) t.join();
  run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  sampler->Stop();
  run.cpu = OwnCpuSeconds() - cpu0 + sampler->BrowserCpuSeconds();
  return run;
}

void Print(const std::string& name, const Run& r, size_t pages) {
  const double n = static_cast<double>(pages);
  std::printf("%-12s %zu/%zu pages in %.2f s: %.2f pages/s, per page p50 %.2f s, p95 %.2f s; "
              "F1 %.3f (loaded), %.3f (all); CPU %.2f s per page\n",
              name.c_str(), r.ok, pages, r.seconds, n / r.seconds, Percentile(r.per_page, 0.5),
              Percentile(r.per_page, 0.95), r.ok ? r.f1_sum / static_cast<double>(r.ok) : 0.0, r.f1_sum / n,
              r.cpu / n);
  for (const auto& [msg, pages_failed] : r.failures) {
    std::string names;
    for (const auto& p : pages_failed) names += (names.empty() ? "" : " ") + p;
    std::printf("             %zux %s (%s)\n", pages_failed.size(), msg.substr(0, 140).c_str(), names.c_str());
  }
}

// True when the only network interface of our network namespace is the
// loopback one.
bool LoopbackOnly() {
  std::istringstream f(ReadProcFile("/proc/self/net/dev"));
  std::string line;
  int seen = 0;
  for (int n = 0; std::getline(f, line); ++n) {
    if (n < 2) continue;  // two lines of headings
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of(' '));
    if (name != "lo") return false;
    ++seen;
  }
  return seen == 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each run's figures as soon as it ends
  std::string dir = VELMORA_CORPUS_DIR;
  bool slow = false;
  std::vector<int64_t> bounds, third_party_bounds;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--slow-web") {
      slow = true;
    } else if (a.rfind("--bounds=", 0) == 0 || a.rfind("--third-party-bounds=", 0) == 0) {
      const bool third = a[2] == 't';
      std::stringstream ss(a.substr(a.find('=') + 1));
      for (std::string item; std::getline(ss, item, ',');) {
        char* end = nullptr;
        long long v = std::strtoll(item.c_str(), &end, 10);
        if (item.empty() || *end != '\0' || v < 0 || v > 45000) {
          std::fprintf(stderr, "fetch_bench: ungültige schranke %s (millisekunden, 0 bis 45000)\n", item.c_str());
          return 2;
        }
        (third ? third_party_bounds : bounds).push_back(v);
      }
    } else if (a.rfind("--parallel=", 0) == 0) {
      char* end = nullptr;
      long v = std::strtol(a.c_str() + 11, &end, 10);
      if (a.size() == 11 || *end != '\0' || v < 1 || v > 16) {
        std::fprintf(stderr, "fetch_bench: ungültige zahl paralleler seiten %s (1 bis 16)\n", a.c_str() + 11);
        return 2;
      }
      parallel = static_cast<int>(v);
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "aufruf: fetch_bench [--slow-web] [--bounds=MS,MS,...] [--third-party-bounds=MS,MS,...] "
                           "[--parallel=N] [KORPUSVERZEICHNIS]\n");
      return 2;
    } else {
      dir = a;
    }
  }
  std::vector<std::string> names = PageNames(dir, "source.html");
  if (names.empty()) {
    // The corpus is not part of the project: it lies beside it, or its
    // place is given as the argument.
    std::fprintf(stderr,
                 "fetch_bench: kein seitenkorpus unter %s (erwartet: <name>/source.html je seite, "
                 "etwa ../shared/corpus/readability-pages neben dem projekt; anderes verzeichnis als "
                 "argument)\n",
                 dir.c_str());
    return 2;
  }
  if (slow && !LoopbackOnly()) {
    // The slow web answers on every address of the machine.
    std::fprintf(stderr, "fetch_bench: --slow-web nur in einem netz ohne andere schnittstellen als lo "
                         "(unshare --net)\n");
    return 2;
  }
  std::vector<std::unordered_map<std::string, int>> want;
  for (const auto& n : names) want.push_back(Tokens(HtmlText(ReadAll(dir + "/" + n + "/expected.html"))));

  int port = 0;
  Rewrites rw;
  pid_t server = ServeCorpus(dir, names, slow, &port, &rw);
  if (server <= 0 || port <= 0) {
    std::fprintf(stderr, "fetch_bench: server startet nicht\n");
    return 1;
  }
  std::vector<std::string> urls;
  for (const auto& n : names) urls.push_back("http://127.0.0.1:" + std::to_string(port) + "/" + n + "/source.html");
  auto stop_server = [&] {
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
  };

  // Warm-up: starts the browser (probe included), so all runs see a
  // running one. A page may fail here; the browser is what counts.
  auto s0 = Clock::now();
  crawler::Result warm;
  velmora::base::Error err = crawler::Fetch(urls[0], &warm);
  double start_s = std::chrono::duration<double>(Clock::now() - s0).count();
  if (!crawler::currentBrowserForTesting()) {
    std::fprintf(stderr, "fetch_bench: aufwärmen: %s\n", err.Text().c_str());
    stop_server();
    return 1;
  }
  std::printf("corpus       %zu pages from %s%s\n", urls.size(), dir.c_str(), slow ? ", slow web" : "");
  if (slow) {
    std::printf("slow web     %zu third-party addresses rewritten; %zu pages have some, %zu one of 25 s or "
                "more or never\n", rw.addresses, rw.pages_with_any, rw.pages_with_long);
    std::string bands;
    for (const auto& [band, n] : rw.bands) bands += " " + band + ": " + std::to_string(n) + ";";
    std::printf("             delays:%s\n", bands.c_str());
  }
  std::printf("start        first page incl. browser start (probe + kept browser): %.2f s\n", start_s);

  const crawler::cdp::Tab::LoadOptions after = crawler::loadOptions();
  auto velmora_load = [](const std::string& url, std::string* text) {
    crawler::Result r;
    velmora::base::Error e = crawler::Fetch(url, &r);
    *text = MarkdownText(r.Markdown);
    return e ? e.Text() : std::string();
  };

  std::vector<std::pair<std::string, Run>> runs;
  long after_rss = 0, after_pss = 0, own_peak = 0;
  int after_procs = 0;
  {
    crawler::SetLoadOptionsForTesting(crawler::cdp::Tab::LoadOptions{});
    Sampler sampler;
    runs.emplace_back("before", RunAll(urls, want, velmora_load, &sampler));
    Print(runs.back().first, runs.back().second, urls.size());
  }
  // Each after run: the load event's bound, the third parties' bound
  // (unset: as Fetch has them).
  std::vector<std::pair<std::optional<int64_t>, std::optional<int64_t>>> afters = {{std::nullopt, std::nullopt}};
  for (int64_t b : bounds) afters.push_back({b, std::nullopt});
  for (int64_t b : third_party_bounds) afters.push_back({std::nullopt, b});
  for (const auto& [load_bound, third_bound] : afters) {
    crawler::cdp::Tab::LoadOptions o = after;
    std::string name = "after";
    std::optional<int64_t> b = load_bound;
    if (load_bound) {
      o.load_after_parsed = std::chrono::milliseconds(*load_bound);
      name += " " + std::to_string(*load_bound) + "ms";
    }
    if (third_bound) {
      o.third_party_bound = std::chrono::milliseconds(*third_bound);
      if (*third_bound == 0) o.third_party_bound.reset();
      name += " tp" + std::to_string(*third_bound) + "ms";
      b = *third_bound;
    }
    crawler::SetLoadOptionsForTesting(o);
    Sampler sampler;
    runs.emplace_back(name, RunAll(urls, want, velmora_load, &sampler));
    Print(runs.back().first, runs.back().second, urls.size());
    if (!b) {
      after_rss = sampler.PeakRss();
      after_pss = sampler.PeakPss();
      after_procs = sampler.PeakProcs();
      own_peak = OwnPeakKb();
    }
  }
  crawler::SetLoadOptionsForTesting(after);

  long floor_rss = 0;
  {
    Sampler sampler;
    crawler::BrowserHandle b = crawler::currentBrowserForTesting();
    runs.emplace_back("floor", RunAll(urls, want, [&](const std::string& url, std::string* text) -> std::string {
      auto deadline = velmora::base::After(45s);
      std::unique_ptr<crawler::cdp::Tab> tab;
      if (auto e = crawler::cdp::Tab::Open(b->client, deadline, &tab); e) return e.Text();
      int status = 0;
      if (auto e = tab->Navigate(url, deadline, &status); e) return e.Text();
      std::this_thread::sleep_for(500ms);
      if (auto e = tab->EvaluateString("document.body ? document.body.innerText : ''", deadline, text); e) {
        return e.Text();
      }
      return std::string();
    }, &sampler));
    floor_rss = sampler.PeakRss();
  }
  Print(runs.back().first, runs.back().second, urls.size());

  std::printf("summary\n");
  for (const auto& [name, r] : runs) Print(name, r, urls.size());
  const Run& floor = runs.back().second;
  for (const auto& [name, r] : runs) {
    if (&r == &floor) continue;
    std::printf("ratio        %s/floor pages per second: %.2f\n", name.c_str(), floor.seconds / r.seconds);
  }
  std::printf("memory       velmora process peak RSS: %.1f MB\n", static_cast<double>(own_peak) / 1024.0);
  std::printf("memory       browser processes peak during the after run: RSS sum %.0f MB, PSS sum %.0f MB, %d processes\n",
              static_cast<double>(after_rss) / 1024.0, static_cast<double>(after_pss) / 1024.0, after_procs);
  std::printf("memory       browser processes peak during floor run: RSS sum %.0f MB\n",
              static_cast<double>(floor_rss) / 1024.0);

  crawler::Close();
  stop_server();
  return 0;
}
