// check_bench: how well and how fast the citation check's offline checks
// (figures, quotations, unknown sources) catch wrong citations, on a
// labelled set built from the saved real-world pages of the shared corpus.
//
//   check_bench [CORPUS_DIR]     (default: ../shared/corpus/readability-pages)
//
// Every page's article (expected.html, tags removed) is a source, cut to the
// 24,000 bytes the report model sees. From its sentences the set is built:
//   original      the sentence as it stands, cited to its page (supported)
//   paraphrase    the same facts in other words: numbers in the other
//                 convention ("1,000.5" <-> "1.000,5", "%" <-> " percent"),
//                 a decimal rounded after "about", an exact short quotation,
//                 or a lead-in phrase (supported)
//   figure        one figure changed to a value the page does not have
//   quote         a quotation of 5 to 9 of its words with one word replaced,
//                 inserted, dropped or two swapped
//   wrong-page    the original sentence cited to another page
//   invented      a number that appears nowhere added to the sentence
//   unknown-mark  the original sentence citing [2] of one source
// Printed per class: how many sentences, the share flagged at all and by
// each check; then recall on changed figures and altered quotations, the
// share of supported sentences falsely flagged, and the time per report of
// 10 sources and 50 sentences (offline checks, median and p95).
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "brave/html_entities.h"
#include "check/check.h"
#include "check/figures.h"
#include "check/fold.h"

