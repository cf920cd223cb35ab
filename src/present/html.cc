#include "present/html.h"

#include <md4c.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "base/text.h"
#include "present/style.h"

namespace velmora::present {

namespace {

void appendEscaped(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '\0': out += "\xEF\xBF\xBD"; break;
      default: out += c;
    }
  }
}

std::string esc(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  appendEscaped(out, s);
  return out;
}

// Cuts s to at most n bytes at a character boundary, with "…" when cut.
std::string shorten(std::string_view s, size_t n) {
  if (s.size() <= n) return std::string(s);
  size_t cut = n;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return std::string(base::TrimSpace(s.substr(0, cut))) + "…";
}

// One line: line feeds, tabs and carriage returns as blanks.
std::string oneLine(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return std::string(base::TrimSpace(out));
}

// ---- Citation marks ----

// A mark "[3]", "[3, 5]", "[3; 5]", "[3-5]" or "[3–5]" at s[i]: its numbers
// and its length; 0 when s[i] starts none. Ranges of more than 50 numbers
// are not marks.
size_t parseMark(std::string_view s, size_t i, std::vector<int>* numbers) {
  numbers->clear();
  if (i >= s.size() || s[i] != '[') return 0;
  size_t p = i + 1;
  auto spaces = [&] {
    while (p < s.size() && s[p] == ' ') ++p;
  };
  int pendingRange = -1;
  for (;;) {
    spaces();
    size_t start = p;
    long long v = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9' && p - start < 6) v = v * 10 + (s[p++] - '0');
    if (p == start || (p < s.size() && s[p] >= '0' && s[p] <= '9')) return 0;
    if (pendingRange >= 0) {
      if (v < pendingRange || v - pendingRange > 50) return 0;
      for (int k = pendingRange + 1; k <= v; ++k) numbers->push_back(k);
      pendingRange = -1;
    } else {
      numbers->push_back(static_cast<int>(v));
    }
    spaces();
    if (p >= s.size()) return 0;
    if (s[p] == ']') return p + 1 - i;
    if (s[p] == ',' || s[p] == ';') {
      ++p;
    } else if (s[p] == '-') {
      pendingRange = numbers->back();
      ++p;
    } else if (s.substr(p, 3) == "\u2013") {
      pendingRange = numbers->back();
      p += 3;
    } else {
      return 0;
    }
  }
}

// The marks of a sentence as the renderer will meet them: marks that are
// the text of a link ("[3](url)") are links, and those in code are code.
std::vector<std::vector<int>> marksIn(std::string_view text) {
  std::vector<std::vector<int>> out;
  std::vector<int> nums;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '`') {
      size_t end = text.find_first_not_of('`', i);
      if (end == std::string_view::npos) break;
      size_t ticks = end - i;
      size_t close = text.find(std::string(ticks, '`'), i + ticks);
      if (close != std::string_view::npos) i = close + ticks - 1;
      continue;
    }
    if (text[i] != '[') continue;
    size_t n = parseMark(text, i, &nums);
    if (n == 0) continue;
    if (i + n < text.size() && text[i + n] == '(') continue;
    out.push_back(nums);
    i += n - 1;
  }
  return out;
}

// ---- Verdicts ----

enum class Mark { Ok, Part, No, Open };

Mark markOf(check::Verdict v) {
  switch (v) {
    case check::Verdict::Supported: return Mark::Ok;
    case check::Verdict::Partly: return Mark::Part;
    case check::Verdict::NotChecked: return Mark::Open;
    default: return Mark::No;
  }
}

const char* markClass(Mark m) {
  switch (m) {
    case Mark::Ok: return "ok";
    case Mark::Part: return "part";
    case Mark::No: return "no";
    default: return "open";
  }
}

const char* markSymbol(Mark m) {
  switch (m) {
    case Mark::Ok: return "\u2713";    // ✓
    case Mark::Part: return "\u25D0";  // ◐
    case Mark::No: return "\u2717";    // ✗
    default: return "?";
  }
}

