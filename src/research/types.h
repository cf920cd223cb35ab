// The shared record types the research engine works with, taken from the
// client packages, under the names the engine uses.
#pragma once

#include <string>

#include "crawler/crawler.h"
#include "openrouter/answers.h"
#include "openrouter/openrouter.h"

namespace velmora::research {

using openrouter::RawUrlsTWithRatingT;
using openrouter::RawUrlsWithRatingListT;
using openrouter::ReportT;
using openrouter::SearchTask;
using openrouter::SearchTasks;
using openrouter::Usage;

// A loaded page: address after redirects, title, Markdown.
using PageResult = crawler::Result;

// Stand-in until the model-run web search publishes its header.
struct SearchResult {
  std::string URL, Title;
};

}  // namespace velmora::research
