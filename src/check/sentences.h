// The claims of a report: its Markdown split into sentences, each with the
// numbers of the sources it cites.
//
// Markdown-aware: a heading, a list item and a table cell each end the
// sentence before them and are split on their own; fenced code blocks,
// thematic breaks and the sections "## Quellen" and "## Belegprüfung" (up to
// the next heading of level 1 or 2) are left out. Citation marks are "[3]",
// "[3, 5]", "[3; 5]", "[3][5]", "[3-5]" and "[3–5]" (also "[3](url)"); a mark
// that follows the sentence's final point ("… Euro. [3]") still belongs to
// that sentence.
//
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::check {

struct SentenceT {
  std::string text;        // as written (trimmed), marks included
  std::string claim;       // without marks, link targets and emphasis: what is checked
  std::vector<int> marks;  // cited source numbers, ascending, each once; may be empty
};

// Every sentence of markdown in order, with or without marks.
std::vector<SentenceT> splitSentences(std::string_view markdown);

// The marks as written in a report: "[3]", "[3, 5]", "[3–5]".
std::string formatMarks(const std::vector<int>& marks);

}  // namespace velmora::check