const char* markLabel(Mark m) {
  switch (m) {
    case Mark::Ok: return "gestützt";
    case Mark::Part: return "teilweise gestützt";
    case Mark::No: return "nicht gestützt";
    default: return "nicht geprüft";
  }
}

// The finding of sentence s (0-based index k) as a block: verdict, finding,
// passage. back: link back to the sentence's mark in the text.
std::string finding(const check::SentenceResultT& s, int k, bool inText) {
  Mark m = markOf(s.verdict);
  std::string out = base::Format("<div class=\"befund %s\" id=\"befund-%d\"><p><span class=\"v %s\">%s</span> <b>%s</b>",
                                 markClass(m), k + 1, markClass(m), markSymbol(m), markLabel(m));
  if (!inText) out += ": <q>" + esc(shorten(oneLine(s.sentence.claim), 400)) + "</q> " + esc(check::formatMarks(s.sentence.marks));
  if (!s.detail.empty()) out += " – " + esc(s.detail);
  if (inText) out += base::Format(" <a class=\"zurueck\" href=\"#satz-%d\" aria-label=\"zum Satz\">\u21A9</a>", k + 1);
  out += "</p>";
  if (!s.passage.empty()) {
    bool support = !s.closest && s.verdict == check::Verdict::Partly;
    out += base::Format("<blockquote><p class=\"stelle\">%s <a href=\"#quelle-%d\">[%d]</a>:</p><p>",
                        support ? "Beleg in Quelle" : "Nächste Stelle in Quelle", s.passageSource, s.passageSource) +
           esc(shorten(s.passage, 600)) + "</p></blockquote>";
  }
  return out + "</div>\n";
}

// ---- Links ----

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The text of an attribute with its entities resolved; false when it holds
// an entity we do not resolve (such a link is not kept).
bool attributeText(const MD_ATTRIBUTE& a, std::string* out) {
  out->clear();
  for (int i = 0; a.substr_offsets[i] < a.size; ++i) {
    std::string_view part(a.text + a.substr_offsets[i], a.substr_offsets[i + 1] - a.substr_offsets[i]);
    switch (a.substr_types[i]) {
      case MD_TEXT_NORMAL: out->append(part); break;
      case MD_TEXT_NULLCHAR: out->append("\xEF\xBF\xBD"); break;
      case MD_TEXT_ENTITY: {
        static const std::map<std::string_view, std::string_view> named = {
            {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}};
        if (auto it = named.find(part); it != named.end()) {
          out->append(it->second);
          break;
        }
        if (part.size() < 4 || part[1] != '#') return false;
        bool hex = part[2] == 'x' || part[2] == 'X';
        unsigned long v = 0;
        for (size_t k = hex ? 3 : 2; k + 1 < part.size(); ++k) {
          char c = part[k];
          int d = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                 : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
          if (d < 0) return false;
          v = v * (hex ? 16 : 10) + static_cast<unsigned long>(d);
          if (v > 0x10FFFF) return false;
        }
        // Only printable ASCII: anything else in an address is suspect.
        if (v < 0x21 || v > 0x7E) return false;
        out->push_back(static_cast<char>(v));
        break;
      }
      default: return false;
    }
  }
  return true;
}

// ---- The renderer ----

struct HeadingT {
  int level;
  std::string id, text;
};

class Renderer {
 public:
  explicit Renderer(const DocumentT& doc) : doc_(doc) {
    placed_.assign(doc.check.sentences.size(), false);
    if (!doc.checked) return;
    for (size_t k = 0; k < doc.check.sentences.size(); ++k) {
      const check::SentenceResultT& s = doc.check.sentences[k];
      if (s.sentence.marks.empty()) continue;
      std::vector<std::vector<int>> groups = marksIn(s.sentence.text);
      if (!groups.empty()) cited_.push_back({static_cast<int>(k), std::move(groups)});
    }
  }