namespace {

using namespace velmora;

constexpr size_t kSourceBytes = 24000;  // as in the report prompt

// A file that cannot be opened gives an empty string rather than an error; main relies on this to
// pass over directories without an expected.html.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A byte of the form 10xxxxxx continues a UTF-8 character, so the cut steps back until it stands
// on a first byte and the split character is dropped whole. With "aé" (3 bytes) and a limit of 2,
// s[2] is the second byte of é, the cut moves to 1 and "a" remains.
std::string Cut(const std::string& s, size_t limit) {
  if (s.size() <= limit) return s;
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

// The article as plain paragraphs: block elements become blank lines, other
// tags go, character references are decoded.
std::string HtmlToText(const std::string& html) {
  std::string out;
  for (size_t i = 0; i < html.size();) {
    if (html[i] != '<') {
      out += html[i++];
      continue;
    }
    size_t end = html.find('>', i);
    // A "<" without a closing ">" ends the conversion, and everything after it is dropped.
    if (end == std::string::npos) break;
    std::string tag = html.substr(i + 1, end - i - 1);
    std::string name;
    // Blanks and slashes before the name are skipped and the first one after it ends it, so "/p",
    // "p class=x" and "br/" give p, p and br. Closing tags therefore break the text just as
    // opening ones do.
    for (char c : tag) {
      if (c == ' ' || c == '/' || c == '\n') {
        if (!name.empty()) break;
        continue;
      }
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    static const char* blocks[] = {"p", "div", "br", "li", "h1", "h2", "h3", "h4", "h5", "h6", "tr", "td", "th",
                                   "blockquote", "pre", "ul", "ol", "table", "figure", "figcaption", "section"};
    bool block = std::any_of(std::begin(blocks), std::end(blocks), [&](const char* b) { return name == b; });
    out += block ? "\n\n" : "";
    // The body of a script or style is not article text, so the scan jumps past its closing tag.
    // When there is none, end becomes the last byte, and i = end + 1 then ends the loop.
    if (name == "script" || name == "style") {
      size_t close = html.find("</" + name, end);
      end = close == std::string::npos ? html.size() - 1 : html.find('>', close);
      if (end == std::string::npos) end = html.size() - 1;
    }
    i = end + 1;
  }
  // Decoded only after the tags are gone: an escaped "&lt;b&gt;" in the article stays in the text
  // as "<b>" instead of being removed as a tag.
  std::string text = brave::UnescapeHTML(out);
  // Blanks inside lines collapsed, at most one empty line.
  std::string clean;
  int newlines = 0;
  for (char c : text) {
    if (c == '\r' || c == '\t') c = ' ';
    if (c == '\n') {
      while (!clean.empty() && clean.back() == ' ') clean.pop_back();
      if (++newlines <= 2) clean += c;
      continue;
    }
    // A blank at the start of a line is dropped before the newline count is reset, so lines
    // holding nothing but blanks count as empty and cannot get round the limit of two newlines.
    if (c == ' ' && (clean.empty() || clean.back() == ' ' || clean.back() == '\n')) continue;
    newlines = 0;
    clean += c;
  }
  return std::string(base::TrimSpace(clean));
}

// One source with everything derived from it. folded and figures are built from the cut text, so
// whether a changed value or quotation "is on the page" is decided on the same bytes that the
// check is given.
struct Page {
  std::string name;
  std::string text;     // the source as the report model sees it
  std::string folded;
  check::FigureIndex figures;
  std::vector<std::string> sentences;  // usable for the set
};

// kClasses is the number of classes and sizes the tally in main. The order must match kClassNames,
// which is indexed by these values.
enum Class { kOriginal, kParaphrase, kFigure, kQuote, kWrongPage, kInvented, kUnknownMark, kClasses };
const char* kClassNames[] = {"original", "paraphrase", "figure", "quote", "wrong-page", "invented", "unknown-mark"};

struct Item {
  Class cls;
  std::string sentence;
  // An index into the pages vector, so that vector must keep its order once the items are built.
  int page;  // the page cited
  // Each item is checked against a list of one source, so 1 names that source and 2 names none.
  // The timed reports ignore this field and number their sources themselves.
  int mark = 1;
};

// Splits at white space only, so punctuation stays attached to its word.
std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> w;
  std::istringstream in(s);
  for (std::string x; in >> x;) w.push_back(x);
  return w;
}

// Joins the words from from up to but not including to, with single blanks; to must not exceed the
// number of words.
std::string Join(const std::vector<std::string>& w, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) out += (i > from ? " " : "") + w[i];
  return out;
}

bool HasFigure(const std::string& s) { return !check::extractFigures(s).empty(); }

// Removes the whole run of closing marks and blanks, so "Really?!" becomes "Really" and the
// callers can append text and their own full stop.
std::string WithoutEnd(std::string s) {
  while (!s.empty() && (s.back() == '.' || s.back() == '!' || s.back() == '?' || s.back() == ' ')) s.pop_back();
  return s;
}

// The digits of figure f as written in s: its position, or npos.
size_t FindFigure(const std::string& s, const check::FigureT& f) {
  // Only the leading digits and separators of the figure as written are searched for: "12.5%" is
  // looked up as "12.5". Separators at the end are taken off, and a figure that does not begin
  // with a number yields npos.
  std::string digits;
  for (char c : f.written) {
    if ((c >= '0' && c <= '9') || c == '.' || c == ',') digits += c;
    else break;
  }
  while (!digits.empty() && (digits.back() == '.' || digits.back() == ',')) digits.pop_back();
  if (digits.empty()) return std::string::npos;
  // A hit counts only when no digit touches it, so "12" is not found inside "2012" or "120". The
  // first such place is returned, even if the figure occurs again later.
  for (size_t p = s.find(digits); p != std::string::npos; p = s.find(digits, p + 1)) {
    bool before = p == 0 || !std::isdigit(static_cast<unsigned char>(s[p - 1]));
    bool after = p + digits.size() >= s.size() || !std::isdigit(static_cast<unsigned char>(s[p + digits.size()]));
    if (before && after) return p;
  }
  return std::string::npos;
}

// Swaps the decimal and grouping conventions of every number in s.
std::string SwapConventions(const std::string& s) {
  std::string out = s;
  // Only a separator between two digits is swapped, so full stops and commas of the prose stay. In
  // "1,000.5" the comma at 1 and the point at 5 are each visited once, giving "1.000,5". The
  // bounds keep both neighbours inside the string.
  for (size_t i = 1; i + 1 < out.size(); ++i) {
    if ((out[i] == '.' || out[i] == ',') && std::isdigit(static_cast<unsigned char>(out[i - 1])) &&
        std::isdigit(static_cast<unsigned char>(out[i + 1])))
      out[i] = out[i] == '.' ? ',' : '.';
  }
  size_t pct;
  while ((pct = out.find('%')) != std::string::npos) out.replace(pct, 1, " percent");
  return out;
}

// Derives the labelled items from the pages' sentences. Each variant method writes its result to
// out and returns true, or returns false with out untouched when the sentence does not lend itself
// to the change or no fitting variant was found. It keeps a reference to the pages, which must
// outlive it.
struct Builder {
  // The fixed seed makes the set repeatable for the same pages. All methods draw from this one
  // generator, so adding, removing or reordering a draw changes the items that follow it.
  std::mt19937 rng{42};
  std::vector<Page>& pages;
  std::vector<std::string> vocabulary;  // words to put into altered quotations

