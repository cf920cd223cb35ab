// Pieces the corpus benchmarks share: the pages of a corpus directory, the
// text of their expected.html, token F1 against it, percentiles, and the
// memory and CPU time of the crawler's browser while it works.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "crawler/internal.h"
#include "testing/proc.h"

namespace velmora::bench {

// The pages of a corpus directory that have file, sorted by name.
inline std::vector<std::string> PageNames(const std::string& dir, const std::string& file) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    if (access((dir + "/" + n + "/" + file).c_str(), R_OK) == 0) names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// A free TCP port on 127.0.0.1 (or on every address), or -1: bound once
// and released, for a server started afterwards to take.
inline int FreePort(bool any_address = false) {
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(any_address ? INADDR_ANY : INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int one = 1;
  setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int port = -1;
  if (bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(probe);
  return port;
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Resident and proportional memory of one process, in kB.
inline void MemoryOf(int pid, long* rss, long* pss) {
  std::istringstream f(velmora::testing::ReadProcFile("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  std::string line;
  *rss = *pss = 0;
  while (std::getline(f, line)) {
    if (line.rfind("Rss:", 0) == 0) *rss = std::atol(line.c_str() + 4);
    if (line.rfind("Pss:", 0) == 0) *pss = std::atol(line.c_str() + 4);
  }
}

// Sums the memory of every live process in the group of the current browser.
inline void BrowserMemory(long* rss, long* pss, int* procs) {
  *rss = *pss = 0;
  *procs = 0;
  velmora::crawler::BrowserHandle b = velmora::crawler::currentBrowserForTesting();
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

inline long OwnPeakKb() {
  std::istringstream f(velmora::testing::ReadProcFile("/proc/self/status"));
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// Samples the browser's memory and CPU time every 100 ms while running.
// CPU: for every process of the browser's group, the time it used since the
// sampler started (or since it appeared), as last seen; so a process that
// ends loses at most its last 100 ms.
class Sampler {
 public:
  Sampler() {
    Sample(true);
    thread_ = std::thread([this] { Run(); });
  }
  ~Sampler() { Stop(); }
  void Stop() {
    if (stop_.exchange(true)) return;
    thread_.join();
    Sample(false);
  }
  long PeakRss() const { return peak_rss_; }
  long PeakPss() const { return peak_pss_; }
  int PeakProcs() const { return peak_procs_; }
  double BrowserCpuSeconds() const {
    std::lock_guard<std::mutex> l(mu_);
    unsigned long long ticks = 0;
    for (const auto& [key, v] : cpu_) ticks += v.second - v.first;
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

 private:
  void Sample(bool first) {
    velmora::crawler::BrowserHandle b = velmora::crawler::currentBrowserForTesting();
    if (!b) return;
    pid_t group = b->client->Pid();
    std::lock_guard<std::mutex> l(mu_);
    for (const auto& proc : velmora::testing::Processes()) {
      if (proc.pgrp != group) continue;
      auto key = std::make_pair(proc.pid, proc.start);
      auto it = cpu_.find(key);
      if (it == cpu_.end()) {
        cpu_[key] = {first ? proc.cpu : 0, proc.cpu};
      } else {
        it->second.second = std::max(it->second.second, proc.cpu);
      }
    }
  }
  void Run() {
    while (!stop_) {
      long rss, pss;
      int procs;
      BrowserMemory(&rss, &pss, &procs);
      peak_rss_ = std::max<long>(peak_rss_, rss);
      peak_pss_ = std::max<long>(peak_pss_, pss);
      peak_procs_ = std::max<int>(peak_procs_, procs);
      Sample(false);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  std::atomic<bool> stop_{false};
  std::atomic<long> peak_rss_{0}, peak_pss_{0};
  std::atomic<int> peak_procs_{0};
  mutable std::mutex mu_;
  std::map<std::pair<pid_t, unsigned long long>, std::pair<unsigned long long, unsigned long long>> cpu_;
  std::thread thread_;
};

inline double OwnCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// ---- Token F1 against the expected text ----

// A code point as UTF-8.
inline std::string Utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
  return out;
}

// The text of an HTML fragment: tags and comments dropped, the common
// character references decoded. Numeric references beyond ASCII become
// spaces, or with utf8_references their characters.
inline std::string HtmlText(const std::string& html, bool utf8_references = false) {
  std::string out;
  out.reserve(html.size());
  for (size_t i = 0; i < html.size();) {
    if (html.compare(i, 4, "<!--") == 0) {
      size_t e = html.find("-->", i);
      i = (e == std::string::npos) ? html.size() : e + 3;
    } else if (html[i] == '<') {
      size_t e = html.find('>', i);
      out += ' ';
      i = (e == std::string::npos) ? html.size() : e + 1;
    } else if (html[i] == '&') {
      size_t e = html.find(';', i);
      if (e == std::string::npos || e - i > 10) {
        out += html[i++];
        continue;
      }
      std::string ent = html.substr(i + 1, e - i - 1);
      static const std::map<std::string, std::string> named = {
          {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
      auto it = named.find(ent);
      if (it != named.end()) {
        out += it->second;
      } else if (!ent.empty() && ent[0] == '#') {
        long cp = (ent.size() > 1 && (ent[1] == 'x' || ent[1] == 'X')) ? std::strtol(ent.c_str() + 2, nullptr, 16)
                                                                        : std::strtol(ent.c_str() + 1, nullptr, 10);
        if (cp < 0x80) {
          out += static_cast<char>(cp > 0 ? cp : ' ');
        } else if (utf8_references && cp < 0x110000) {
          out += Utf8(static_cast<char32_t>(cp));
        } else {
          out += ' ';  // letters beyond ASCII are tokens of their own kind; rare in references
        }
      } else {
        out += ' ';
      }
      i = e + 1;
    } else {
      out += html[i++];
    }
  }
  return out;
}

// Markdown without the targets of links and images.
inline std::string MarkdownText(const std::string& md) {
  std::string out;
  out.reserve(md.size());
  for (size_t i = 0; i < md.size(); ++i) {
    if (md[i] == ']' && i + 1 < md.size() && md[i + 1] == '(') {
      size_t e = md.find(')', i + 2);
      if (e != std::string::npos) {
        out += ' ';
        i = e;
        continue;
      }
    }
    out += md[i];
  }
  return out;
}

// Words: runs of ASCII letters and digits, and of bytes beyond ASCII;
// ASCII lowered.
inline std::unordered_map<std::string, int> Tokens(const std::string& text) {
  std::unordered_map<std::string, int> bag;
  std::string w;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c >= 0x80) {
      w += static_cast<char>(std::tolower(c));
    } else if (!w.empty()) {
      ++bag[w];
      w.clear();
    }
  }
  if (!w.empty()) ++bag[w];
  return bag;
}

inline double TokenF1(const std::unordered_map<std::string, int>& got, const std::unordered_map<std::string, int>& want) {
  long n_got = 0, n_want = 0, common = 0;
  for (const auto& [w, n] : got) n_got += n;
  for (const auto& [w, n] : want) {
    n_want += n;
    auto it = got.find(w);
    if (it != got.end()) common += std::min(n, it->second);
  }
  if (n_got == 0 || n_want == 0 || common == 0) return 0;
  double p = static_cast<double>(common) / static_cast<double>(n_got);
  double r = static_cast<double>(common) / static_cast<double>(n_want);
  return 2 * p * r / (p + r);
}

inline double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace velmora::bench