  std::string Render() {
    const std::string md = base::ToValidUTF8(doc_.markdown);
    MD_PARSER p{};
    p.abi_version = 0;
    p.flags = MD_DIALECT_GITHUB | MD_FLAG_NOHTML;
    p.enter_block = [](MD_BLOCKTYPE t, void* d, void* u) { return static_cast<Renderer*>(u)->EnterBlock(t, d); };
    p.leave_block = [](MD_BLOCKTYPE t, void* d, void* u) { return static_cast<Renderer*>(u)->LeaveBlock(t, d); };
    p.enter_span = [](MD_SPANTYPE t, void* d, void* u) { return static_cast<Renderer*>(u)->EnterSpan(t, d); };
    p.leave_span = [](MD_SPANTYPE t, void* d, void* u) { return static_cast<Renderer*>(u)->LeaveSpan(t, d); };
    p.text = [](MD_TEXTTYPE t, const MD_CHAR* s, MD_SIZE n, void* u) {
      return static_cast<Renderer*>(u)->Text(t, std::string_view(s, n));
    };
    if (md_parse(md.data(), static_cast<MD_SIZE>(md.size()), &p, this) != 0) {
      // md4c gives up only when it runs out of memory: show the text as it is.
      out_ = "<pre class=\"roh\">" + esc(md) + "</pre>\n";
      headings_.clear();
      notes_.clear();
      placed_.assign(placed_.size(), false);
    }
    FlushNotes();
    return out_;
  }

  const std::vector<HeadingT>& Headings() const { return headings_; }
  // Whether sentence k of the check got its verdict in the text.
  bool placedAt(size_t k) const { return k < placed_.size() && placed_[k]; }

 private:
  struct Open {
    bool emitted;
    std::string close;
  };

  void Push(bool emit, const std::string& open, std::string close) {
    FlushText();
    if (emit) out_ += open;
    stack_.push_back({emit, std::move(close)});
  }
  void Pop() {
    FlushText();
    if (stack_.empty()) return;
    if (stack_.back().emitted) out_ += stack_.back().close;
    stack_.pop_back();
  }

  int EnterBlock(MD_BLOCKTYPE t, void* d) {
    switch (t) {
      case MD_BLOCK_DOC: Push(false, "", ""); break;
      case MD_BLOCK_QUOTE: Push(Nest(), "<blockquote>\n", "</blockquote>\n"); break;
      case MD_BLOCK_UL: {
        Push(Nest(), "<ul>\n", "</ul>\n");
        break;
      }
      case MD_BLOCK_OL: {
        auto* od = static_cast<MD_BLOCK_OL_DETAIL*>(d);
        std::string open = od->start == 1 ? "<ol>\n" : base::Format("<ol start=\"%u\">\n", od->start);
        Push(Nest(), open, "</ol>\n");
        break;
      }
      case MD_BLOCK_LI: {
        auto* ld = static_cast<MD_BLOCK_LI_DETAIL*>(d);
        std::string open = "<li>";
        if (ld->is_task) open += (ld->task_mark == ' ') ? "\u2610 " : "\u2611 ";
        // An item of a list too deep for its own element starts a line of
        // its own inside the deepest item that has one.
        if (depth_ <= kMaxNesting) {
          Push(true, open, "</li>\n");
        } else {
          Push(true, "<br>\u2022 ", "");
        }
        ++noteHolders_;
        break;
      }
      case MD_BLOCK_HR: Push(true, "<hr>\n", ""); break;
      case MD_BLOCK_H: {
        auto* hd = static_cast<MD_BLOCK_H_DETAIL*>(d);
        heading_ = static_cast<int>(hd->level);
        headingText_.clear();
        std::string id = base::Format("abschnitt-%zu", headings_.size() + 1);
        headings_.push_back({heading_, id, ""});
        Push(true, base::Format("<h%d id=\"%s\">", heading_, id.c_str()), base::Format("</h%d>\n", heading_));
        break;
      }
      case MD_BLOCK_CODE: Push(true, "<pre><code>", "</code></pre>\n"); break;
      case MD_BLOCK_HTML: Push(true, "<pre>", "</pre>\n"); break;  // not with MD_FLAG_NOHTML
      case MD_BLOCK_P: Push(true, "<p>", "</p>\n"); break;
      case MD_BLOCK_TABLE: Push(true, "<div class=\"tabelle\"><table>\n", "</table></div>\n"); break;
      case MD_BLOCK_THEAD: Push(true, "<thead>\n", "</thead>\n"); break;
      case MD_BLOCK_TBODY: Push(true, "<tbody>\n", "</tbody>\n"); break;
      case MD_BLOCK_TR: Push(true, "<tr>", "</tr>\n"); break;
      case MD_BLOCK_TH:
      case MD_BLOCK_TD: {
        auto* td = static_cast<MD_BLOCK_TD_DETAIL*>(d);
        const char* tag = t == MD_BLOCK_TH ? "th" : "td";
        const char* align = td->align == MD_ALIGN_LEFT     ? " class=\"l\""
                            : td->align == MD_ALIGN_CENTER ? " class=\"c\""
                            : td->align == MD_ALIGN_RIGHT  ? " class=\"r\""
                                                           : "";
        Push(true, base::Format("<%s%s>", tag, align), base::Format("</%s>", tag));
        ++noteHolders_;
        break;
      }
    }
    return 0;
  }