  explicit Builder(std::vector<Page>& p) : pages(p) {
    for (const Page& pg : pages) {
      // Words come from the first 3000 bytes of each page, at least five letters long and made of
      // ASCII letters alone, so one with punctuation attached is left out.
      for (const std::string& w : Words(pg.text.substr(0, 3000))) {
        if (w.size() >= 5 && std::all_of(w.begin(), w.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
          vocabulary.push_back(w);
      }
    }
  }

  // Uniform over 0 to n - 1. n must be at least 1: with 0 the upper bound wraps round to the
  // largest size_t and the result is no usable index.
  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }

  bool Paraphrase(const std::string& s, const Page& p, std::string* out) {
    // Holds the ways open to this sentence, and one entry is drawn evenly. Way 3 is entered once
    // for each decimal that can be rounded, so with digits and two such decimals the list is 0, 1,
    // 2, 3, 3 and rounding has a chance of 2 in 5.
    std::vector<int> ways;
    if (s.find_first_of("0123456789") != std::string::npos) ways.push_back(0);
    ways.push_back(1);
    ways.push_back(2);
    // A decimal that can be rounded.
    for (const check::FigureT& f : check::extractFigures(s)) {
      if (f.unit < 1 && f.unit >= 0.1 && f.written.find('%') == std::string::npos && FindFigure(s, f) != std::string::npos)
        ways.push_back(3);
    }
    switch (ways[Pick(ways.size())]) {
      case 0:
        *out = SwapConventions(s);
        return true;
      case 1: {
        std::string low = s;
        // The first letter is lowered to follow the lead-in, unless the second is a capital too:
        // "The" becomes "the", while "NASA" stays.
        if (!low.empty() && std::isupper(static_cast<unsigned char>(low[0])) &&
            !(low.size() > 1 && std::isupper(static_cast<unsigned char>(low[1]))))
          low[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(low[0])));
        *out = "According to the source, " + low;
        return true;
      }
      case 2: {
        std::vector<std::string> w = Words(WithoutEnd(s));
        if (w.size() < 8) return false;
        // The start lies between 0 and size - 6, so five words always fit and the last word of the
        // sentence is never quoted. With 8 words the start is 0, 1 or 2. The length test above
        // keeps the argument of Pick positive.
        size_t from = Pick(w.size() - 5);
        *out = WithoutEnd(s) + " – in its words: “" + Join(w, from, from + 5) + "”.";
        return true;
      }
      default: {
        for (const check::FigureT& f : check::extractFigures(s)) {
          size_t at = FindFigure(s, f);
          if (f.unit < 1 && f.unit >= 0.1 && at != std::string::npos) {
            // Measures the number as it stands in the sentence, then gives back separators that
            // belong to the prose. For "rose 3.7, then fell" the run "3.7," shrinks to "3.7", and
            // a value of 3.7 yields "rose about 4, then fell".
            size_t len = 0;
            while (at + len < s.size() && (std::isdigit(static_cast<unsigned char>(s[at + len])) || s[at + len] == '.' || s[at + len] == ','))
              ++len;
            while (len > 0 && !std::isdigit(static_cast<unsigned char>(s[at + len - 1]))) --len;
            *out = s.substr(0, at) + "about " + base::Format("%.0f", f.value) + s.substr(at + len);
            return true;
          }
        }
        return false;
      }
    }
    (void)p;
  }

