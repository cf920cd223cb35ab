// A page's Markdown read as lines of words: what the non-source detector
// (nonsource.h) and the copy fingerprint (fingerprint.h) look at.
//
//   std::vector<TextLine> lines = ReadLines("# Titel\n\nEin [Verweis](https://x.org/) im Text.");
//   // lines[0]: words {"titel"}, heading 1
//   // lines[1]: words {"ein", "verweis", "im", "text"}, linkWords 1
//
// Words are runs of letters and digits, in Unicode case folding (so "Straße"
// and "STRASSE" are the same word), and every Chinese or Japanese character
// on its own; link targets, image sources and Markdown
// markup are no words. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::research {

struct TextLine {
  std::vector<std::string> words;  // folded
  int linkWords = 0;               // how many of words are the text of links
  int links = 0;                   // links on the line
  int heading = 0;                 // 1-6 for an ATX heading, else 0
  // The text of each link as a [begin, end) range of words, in order.
  std::vector<std::pair<size_t, size_t>> linkSpans;
  // Where sentences end in the line's text (outside link text): indices into
  // words, ascending; the last sentence may run to the end without one.
  std::vector<size_t> sentenceEnds;
};

// The sentences of line as [begin, end) ranges of its words.
std::vector<std::pair<size_t, size_t>> Sentences(const TextLine& line);

// The non-empty lines of markdown (lines without any word are left out).
std::vector<TextLine> ReadLines(std::string_view markdown);

// The folded words of a plain text (a title, a phrase), no Markdown rules.
std::vector<std::string> Words(std::string_view text);

// The words joined by single blanks, with a blank before and after:
// " ein verweis im text ". Phrases are matched on this form, so that a
// phrase never matches inside a word.
std::string Joined(const std::vector<std::string>& words);

}  // namespace velmora::research
