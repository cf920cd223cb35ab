// The texts around the report request: the user prompt that hands the chosen
// pages to the model as numbered sources, and the Markdown source list that
// is appended to the model's report (or to the substitute report). Entry n
// of the source list is source [n] of the prompt.
//
// Pure functions: no state, no locks, no failures; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "research/status.h"

namespace velmora::research {

// The content of one source in the report prompt is cut to this many bytes.
inline constexpr long long kReportSourceBytes = 24000;

// "Research task:\n<task>\n\nSources:\n" and per page, numbered from 1:
//   "\n[n] <title>\nURL: <url>\nRelevance: <r.rr>\nContent:\n<content>\n\n---\n"
// with the content cut by truncateText to 24,000 bytes. Titles go in as they
// are (an empty title leaves "[n] ").
std::string buildReportPrompt(std::string_view userPrompt,
                              const std::vector<ResultWithJEVRatingT>& results);

// "\n\n## Quellen\n\n" and per page "n. [<title>](<url>) (Relevanz r.rr)\n",
// without the line feeds at the very end. In titles "[" and "]" become "("
// and ")" and line feeds blanks; the title is trimmed, and an empty one is
// replaced by the address. An empty list gives "\n\n## Quellen".
std::string sourcesSection(const std::vector<ResultWithJEVRatingT>& results);

}  // namespace velmora::research