  // Replaces a single digit of one randomly chosen figure and tries up to ten times until the
  // page's index lacks the new figure. Otherwise the sentence could still be supported by another
  // passage, and its label would be wrong.
  bool ChangeFigure(const std::string& s, const Page& p, std::string* out) {
    std::vector<check::FigureT> figs = check::extractFigures(s);
    if (figs.empty()) return false;
    const check::FigureT& f = figs[Pick(figs.size())];
    size_t at = FindFigure(s, f);
    if (at == std::string::npos) return false;
    // Positions in s. They hold for the copy t as well, because one digit is exchanged for another
    // and the length stays the same.
    std::vector<size_t> digits;
    for (size_t i = at; i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.' || s[i] == ','); ++i) {
      if (std::isdigit(static_cast<unsigned char>(s[i]))) digits.push_back(i);
    }
    for (int attempt = 0; attempt < 10; ++attempt) {
      std::string t = s;
      size_t d = digits[Pick(digits.size())];
      int old = t[d] - '0';
      // The offset is 1 to 8, so modulo 10 the digit always changes: 7 with offset 3 becomes 0.
      int nw = (old + 1 + static_cast<int>(Pick(8))) % 10;
      // A number of several digits must not begin with 0, which could read as another kind of
      // figure. A leading 7 that would turn into 0 becomes 1 + 7 % 9 = 8 instead.
      if (nw == 0 && d == digits[0] && digits.size() > 1) nw = 1 + (old % 9);
      if (nw == old) continue;
      t[d] = static_cast<char>('0' + nw);
      bool present = false;
      // The figures are read again from the changed sentence, and the one covering position d is
      // looked up on the page. A figure that cannot be located gives npos, which is never <= d,
      // and is passed over.
      for (const check::FigureT& g : check::extractFigures(t)) {
        if (g.written.size() > 0 && FindFigure(t, g) <= d && FindFigure(t, g) + g.written.size() > d)
          present = p.figures.contains(g);
      }
      if (present) continue;
      *out = t;
      return true;
    }
    return false;
  }

  bool AlterQuote(const std::string& s, const Page& p, std::string* out) {
    std::vector<std::string> w = Words(WithoutEnd(s));
    // With nine words or more, each quotation length from 5 to 9 drawn below fits into the
    // sentence.
    if (w.size() < 9) return false;
    size_t len = 5 + Pick(5);
    if (len > w.size()) len = w.size();
    size_t from = Pick(w.size() - len + 1);
    std::vector<std::string> q(w.begin() + static_cast<long>(from), w.begin() + static_cast<long>(from + len));
    for (int attempt = 0; attempt < 10; ++attempt) {
      std::vector<std::string> a = q;
      // k is an inner word, 1 to size - 2, so for five words 1, 2 or 3. Replacing, inserting and
      // deleting thus leave both ends of the quotation alone; a swap exchanges k with the word
      // after it and can move the last word, but not the first.
      size_t k = 1 + Pick(a.size() - 2);
      switch (Pick(4)) {
        case 0: a[k] = vocabulary[Pick(vocabulary.size())]; break;
        case 1: a.insert(a.begin() + static_cast<long>(k), "not"); break;
        case 2: a.erase(a.begin() + static_cast<long>(k)); break;
        default: std::swap(a[k], a[k + 1 < a.size() ? k + 1 : k - 1]); break;
      }
      std::string quoted = Join(a, 0, a.size());
      // Compared in folded form, because a change that disappears in folding, such as swapping two
      // equal words, is no alteration. A result that happens to occur on the page would be a
      // correct quotation, so it is rejected too. Each new attempt starts again from the unaltered
      // words in q.
      if (check::fold(quoted) == check::fold(Join(q, 0, q.size())) || check::occursIn(quoted, p.folded)) continue;
      *out = "The source puts it this way: “" + quoted + "”.";
      return true;
    }
    return false;
  }

