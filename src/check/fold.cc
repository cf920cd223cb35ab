/*
 * Reduces text to a form in which plain substring search ignores case, punctuation and Markdown,
 * and builds sentence lookup on top of it. Raw text first passes through stripMarkup, which needs
 * the original brackets and line breaks, and only then through Unicode mapping and the category
 * filter in fold. occursIn and the word functions rely on the result: words separated by exactly
 * one blank, with none at either end. Passages are prepared once by passagesOf as sorted word
 * lists, which closestPassage can then compare with a probe in a single merge per passage.
 */
#include "check/fold.h"

#include <utf8proc.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>

#include "base/text.h"

namespace velmora::check {

namespace {

bool isAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A byte that may be part of a letter: ASCII letters and every byte of a
// multi-byte character (umlauts, accents).
bool letterByte(unsigned char c) { return isAsciiLetter(c) || c >= 0x80; }

// i may equal s.size(), which compares an empty rest, but must not exceed it, since substr throws
// then.
bool startsWith(std::string_view s, size_t i, std::string_view p) { return s.substr(i, p.size()) == p; }

// Length of the link target "(...)" that starts at s[i] == '(', with one
// level of nested brackets, or 0 when it does not close on the same line
// within 2,000 bytes.
size_t linkTargetLength(std::string_view s, size_t i) {
  // The bracket at s[i] itself raises the depth to 1, so the count returns to 0 at its own
  // partner: "(a(b)c)" gives 7.
  int depth = 0;
  for (size_t j = i; j < s.size() && j < i + 2000; ++j) {
    char c = s[j];
    if (c == '\n') return 0;
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) return j - i + 1;
  }
  return 0;
}

// Letters, combining marks and numbers make up words; whatever returns false acts as a word break
// in fold. The marks must stay, or a letter with an accent that has no composed form would be cut
// off from the rest of its word.
bool keepCategory(utf8proc_category_t c) {
  switch (c) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

// Splits s into the pieces between ellipses.
std::vector<std::string> ellipsisPieces(std::string_view s) {
  static const std::string_view marks[] = {"[…]", "[...]", "(…)", "(...)", "…", "..."};
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < s.size();) {
    bool hit = false;
    for (std::string_view m : marks) {
      if (startsWith(s, i, m)) {
        // Text that begins with an ellipsis, or has two in a row, yields an empty piece here;
        // occursIn skips pieces that fold to nothing.
        out.push_back(cur);
        cur.clear();
        i += m.size();
        hit = true;
        break;
      }
    }
    if (!hit) cur += s[i++];
  }
  out.push_back(cur);
  return out;
}

std::vector<std::string> words(std::string_view folded) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < folded.size()) {
    size_t j = folded.find(' ', i);
    if (j == std::string_view::npos) j = folded.size();
    if (j > i) out.emplace_back(folded.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

}  // namespace

std::string stripMarkup(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // "[Text](target)" and "![Alt](image)" keep only their text.
    if (c == '[' || (c == '!' && i + 1 < s.size() && s[i + 1] == '[')) {
      size_t open = c == '!' ? i + 1 : i;
      size_t close = open + 1;
      while (close < s.size() && close < open + 500 && s[close] != ']' && s[close] != '[' && s[close] != '\n') ++close;
      // n stays 0 unless "](" follows directly and the target closes. The bracket is then copied
      // like any other character, so a mark such as "[3]" survives.
      size_t n = close + 1 < s.size() && s[close] == ']' && s[close + 1] == '(' ? linkTargetLength(s, close + 1) : 0;
      if (n > 0) {
        out.append(s.substr(open + 1, close - open - 1));
        out += ' ';
        // close + 1 is the position of "(" and n includes both brackets. For "[Text](ab)" close is
        // 5 and n is 4, so reading goes on at 10, right after the link.
        i = close + 1 + n;
        continue;
      }
    }
    // Reached for the tail of nested links. In "[![Alt](image)](target)" the outer bracket fails
    // the test above because another one opens inside it; the image is reduced to "Alt", and this
    // step drops "](target)".
    if (c == ']' && i + 1 < s.size() && s[i + 1] == '(') {
      size_t n = linkTargetLength(s, i + 1);
      if (n > 0) {
        out += ' ';
        i += 1 + n;
        continue;
      }
    }
    // The check of the byte before keeps an address from starting in the middle of a word. The
    // address ends at white space or a closing bracket or quotation mark, which stays in the text.
    if ((c == 'h' || c == 'w') && (i == 0 || !letterByte(static_cast<unsigned char>(s[i - 1]))) &&
        (startsWith(s, i, "https://") || startsWith(s, i, "http://") || startsWith(s, i, "www."))) {
      size_t j = i;
      while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j])) && s[j] != ')' && s[j] != ']' &&
             s[j] != '>' && s[j] != '"' && s[j] != '\'')
        ++j;
      out += ' ';
      i = j;
      continue;
    }
    if (c == '-' && i > 0 && letterByte(static_cast<unsigned char>(s[i - 1]))) {
      size_t j = i + 1;
      while (j < s.size() && (s[j] == ' ' || s[j] == '\t' || s[j] == '\r')) ++j;
      if (j < s.size() && s[j] == '\n') {
        ++j;
        while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
        unsigned char next = j < s.size() ? static_cast<unsigned char>(s[j]) : 0;
        // Only a small ASCII letter or a multi-byte character continues the word. "Luft-\nWasser"
        // keeps its hyphen and later folds to two words.
        if ((next >= 'a' && next <= 'z') || next >= 0x80) {
          i = j;  // "Wärme-\npumpe": the word goes on
          continue;
        }
      }
    }
    out += static_cast<char>(c);
    ++i;
  }
  return out;
}