  // Whether a nesting block gets its element; counts the depth either way.
  bool Nest() { return ++depth_ <= kMaxNesting; }

  int LeaveBlock(MD_BLOCKTYPE t, void*) {
    switch (t) {
      case MD_BLOCK_QUOTE:
      case MD_BLOCK_UL:
      case MD_BLOCK_OL:
        Pop();
        --depth_;
        break;
      case MD_BLOCK_H: {
        FlushText();
        const bool wasTop = heading_ <= 2;
        headings_.back().text = oneLine(headingText_);
        if (wasTop) {
          std::string t = base::FoldCase(headings_.back().text);
          skipping_ = t == "quellen" || t == "belegprüfung";
        }
        heading_ = 0;
        Pop();
        FlushNotes();
        break;
      }
      case MD_BLOCK_P:
        Pop();
        // Inside an item or cell the findings wait for its end; elsewhere
        // they follow the paragraph.
        if (noteHolders_ == 0) FlushNotes();
        break;
      case MD_BLOCK_LI:
      case MD_BLOCK_TH:
      case MD_BLOCK_TD:
        FlushText();
        if (noteHolders_ == 1) FlushNotes();  // the outermost holder takes them
        --noteHolders_;
        Pop();
        break;
      case MD_BLOCK_TABLE:
        Pop();
        if (noteHolders_ == 0) FlushNotes();
        break;
      default:
        Pop();
    }
    return 0;
  }