  bool Invent(const std::string& s, const Page& p, std::string* out) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      // Gives numbers from 100.0 to 9099.9. One that the page already has is drawn again, up to 20
      // times, so that the added figure is truly unsupported.
      int whole = 100 + static_cast<int>(Pick(9000));
      int frac = static_cast<int>(Pick(10));
      std::string num = base::Format("%d.%d", whole, frac);
      std::string t = WithoutEnd(s) + ", according to a survey of " + num + " households.";
      check::FigureT f = check::extractFigures(num)[0];
      if (p.figures.contains(f)) continue;
      *out = t;
      return true;
    }
    return false;
  }

  // Goes through the sentences once and makes up to seven items of each. The original, wrong-page
  // and unknown-mark items are always added; the others only when their method succeeds, which is
  // why t can be shared between them.
  std::vector<Item> Build() {
    std::vector<Item> items;
    for (size_t pi = 0; pi < pages.size(); ++pi) {
      const Page& p = pages[pi];
      for (const std::string& s : p.sentences) {
        int page = static_cast<int>(pi);
        items.push_back({kOriginal, s, page});
        std::string t;
        if (Paraphrase(s, p, &t)) items.push_back({kParaphrase, t, page});
        if (ChangeFigure(s, p, &t)) items.push_back({kFigure, t, page});
        if (AlterQuote(s, p, &t)) items.push_back({kQuote, t, page});
        // Draws from one page fewer than there are and shifts the results at or above the own page
        // up by one. With 11 pages and page 4, draws of 0 to 3 stay and 4 to 9 become 5 to 10, so
        // the other pages are equally likely. Needs at least two pages.
        int other = static_cast<int>(Pick(pages.size() - 1));
        if (other >= page) ++other;
        items.push_back({kWrongPage, s, other});
        if (Invent(s, p, &t)) items.push_back({kInvented, t, page});
        items.push_back({kUnknownMark, s, page, 2});
      }
    }
    return items;
  }
};

// The mark goes before the closing punctuation, so that it belongs to the sentence: "It rose."
// becomes "It rose [1].". Without closing punctuation a full stop is added after the mark.
std::string Cite(const std::string& sentence, int mark) {
  std::string m = base::Format(" [%d]", mark);
  std::string s(base::TrimSpace(sentence));
  if (!s.empty() && (s.back() == '.' || s.back() == '!' || s.back() == '?')) return s.substr(0, s.size() - 1) + m + s.back();
  return s + m + ".";
}

}  // namespace

// Hostile reports: a run of full stops and many unclosed single quotation
// marks, each at two sizes. Linear work shows as about twice the time for
// twice the size.
void HostileTimes() {
  auto time = [](const std::string& report) {
    check::OptionsT offline;
    offline.offline = true;
    // Only the call of Check and the building of its small source list are timed; the report was
    // put together by the caller.
    auto t0 = std::chrono::steady_clock::now();
    check::ResultT r = check::Check(report, {{"https://a.org", "a", "Quelle."}}, offline);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return std::make_pair(ms, r.sentences.size());
  };
  std::printf("hostile reports (offline check, whole report):\n");
  for (size_t n : {100000, 200000}) {
    auto [ms, sentences] = time("Satz [1]" + std::string(n, '.'));
    std::printf("  %7zu full stops:                 %8.1f ms (%zu sentences)\n", n, ms, sentences);
  }
  for (size_t n : {160000, 320000}) {
    std::string report = "Satz [1] ";
    // n counts quotation marks, not bytes: each round adds three bytes, so 160000 rounds and the
    // opening make 480,009 bytes, printed as 468 KB.
    for (size_t i = 0; i < n; ++i) report += "'a ";
    auto [ms, sentences] = time(report);
    std::printf("  %7zu unclosed quotes (%4zu KB):   %8.1f ms (%zu sentences)\n", n, report.size() / 1024, ms,
                sentences);
  }
  std::printf("\n");
}