std::string fold(std::string_view raw) {
  std::string s = stripMarkup(raw);
  // utf8proc refuses invalid UTF-8 as a whole: blank out the bad bytes first.
  std::string valid;
  valid.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    // A length of 0 marks a byte that does not decode. It turns into a blank, so it separates
    // words instead of joining its neighbours.
    size_t n = base::DecodeRune(s, i, &r);
    if (n == 0) {
      valid += ' ';
      ++i;
    } else {
      valid.append(s, i, n);
      i += n;
    }
  }
  utf8proc_uint8_t* mapped = nullptr;
  // The length is passed explicitly, so the text needs no terminator. COMPAT turns a no-break
  // space into a plain blank, CASEFOLD makes "ß" into "ss", and IGNORE removes invisible
  // characters such as the soft hyphen, which would otherwise split a word. The result is
  // allocated by utf8proc and has to be freed below.
  utf8proc_ssize_t len = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                                      static_cast<utf8proc_ssize_t>(valid.size()), &mapped,
                                      static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE |
                                                                     UTF8PROC_COMPAT | UTF8PROC_CASEFOLD |
                                                                     UTF8PROC_IGNORE));
  std::string out;
  // A negative length is an error code and mapped is still null, so there is nothing to free. The
  // empty result matches no needle.
  if (len < 0) return out;
  out.reserve(static_cast<size_t>(len));
  bool pendingBlank = false;
  for (utf8proc_ssize_t i = 0; i < len;) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(mapped + i, len - i, &cp);
    if (n <= 0) {
      ++i;
      pendingBlank = true;
      continue;
    }
    if (keepCategory(utf8proc_category(cp))) {
      // The blank is written only once another kept character follows, and never first. This
      // collapses runs and leaves no blank at either end: " a -- b." becomes "a b".
      if (pendingBlank && !out.empty()) out += ' ';
      pendingBlank = false;
      out.append(reinterpret_cast<const char*>(mapped + i), static_cast<size_t>(n));
    } else {
      pendingBlank = true;
    }
    i += n;
  }
  std::free(mapped);
  return out;
}

bool occursIn(std::string_view needle, std::string_view folded) {
  size_t at = 0;
  bool any = false;
  for (const std::string& piece : ellipsisPieces(needle)) {
    std::string f = fold(piece);
    if (f.empty()) continue;
    any = true;
    // Whole words only: the piece must start and end at word boundaries.
    size_t pos = at;
    for (;;) {
      pos = folded.find(f, pos);
      if (pos == std::string_view::npos) return false;
      bool startOK = pos == 0 || folded[pos - 1] == ' ';
      bool endOK = pos + f.size() == folded.size() || folded[pos + f.size()] == ' ';
      if (startOK && endOK) break;
      // A hit inside a longer word is no match, but a later one may be, so the search moves on by
      // a single byte.
      ++pos;
    }
    // The next piece is searched only behind this one, which enforces the order and keeps one
    // occurrence from serving two pieces.
    at = pos + f.size();
  }
  return any;
}