  int EnterSpan(MD_SPANTYPE t, void* d) {
    ++spanDepth_;
    const bool emit = spanDepth_ <= kMaxNesting;
    switch (t) {
      case MD_SPAN_EM: Push(emit, "<em>", "</em>"); break;
      case MD_SPAN_STRONG: Push(emit, "<strong>", "</strong>"); break;
      case MD_SPAN_DEL: Push(emit, "<del>", "</del>"); break;
      case MD_SPAN_U: Push(emit, "<u>", "</u>"); break;
      case MD_SPAN_CODE: Push(emit, "<code>", "</code>"); break;
      case MD_SPAN_A: {
        auto* ad = static_cast<MD_SPAN_A_DETAIL*>(d);
        std::string href;
        bool ok = attributeText(ad->href, &href);
        // md4c hands over the bare text of a permissive autolink.
        if (ok && startsWithNoCase(href, "www.")) {
          href = "http://" + href;
        } else if (ok && href.find_first_of(":/") == std::string::npos && href.find('@') != std::string::npos) {
          href = "mailto:" + href;
        }
        ok = ok && SafeLink(href) && links_ == 0;
        if (ok) ++links_;
        Push(ok, "<a href=\"" + esc(href) + "\">", "</a>");
        linkOpen_.push_back(ok);
        break;
      }
      case MD_SPAN_IMG: {
        // Images would load: their text stands in, linked where allowed.
        auto* id = static_cast<MD_SPAN_IMG_DETAIL*>(d);
        std::string src;
        bool ok = attributeText(id->src, &src) && SafeLink(src) && links_ == 0;
        if (ok) ++links_;
        Push(true, (ok ? "<a class=\"bild\" href=\"" + esc(src) + "\">" : std::string("<span class=\"bild\">")) + "Bild: ",
             ok ? "</a>" : "</span>");
        linkOpen_.push_back(ok);
        break;
      }
      default: Push(false, "", ""); break;  // LaTeX and wiki links are not enabled
    }
    return 0;
  }

  int LeaveSpan(MD_SPANTYPE t, void*) {
    Pop();
    if ((t == MD_SPAN_A || t == MD_SPAN_IMG) && !linkOpen_.empty()) {
      if (linkOpen_.back()) --links_;
      linkOpen_.pop_back();
    }
    --spanDepth_;
    return 0;
  }

  int Text(MD_TEXTTYPE t, std::string_view s) {
    if (heading_ > 0 && t != MD_TEXT_BR) headingText_.append(t == MD_TEXT_SOFTBR ? std::string_view(" ") : s);
    switch (t) {
      case MD_TEXT_NORMAL: text_.append(s); break;
      case MD_TEXT_NULLCHAR: text_.append("\xEF\xBF\xBD"); break;
      case MD_TEXT_BR: FlushText(); out_ += "<br>\n"; break;
      case MD_TEXT_SOFTBR: text_ += '\n'; break;
      case MD_TEXT_ENTITY:
        // md4c hands over only well-formed references; they are kept as
        // written, which can open nothing.
        FlushText();
        out_.append(s);
        break;
      default:
        FlushText();
        appendEscaped(out_, s);
    }
    return 0;
  }

