#include "brave/html_entities.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace velmora::brave {

namespace {

struct Entity {
  std::string_view name;  // as written after '&', with ';' where needed
  std::string_view text;  // UTF-8
};

constexpr Entity kEntities[] = {
#include "brave/html_entities_table.inc"
};

// Longest name in the table is 32 bytes including its ';'.
constexpr size_t kMaxNameRun = 32;

const std::string_view* Lookup(std::string_view name) {
  auto it = std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                             [](const Entity& e, std::string_view n) { return e.name < n; });
  if (it == std::end(kEntities) || it->name != name) return nullptr;
  return &it->text;
}

// Code points that browsers substitute for the C1 range of numeric references.
constexpr uint32_t kWindows1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void AppendUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// s[i] is '&' followed by '#'. On success appends the character and returns
// the index after the reference; returns i when no digits follow.
size_t NumericReference(std::string_view s, size_t i, std::string& out) {
  size_t j = i + 2;
  bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
  if (hex) ++j;
  const int base = hex ? 16 : 10;
  uint32_t cp = 0;
  bool too_big = false;
  size_t digits_start = j;
  for (; j < s.size(); ++j) {
    int d = hex ? HexValue(s[j]) : (s[j] >= '0' && s[j] <= '9' ? s[j] - '0' : -1);
    if (d < 0) break;
    if (!too_big) {
      cp = cp * base + static_cast<uint32_t>(d);
      if (cp > 0x10FFFF) too_big = true;  // stop accumulating: no overflow
    }
  }
  if (j == digits_start) return i;
  if (j < s.size() && s[j] == ';') ++j;
  if (too_big || cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) {
    cp = 0xFFFD;
  } else if (cp >= 0x80 && cp <= 0x9F) {
    cp = kWindows1252[cp - 0x80];
  }
  AppendUTF8(out, cp);
  return j;
}

// s[i] is '&' not followed by '#'. On success appends the text and returns
// the index after the reference; returns i when no known name follows.
size_t NamedReference(std::string_view s, size_t i, std::string& out) {
  size_t start = i + 1;
  size_t run = 0;
  while (start + run < s.size() && IsAlnum(s[start + run]) && run <= kMaxNameRun) ++run;
  if (run == 0) return i;
  // The full name with its ';' first, then the longest legacy name that is a
  // prefix of the run (those are the entries without ';').
  if (start + run < s.size() && s[start + run] == ';') {
    if (const std::string_view* text = Lookup(s.substr(start, run + 1))) {
      out += *text;
      return start + run + 1;
    }
  }
  for (size_t len = std::min(run, kMaxNameRun); len > 0; --len) {
    if (const std::string_view* text = Lookup(s.substr(start, len))) {
      out += *text;
      return start + len;
    }
  }
  return i;
}

}  // namespace

std::string UnescapeHTML(std::string_view s) {
  size_t amp = s.find('&');
  if (amp == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  out.append(s.substr(0, amp));
  size_t i = amp;
  while (i < s.size()) {
    if (s[i] != '&') {
      size_t next = s.find('&', i);
      if (next == std::string_view::npos) next = s.size();
      out.append(s.substr(i, next - i));
      i = next;
      continue;
    }
    size_t after = (i + 1 < s.size() && s[i + 1] == '#') ? NumericReference(s, i, out)
                                                         : NamedReference(s, i, out);
    if (after == i) {
      out += '&';
      ++i;
    } else {
      i = after;
    }
  }
  return out;
}

}  // namespace velmora::brave