int main(int argc, char** argv) {
  // Needs no corpus, so these times are printed even when the directory turns out to be
  // unreadable.
  HostileTimes();
  std::string dir = argc > 1 ? argv[1] : VELMORA_CORPUS_DIR;
  std::vector<Page> pages;
  DIR* d = opendir(dir.c_str());
  if (!d) {
    std::fprintf(stderr, "check_bench: %s nicht lesbar\n", dir.c_str());
    return 1;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  }
  closedir(d);
  // readdir promises no order. Since the random choices are seeded, a fixed order of pages is what
  // makes the set the same on every run.
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    std::string html = ReadFile(dir + "/" + n + "/expected.html");
    if (html.empty()) continue;
    Page p;
    p.name = n;
    // Cut before folding, indexing and picking sentences, so that no item rests on text beyond the
    // part used as the source.
    p.text = Cut(HtmlToText(html), kSourceBytes);
    if (p.text.size() < 1500) continue;
    p.folded = check::fold(p.text);
    p.figures = check::FigureIndex(p.text, p.folded);
    for (std::string& s : check::sourceSentences(p.text)) {
      size_t words = Words(s).size();
      // Sentences with square brackets are left out because a bracket of their own could be read
      // as a further citation mark beside the one Cite adds.
      if (words < 8 || words > 45 || s.find('[') != std::string::npos || s.find(']') != std::string::npos) continue;
      // Sentences the splitter keeps whole: one cited sentence each.
      std::vector<check::SentenceT> split = check::splitSentences(Cite(s, 1));
      if (split.size() != 1) continue;
      p.sentences.push_back(std::move(s));
    }
    // At most 12 sentences per page, half of them with figures when there are.
    std::vector<std::string> withFig, without;
    // Moves the sentences out into two lists, keeping their order on the page; the emptied strings
    // left behind are then cleared away.
    for (std::string& s : p.sentences) (HasFigure(s) ? withFig : without).push_back(std::move(s));
    p.sentences.clear();
    // Sentences with figures are capped at 6 and the others fill up to 12: 10 with and 20 without
    // give 6 + 6, 2 with give 2 + 10, but 10 with and 3 without give only 9.
    for (size_t i = 0; i < withFig.size() && i < 6; ++i) p.sentences.push_back(withFig[i]);
    for (size_t i = 0; i < without.size() && p.sentences.size() < 12; ++i) p.sentences.push_back(without[i]);
    if (!p.sentences.empty()) pages.push_back(std::move(p));
  }
  // The timed reports below take order[0] to order[9] without a bounds check, and the wrong-page
  // items need a second page to cite.
  if (pages.size() < 11) {
    std::fprintf(stderr, "check_bench: zu wenige seiten in %s\n", dir.c_str());
    return 1;
  }

  Builder b(pages);
  std::vector<Item> items = b.Build();

  // Every item alone: the sentence citing its page.
  struct Tally {
    // flagged counts an item once however many checks fire, so it can be smaller than the sum of
    // the three counts beside it.
    int n = 0, flagged = 0, figure = 0, quote = 0, unknown = 0;
  } tally[kClasses];
  std::vector<std::string> falseFlags, misses;
  check::OptionsT offline;
  offline.offline = true;
  for (const Item& it : items) {
    std::vector<check::SourceT> sources = {{"https://corpus/" + pages[static_cast<size_t>(it.page)].name, "",
                                            pages[static_cast<size_t>(it.page)].text}};
    check::ResultT r = check::Check(Cite(it.sentence, it.mark), sources, offline);
    bool fig = false, quote = false, unknown = false;
    // The checker may split an item into several sentences; a flag on one of them counts for the
    // whole item.
    for (const check::SentenceResultT& s : r.sentences) {
      fig = fig || s.figureMissing;
      quote = quote || s.quoteMissing;
      unknown = unknown || s.unknownSource;
    }
    Tally& t = tally[it.cls];
    ++t.n;
    t.figure += fig;
    t.quote += quote;
    t.unknown += unknown;
    bool flagged = fig || quote || unknown;
    t.flagged += flagged;
    // A changed figure counts as caught only by the figure check and an altered quotation only by
    // the quotation check, whatever else was flagged. Up to 12 examples are kept for printing.
    if (((it.cls == kFigure && !fig) || (it.cls == kQuote && !quote)) && misses.size() < 12)
      misses.push_back(std::string(kClassNames[it.cls]) + " " + pages[static_cast<size_t>(it.page)].name + ": " +
                       it.sentence);
    // flagged implies at least one sentence in the result, so back() has an element to return.
    if (flagged && (it.cls == kOriginal || it.cls == kParaphrase) && falseFlags.size() < 12)
      falseFlags.push_back(std::string(kClassNames[it.cls]) + " " + pages[static_cast<size_t>(it.page)].name + ": " +
                           it.sentence + " -> " + r.sentences.back().detail);
  }

  std::printf("labelled set: %zu pages of %s, %zu sentences\n\n", pages.size(), dir.c_str(), items.size());
  std::printf("%-13s %6s %9s %9s %9s %9s\n", "class", "n", "flagged", "figure", "quote", "unknown");
  for (int c = 0; c < kClasses; ++c) {
    const Tally& t = tally[c];
    // A class without items shows 0 instead of dividing by zero.
    auto share = [&](int k) { return t.n ? static_cast<double>(k) / t.n : 0.0; };
    std::printf("%-13s %6d %9.3f %9.3f %9.3f %9.3f\n", kClassNames[c], t.n, share(t.flagged), share(t.figure),
                share(t.quote), share(t.unknown));
  }
  int supported = tally[kOriginal].n + tally[kParaphrase].n;
  int falsely = tally[kOriginal].flagged + tally[kParaphrase].flagged;
  std::printf("\nrecall changed figures:      %.3f (%d of %d)\n",
              tally[kFigure].n ? static_cast<double>(tally[kFigure].figure) / tally[kFigure].n : 0.0,
              tally[kFigure].figure, tally[kFigure].n);
  std::printf("recall altered quotations:   %.3f (%d of %d)\n",
              tally[kQuote].n ? static_cast<double>(tally[kQuote].quote) / tally[kQuote].n : 0.0, tally[kQuote].quote,
              tally[kQuote].n);
  std::printf("recall invented numbers:     %.3f (%d of %d)\n",
              tally[kInvented].n ? static_cast<double>(tally[kInvented].figure) / tally[kInvented].n : 0.0,
              tally[kInvented].figure, tally[kInvented].n);
  std::printf("supported falsely flagged:   %.4f (%d of %d)\n", supported ? static_cast<double>(falsely) / supported : 0.0,
              falsely, supported);
  for (const std::string& f : falseFlags) std::printf("  false flag: %s\n", f.c_str());
  for (const std::string& m : misses) std::printf("  missed: %s\n", m.c_str());

  // Reports of 10 sources and 50 sentences, as the research checks them.
  std::vector<double> ms;
  // Separate from the generator in Builder, so the number of draws made while building the set
  // does not shift the shuffles here.
  std::mt19937 rng(7);
  for (int rep = 0; rep < 100; ++rep) {
    // A shuffled list of all page indexes; taking its first ten gives ten different pages as
    // sources.
    std::vector<size_t> order(pages.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<check::SourceT> sources;
    std::map<int, int> number;  // page -> source number
    for (size_t k = 0; k < 10; ++k) {
      sources.push_back({"https://corpus/" + pages[order[k]].name, pages[order[k]].name, pages[order[k]].text});
      // Marks count from 1, while k counts from 0.
      number[static_cast<int>(order[k])] = static_cast<int>(k + 1);
    }
    std::vector<const Item*> pool;
    for (const Item& it : items) {
      // Items are taken when the page they cite is among the ten, which for wrong-page items is
      // the wrong page. Unknown-mark items are left out: their mark is replaced by a valid source
      // number here, so they would only repeat the original.
      if (number.count(it.page) && it.cls != kUnknownMark) pool.push_back(&it);
    }
    std::shuffle(pool.begin(), pool.end(), rng);
    std::string report = "# Bericht\n\n";
    for (size_t k = 0; k < 50 && k < pool.size(); ++k) {
      // A paragraph ends after every fifth sentence, so 50 sentences make ten paragraphs.
      report += Cite(pool[k]->sentence, number[pool[k]->page]) + (k % 5 == 4 ? "\n\n" : " ");
    }
    // The clock starts once sources and report are complete, so the time covers the check alone.
    auto t0 = std::chrono::steady_clock::now();
    check::ResultT r = check::Check(report, sources, offline);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (r.sentences.empty()) std::printf("leerer bericht?\n");
  }
  // The positions below rely on ascending order: of 100 times, index 50 is printed as the median,
  // index 95 as p95 and the last one as the maximum.
  std::sort(ms.begin(), ms.end());
  std::printf("\ntime per report (10 sources of up to 24,000 bytes, 50 sentences, offline checks): median %.1f ms, "
              "p95 %.1f ms, max %.1f ms over %zu reports\n",
              ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back(), ms.size());
  return 0;
}
