/*
 * Splits a Markdown text into sentences and attaches to each the numbers of its citation marks and
 * a plain claim without them. splitSentences walks the lines, leaves out code fences and certain
 * sections, and gathers the rest into blocks. splitBlock cuts each block at sentence ends and
 * hands the pieces to addSentence, which fills in the marks and the claim. parseMark is shared by
 * all these steps, so what counts as a mark is the same when cutting, collecting and removing.
 */
#include "check/sentences.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "base/text.h"
#include "check/fold.h"

namespace velmora::check {

namespace {

// A range mark wider than this keeps only its two ends.
constexpr int kMaxRange = 50;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool startsWith(std::string_view s, size_t i, std::string_view p) { return s.substr(i, p.size()) == p; }

// The length of the citation mark at s[i] == '[' and its numbers, or 0.
size_t parseMark(std::string_view s, size_t i, std::vector<int>* nums) {
  if (i >= s.size() || s[i] != '[') return 0;
  if (i > 0 && s[i - 1] == '!') return 0;  // an image
  std::vector<int> got;
  size_t j = i + 1;
  // The lower end of a range whose upper end is still to come, or -1. Numbers and separators must
  // alternate, which expectNumber tracks; "[]", "[x]" and "[1,]" are therefore no marks.
  int pendingFrom = -1;
  bool expectNumber = true;
  for (;;) {
    while (j < s.size() && s[j] == ' ') ++j;
    if (j >= s.size()) return 0;
    if (expectNumber) {
      if (!isDigit(s[j])) return 0;
      long v = 0;
      size_t start = j;
      while (j < s.size() && isDigit(s[j]) && j - start < 6) v = v * 10 + (s[j++] - '0');
      // At most six digits are read, so the value fits an int; a seventh makes the bracket
      // something other than a mark.
      if (j < s.size() && isDigit(s[j])) return 0;
      int n = static_cast<int>(v);
      if (pendingFrom >= 0) {
        if (n >= pendingFrom && n - pendingFrom <= kMaxRange) {
          // The lower end is already in got, so filling starts one above it: "[3-5]" gives 3, 4,
          // 5. "[3-90]" spans 87 and gives only 3 and 90, and a reversed "[5-3]" gives 5 and 3.
          for (int k = pendingFrom + 1; k <= n; ++k) got.push_back(k);
        } else {
          got.push_back(n);
        }
        pendingFrom = -1;
      } else {
        got.push_back(n);
      }
      expectNumber = false;
      continue;
    }
    if (s[j] == ']') {
      ++j;
      break;
    }
    if (s[j] == ',' || s[j] == ';') {
      ++j;
      expectNumber = true;
      continue;
    }
    if (s[j] == '-' || startsWith(s, j, "–") || startsWith(s, j, "—")) {
      if (pendingFrom >= 0) return 0;
      // got cannot be empty here, because a dash is accepted only after a number. The typographic
      // dashes take three bytes in UTF-8, the hyphen one.
      pendingFrom = got.back();
      j += s[j] == '-' ? 1 : 3;
      expectNumber = true;
      continue;
    }
    return 0;
  }
  // "[3](https://…)": a link whose text is the number counts as the mark.
  if (j < s.size() && s[j] == '(') {
    size_t close = s.find(')', j);
    size_t nl = s.find('\n', j);
    // Without a line break nl is npos and larger than close, so the last line of a text passes the
    // test too.
    if (close != std::string_view::npos && close < nl && close - j < 2000) j = close + 1;
  }
  // nums is touched only on success, and numbers are appended. A failed attempt leaves the
  // caller's list intact, so one list can collect several marks.
  nums->insert(nums->end(), got.begin(), got.end());
  return j - i;
}

// Length of the run of marks (with blanks between them) at s[i], or 0.
size_t markRun(std::string_view s, size_t i, std::vector<int>* nums) {
  size_t j = i;
  size_t end = i;
  for (;;) {
    while (j < s.size() && s[j] == ' ') ++j;
    size_t n = parseMark(s, j, nums);
    if (n == 0) break;
    j += n;
    // end moves only after a complete mark, so blanks behind the last one are not counted. "[1]
    // [2] Der" gives 7 and leaves the blank that splitBlock expects after a sentence.
    end = j;
  }
  return end - i;
}

// Entries are in small letters and without the final point, the form in which pointEndsSentence
// looks them up.
const std::set<std::string>& abbreviations() {
  static const std::set<std::string> a = {
      "z", "b", "d", "h", "u", "a", "o", "s", "v", "vgl", "bzw", "ca", "etc", "usw", "inkl", "exkl", "ggf",
      "evtl", "bspw", "sog", "dr", "prof", "nr", "abs", "art", "st", "mio", "mrd", "tsd", "jh", "jhd", "chr",
      "max", "min", "mind", "zzgl", "abzgl", "vs", "e", "i", "eg", "ie", "mr", "mrs", "ms", "no", "approx",
      "fig", "al", "co", "inc", "ltd", "corp", "jan", "feb", "mar", "apr", "jun", "jul", "aug", "sep", "sept",
      "okt", "oct", "nov", "dez", "dec", "str", "tel", "bzgl", "hrsg", "ed", "eds", "vol", "pp", "ff", "resp"};
  return a;
}

// Besides months this holds other words that follow an ordinal, such as "jahrhundert" or "platz".
// It is consulted only after a number of one or two digits.
const std::set<std::string>& months() {
  static const std::set<std::string> m = {
      "januar", "jänner", "februar", "märz", "april", "mai", "juni", "juli", "august", "september", "oktober",
      "november", "dezember", "jan", "feb", "mär", "apr", "jun", "jul", "aug", "sep", "sept", "okt", "nov", "dez",
      "january", "february", "march", "may", "june", "july", "october", "december", "jahrhundert", "jh",
      "quartal", "kalenderwoche", "platz", "stock", "auflage", "klasse", "lebensjahr"};
  return m;
}

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  // In the C locale only ASCII letters change and the bytes of umlauts pass through. That is
  // enough for "März", whose "ä" is small already.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The word that ends right before s[i] (letters, digits and inner points).
std::string_view wordBefore(std::string_view s, size_t i) {
  size_t b = i;
  while (b > 0 && s[b - 1] != ' ' && s[b - 1] != '(' && s[b - 1] != '\n' && s[b - 1] != '"') --b;
  return s.substr(b, i - b);
}

// The word that starts at s[i] or after blanks from there.
std::string_view wordAfter(std::string_view s, size_t i) {
  while (i < s.size() && s[i] == ' ') ++i;
  size_t e = i;
  while (e < s.size() && s[e] != ' ' && s[e] != ',' && s[e] != '.') ++e;
  return s.substr(i, e - i);
}

bool startsLower(std::string_view w) {
  if (w.empty()) return false;
  unsigned char c = static_cast<unsigned char>(w[0]);
  if (c >= 'a' && c <= 'z') return true;
  // ä ö ü ß é è à in UTF-8.
  if (w.size() >= 2 && c == 0xC3) {
    // The second byte tells small from capital letters: "ä" is C3 A4, while "Ä" is C3 84 and falls
    // below the range.
    unsigned char d = static_cast<unsigned char>(w[1]);
    return d >= 0x9F && d <= 0xBF;
  }
  return false;
}

// Whether a point at s[i] ends a sentence (s[i+1] is a blank).
bool pointEndsSentence(std::string_view s, size_t i) {
  std::string_view before = wordBefore(s, i);
  std::string_view next = wordAfter(s, i + 1);
  // The order of the tests matters. Nothing after the point means the block ends here, so even an
  // abbreviation closes the sentence; a small letter next means it goes on, whatever the word
  // before. Only then is that word examined: "ca. 40" goes on, "am 3. Mai" goes on, but "Es waren
  // 3. Danach" ends.
  if (next.empty()) return true;
  if (startsLower(next)) return false;
  std::string w = lowerASCII(before);
  while (!w.empty() && (w[0] == '*' || w[0] == '_')) w.erase(0, 1);
  // "z.B." "d.h." "u.a.": inner points make an abbreviation.
  if (w.find('.') != std::string::npos && w.size() <= 6) return false;
  if (abbreviations().count(w)) return false;
  // "am 3. Mai", "im 19. Jahrhundert": an ordinal.
  if (!w.empty() && w.size() <= 2 && std::all_of(w.begin(), w.end(), isDigit) &&
      months().count(lowerASCII(next)) > 0)
    return false;
  return true;
}

// Closing marks behind the end of a sentence still belong to it, as in "Das ist gut.“". Bold and
// italic marks count as well, so "**Ja.** Danach" is cut after the asterisks.
bool isCloser(std::string_view s, size_t i, size_t* len) {
  static const std::string_view closers[] = {"“", "”", "«", "»", "‘", "’", "\"", "'", ")", "*", "_"};
  for (std::string_view c : closers) {
    if (startsWith(s, i, c)) {
      *len = c.size();
      return true;
    }
  }
  return false;
}

std::string claimOf(std::string_view text) {
  std::string noMarks;
  for (size_t i = 0; i < text.size();) {
    std::vector<int> ignored;
    size_t n = text[i] == '[' ? parseMark(text, i, &ignored) : 0;
    if (n > 0) {
      i += n;
      continue;
    }
    noMarks += text[i++];
  }
  std::string stripped = stripMarkup(noMarks);
  std::string out;
  for (size_t i = 0; i < stripped.size(); ++i) {
    char c = stripped[i];
    if (c == '*' || c == '`') continue;
    if (c == '_' && i + 1 < stripped.size() && stripped[i + 1] == '_') {
      ++i;
      continue;
    }
    if (c == '\\' && i + 1 < stripped.size() && std::ispunct(static_cast<unsigned char>(stripped[i + 1]))) continue;
    // Removing a mark leaves the blanks from both sides: "Euro [3] und" would otherwise keep two.
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    // "Euro [3]." lost its mark: no blank before the point.
    if ((c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?') && !out.empty() && out.back() == ' ')
      out.pop_back();
    out += c;
  }
  return std::string(base::TrimSpace(out));
}

void addSentence(std::string_view raw, std::vector<SentenceT>* out) {
  std::string_view t = base::TrimSpace(raw);
  if (t.empty()) return;
  SentenceT s;
  s.text = std::string(t);
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '[') {
      size_t n = parseMark(t, i, &s.marks);
      // Jumps to the last byte of the mark; the loop's own step then moves past it.
      if (n > 0) i += n - 1;
    }
  }
  // One sentence may cite a source repeatedly: "[3][1, 3]" ends up as 1, 3.
  std::sort(s.marks.begin(), s.marks.end());
  s.marks.erase(std::unique(s.marks.begin(), s.marks.end()), s.marks.end());
  s.claim = claimOf(t);
  // A piece that consists only of marks is kept, so its citations are not lost.
  if (s.claim.empty() && s.marks.empty()) return;
  out->push_back(std::move(s));
}

// Splits one block (paragraph, heading, list item, table cell) into sentences.
void splitBlock(std::string_view b, std::vector<SentenceT>* out) {
  // Everything before start has been handed on. It moves only when a sentence is accepted, so a
  // rejected point stays inside the current one.
  size_t start = 0;
  for (size_t i = 0; i < b.size(); ++i) {
    size_t termLen = 0;
    if (b[i] == '.' || b[i] == '!' || b[i] == '?') termLen = 1;
    else if (startsWith(b, i, "…")) termLen = 3;
    if (termLen == 0) continue;
    size_t j = i + termLen;
    while (j < b.size() && (b[j] == '.' || b[j] == '!' || b[j] == '?')) ++j;
    // The rest of a run of marks ends the same sentence or none: judged once
    // here, at its first mark, so a long run costs its length, not its square.
    const size_t runEnd = j;
    size_t cl;
    while (j < b.size() && isCloser(b, j, &cl)) j += cl;
    std::vector<int> ignored;
    // Marks behind the final point are pulled into the sentence they support: "Das stimmt. [3]
    // Danach" is cut after "[3]".
    size_t marks = markRun(b, j, &ignored);
    if (marks > 0) {
      j += marks;
      while (j < b.size() && (b[j] == '.' || b[j] == ',')) ++j;
    }
    // A cut needs a blank or the end of the block next, and no small letter after that. The
    // abbreviation test is skipped when marks follow, so "usw. [3] Danach" is cut although "usw."
    // alone would not end a sentence.
    if ((j < b.size() && b[j] != ' ') ||                                        // "3.5", "z.B.", "Abb.3"
        (termLen == 1 && b[i] == '.' && marks == 0 && !pointEndsSentence(b, i)) ||
        (j < b.size() && startsLower(wordAfter(b, j)))) {
      i = runEnd - 1;
      continue;
    }
    addSentence(b.substr(start, j - start), out);
    start = j;
    // The loop's step leads to j, the first byte of the next sentence.
    i = j - 1;
  }
  // The rest needs no final mark, as with headings and table cells; addSentence drops it when it
  // is blank.
  addSentence(b.substr(start), out);
}

// The heading level of line (1..6) and its text, or 0.
int headingLevel(std::string_view line, std::string_view* text) {
  size_t n = 0;
  while (n < line.size() && line[n] == '#') ++n;
  // A blank must follow the hashes, so "#Thema" is ordinary text. Closing hashes are removed
  // below: "## Titel ##" gives level 2 and "Titel".
  if (n == 0 || n > 6 || (n < line.size() && line[n] != ' ' && line[n] != '\t')) return 0;
  std::string_view t = base::TrimSpace(line.substr(n));
  while (!t.empty() && t.back() == '#') t.remove_suffix(1);
  *text = base::TrimSpace(t);
  return static_cast<int>(n);
}

// The text of a list item after its marker, or nullopt-like false.
bool listItem(std::string_view line, std::string_view* text) {
  size_t i = 0;
  if (i < line.size() && (line[i] == '-' || line[i] == '*' || line[i] == '+')) {
    ++i;
  } else {
    size_t d = 0;
    while (i < line.size() && isDigit(line[i]) && d < 4) {
      ++i;
      ++d;
    }
    if (d == 0 || i >= line.size() || (line[i] != '.' && line[i] != ')')) return false;
    ++i;
  }
  // The blank after the marker tells items from text that merely begins alike: "-5 Grad", "3.5
  // Prozent" and "**fett**" are rejected here. A marker alone on its line is an item with empty
  // text.
  if (i < line.size() && line[i] != ' ' && line[i] != '\t') return false;
  *text = base::TrimSpace(line.substr(i));
  // "[ ]" and "[x]" of task lists.
  if (text->size() >= 3 && (*text)[0] == '[' && (*text)[2] == ']' && ((*text)[1] == ' ' || (*text)[1] == 'x'))
    *text = base::TrimSpace(text->substr(3));
  return true;
}

bool thematicBreak(std::string_view line) {
  if (line.size() < 3) return false;
  char c = line[0];
  if (c != '-' && c != '*' && c != '_' && c != '=') return false;
  // Blanks may stand between the characters, so "- - -" qualifies. splitSentences therefore asks
  // this before listItem, which would take that line for an item.
  return std::all_of(line.begin(), line.end(), [c](char x) { return x == c || x == ' '; });
}

bool tableSeparator(std::string_view line) {
  // An empty line would pass as well; the caller asks only for lines that start with a bar.
  return std::all_of(line.begin(), line.end(), [](char x) { return x == '|' || x == '-' || x == ':' || x == ' '; });
}

std::vector<std::string_view> tableCells(std::string_view line) {
  std::vector<std::string_view> cells;
  if (!line.empty() && line[0] == '|') line.remove_prefix(1);
  size_t start = 0;
  // i runs one past the end so that a last cell without a closing bar is still taken. A bar after
  // a backslash is cell content.
  for (size_t i = 0; i <= line.size(); ++i) {
    if (i == line.size() || (line[i] == '|' && (i == 0 || line[i - 1] != '\\'))) {
      std::string_view c = base::TrimSpace(line.substr(start, i - start));
      if (!c.empty()) cells.push_back(c);
      start = i + 1;
    }
  }
  return cells;
}

bool skippedSection(std::string_view title) {
  // Folding first lets "**Quellen:**" match as well as "QUELLEN".
  std::string t = fold(title);
  return t == "quellen" || t == "belegprüfung";
}

}  // namespace

std::vector<SentenceT> splitSentences(std::string_view markdown) {
  std::vector<SentenceT> out;
  std::string para;
  auto flush = [&] {
    if (!para.empty()) splitBlock(para, &out);
    para.clear();
  };
  std::string fence;  // the open code fence ("```", "~~~~"), empty outside
  bool skipping = false;
  size_t pos = 0;
  // With <= the text behind the last line break is still visited, even when empty; pos then passes
  // the size and the loop ends.
  while (pos <= markdown.size()) {
    size_t nl = markdown.find('\n', pos);
    if (nl == std::string_view::npos) nl = markdown.size();
    std::string_view raw = markdown.substr(pos, nl - pos);
    pos = nl + 1;
    std::string_view line = base::TrimSpace(raw);

    if (!fence.empty()) {
      // The closing line must begin with the whole opening run and hold nothing else, so "```"
      // inside a block opened with "````" is still code. A fence that is never closed swallows the
      // rest of the text.
      if (line.substr(0, fence.size()) == fence && base::TrimSpace(line.substr(fence.size())).empty()) fence.clear();
      continue;
    }
    if (startsWith(line, 0, "```") || startsWith(line, 0, "~~~")) {
      flush();
      size_t n = 0;
      while (n < line.size() && line[n] == line[0]) ++n;
      fence = std::string(line.substr(0, n));
      continue;
    }
    std::string_view text;
    if (int level = headingLevel(line, &text)) {
      flush();
      // Only levels 1 and 2 switch skipping on or off. A "### Web" below "## Quellen" stays
      // skipped, and the next "## …" heading ends it.
      if (level <= 2) skipping = skippedSection(text);
      if (!skipping) splitBlock(text, &out);
      continue;
    }
    if (skipping) continue;
    if (line.empty() || thematicBreak(line)) {
      flush();
      continue;
    }
    while (!line.empty() && line[0] == '>') line = base::TrimSpace(line.substr(1));
    if (line.empty()) {
      flush();
      continue;
    }
    if (line[0] == '|') {
      flush();
      if (tableSeparator(line)) continue;
      // Each cell is a block of its own, so no sentence runs across a bar.
      for (std::string_view cell : tableCells(line)) splitBlock(cell, &out);
      continue;
    }
    if (listItem(line, &text)) {
      flush();
      // The item opens a new paragraph instead of being split at once, because following lines may
      // continue it.
      para = std::string(text);
      continue;
    }
    if (!para.empty()) para += ' ';
    para += line;
  }
  // The last paragraph often has no empty line after it and would be lost without this.
  flush();
  return out;
}

// Ranges are not rebuilt: marks read from "[1-3]" come out as "[1, 2, 3]". An empty list gives
// "[]", which parseMark does not accept as a mark.
std::string formatMarks(const std::vector<int>& marks) {
  std::string out = "[";
  for (size_t i = 0; i < marks.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(marks[i]);
  }
  return out + "]";
}

}  // namespace velmora::check
