// pdf_bench: how well and how fast the page fetcher reads PDF documents,
// next to poppler's pdftotext, on documents whose text is known.
//
//   pdf_bench [--pages=N] [--parallel=N] [CORPUS_DIR]
//       --pages: documents taken from the corpus (default 30): the first N
//       pages, by name, whose expected.html has at least 150 words
//       --parallel: documents the fetcher reads at once (default 4)
//       CORPUS_DIR: default ../shared/corpus/readability-pages beside the
//       project (the corpus is not part of it)
//
// Each page's expected.html (its article's known text) becomes a small HTML
// document titled with the page's title (expected-metadata.json) or else its
// first heading, and the crawler's browser prints it with Page.printToPDF in
// four layouts, on A5 paper in a large font so that most run to several
// pages:
//   one    one column;
//   two    two justified columns, a soft hyphen in every long word, so that
//          many words break at a line's end;
//   head   one column with a running header (the title) and a footer with
//          the page number ("3 / 12");
//   both   two columns with hyphens, header and footer.
// The PDFs (in a temporary directory, removed at the end) are served on
// 127.0.0.1 as application/pdf by a child process and read
//   velmora    through crawler::Fetch, --parallel at a time;
//   pdftotext  with `pdftotext -enc UTF-8 FILE -` (Debian package
//              poppler-utils), one at a time.
// Scores against the known text: F1 of the multisets of word shingles
// (three consecutive lower-cased word tokens; they catch text out of its
// order: columns mixed, a header inside a sentence, a word broken in two),
// and F1 of the plain word multisets beside it. The fetcher's Markdown loses
// its syntax first (headings, emphasis, link targets). Also: titles exactly
// right (the fetcher's Result.Title against the title printed into the
// document), documents per second, p50/p95 per document, memory (the
// browser's processes' summed RSS and PSS at their peak, sampled as
// fetch_bench does; pdftotext's max RSS from wait4), failures. Linux counts
// in that max RSS what the child held before its exec, a forked copy of
// this process: a reading at the size of this process is that floor, not
// pdftotext's own peak.
// Figures only, nothing is asserted. Everything is local, but the documents
// name addresses of the web: run it in a loopback-only network namespace,
//   unshare --net sh -c 'ip link set lo up; build-test/bench/pdf_bench'
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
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

#include "corpus.h"
#include "crawler/crawler.h"
#include "crawler/internal.h"

namespace {

using namespace velmora::bench;
using Clock = std::chrono::steady_clock;
namespace crawler = velmora::crawler;
namespace fs = std::filesystem;

constexpr size_t kMinWords = 150;

struct Layout {
  const char* name;
  bool columns;
  bool header_footer;
};
constexpr Layout kLayouts[] = {{"one", false, false}, {"two", true, false}, {"head", false, true}, {"both", true, true}};

// ---- Words and shingles ----

// Invisible characters inside words: the soft hyphen (pdftotext keeps the
// printed ones, also where no line breaks), zero-width spaces and joiners,
// the byte order mark. A word broken at a line's end shows a visible
// hyphen (U+2010 or "-") as well, which still separates its halves.
bool Ignorable(char32_t cp) {
  return cp == 0xad || (cp >= 0x200b && cp <= 0x200d) || cp == 0x2060 || cp == 0xfeff;
}

// Characters between words beyond ASCII: Latin-1's punctuation and signs
// (no-break space, quotes among them), the general punctuation block
// (dashes, typographic quotes), arrows and other signs.
bool Separator(char32_t cp) {
  return (cp >= 0x80 && cp <= 0xbf) || cp == 0xd7 || cp == 0xf7 || (cp >= 0x2000 && cp <= 0x206f) ||
         (cp >= 0x2190 && cp <= 0x2bff) || (cp >= 0x2e00 && cp <= 0x2e7f) || (cp >= 0x3000 && cp <= 0x303f) ||
         (cp >= 0xfe00 && cp <= 0xfe0f) || cp == 0xfffd;
}

// The letters of a typographic ligature (U+FB00..FB06), "" for others.
const char* Ligature(char32_t cp) {
  switch (cp) {
    case 0xfb00: return "ff";
    case 0xfb01: return "fi";
    case 0xfb02: return "fl";
    case 0xfb03: return "ffi";
    case 0xfb04: return "ffl";
    case 0xfb05: case 0xfb06: return "st";
    default: return "";
  }
}

// The word tokens of a text in order: runs of ASCII letters and digits and
// of characters beyond ASCII that are not separators; ASCII lowered.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::string w;
  auto end_word = [&] {
    if (!w.empty()) words.push_back(std::move(w));
    w.clear();
  };
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (std::isalnum(c)) {
        w += static_cast<char>(std::tolower(c));
      } else {
        end_word();
      }
      ++i;
      continue;
    }
    size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
    if (i + len > text.size()) len = text.size() - i;
    char32_t cp = len == 1 ? 0xfffd : static_cast<char32_t>(c & (0x7f >> len));
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    if (Ignorable(cp)) {
      // nothing: the word goes on
    } else if (Separator(cp)) {
      end_word();
    } else if (*Ligature(cp)) {
      w += Ligature(cp);
    } else {
      w.append(text.substr(i, len));
    }
    i += len;
  }
  end_word();
  return words;
}