  // Writes the gathered text: escaped, with its citation marks as links to
  // the sources and the verdicts behind the marks that end a sentence.
  void FlushText() {
    if (text_.empty()) return;
    std::string s;
    s.swap(text_);
    std::vector<int> nums;
    size_t from = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] != '[') continue;
      size_t n = parseMark(s, i, &nums);
      if (n == 0) continue;
      appendEscaped(out_, std::string_view(s).substr(from, i - from));
      if (links_ > 0) {
        appendEscaped(out_, std::string_view(s).substr(i, n));
      } else {
        WriteMark(std::string_view(s).substr(i, n), nums);
      }
      from = i + n;
      i += n - 1;
    }
    appendEscaped(out_, std::string_view(s).substr(from));
  }

  // One mark: every number a link to its source (an unknown one stays text).
  void WriteMark(std::string_view written, const std::vector<int>& nums) {
    out_ += "<span class=\"zit\">";
    size_t pos = 0;
    std::vector<int> listed;
    while (pos < written.size()) {
      char c = written[pos];
      if (c >= '0' && c <= '9') {
        size_t e = pos;
        while (e < written.size() && written[e] >= '0' && written[e] <= '9') ++e;
        std::string num(written.substr(pos, e - pos));
        int v = std::atoi(num.c_str());
        if (v >= 1 && static_cast<size_t>(v) <= doc_.sources.size()) {
          out_ += base::Format("<a href=\"#quelle-%d\">%d</a>", v, v);
        } else {
          out_ += "<span class=\"unbekannt\" title=\"keine Quelle mit dieser Nummer\">" + num + "</span>";
        }
        pos = e;
      } else {
        appendEscaped(out_, written.substr(pos, 1));
        ++pos;
      }
    }
    out_ += "</span>";
    if (!skipping_) Verdict(nums);
  }

  // Matches the mark to the cited sentences in order and writes the verdict
  // behind the last mark of a sentence.
  void Verdict(const std::vector<int>& nums) {
    auto fits = [&](size_t c) {
      const std::vector<int>& marks = doc_.check.sentences[cited_[c].index].sentence.marks;
      return std::all_of(nums.begin(), nums.end(),
                         [&](int n) { return std::find(marks.begin(), marks.end(), n) != marks.end(); });
    };
    if (next_ >= cited_.size()) return;
    if (!fits(next_)) {
      // A sentence the check split differently: look a little ahead.
      size_t c = next_ + 1;
      while (c < cited_.size() && c <= next_ + 3 && !fits(c)) ++c;
      if (c >= cited_.size() || c > next_ + 3) return;  // a mark the check did not see
      next_ = c;
      used_ = 0;
    }
    Cited& cur = cited_[next_];
    if (++used_ < cur.groups.size()) return;
    const int k = cur.index;
    const check::SentenceResultT& r = doc_.check.sentences[k];
    Mark m = markOf(r.verdict);
    const bool note = m == Mark::No || m == Mark::Part;
    out_ += base::Format(note ? "<a class=\"v %s\" id=\"satz-%d\" href=\"#befund-%d\" title=\"%s\">%s</a>"
                              : "<span class=\"v %s\" id=\"satz-%d\" data-n=\"%d\" title=\"%s\">%s</span>",
                         markClass(m), k + 1, k + 1, markLabel(m), markSymbol(m));
    if (note) notes_.push_back(k);
    if (static_cast<size_t>(k) < placed_.size()) placed_[k] = true;
    ++next_;
    used_ = 0;
  }

  void FlushNotes() {
    if (notes_.empty()) return;
    for (int k : notes_) out_ += finding(doc_.check.sentences[k], k, true);
    notes_.clear();
  }

  struct Cited {
    int index;                             // in doc_.check.sentences
    std::vector<std::vector<int>> groups;  // its marks as the text has them
  };

  const DocumentT& doc_;
  std::string out_;
  std::string text_;  // normal text not yet written
  std::vector<Open> stack_;
  int depth_ = 0, spanDepth_ = 0, links_ = 0;
  std::vector<bool> linkOpen_;
  int heading_ = 0;
  std::string headingText_;
  std::vector<HeadingT> headings_;
  bool skipping_ = false;  // in a section the check leaves out
  int noteHolders_ = 0;  // open list items and table cells: findings wait for the outermost
  std::vector<int> notes_;
  std::vector<Cited> cited_;
  size_t next_ = 0, used_ = 0;
  std::vector<bool> placed_;
};

std::string germanDate(std::time_t t) {
  static const char* months[] = {"Januar", "Februar", "März",     "April",   "Mai",      "Juni",
                                 "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
  std::tm tm{};
  localtime_r(&t, &tm);
  return base::Format("%d. %s %d, %02d:%02d Uhr", tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour,
                      tm.tm_min);
}

std::string joinModels(const std::vector<std::string>& models) {
  std::string out;
  for (const std::string& m : models) {
    if (m.empty()) continue;
    if (!out.empty()) out += ", ";
    out += esc(m);
  }
  return out;
}

std::string sourceTitle(const SourceT& s) {
  std::string t = oneLine(base::ToValidUTF8(s.title));
  return t.empty() ? oneLine(base::ToValidUTF8(s.url)) : t;
}

}  // namespace

std::string TitleOf(std::string_view task) {
  std::string_view t = base::TrimSpace(task);
  size_t nl = t.find('\n');
  std::string line(base::TrimSpace(t.substr(0, nl)));
  return shorten(oneLine(base::ToValidUTF8(line)), 160);
}

