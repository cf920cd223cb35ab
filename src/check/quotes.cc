#include "check/quotes.h"

#include <algorithm>
#include <iterator>

#include "check/fold.h"

namespace velmora::check {

namespace {

struct Pair {
  std::string_view open;
  std::vector<std::string_view> close;
  bool single;  // single quotation marks: only long quotations count
};

bool startsWith(std::string_view s, size_t i, std::string_view p) { return s.substr(i, p.size()) == p; }

bool wordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80;
}

// The byte before i is a letter or digit (for apostrophes inside words).
bool wordBefore(std::string_view s, size_t i) { return i > 0 && wordByte(static_cast<unsigned char>(s[i - 1])); }

bool wordAfter(std::string_view s, size_t i) {
  return i < s.size() && wordByte(static_cast<unsigned char>(s[i])) &&
         !(static_cast<unsigned char>(s[i]) == 0xE2);  // not another typographic mark
}

}  // namespace

std::vector<std::string> extractQuotes(std::string_view s) {
  static const Pair pairs[] = {
      {"„", {"“", "”", "\""}, false}, {"“", {"”"}, false}, {"»", {"«"}, false}, {"«", {"»"}, false},
      {"\"", {"\""}, false},          {"‚", {"‘", "’"}, true},  {"‘", {"’"}, true},  {"'", {"'"}, true},
  };
  std::vector<std::string> out;
  // Per pair: from here on the text holds no closing mark for it (a search
  // from an earlier point ran to the end in vain). Whether a mark closes
  // depends only on where it stands, so later searches would fail alike;
  // remembering it keeps many unclosed marks from costing the square.
  constexpr size_t kNever = std::string_view::npos;
  std::vector<size_t> noCloseFrom(std::size(pairs), kNever);
  size_t i = 0;
  while (i < s.size()) {
    const Pair* hit = nullptr;
    for (const Pair& p : pairs) {
      if (startsWith(s, i, p.open)) {
        hit = &p;
        break;
      }
    }
    if (!hit) {
      ++i;
      continue;
    }
    size_t open = i;
    i += hit->open.size();
    // A single mark between two letters is an apostrophe; a single opening
    // mark must stand before a word.
    if (hit->single && (wordBefore(s, open) || !wordAfter(s, i))) continue;
    if (hit->open == "\"" && wordBefore(s, open) && !wordAfter(s, i)) continue;
    size_t& dead = noCloseFrom[static_cast<size_t>(hit - pairs)];
    if (dead != kNever && i >= dead) continue;
    size_t close = std::string_view::npos, closeLen = 0;
    bool reopened = false;
    for (size_t j = i; j < s.size() && !reopened; ++j) {
      // The same opening mark again before a closing one: the first was
      // never closed (a quotation cut off from an earlier sentence).
      if (!hit->single && hit->open != "\"" && startsWith(s, j, hit->open)) {
        reopened = true;
        break;
      }
      for (std::string_view c : hit->close) {
        if (!startsWith(s, j, c)) continue;
        // A closing single mark followed by a letter is an apostrophe.
        if (hit->single && wordAfter(s, j + c.size())) continue;
        close = j;
        closeLen = c.size();
        break;
      }
      if (close != std::string_view::npos) break;
    }
    if (!reopened && close == std::string_view::npos) dead = std::min(dead, i);
    if (reopened || close == std::string_view::npos) {
      i = open + hit->open.size();
      continue;
    }
    std::string inner(s.substr(i, close - i));
    i = close + closeLen;
    size_t words = wordCount(inner);
    if (words < 2 || (hit->single && words < kLongSingleQuoteWords)) continue;
    out.push_back(std::move(inner));
  }
  return out;
}

}  // namespace velmora::check