std::unordered_map<std::string, int> Bag(const std::vector<std::string>& words) {
  std::unordered_map<std::string, int> bag;
  for (const auto& w : words) ++bag[w];
  return bag;
}

// Every three consecutive words, as one key.
std::unordered_map<std::string, int> Shingles(const std::vector<std::string>& words) {
  std::unordered_map<std::string, int> bag;
  for (size_t i = 0; i + 3 <= words.size(); ++i) ++bag[words[i] + '\x1f' + words[i + 1] + '\x1f' + words[i + 2]];
  return bag;
}

// The fetcher's Markdown as plain text: link and image targets dropped,
// the marks of headings, emphasis, code, quotes and links removed.
std::string PlainMarkdown(const std::string& md) {
  std::string out = MarkdownText(md);
  for (char& c : out) {
    if (std::strchr("#*_`>[]\\|", c) && c != '\0') c = ' ';
  }
  return out;
}

// ---- The documents ----

std::string Collapse(const std::string& s) {
  std::string out;
  bool space = false;
  for (unsigned char c : s) {
    if (std::isspace(c)) {
      space = !out.empty();
    } else {
      if (space) out += ' ';
      space = false;
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string EscapeHtml(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string LowerAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The text of the first heading (h1 to h6) of an HTML fragment, "" if none.
std::string FirstHeading(const std::string& html) {
  const std::string lower = LowerAscii(html);
  size_t best = std::string::npos;
  char level = 0;
  for (char l = '1'; l <= '6'; ++l) {
    std::string open = std::string("<h") + l;
    for (size_t at = lower.find(open); at != std::string::npos; at = lower.find(open, at + 1)) {
      char next = at + 3 < lower.size() ? lower[at + 3] : '>';
      if (next != '>' && !std::isspace(static_cast<unsigned char>(next))) continue;
      if (at < best) {
        best = at;
        level = l;
      }
      break;
    }
  }
  if (best == std::string::npos) return "";
  size_t start = html.find('>', best);
  size_t end = lower.find(std::string("</h") + level, best);
  if (start == std::string::npos || end == std::string::npos || end < start) return "";
  return Collapse(HtmlText(html.substr(start + 1, end - start - 1), true));
}

// The page's title: its metadata's title, else its first heading.
std::string TitleOf(const std::string& dir, const std::string& name, const std::string& expected) {
  std::string meta = ReadAll(dir + "/" + name + "/expected-metadata.json");
  if (!meta.empty()) {
    auto j = velmora::crawler::cdp::Json::parse(meta, nullptr, false);
    if (j.is_object() && j.contains("title") && j["title"].is_string()) {
      std::string t = Collapse(j["title"].get<std::string>());
      if (!t.empty()) return t;
    }
  }
  return FirstHeading(expected);
}

// The fragment without pictures, media and frames (a picture that does not
// load shows its alternative text, which the known text does not have), and
// without scripts and styles.
std::string WithoutMedia(const std::string& html) {
  const std::string lower = LowerAscii(html);
  std::string out;
  size_t i = 0;
  while (i < html.size()) {
    size_t lt = html.find('<', i);
    if (lt == std::string::npos) break;
    size_t p = lt + 1 + (lt + 1 < html.size() && html[lt + 1] == '/');
    size_t e = p;
    while (e < html.size() && std::isalnum(static_cast<unsigned char>(html[e]))) ++e;
    std::string tag = lower.substr(p, e - p);
    size_t gt = html.find('>', lt);
    if (gt == std::string::npos) break;
    out.append(html, i, lt - i);
    if (tag == "script" || tag == "style") {
      size_t close = lower.find("</" + tag, gt);
      size_t close_end = close == std::string::npos ? std::string::npos : html.find('>', close);
      i = close_end == std::string::npos ? html.size() : close_end + 1;
      continue;
    }
    static const char* dropped[] = {"img", "picture", "source", "video", "audio", "iframe", "object", "embed"};
    bool drop = false;
    for (const char* d : dropped) drop = drop || tag == d;
    if (!drop) out.append(html, lt, gt + 1 - lt);
    i = gt + 1;
  }
  if (i < html.size()) out.append(html, i, std::string::npos);
  return out;
}

bool Vowel(char c) { return std::strchr("aeiouyAEIOUY", c) != nullptr && c != '\0'; }

// A soft hyphen in every long word of the text (not in tags or character
// references): between a vowel and consonant and the next vowel, at least
// two letters from the word's start and three from its end.
std::string Hyphenate(const std::string& html) {
  std::string out;
  out.reserve(html.size() + html.size() / 4);
  auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
  size_t i = 0;
  while (i < html.size()) {
    char c = html[i];
    if (c == '<') {
      size_t gt = html.find('>', i);
      gt = gt == std::string::npos ? html.size() : gt + 1;
      out.append(html, i, gt - i);
      i = gt;
    } else if (c == '&') {
      size_t semi = html.find(';', i);
      size_t end = (semi == std::string::npos || semi - i > 10) ? i + 1 : semi + 1;
      out.append(html, i, end - i);
      i = end;
    } else if (letter(c)) {
      size_t e = i;
      while (e < html.size() && letter(html[e])) ++e;
      std::string word = html.substr(i, e - i);
      if (word.size() >= 7 && (e >= html.size() || static_cast<unsigned char>(html[e]) < 0x80) &&
          (i == 0 || static_cast<unsigned char>(html[i - 1]) < 0x80)) {
        size_t last = 0;
        for (size_t k = 0; k < word.size(); ++k) {
          out += word[k];
          // word[k] is the consonant after a vowel, word[k + 1] a vowel.
          if (k >= 2 && k + 3 < word.size() && k > last + 1 && Vowel(word[k - 1]) && !Vowel(word[k]) &&
              Vowel(word[k + 1])) {
            out += "&shy;";
            last = k;
          }
        }
      } else {
        out += word;
      }
      i = e;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

std::string DocumentHtml(const std::string& title, const std::string& body, const Layout& layout) {
  std::string html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + EscapeHtml(title) +
                     "</title><style>\n"
                     "body { font: 14pt/1.45 serif; margin: 0; overflow-wrap: break-word; }\n"
                     "pre { white-space: pre-wrap; font-size: 10pt; }\n"
                     "h1, h2, h3, h4, h5, h6 { font-family: sans-serif; }\n"
                     "table { border-collapse: collapse; }\n";
  if (layout.columns) {
    html += ".cols { font-size: 12pt; column-count: 2; column-gap: 7mm; text-align: justify; hyphens: manual; }\n";
  }
  html += "</style></head><body>";
  if (layout.columns) {
    html += "<div class=\"cols\">" + Hyphenate(body) + "</div>";
  } else {
    html += body;
  }
  html += "</body></html>\n";
  return html;
}

// ---- Base64 ----

std::string Base64Decode(const std::string& in) {
  static int8_t table[256];
  static bool ready = [] {
    std::fill(std::begin(table), std::end(table), -1);
    const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int k = 0; a[k]; ++k) table[static_cast<unsigned char>(a[k])] = static_cast<int8_t>(k);
    return true;
  }();
  (void)ready;
  std::string out;
  out.reserve(in.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : in) {
    int8_t v = table[c];
    if (v < 0) continue;  // padding and line breaks
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

// ---- Programs ----

// The full path of a program on PATH, "" when there is none.
std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t at = 0;
  while (at <= p.size()) {
    size_t colon = p.find(':', at);
    if (colon == std::string::npos) colon = p.size();
    const std::string full = (colon > at ? p.substr(at, colon - at) : std::string(".")) + "/" + name;
    if (access(full.c_str(), X_OK) == 0) return full;
    at = colon + 1;
  }
  return "";
}

struct ProgramRun {
  std::string out, err;
  int status = -1;      // exit status, or -1 when it did not exit normally
  double seconds = 0;   // from fork to reaping
  long max_rss_kb = 0;  // from wait4
};

// Runs exe with args, its output and errors captured.
ProgramRun RunProgram(const std::string& exe, const std::vector<std::string>& args) {
  ProgramRun r;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return r;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return r;
  }
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(out[0]);
    close(err[0]);
    r.err = std::string("fork: ") + std::strerror(errno);
    return r;
  }
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_fds = 2;
  char buf[65536];
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[k]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  rusage u{};
  while (wait4(pid, &status, 0, &u) < 0 && errno == EINTR) {
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.max_rss_kb = u.ru_maxrss;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// ---- Serving the files ----

// Serves the files of dir (flat names only) on 127.0.0.1 from a child
// process; files written later are served too.
pid_t ServeDir(const std::string& dir, int* port) {
  *port = FreePort(false);
  if (*port < 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // the server ends with the benchmark, however it ends
    httplib::Server srv;
    srv.new_task_queue = [] { return new httplib::ThreadPool(8); };
    srv.Get(R"(/([\w-]+\.(html|pdf)))", [&](const httplib::Request& req, httplib::Response& res) {
      std::string name = req.matches[1];
      std::string body = ReadAll(dir + "/" + name);
      if (body.empty()) {
        res.status = 404;
        return;
      }
      res.set_content(body, name.ends_with(".pdf") ? "application/pdf" : "text/html; charset=utf-8");
    });
    if (!srv.bind_to_port("127.0.0.1", *port)) _exit(1);
    srv.listen_after_bind();
    _exit(0);
  }
  return pid;
}

// ---- Printing ----

// Prints the document at url to a PDF with the crawler's browser.
std::string PrintPdf(const crawler::BrowserHandle& b, const std::string& url, const Layout& layout,
                     std::string* pdf) {
  using velmora::crawler::cdp::Json;
  using velmora::crawler::cdp::Tab;
  auto deadline = velmora::base::After(std::chrono::seconds(90));
  std::unique_ptr<Tab> tab;
  if (auto e = Tab::Open(b->client, deadline, &tab); e) return "tab: " + e.Text();
  int status = 0;
  if (auto e = tab->Navigate(url, deadline, &status); e) return "laden: " + e.Text();
  if (status != 200) return "laden: HTTP " + std::to_string(status);
  // A5 paper; the header and footer need wider margins.
  Json params = {{"paperWidth", 5.83},   {"paperHeight", 8.27},     {"marginLeft", 0.55},
                 {"marginRight", 0.55},  {"marginTop", 0.55},       {"marginBottom", 0.55},
                 {"printBackground", false}, {"preferCSSPageSize", false}, {"displayHeaderFooter", false}};
  if (layout.header_footer) {
    params["displayHeaderFooter"] = true;
    params["marginTop"] = 0.8;
    params["marginBottom"] = 0.8;
    params["headerTemplate"] =
        "<div style=\"font: 8pt serif; width: 100%; text-align: center;\">"
        "<span class=\"title\"></span></div>";
    params["footerTemplate"] =
        "<div style=\"font: 8pt serif; width: 100%; text-align: center;\">"
        "<span class=\"pageNumber\"></span> / <span class=\"totalPages\"></span></div>";
  }
  Json result;
  if (auto e = b->client->Call(tab->SessionId(), "Page.printToPDF", params, deadline, &result); e) {
    return "drucken: " + e.Text();
  }
  if (!result.contains("data") || !result["data"].is_string()) return "drucken: keine daten";
  *pdf = Base64Decode(result["data"].get<std::string>());
  tab->Close();
  return "";
}

// ---- Reading and scoring ----

struct Doc {
  std::string name;   // the corpus page
  std::string title;  // printed into the document
  std::vector<std::string> words;
  std::unordered_map<std::string, int> shingles, bag;
};

struct Reading {
  std::string error;  // "" on success
  double seconds = 0;
  double f1 = 0, token_f1 = 0;
  bool title_right = false;
  long rss_kb = 0;  // pdftotext only
};

struct Tally {
  size_t docs = 0, ok = 0, titles = 0;
  double seconds = 0;  // wall time of the whole run
  double f1 = 0, token_f1 = 0;  // sums over documents read
  std::vector<double> per_doc;
  std::vector<double> rss_mb;  // pdftotext: per run
  long peak_rss_kb = 0, peak_pss_kb = 0;  // the browser
  std::map<std::string, std::vector<std::string>> failures;  // message -> documents

  void Add(const Reading& r, const std::string& doc) {
    ++docs;
    if (!r.error.empty()) {
      failures[r.error].push_back(doc);
      return;
    }
    ++ok;
    f1 += r.f1;
    token_f1 += r.token_f1;
    titles += r.title_right;
    per_doc.push_back(r.seconds);
    if (r.rss_kb) rss_mb.push_back(static_cast<double>(r.rss_kb) / 1024.0);
  }
  void Merge(const Tally& t) {
    docs += t.docs;
    ok += t.ok;
    titles += t.titles;
    seconds += t.seconds;
    f1 += t.f1;
    token_f1 += t.token_f1;
    per_doc.insert(per_doc.end(), t.per_doc.begin(), t.per_doc.end());
    rss_mb.insert(rss_mb.end(), t.rss_mb.begin(), t.rss_mb.end());
    peak_rss_kb = std::max(peak_rss_kb, t.peak_rss_kb);
    peak_pss_kb = std::max(peak_pss_kb, t.peak_pss_kb);
    for (const auto& [m, d] : t.failures) failures[m].insert(failures[m].end(), d.begin(), d.end());
  }
};

void Score(const Doc& d, const std::string& text, Reading* r) {
  std::vector<std::string> got = Words(text);
  r->f1 = TokenF1(Shingles(got), d.shingles);
  r->token_f1 = TokenF1(Bag(got), d.bag);
}

void PrintTally(const char* tool, const Tally& t, bool velmora) {
  const double ok = static_cast<double>(t.ok);
  std::printf("  %-10s %zu/%zu read in %.1f s: %.2f docs/s, per doc p50 %.2f s, p95 %.2f s; "
              "shingle F1 %.3f (read), %.3f (all); word F1 %.3f",
              tool, t.ok, t.docs, t.seconds, t.seconds > 0 ? static_cast<double>(t.docs) / t.seconds : 0.0,
              Percentile(t.per_doc, 0.5), Percentile(t.per_doc, 0.95), t.ok ? t.f1 / ok : 0.0,
              t.docs ? t.f1 / static_cast<double>(t.docs) : 0.0, t.ok ? t.token_f1 / ok : 0.0);
  if (velmora) {
    std::printf("; titles right %zu/%zu; browser peak RSS sum %.0f MB, PSS sum %.0f MB\n", t.titles, t.docs,
                static_cast<double>(t.peak_rss_kb) / 1024.0, static_cast<double>(t.peak_pss_kb) / 1024.0);
  } else {
    std::printf("; max RSS p50 %.1f MB, max %.1f MB\n", Percentile(t.rss_mb, 0.5),
                t.rss_mb.empty() ? 0.0 : *std::max_element(t.rss_mb.begin(), t.rss_mb.end()));
  }
  for (const auto& [msg, d] : t.failures) {
    std::string names;
    for (size_t k = 0; k < d.size() && k < 8; ++k) names += (k ? " " : "") + d[k];
    if (d.size() > 8) names += " ...";
    std::printf("             %zux %s (%s)\n", d.size(), msg.substr(0, 160).c_str(), names.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string dir = VELMORA_CORPUS_DIR;
  size_t want_pages = 30;
  int parallel = 4;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto number = [&](size_t at, long lo, long hi, long* v) {
      char* end = nullptr;
      *v = std::strtol(a.c_str() + at, &end, 10);
      return a.size() > at && *end == '\0' && *v >= lo && *v <= hi;
    };
    long v = 0;
    if (a.rfind("--pages=", 0) == 0) {
      if (!number(8, 1, 1000, &v)) {
        std::fprintf(stderr, "pdf_bench: ungültige zahl der seiten %s (1 bis 1000)\n", a.c_str() + 8);
        return 2;
      }
      want_pages = static_cast<size_t>(v);
    } else if (a.rfind("--parallel=", 0) == 0) {
      if (!number(11, 1, 16, &v)) {
        std::fprintf(stderr, "pdf_bench: ungültige zahl paralleler dokumente %s (1 bis 16)\n", a.c_str() + 11);
        return 2;
      }
      parallel = static_cast<int>(v);
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "aufruf: pdf_bench [--pages=N] [--parallel=N] [KORPUSVERZEICHNIS]\n");
      return 2;
    } else {
      dir = a;
    }
  }
  const std::string pdftotext = FindProgram("pdftotext");
  if (pdftotext.empty()) {
    std::fprintf(stderr, "pdf_bench: pdftotext fehlt; es gehört zum Debian-Paket poppler-utils "
                         "(apt-get install poppler-utils)\n");
    return 2;
  }
  const std::string pdfinfo = FindProgram("pdfinfo");

  std::vector<std::string> names = PageNames(dir, "expected.html");
  if (names.empty()) {
    std::fprintf(stderr,
                 "pdf_bench: kein seitenkorpus unter %s (erwartet: <name>/expected.html je seite, "
                 "etwa ../shared/corpus/readability-pages neben dem projekt; anderes verzeichnis als "
                 "argument)\n",
                 dir.c_str());
    return 2;
  }
  std::vector<Doc> docs;
  std::vector<std::string> bodies;
  size_t short_pages = 0, untitled = 0;
  for (const auto& n : names) {
    if (docs.size() >= want_pages) break;
    std::string expected = ReadAll(dir + "/" + n + "/expected.html");
    Doc d;
    d.name = n;
    d.words = Words(HtmlText(expected, true));
    if (d.words.size() < kMinWords) {
      ++short_pages;
      continue;
    }
    d.title = TitleOf(dir, n, expected);
    if (d.title.empty()) {
      ++untitled;
      continue;
    }
    d.shingles = Shingles(d.words);
    d.bag = Bag(d.words);
    docs.push_back(std::move(d));
    bodies.push_back(WithoutMedia(expected));
  }
  if (docs.empty()) {
    std::fprintf(stderr, "pdf_bench: keine seite mit mindestens %zu wörtern unter %s\n", kMinWords, dir.c_str());
    return 2;
  }

  char tmpl[] = "/tmp/pdf_bench.XXXXXX";
  if (!mkdtemp(tmpl)) {
    std::fprintf(stderr, "pdf_bench: temporäres verzeichnis: %s\n", std::strerror(errno));
    return 1;
  }
  const std::string work = tmpl;
  auto file_of = [&](size_t d, const Layout& l) { return "d" + std::to_string(d) + "-" + l.name; };
  for (size_t d = 0; d < docs.size(); ++d) {
    for (const Layout& l : kLayouts) {
      std::ofstream(work + "/" + file_of(d, l) + ".html", std::ios::binary) << DocumentHtml(docs[d].title, bodies[d], l);
    }
  }
  int port = 0;
  pid_t server = ServeDir(work, &port);
  auto cleanup = [&] {
    if (server > 0) {
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
      server = -1;
    }
    std::error_code ec;
    fs::remove_all(work, ec);
  };
  if (server <= 0 || port <= 0) {
    std::fprintf(stderr, "pdf_bench: server startet nicht\n");
    cleanup();
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";

  std::printf("corpus       %zu documents from %s (first pages by name with at least %zu words; %zu shorter "
              "skipped, %zu without title)\n",
              docs.size(), dir.c_str(), kMinWords, short_pages, untitled);

  // The crawler's own browser prints the documents.
  auto t_start = Clock::now();
  crawler::BrowserHandle browser;
  if (auto e = crawler::browser(&browser); e) {
    std::fprintf(stderr, "pdf_bench: browser: %s\n", e.Text().c_str());
    cleanup();
    return 1;
  }
  std::printf("start        browser (probe + kept browser): %.2f s\n",
              std::chrono::duration<double>(Clock::now() - t_start).count());

  // printed[l][d]: the PDF is there.
  std::vector<std::vector<bool>> printed(std::size(kLayouts), std::vector<bool>(docs.size(), false));
  std::map<std::string, int> print_failures;
  {
    auto t0 = Clock::now();
    std::mutex mu;
    std::atomic<size_t> next{0};
    const size_t jobs = docs.size() * std::size(kLayouts);
    std::vector<std::thread> workers;
    for (int w = 0; w < 2; ++w) {
      workers.emplace_back([&] {
        for (size_t j; (j = next++) < jobs;) {
          size_t l = j % std::size(kLayouts), d = j / std::size(kLayouts);
          const std::string f = file_of(d, kLayouts[l]);
          std::string pdf;
          std::string err = PrintPdf(browser, base + f + ".html", kLayouts[l], &pdf);
          if (err.empty()) {
            std::ofstream out(work + "/" + f + ".pdf", std::ios::binary);
            out << pdf;
            if (!out) err = "schreiben";
          }
          std::lock_guard<std::mutex> lock(mu);
          if (err.empty()) {
            printed[l][d] = true;
          } else {
            ++print_failures[err];
          }
        }
      });
    }
    for (auto& t : workers) t.join();
    size_t n = 0;
    for (const auto& row : printed) n += std::count(row.begin(), row.end(), true);
    std::printf("printed      %zu/%zu PDFs in %.1f s (A5, Page.printToPDF)\n", n, jobs,
                std::chrono::duration<double>(Clock::now() - t0).count());
    for (const auto& [msg, c] : print_failures) std::printf("             %dx %s\n", c, msg.substr(0, 160).c_str());
  }
  browser.reset();

  Tally all_v, all_p;
  for (size_t l = 0; l < std::size(kLayouts); ++l) {
    const Layout& layout = kLayouts[l];
    std::vector<size_t> which;
    for (size_t d = 0; d < docs.size(); ++d) {
      if (printed[l][d]) which.push_back(d);
    }
    // What poppler sees in the files: pages, and the title in the metadata.
    std::vector<double> pages;
    size_t meta_titles = 0;
    if (!pdfinfo.empty()) {
      for (size_t d : which) {
        ProgramRun r = RunProgram(pdfinfo, {"-enc", "UTF-8", work + "/" + file_of(d, layout) + ".pdf"});
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
          if (line.rfind("Pages:", 0) == 0) pages.push_back(std::atof(line.c_str() + 6));
          if (line.rfind("Title:", 0) == 0 && Collapse(line.substr(6)) == docs[d].title) ++meta_titles;
        }
      }
    }
    std::printf("layout %-5s %zu PDFs; pages per PDF: p50 %.0f, min %.0f, max %.0f; title in the metadata "
                "(pdfinfo) %zu/%zu\n",
                layout.name, which.size(), Percentile(pages, 0.5), Percentile(pages, 0.0), Percentile(pages, 1.0),
                meta_titles, which.size());

    // Velmora, --parallel at a time.
    Tally tv;
    {
      std::vector<Reading> readings(which.size());
      std::atomic<size_t> next{0};
      Sampler sampler;
      auto t0 = Clock::now();
      std::vector<std::thread> workers;
      for (int w = 0; w < parallel; ++w) {
        workers.emplace_back([&] {
          for (size_t k; (k = next++) < which.size();) {
            const Doc& d = docs[which[k]];
            Reading& r = readings[k];
            crawler::Result res;
            auto s = Clock::now();
            velmora::base::Error e = crawler::Fetch(base + file_of(which[k], layout) + ".pdf", &res);
            r.seconds = std::chrono::duration<double>(Clock::now() - s).count();
            if (e) {
              r.error = e.Text();
              continue;
            }
            Score(d, PlainMarkdown(res.Markdown), &r);
            r.title_right = res.Title == d.title;
          }
        });
      }
      for (auto& t : workers) t.join();
      tv.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
      sampler.Stop();
      for (size_t k = 0; k < which.size(); ++k) tv.Add(readings[k], docs[which[k]].name);
      tv.peak_rss_kb = sampler.PeakRss();
      tv.peak_pss_kb = sampler.PeakPss();
    }
    // pdftotext, one at a time.
    Tally tp;
    {
      auto t0 = Clock::now();
      for (size_t d : which) {
        ProgramRun p = RunProgram(pdftotext, {"-enc", "UTF-8", work + "/" + file_of(d, layout) + ".pdf", "-"});
        Reading r;
        r.seconds = p.seconds;
        r.rss_kb = p.max_rss_kb;
        if (p.status != 0) {
          std::string first = p.err.substr(0, p.err.find('\n'));
          r.error = (p.status < 0 ? std::string("abgebrochen") : "exit " + std::to_string(p.status)) +
                    (first.empty() ? "" : ": " + first);
        } else if (Words(p.out).empty()) {
          r.error = "kein text";
        } else {
          Score(docs[d], p.out, &r);
        }
        tp.Add(r, docs[d].name);
      }
      tp.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    }
    PrintTally("velmora", tv, true);
    PrintTally("pdftotext", tp, false);
    all_v.Merge(tv);
    all_p.Merge(tp);
  }
  std::printf("overall      %zu layouts x %zu documents; velmora %d at a time, pdftotext one at a time\n",
              std::size(kLayouts), docs.size(), parallel);
  PrintTally("velmora", all_v, true);
  PrintTally("pdftotext", all_p, false);

  crawler::Close();
  cleanup();
  return 0;
}