std::string HostOf(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return "";
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest[0] == '[') {
    rest = rest.substr(0, rest.find(']') + 1);
  } else if (size_t colon = rest.find(':'); colon != std::string_view::npos) {
    rest = rest.substr(0, colon);
  }
  std::string host(rest);
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (host.rfind("www.", 0) == 0) host.erase(0, 4);
  return host;
}

bool SafeLink(std::string_view url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  if (startsWithNoCase(url, "https://") || startsWithNoCase(url, "http://")) return url.size() > 8;
  return startsWithNoCase(url, "mailto:") && url.size() > 7;
}

std::string RenderHTML(const DocumentT& doc) {
  Renderer r(doc);
  const std::string body = r.Render();
  const std::string title = TitleOf(doc.task);

  std::string out;
  out.reserve(body.size() + 16384);
  out += "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n";
  // Behind the escaping: even a tag that got through could load or run nothing.
  out += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
         "img-src 'none'; form-action 'none'; base-uri 'none'\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<meta name=\"referrer\" content=\"no-referrer\">\n";
  out += "<meta name=\"generator\" content=\"velmora\">\n";
  out += "<title>" + esc(title) + "</title>\n<style>\n" + std::string(kStyle) + "</style>\n</head>\n<body>\n";

  // The head: what was asked, when, at what cost, by whom.
  out += "<header>\n<p class=\"art\">Recherchebericht</p>\n<h1>" + esc(title) + "</h1>\n<dl class=\"fakten\">\n";
  auto fact = [&out](const char* name, const std::string& valueHTML) {
    if (valueHTML.empty()) return;
    out += "<div><dt>" + std::string(name) + "</dt><dd>" + valueHTML + "</dd></div>\n";
  };
  if (doc.written != 0) fact("Datum", esc(germanDate(doc.written)));
  fact("Kosten", base::Format("%.4f USD", doc.costUSD) +
                     (doc.recordCostUSD >= 0 ? base::Format(" (alle Läufe %.4f USD)", doc.recordCostUSD) : ""));
  fact("Laufzeit", esc(doc.elapsed));
  fact("Seiten", base::Format("%lld bewertet", static_cast<long long>(doc.ratedPages)) +
                     (doc.skipped.empty() ? "" : ", " + esc(base::ToValidUTF8(doc.skipped))));
  fact("Bericht von", joinModels({doc.writerModel}));
  fact("Seiten bewertet von", joinModels(doc.judgeModels));
  fact("Belege geprüft von", joinModels(doc.checkModels));
  out += "</dl>\n<section class=\"auftrag\" aria-label=\"Suchauftrag\">\n<h2>Auftrag</h2>\n<div class=\"text\">" +
         esc(base::ToValidUTF8(base::TrimSpace(doc.task))) + "</div>\n</section>\n";
  if (doc.checked) {
    out += "<p class=\"legende\"><b>Belege:</b> <span><span class=\"v ok\">\u2713</span> gestützt</span> "
           "<span><span class=\"v part\">\u25D0</span> teilweise gestützt</span> "
           "<span><span class=\"v no\">\u2717</span> nicht gestützt (Befund darunter)</span> "
           "<span><span class=\"v open\">?</span> nicht geprüft</span> "
           "<span><span class=\"zit\">[n]</span> führt zur Quelle n</span></p>\n";
    out += "<p class=\"bilanz\">" + esc(check::SummaryLine(doc.check)) + "</p>\n";
  }
  out += "</header>\n";

  // A table of contents once the report has more than three sections.
  const std::vector<HeadingT>& hs = r.Headings();
  int top = 0;
  for (int level : {2, 1}) {
    int n = static_cast<int>(std::count_if(hs.begin(), hs.end(), [level](const HeadingT& h) { return h.level == level; }));
    if (n > 0 && top == 0) top = n > 1 || level == 1 ? level : 0;
  }
  const int sections = static_cast<int>(std::count_if(hs.begin(), hs.end(), [top](const HeadingT& h) { return h.level == top; }));
  if (top > 0 && sections > 3) {
    out += "<nav class=\"inhalt\" aria-label=\"Inhalt\">\n<h2>Inhalt</h2>\n<ol>\n";
    for (const HeadingT& h : hs) {
      if (h.level < top || h.level > top + 1 || h.text.empty()) continue;
      out += std::string("<li") + (h.level > top ? " class=\"unter\"" : "") + "><a href=\"#" + h.id + "\">" +
             esc(shorten(h.text, 200)) + "</a></li>\n";
    }
    out += "<li><a href=\"#quellen\">Quellen</a></li>\n";
    if (doc.checked) out += "<li><a href=\"#belegpruefung\">Belegprüfung</a></li>\n";
    out += "</ol>\n</nav>\n";
  }

  out += "<main>\n<article class=\"bericht\">\n" + body + "</article>\n";

  out += "<section class=\"quellen\" id=\"quellen\">\n<h2>Quellen</h2>\n<ol>\n";
  for (size_t i = 0; i < doc.sources.size(); ++i) {
    const SourceT& s = doc.sources[i];
    const std::string url = base::ToValidUTF8(s.url);
    const bool local = s.local && startsWithNoCase(url, "file:///");
    const bool link = SafeLink(url) && !startsWithNoCase(url, "mailto:");
    std::string host = local ? "lokales Dokument" : HostOf(url);
    out += base::Format("<li id=\"quelle-%zu\"><span class=\"nr\">%zu</span> <span class=\"titel\">", i + 1, i + 1) +
           esc(sourceTitle(s)) + "</span>";
    out += "<span class=\"meta\">" + (host.empty() ? std::string() : "<span class=\"host\">" + esc(host) + "</span> · ") +
           base::Format("Relevanz %.2f", s.rating) + "</span>";
    bool safeFile = local && std::none_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
    if (link || safeFile) {
      out += "<a class=\"adresse\" href=\"" + esc(url) + "\">" + esc(url) + "</a>";
    } else {
      out += "<span class=\"adresse\">" + esc(url) + "</span>";
    }
    out += "</li>\n";
  }
  out += "</ol>\n</section>\n";

  if (doc.checked) {
    out += "<section class=\"pruefung\" id=\"belegpruefung\">\n<h2>Belegprüfung</h2>\n<p>" +
           esc(check::SummaryLine(doc.check)) + "</p>\n";
    for (size_t k = 0; k < doc.check.sentences.size(); ++k) {
      const check::SentenceResultT& s = doc.check.sentences[k];
      Mark m = markOf(s.verdict);
      if (m == Mark::Ok || (m == Mark::Open && r.placedAt(k))) continue;
      std::string f = finding(s, static_cast<int>(k), false);
      // The finding in the text has the id; here it links back.
      if (r.placedAt(k)) {
        f = base::Format("<div class=\"befund %s\"><p><a href=\"#satz-%zu\">%s</a> ", markClass(m), k + 1,
                         markSymbol(m)) +
            "<q>" + esc(shorten(oneLine(s.sentence.claim), 300)) + "</q> " + esc(check::formatMarks(s.sentence.marks)) +
            (s.detail.empty() ? "" : " – " + esc(s.detail)) + "</p></div>\n";
      }
      out += f;
    }
    out += "</section>\n";
  }
  out += "</main>\n<footer><p>Erstellt mit Velmora. Die Belegprüfung vergleicht jeden belegten Satz mit dem Text "
         "der Quellen, die er nennt; sie ersetzt kein eigenes Nachlesen.</p></footer>\n</body>\n</html>\n";
  return base::ToValidUTF8(out);
}

}  // namespace velmora::present
