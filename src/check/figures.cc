/*
 * Finds the figures in German or English text and tests whether a figure from one text also occurs
 * in another. extract() collects digit groups and separators into a Token, lets readings() turn it
 * into one or more string keys, then adds what stands around it: month names, scale words, percent
 * marks and qualifiers. The keys are spelled uniformly, so the same figure written in two ways
 * meets in the same string. FigureIndex stores the keys and number words of a whole text, and
 * contains() looks up a figure from extractFigures() there. The language guessed by
 * guessLanguage() decides what "3.000" means.
 */
#include "check/figures.h"

#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "base/text.h"

namespace velmora::check {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// i must not exceed s.size(), since substr throws beyond it; i == s.size() is allowed, and
// skipBlanks() relies on that at the end of the text.
bool startsWith(std::string_view s, size_t i, std::string_view p) { return s.substr(i, p.size()) == p; }

// The code point that ends right before s[i], or 0.
char32_t runeBefore(std::string_view s, size_t i) {
  if (i == 0) return 0;
  // Steps back over UTF-8 continuation bytes to the lead byte: for "ä", bytes C3 A4, b ends at i -
  // 2.
  size_t b = i - 1;
  while (b > 0 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80 && i - b < 4) --b;
  char32_t r = 0;
  // The decoded length must reach exactly to i; a malformed or cut sequence counts as no code
  // point, and isLetter() rejects the 0.
  if (base::DecodeRune(s, b, &r) != i - b) return 0;
  return r;
}

bool isLetter(char32_t r) {
  if (r == 0) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

// A separator inside a number at s[i]: its length, and whether it can only
// group thousands (apostrophes and narrow or no-break blanks).
size_t separatorAt(std::string_view s, size_t i, bool* groupingOnly) {
  *groupingOnly = false;
  // Callers must test the returned length first: when it is 0, groupingOnly says nothing about
  // s[i].
  if (i >= s.size()) return 0;
  if (s[i] == '.' || s[i] == ',') return 1;
  *groupingOnly = true;
  if (s[i] == '\'') return 1;
  static const std::string_view grouping[] = {"\u2019", "\u00A0", "\u202F", "\u2009"};
  for (std::string_view g : grouping) {
    if (startsWith(s, i, g)) return g.size();
  }
  return 0;
}

// Builds the spelling in which numbers are compared: no leading zeros, no trailing zeros in the
// fraction, no point without a fraction. "007" with "50" gives "7.5", "3" with "000" gives "3",
// and an empty whole part becomes "0".
std::string canon(std::string_view intDigits, std::string_view frac) {
  size_t z = 0;
  while (z + 1 < intDigits.size() && intDigits[z] == '0') ++z;
  std::string out(intDigits.substr(z));
  if (out.empty()) out = "0";
  while (!frac.empty() && frac.back() == '0') frac.remove_suffix(1);
  if (!frac.empty()) {
    out += '.';
    out += frac;
  }
  return out;
}

// key × 10^e for a canonical decimal key.
std::string shift(const std::string& key, int e) {
  size_t dot = key.find('.');
  std::string intPart = dot == std::string::npos ? key : key.substr(0, dot);
  std::string frac = dot == std::string::npos ? "" : key.substr(dot + 1);
  // Moves the point as text, so no floating-point rounding can creep in: "1.5" with e = 6 takes
  // over the 5, then appends five zeros, giving "1500000". canon() drops the leading zero that
  // "0.5" leaves behind.
  for (int k = 0; k < e; ++k) {
    if (!frac.empty()) {
      intPart += frac[0];
      frac.erase(0, 1);
    } else {
      intPart += '0';
    }
  }
  return canon(intPart, frac);
}

// Date and version keys begin with "d:" or "v:", so the first character tells them from numbers.
bool numericKey(const std::string& k) { return !k.empty() && isDigit(k[0]); }

// The place of the last significant digit of a canonical key.
double unitOf(const std::string& key) {
  size_t dot = key.find('.');
  // "12.5" has one digit after the point, so its unit is 0.1.
  if (dot != std::string::npos) return std::pow(10.0, -static_cast<double>(key.size() - dot - 1));
  // Without this line the single zero would count as a trailing one and give 10.
  if (key == "0") return 1;
  size_t z = 0;
  while (z < key.size() && key[key.size() - 1 - z] == '0') ++z;
  // Trailing zeros are taken as rounding: "25000" has three, so its unit is 1000. contains()
  // rounds to this unit when a figure is approximate.
  return std::pow(10.0, static_cast<double>(z));
}

// Bytes outside A to Z stay as they are, so UTF-8 sequences survive and the length is unchanged.
// Lengths matched in the lowered copy therefore hold for the original text too.
std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Blanks that may stand between a number and its unit.
size_t skipBlanks(std::string_view s, size_t i) {
  for (;;) {
    if (i < s.size() && s[i] == ' ') {
      ++i;
    } else if (startsWith(s, i, "\u00A0") || startsWith(s, i, "\u202F") || startsWith(s, i, "\u2009")) {
      i += startsWith(s, i, "\u00A0") ? 2 : 3;
    } else {
      return i;
    }
  }
}

// A scale word at s[i] (after blanks): its powers of ten and length.
std::vector<int> scaleAt(std::string_view s, size_t i, bool glued, size_t* len) {
  struct Scale {
    std::string_view word;
    std::vector<int> exps;
    bool caseSensitive;
  };
  // The first hit wins, so an abbreviation with its point stands before the one without; otherwise
  // the length would miss the point. Case tells the languages apart: "Billionen" is 10^12,
  // "billion" 10^9, and a capital "Billion" may be either, so it carries both exponents.
  static const Scale scales[] = {
      {"Millionen", {6}, false}, {"Million", {6}, false}, {"millions", {6}, false}, {"Mio.", {6}, true},
      {"Mio", {6}, true},        {"Mill.", {6}, true},    {"Milliarden", {9}, false}, {"Milliarde", {9}, false},
      {"Mrd.", {9}, true},       {"Mrd", {9}, true},      {"billions", {9}, false}, {"Billionen", {12}, true},
      {"Billion", {9, 12}, true}, {"billion", {9}, true}, {"bn", {9}, true},        {"Tausend", {3}, false},
      {"thousand", {3}, false},  {"Tsd.", {3}, true},     {"Tsd", {3}, true},       {"trillion", {12}, true},
  };
  *len = 0;
  // A lone k counts only directly after the digits and with no letter behind it: "5k" is scaled,
  // "5 k" and "5km" are not.
  if (glued && i < s.size() && (s[i] == 'k' || s[i] == 'K') &&
      (i + 1 >= s.size() || !isLetter(static_cast<unsigned char>(s[i + 1])))) {
    *len = 1;
    return {3};
  }
  std::string_view rest = s.substr(i, 12);
  std::string lower = lowerASCII(rest);
  for (const Scale& sc : scales) {
    bool hit = sc.caseSensitive ? startsWith(rest, 0, sc.word) : startsWith(lower, 0, lowerASCII(sc.word));
    if (!hit) continue;
    size_t end = i + sc.word.size();
    // The word must end here, or "3 Millionenstädte" would be read as 3000000. Going on to the
    // next entry, rather than giving up, lets "millions" pass over "Million" and reach its own
    // entry.
    if (end < s.size() && isLetter(static_cast<unsigned char>(s[end])) && sc.word.back() != '.') continue;
    *len = sc.word.size();
    return sc.exps;
  }
  return {};
}

bool percentAt(std::string_view s, size_t i, size_t* len) {
  *len = 0;
  if (i < s.size() && s[i] == '%') {
    *len = 1;
  } else {
    std::string lower = lowerASCII(s.substr(i, 9));
    for (std::string_view w : {"prozent", "percent"}) {
      if (startsWith(lower, 0, w)) *len = w.size();
    }
  }
  return *len > 0;
}

bool approximateBefore(std::string_view s, size_t i) {
  // A qualifier has to stand close by, so a short window is enough and the work per number stays
  // bounded however long the text is.
  size_t from = i > 40 ? i - 40 : 0;
  std::string before = lowerASCII(s.substr(from, i - from));
  // A currency between the qualifier and the number: "etwa € 300".
  for (bool again = true; again;) {
    // Each stripped piece may uncover another, so the loop runs until a pass removes nothing:
    // "etwa € " loses the blank and the sign, then in the next pass the blank before the sign, and
    // ends as "etwa".
    again = false;
    while (!before.empty() && (before.back() == ' ' || before.back() == '$')) {
      before.pop_back();
      again = true;
    }
    for (std::string_view c : {"€", "£", "eur", "usd", "us-$", "chf"}) {
      if (before.size() >= c.size() && before.compare(before.size() - c.size(), c.size(), c) == 0) {
        before.resize(before.size() - c.size());
        again = true;
      }
    }
    if (startsWith(before, before.size() >= 2 ? before.size() - 2 : 0, "\u00A0")) {
      before.resize(before.size() - 2);
      again = true;
    }
  }
  static const std::string_view words[] = {
      "rund", "etwa", "ca.", "ca", "circa", "zirka", "ungefähr", "knapp", "fast", "beinahe", "über", "mehr als",
      "weniger als", "unter", "gut", "bis zu", "nahezu", "annähernd", "schätzungsweise", "about", "around",
      "approximately", "approx.", "roughly", "nearly", "almost", "over", "more than", "less than", "under",
      "some", "up to", "~", "≈", ">", "<", "mindestens", "at least", "höchstens", "at most"};
  for (std::string_view w : words) {
    if (before.size() < w.size() || before.compare(before.size() - w.size(), w.size(), w) != 0) continue;
    size_t at = before.size() - w.size();
    // A word needs a boundary in front of it, or "Grund 3" would count as "rund". Signs such as
    // "~" and "<" may follow a letter directly.
    if (at == 0 || before[at - 1] == ' ' || before[at - 1] == '(' || !isLetter(static_cast<unsigned char>(w[0])))
      return true;
  }
  return false;
}

// One number as written, cut at its separators: "1.234,56" has the groups 1, 234 and 56 and the
// separators "." and ",". There is one separator fewer than groups, and at least one group must be
// present before readings() is called, since it reads the first unchecked.
struct Token {
  std::vector<std::string> groups;
  std::vector<std::string> seps;  // seps[k] stands between groups[k] and groups[k+1]
  bool groupingOnly = true;       // every separator can only group
};

// The readings of a token without scale.
std::vector<std::string> readings(const Token& t, Lang lang, bool* date, bool* version) {
  *date = false;
  *version = false;
  // The first key returned is the leading one: extract() takes value and unit from it, and
  // contains() uses it alone for dates. Further keys are other ways to cite or understand the same
  // text.
  const auto& g = t.groups;
  const auto& sp = t.seps;
  auto concat = [&](size_t from, size_t to) {
    std::string s;
    for (size_t k = from; k < to; ++k) s += g[k];
    return s;
  };
  if (g.size() == 1) return {canon(g[0], "")};
  bool allSame = true;
  for (const std::string& s : sp) allSame = allSame && s == sp[0];
  bool groupsOf3 = g[0].size() <= 3;
  for (size_t k = 1; k < g.size(); ++k) groupsOf3 = groupsOf3 && g[k].size() == 3;
  if (allSame && (sp[0] == "." || sp[0] == ",")) {
    // "15.03.24" gives "d:15.3.2024" plus "15" and "2024", so a text with the full date also
    // supports its day or year cited alone. "45.3.2024" fails the range check and ends as the
    // version "v:45.3.2024".
    if (sp[0] == "." && g.size() == 3 && g[0].size() <= 2 && g[1].size() <= 2 &&
        (g[2].size() == 2 || g[2].size() == 4)) {
      int day = std::atoi(g[0].c_str()), month = std::atoi(g[1].c_str());
      if (day >= 1 && day <= 31 && month >= 1 && month <= 12) {
        *date = true;
        std::string year = g[2].size() == 2 ? "20" + g[2] : g[2];
        return {"d:" + canon(g[0], "") + "." + canon(g[1], "") + "." + year, canon(g[0], ""), year};
      }
    }
    // One separator repeated cannot mark a decimal part: "1.234.567" becomes "1234567", while
    // "1.2.3" becomes "v:1.2.3", which matches only as a whole.
    if (g.size() > 2) {
      if (groupsOf3) return {canon(concat(0, g.size()), "")};
      *version = true;
      std::string v = "v:" + g[0];
      for (size_t k = 1; k < g.size(); ++k) v += "." + g[k];
      return {v};
    }
    // Three digits after a single separator may be a group or a fraction. A lone "0" in front
    // ("0.125") or more than three digits ("1234.567") settles it as a fraction.
    if (g[1].size() == 3 && g[0].size() <= 3 && g[0] != "0") {
      // "3.000": German groups with the point, English with the comma.
      const bool grouping = sp[0] == "." ? lang == Lang::German : lang == Lang::English;
      const bool decimal = sp[0] == "." ? lang == Lang::English : lang == Lang::German;
      if (grouping) return {canon(g[0] + g[1], "")};
      if (decimal) return {canon(g[0], g[1])};
      // With the language unknown both readings stay: "3.000" gives "3000" and "3", and contains()
      // accepts either.
      return {canon(g[0] + g[1], ""), canon(g[0], g[1])};
    }
    return {canon(g[0], g[1])};
  }
  // Apostrophes and blanks do not mark decimals, so the groups are simply joined: "1'234" becomes
  // "1234".
  if (t.groupingOnly) return {canon(concat(0, g.size()), "")};
  // Mixed: the last separator is the decimal one, all before it group.
  const std::string& last = sp.back();
  bool before = true;
  // In "1.234,56" the last separator has not occurred before and the inner group has three digits,
  // so the key is "1234.56". A repeated last separator, or an inner group of another length as in
  // "1.2,3", leads to a version key instead.
  for (size_t k = 0; k + 1 < sp.size(); ++k) before = before && sp[k] != last;
  bool inner3 = g[0].size() <= 3;
  for (size_t k = 1; k + 1 < g.size(); ++k) inner3 = inner3 && g[k].size() == 3;
  if (before && inner3 && (last == "." || last == ",")) return {canon(concat(0, g.size() - 1), g.back())};
  *version = true;
  std::string v = "v:" + g[0];
  for (size_t k = 1; k < g.size(); ++k) v += "." + g[k];
  return {v};
}

// The month a word names (German or English, also abbreviated), or 0.
int monthOf(std::string_view word) {
  static const std::map<std::string, int> months = {
      {"januar", 1},   {"jänner", 1},   {"january", 1},  {"jan", 1},   {"februar", 2},  {"february", 2},
      {"feb", 2},      {"märz", 3},     {"march", 3},    {"mär", 3},   {"mar", 3},      {"april", 4},
      {"apr", 4},      {"mai", 5},      {"may", 5},      {"juni", 6},  {"june", 6},     {"jun", 6},
      {"juli", 7},     {"july", 7},     {"jul", 7},      {"august", 8}, {"aug", 8},     {"september", 9},
      {"sep", 9},      {"sept", 9},     {"oktober", 10}, {"october", 10}, {"okt", 10},  {"oct", 10},
      {"november", 11}, {"nov", 11},    {"dezember", 12}, {"december", 12}, {"dez", 12}, {"dec", 12}};
  std::string w = lowerASCII(word);
  if (startsWith(w, 0, "M\u00c4")) w = "m\u00e4" + w.substr(3);  // "MÄRZ"
  // lowerASCII() leaves Ä alone, so the "m" and the two bytes of Ä are replaced here and the rest
  // is kept from byte 3 on.
  if (startsWith(w, 0, "m\u00c4")) w = "m\u00e4" + w.substr(3);
  auto it = months.find(w);
  return it == months.end() ? 0 : it->second;
}

// The letters of the word at s[i]: its length in bytes.
size_t wordAt(std::string_view s, size_t i) {
  size_t j = i;
  while (j < s.size()) {
    char32_t r = 0;
    size_t n = base::DecodeRune(s, j, &r);
    if (n == 0 || !isLetter(r)) break;
    j += n;
  }
  return j - i;
}

// A four-digit year at s[i], not part of a longer number: its value or 0.
int yearAt(std::string_view s, size_t i) {
  if (i + 4 > s.size()) return 0;
  for (size_t k = i; k < i + 4; ++k) {
    if (!isDigit(s[k])) return 0;
  }
  // Another digit, directly or after a separator, means a longer number such as "2024.5"; the
  // point that ends a sentence, as in "2024.", does no harm.
  if (i + 4 < s.size() && isDigit(s[i + 4])) return 0;
  if (i + 5 < s.size() && (s[i + 4] == '.' || s[i + 4] == ',') && isDigit(s[i + 5])) return 0;
  return std::atoi(std::string(s.substr(i, 4)).c_str());
}

// A date written with its month's name around the day number s[start, end):
// "15. März 2024", "15 March 2024", "March 15, 2024". Its key ("d:15.3.2024")
// and where the date ends, or "".
std::string namedDate(std::string_view s, size_t start, size_t end, int day, size_t* dateEnd) {
  if (day < 1 || day > 31) return "";
  // Day first: "15. März 2024".
  size_t i = end;
  // A point may follow the day as well as the month, so "15. Jan. 2024" is read too.
  if (i < s.size() && s[i] == '.') ++i;
  i = skipBlanks(s, i);
  size_t n = wordAt(s, i);
  if (int month = n > 0 ? monthOf(s.substr(i, n)) : 0) {
    size_t j = i + n;
    if (j < s.size() && s[j] == '.') ++j;
    size_t y = skipBlanks(s, j);
    if (y > j) {
      if (int year = yearAt(s, y)) {
        *dateEnd = y + 4;
        return base::Format("d:%d.%d.%d", day, month, year);
      }
    }
  }
  // Month first: "March 15, 2024".
  size_t b = start;
  while (b > 0 && s[b - 1] == ' ') --b;
  if (b == start) return "";
  size_t w = b;
  // Walks left by whole letters: runeBefore() checks the letter, then w moves over its
  // continuation bytes to its lead byte, so "März" is not cut inside the ä.
  while (w > 0 && isLetter(runeBefore(s, w))) {
    size_t back = 1;
    while (w - back > 0 && (static_cast<unsigned char>(s[w - back]) & 0xC0) == 0x80) ++back;
    w -= back;
  }
  int month = w < b ? monthOf(s.substr(w, b - w)) : 0;
  // This order needs the comma directly after the day and a blank behind it; "March 15 2024"
  // yields no date.
  if (month == 0 || end >= s.size() || s[end] != ',') return "";
  size_t y = skipBlanks(s, end + 1);
  int year = y > end + 1 ? yearAt(s, y) : 0;
  if (year == 0) return "";
  *dateEnd = y + 4;
  return base::Format("d:%d.%d.%d", day, month, year);
}

// i only moves forward, past each number or full date, so none is scanned twice. With lenient set,
// the parts of a blank-grouped number are added as figures of their own; the index is built that
// way, while extractFigures() keeps to the joined number.
std::vector<FigureT> extract(std::string_view text, bool lenient, Lang lang) {
  std::vector<FigureT> out;
  size_t i = 0;
  while (i < text.size()) {
    if (!isDigit(text[i])) {
      ++i;
      continue;
    }
    size_t start = i;
    char32_t before = runeBefore(text, i);
    bool name = isLetter(before) || before == '_';
    if ((before == '-' || before == '.') && isLetter(runeBefore(text, i - 1))) name = true;  // COVID-19, GPT-3.5
    Token t;
    std::string group;
    while (i < text.size() && isDigit(text[i])) group += text[i++];
    t.groups.push_back(group);
    for (;;) {
      bool only = false;
      size_t n = separatorAt(text, i, &only);
      // A separator counts only with a digit behind it, so in "300, 400" the first number stops
      // before the comma.
      if (n == 0 || i + n >= text.size() || !isDigit(text[i + n])) break;
      t.seps.emplace_back(text.substr(i, n));
      t.groupingOnly = t.groupingOnly && only;
      i += n;
      group.clear();
      while (i < text.size() && isDigit(text[i])) group += text[i++];
      t.groups.push_back(group);
    }
    // "25 000": plain blanks group thousands only in that exact shape.
    std::vector<std::string> parts;
    if (t.seps.empty() && t.groups[0].size() <= 3) {
      size_t j = i;
      Token spaced = t;
      // Each further group needs one plain blank and exactly three digits with no decimal part
      // after them: "12 300 000" becomes one token of three groups, but "12 300,5" stays two
      // numbers.
      while (j + 4 <= text.size() && text[j] == ' ' && isDigit(text[j + 1]) && isDigit(text[j + 2]) &&
             isDigit(text[j + 3]) && (j + 4 == text.size() || !isDigit(text[j + 4])) &&
             !(j + 5 < text.size() && (text[j + 4] == '.' || text[j + 4] == ',') && isDigit(text[j + 5]))) {
        spaced.groups.push_back(std::string(text.substr(j + 1, 3)));
        spaced.seps.push_back(" ");
        j += 4;
      }
      if (spaced.groups.size() > 1) {
        parts = spaced.groups;
        t = spaced;
        i = j;
      }
    }
    // A point or comma right after the number ends the sentence or clause.
    size_t end = i;
    // Skipped only now that the whole token is consumed; leaving earlier would let the 5 of
    // "GPT-3.5" be read as a number of its own.
    if (name) continue;

    FigureT f;
    bool date = false, version = false;
    f.keys = readings(t, lang, &date, &version);
    f.date = date;
    // "15. März 2024": one date, not a day and a year apart.
    if (!date && t.groups.size() == 1 && t.groups[0].size() <= 2) {
      size_t dateEnd = 0;
      std::string key = namedDate(text, start, end, std::atoi(t.groups[0].c_str()), &dateEnd);
      if (!key.empty()) {
        f.date = true;
        std::string year = key.substr(key.rfind('.') + 1);
        // The same three keys as readings() gives for "15.3.2024", so both spellings of a date
        // meet.
        f.keys = {key, canon(t.groups[0], ""), year};
        f.written = std::string(text.substr(start, dateEnd - start));
        f.approximate = false;
        out.push_back(f);
        // Goes on behind the year, which would otherwise turn up again as a separate figure.
        i = dateEnd;
        continue;
      }
    }
    // "2023/24": a two-digit year after a four-digit one.
    if (!date && t.groups.size() == 1 && t.groups[0].size() == 2 && before == '/' && start >= 5 &&
        isDigit(text[start - 2]) && isDigit(text[start - 5]) && (start < 6 || !isDigit(text[start - 6])))
      f.keys.push_back(std::string(text.substr(start - 5, 2)) + t.groups[0]);
    size_t after = skipBlanks(text, end);
    size_t plen = 0;
    bool percent = percentAt(text, after, &plen);
    size_t slen = 0;
    // Dates, versions and percentages take no scale. after == end says that no blank came between,
    // which a lone k requires.
    std::vector<int> exps = date || version || percent ? std::vector<int>{} : scaleAt(text, after, after == end, &slen);
    if (!exps.empty()) {
      // The scale belongs to the figure: "1,5 Millionen" is no 1.5.
      std::vector<std::string> scaled;
      for (const std::string& k : f.keys) {
        if (!numericKey(k)) continue;
        for (int e : exps) {
          std::string s = shift(k, e);
          // Readings can coincide after scaling: "1.000 Billion" in an unknown language starts as
          // 1000 and 1, and 1000 × 10^9 equals 1 × 10^12, so that key is kept once.
          if (std::find(scaled.begin(), scaled.end(), s) == scaled.end()) scaled.push_back(s);
        }
      }
      if (!scaled.empty()) f.keys = scaled;
    }
    f.written = std::string(text.substr(start, end - start));
    // The percent mark goes into the written form but not into the keys, so "5 %" and "5" share
    // the key "5".
    if (percent) f.written += text[after] == '%' ? (after > end ? " %" : "%") : " " + std::string(text.substr(after, plen));
    if (slen > 0) f.written += (after > end ? " " : "") + std::string(text.substr(after, slen));
    if (!date && !version) {
      f.value = std::strtod(f.keys[0].c_str(), nullptr);
      f.unit = unitOf(f.keys[0]);
    }
    f.approximate = approximateBefore(text, start);
    // Marks plain numbers that contains() may also look up among the number words, up to "zwölf"
    // and "twelve". A scale, a percent mark or a second group rules that out.
    f.smallWhole = !date && !version && !percent && exps.empty() && t.groups.size() == 1 && f.value <= 12;
    out.push_back(f);
    if (lenient) {
      // "12 300" may be one number or two side by side, so the index then holds 12300, 12 and 300.
      for (const std::string& p : parts) {
        FigureT part;
        part.written = p;
        part.keys = {canon(p, "")};
        part.value = std::strtod(part.keys[0].c_str(), nullptr);
        out.push_back(part);
      }
    }
  }
  return out;
}

// The values are spelled like canonical keys, so contains() can compare them with a figure's first
// key. Inflected forms are listed one by one because words are looked up exactly.
const std::map<std::string, std::string>& numberWords() {
  static const std::map<std::string, std::string> m = {
      {"null", "0"},   {"zero", "0"},   {"eins", "1"},   {"ein", "1"},    {"eine", "1"},   {"einen", "1"},
      {"einem", "1"},  {"einer", "1"},  {"eines", "1"},  {"one", "1"},    {"zwei", "2"},   {"beide", "2"},
      {"beiden", "2"}, {"both", "2"},   {"two", "2"},    {"drei", "3"},   {"three", "3"},  {"vier", "4"},
      {"four", "4"},   {"fünf", "5"},   {"five", "5"},   {"sechs", "6"},  {"six", "6"},    {"sieben", "7"},
      {"seven", "7"},  {"acht", "8"},   {"eight", "8"},  {"neun", "9"},   {"nine", "9"},   {"zehn", "10"},
      {"ten", "10"},   {"elf", "11"},   {"eleven", "11"}, {"zwölf", "12"}, {"twelve", "12"}, {"doppelt", "2"},
      {"twice", "2"},  {"double", "2"}, {"halb", "0.5"}, {"half", "0.5"}, {"hälfte", "50"}};
  return m;
}

}  // namespace

std::vector<FigureT> extractFigures(std::string_view text, Lang lang) { return extract(text, false, lang); }

// Counts common function words between blanks. They must match exactly, so folded has to be in
// lower case with its umlauts kept, as in "für".
Lang guessLanguage(std::string_view folded) {
  static const std::unordered_set<std::string_view> german = {
      "der", "die", "das", "und", "ist", "nicht", "mit", "von", "den", "dem", "für", "auf", "sich", "des",
      "eine", "einer", "wird", "werden", "sind", "auch", "bei", "nach", "wie", "oder", "zum", "zur", "im"};
  static const std::unordered_set<std::string_view> english = {
      "the", "and", "is", "of", "to", "that", "with", "for", "are", "was", "this", "by", "on", "from",
      "which", "be", "have", "has", "it", "as", "or", "were", "been", "an", "at", "not"};
  size_t de = 0, en = 0;
  size_t i = 0;
  while (i < folded.size()) {
    size_t j = folded.find(' ', i);
    if (j == std::string_view::npos) j = folded.size();
    std::string_view w = folded.substr(i, j - i);
    de += german.count(w);
    en += english.count(w);
    i = j + 1;
  }
  // A clear majority; quoted English in a German report does not turn it.
  if (de > 0 && de >= 2 * en) return Lang::German;
  // The tests for > 0 leave a text without any listed word Unknown. Six German and three English
  // hits give German, five and three give Unknown.
  if (en > 0 && en >= 2 * de) return Lang::English;
  return Lang::Unknown;
}

// Figures come from text, where separators and capitals matter; the language guess and the number
// words come from folded, so both arguments must stem from the same source.
FigureIndex::FigureIndex(std::string_view text, std::string_view folded) {
  for (const FigureT& f : extract(text, true, guessLanguage(folded))) {
    for (const std::string& k : f.keys) {
      keys_.insert(k);
      // The values of rival readings go in side by side, as do the day and year of a date; the
      // rounding in contains() tries each of them.
      if (numericKey(k)) values_.push_back(std::strtod(k.c_str(), nullptr));
    }
  }
  const auto& words = numberWords();
  size_t i = 0;
  while (i < folded.size()) {
    size_t j = folded.find(' ', i);
    if (j == std::string_view::npos) j = folded.size();
    auto it = words.find(std::string(folded.substr(i, j - i)));
    if (it != words.end()) numberWords_.insert(it->second);
    i = j + 1;
  }
}

// Goes from strict to loose: a shared key, then rounding for approximate figures, then number
// words. Outside dates one matching key is enough, so an ambiguous figure passes if either meaning
// occurs.
bool FigureIndex::contains(const FigureT& f) const {
  // With no key there is nothing to disprove; the early return also makes the access to keys[0]
  // below valid.
  if (f.keys.empty()) return true;
  // Returning here keeps a text that merely names the same day number or year from supporting the
  // date.
  if (f.date) return keys_.count(f.keys[0]) > 0;  // day, month and year
  for (const std::string& k : f.keys) {
    if (keys_.count(k)) return true;
  }
  if (f.approximate) {
    for (const std::string& k : f.keys) {
      if (!numericKey(k)) continue;
      double want = std::strtod(k.c_str(), nullptr);
      double unit = unitOf(k);
      for (double v : values_) {
        // Rounds the stored value to the precision of the figure sought: for "rund 300" the unit
        // is 100, so 250 and 297.4 become 300 and match, while 350 becomes 400. The tolerance
        // absorbs floating-point error with units such as 0.1.
        if (std::fabs(std::round(v / unit) * unit - want) <= unit * 1e-6) return true;
      }
    }
  }
  if (f.smallWhole && numberWords_.count(f.keys[0])) return true;
  return false;
}

}  // namespace velmora::check
