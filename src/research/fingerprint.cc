#include "research/fingerprint.h"

#include <algorithm>
#include <unordered_map>

#include "research/pagetext.h"

namespace velmora::research {

namespace {

constexpr size_t kShingle = 5;
// A prose line has at least this many words, at most half of them link text.
constexpr size_t kProseLineWords = 8;
// With fewer prose words than this the whole text is taken.
constexpr size_t kMinProseWords = 40;
// Only the beginning of a text is read: 256 KiB in common is one text (the
// judge reads 28 KB), and the bound keeps the largest pages (8 MiB) cheap.
constexpr size_t kPrintBytes = 256 << 10;

// A fixed 64-bit hash (FNV-1a, then a finaliser that spreads the bits), the
// same in every run and on every machine.
uint64_t Mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

uint64_t HashWord(const std::string& w) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : w) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return Mix(h);
}

}  // namespace

TextPrint FingerprintText(std::string_view markdown) {
  std::vector<TextLine> lines = ReadLines(markdown.substr(0, kPrintBytes));
  std::vector<uint64_t> prose, all;
  for (const TextLine& l : lines) {
    for (const std::string& w : l.words) all.push_back(HashWord(w));
    if (l.heading == 0 && l.words.size() >= kProseLineWords &&
        static_cast<size_t>(l.linkWords) * 2 < l.words.size()) {
      for (const std::string& w : l.words) prose.push_back(HashWord(w));
    }
  }
  const std::vector<uint64_t>& words = prose.size() >= kMinProseWords ? prose : all;
  TextPrint print;
  if (words.empty()) return print;

  // Shingles, each with the number of times it stood before: a text that
  // says one sentence three times is not the same as one that says it once.
  std::vector<uint64_t> hashes;
  const size_t n = words.size() < kShingle ? 1 : words.size() - kShingle + 1;
  hashes.reserve(n);
  std::unordered_map<uint64_t, uint32_t> seen;
  for (size_t i = 0; i < n; ++i) {
    uint64_t h = 0x9e3779b97f4a7c15ULL;
    for (size_t j = i; j < std::min(i + kShingle, words.size()); ++j) h = Mix(h ^ words[j]) + j - i;
    uint32_t nth = seen[h]++;
    hashes.push_back(Mix(h + 0x632be59bd9b4e019ULL * nth));
  }
  print.shingles = hashes.size();
  std::sort(hashes.begin(), hashes.end());
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
  if (hashes.size() > kSketch) hashes.resize(kSketch);
  print.sketch = std::move(hashes);
  return print;
}

double Resemblance(const TextPrint& a, const TextPrint& b) {
  if (a.empty() || b.empty()) return 0;
  // The kSketch smallest hashes of the union (they all stand in one of the
  // two sketches), and how many of them both hold: the share of shingles the
  // two texts have in common.
  size_t i = 0, j = 0, taken = 0, both = 0;
  while (taken < kSketch && (i < a.sketch.size() || j < b.sketch.size())) {
    if (j == b.sketch.size() || (i < a.sketch.size() && a.sketch[i] < b.sketch[j])) {
      ++i;
    } else if (i == a.sketch.size() || b.sketch[j] < a.sketch[i]) {
      ++j;
    } else {
      ++both;
      ++i;
      ++j;
    }
    ++taken;
  }
  return taken == 0 ? 0 : static_cast<double>(both) / static_cast<double>(taken);
}

bool IsCopy(const TextPrint& a, const TextPrint& b) { return Resemblance(a, b) >= kCopyResemblance; }

std::string CopyIndex::Add(const TextPrint& print, const std::string& url) {
  if (print.empty()) return "";
  for (const auto& [p, first] : entries_) {
    // Resemblance 0.8 needs sizes within that ratio too: a quick test first.
    const double small = static_cast<double>(std::min(p.shingles, print.shingles));
    const double large = static_cast<double>(std::max(p.shingles, print.shingles));
    if (small < kCopyResemblance * large - 1) continue;
    if (IsCopy(p, print)) return first;
  }
  entries_.emplace_back(print, url);
  return "";
}

void CopyIndex::Clear() { entries_.clear(); }

}  // namespace velmora::research
