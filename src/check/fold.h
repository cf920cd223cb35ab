// Text comparison for the citation check: a folded form of a text in which
// letter case, white space, quotation marks, dashes, other punctuation,
// hyphenation at line ends and Markdown decoration no longer count, so that a
// quotation or a passage can be looked up in a source by plain substring
// search.
//
//   fold("„Die Wärme-\npumpe – sagt er – ist **effizient**“")
//     == "die wärmepumpe sagt er ist effizient"
//
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::check {

// The text without Markdown link targets ("[Text](https://…)" keeps "Text"),
// bare web addresses, and with words split by a hyphen at a line end joined
// again ("Wärme-\npumpe" -> "Wärmepumpe"). The rest stays as it is.
std::string stripMarkup(std::string_view s);

// stripMarkup, then Unicode compatibility composition (NFKC) and case
// folding; letters and digits are kept, every run of anything else (blanks,
// punctuation, quotation marks, dashes, symbols) becomes one blank. No blank
// at either end. Invalid UTF-8 bytes count as punctuation.
std::string fold(std::string_view s);

// True when every piece of needle (split at ellipses: "...", "…", "[…]")
// occurs in folded, in that order. Pieces are folded here; folded must be
// fold() of the source. A needle that folds to nothing does not occur.
bool occursIn(std::string_view needle, std::string_view folded);

// The number of folded words of s.
size_t wordCount(std::string_view s);

// s shortened to about max bytes at a word boundary, with "…" appended when
// cut; never splits a UTF-8 character.
std::string shorten(std::string_view s, size_t max);

// The source's sentences (split at ".", "!", "?" before white space and at
// line ends), Markdown decoration and link targets removed, trimmed, each at
// least 20 bytes.
std::vector<std::string> sourceSentences(std::string_view markdown);

// A source's sentences (sourceSentences) with their folded words of 3 or
// more bytes (sorted, each once), for closestPassage.
struct PassagesT {
  std::vector<std::string> text;
  std::vector<std::vector<std::string>> words;
};
PassagesT passagesOf(std::string_view markdown);

// Of the passages, the one that shares the most words (of 3 or more bytes)
// with probe, or "" when none shares any; *shared (when given) is the number
// of words it shares.
std::string closestPassage(std::string_view probe, const PassagesT& passages, size_t* shared = nullptr);

}  // namespace velmora::check