// Counting happens after folding, so punctuation inside a token splits it: "3,5" counts as two
// words.
size_t wordCount(std::string_view s) { return words(fold(s)).size(); }

std::string shorten(std::string_view s, size_t max) {
  if (s.size() <= max) return std::string(s);
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  size_t blank = s.rfind(' ', cut);
  // A blank is used only in the last third of the allowed length, so a very long word does not
  // cost most of the text. With max 90, a blank at byte 70 is taken, while one at 50 is ignored
  // and the word is cut.
  if (blank != std::string_view::npos && blank > max * 2 / 3) cut = blank;
  std::string out(base::TrimSpace(s.substr(0, cut)));
  while (!out.empty() && (out.back() == ',' || out.back() == ';' || out.back() == ':')) out.pop_back();
  return out + "…";
}

std::vector<std::string> sourceSentences(std::string_view markdown) {
  std::vector<std::string> out;
  std::string text = stripMarkup(markdown);
  auto flush = [&out](std::string& cur) {
    std::string t(base::TrimSpace(cur));
    // Emphasis and heading, quote and list markers are decoration.
    std::string clean;
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i] == '*' || t[i] == '`' || (t[i] == '_' && i + 1 < t.size() && t[i + 1] == '_')) continue;
      if (t[i] == '\\' && i + 1 < t.size() && std::ispunct(static_cast<unsigned char>(t[i + 1]))) continue;
      clean += t[i];
    }
    size_t b = 0;
    while (b < clean.size() && (clean[b] == '#' || clean[b] == '>' || clean[b] == '-' || clean[b] == '|' ||
                                clean[b] == ' ' || clean[b] == '+'))
      ++b;
    clean = std::string(base::TrimSpace(std::string_view(clean).substr(b)));
    // The limit is in bytes after cleaning and removes scraps such as short headings and table
    // cells.
    if (clean.size() >= 20) out.push_back(std::move(clean));
    cur.clear();
  };
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n' || c == '|') {
      flush(cur);
      continue;
    }
    cur += c;
    if ((c == '.' || c == '!' || c == '?') && i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\n')) {
      // "z. B.", "3. Mai": a letter or digit right before a point after a
      // blank is an abbreviation or an ordinal more often than a sentence end.
      bool shortToken = c == '.' && cur.size() >= 3 && cur[cur.size() - 3] == ' ';
      // After "z. B." the buffer ends in a blank, one byte and the point, so the sentence goes on.
      if (!shortToken) flush(cur);
    }
  }
  flush(cur);
  return out;
}

namespace {

// Sorted and free of duplicates, as the merge in closestPassage requires. The limit of 3 counts
// bytes, not characters.
std::vector<std::string> wordSet(std::string_view s) {
  std::vector<std::string> w;
  for (std::string& x : words(fold(s))) {
    if (x.size() >= 3) w.push_back(std::move(x));
  }
  std::sort(w.begin(), w.end());
  w.erase(std::unique(w.begin(), w.end()), w.end());
  return w;
}

}  // namespace

PassagesT passagesOf(std::string_view markdown) {
  PassagesT p;
  p.text = sourceSentences(markdown);
  p.words.reserve(p.text.size());
  // words[i] belongs to text[i]; closestPassage uses one index for both.
  for (const std::string& t : p.text) p.words.push_back(wordSet(t));
  return p;
}

std::string closestPassage(std::string_view probe, const PassagesT& passages, size_t* shared) {
  std::vector<std::string> want = wordSet(probe);
  size_t best = 0;
  const std::string* pick = nullptr;
  for (size_t i = 0; i < passages.text.size(); ++i) {
    const std::vector<std::string>& have = passages.words[i];
    size_t n = 0;
    // Steps through both sorted lists at once, always advancing the smaller word. "haus kostet
    // meter" against "kostet meter preis" skips "haus", then counts two.
    for (size_t a = 0, b = 0; a < want.size() && b < have.size();) {
      int c = want[a].compare(have[b]);
      if (c == 0) {
        ++n;
        ++a;
        ++b;
      } else if (c < 0) {
        ++a;
      } else {
        ++b;
      }
    }
    // Strictly greater, so the earliest passage wins a tie and a passage that shares nothing is
    // never picked.
    if (n > best) {
      best = n;
      pick = &passages.text[i];
    }
  }
  if (shared) *shared = best;
  return pick ? *pick : std::string();
}

}  // namespace velmora::check
