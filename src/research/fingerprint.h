// Copies of one article under several addresses: a tracking parameter,
// another host name, a syndicated copy with other boilerplate around it.
// They are found by their text, not their address.
//
//   TextPrint a = FingerprintText(first.Markdown), b = FingerprintText(second.Markdown);
//   if (IsCopy(a, b)) ...;                  // the same text, a few lines apart
//
//   CopyIndex index;                          // one per research
//   std::string first = index.Add(b, url);   // "" when new, else the address it copies
//
// The fingerprint is a bottom-k sketch (the kSketch smallest hashes) of the
// text's word 5-shingles, each shingle counted with its occurrence so that
// a repeated sentence weighs as often as it stands. Only the text's prose
// lines go in (at least 8 words, mostly not link text): headings, menus,
// bylines, share buttons and lists of links, the usual boilerplate, are
// left out; a text with too little prose is taken whole. Two prints whose
// estimated resemblance (Jaccard) reaches kCopyResemblance are copies.
// Different articles on one topic share a sentence or two at most and stay
// far below it; a teaser and its full article differ in size and do too.
//
// FingerprintText, Resemblance and IsCopy are pure and thread-safe.
// CopyIndex is not: its owner guards it (the research status does).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::research {

inline constexpr size_t kSketch = 256;
inline constexpr double kCopyResemblance = 0.8;

struct TextPrint {
  std::vector<uint64_t> sketch;  // ascending, at most kSketch distinct hashes
  size_t shingles = 0;           // shingles of the text (with repeats)
  bool empty() const { return sketch.empty(); }
};

// The fingerprint of a page's Markdown. A text without words gives an empty
// print, which is a copy of nothing.
TextPrint FingerprintText(std::string_view markdown);

// The estimated Jaccard resemblance of the two shingle sets, 0.0 to 1.0
// (exact when both texts have at most kSketch shingles). 0 when either is empty.
double Resemblance(const TextPrint& a, const TextPrint& b);

// Resemblance(a, b) >= kCopyResemblance.
bool IsCopy(const TextPrint& a, const TextPrint& b);

// The prints of the pages assessed so far, each with its address, in the
// order they were added.
class CopyIndex {
 public:
  // When print is a copy of a page added before, returns that page's address
  // (the earliest one it copies) and adds nothing; else adds print under url
  // and returns "". Empty prints are never added.
  std::string Add(const TextPrint& print, const std::string& url);
  void Clear();
  size_t size() const { return entries_.size(); }

 private:
  std::vector<std::pair<TextPrint, std::string>> entries_;
};

}  // namespace velmora::research
