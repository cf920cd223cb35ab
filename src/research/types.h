// The shared record types the research engine works with, taken from the
// client packages, under the names the engine uses.
#pragma once

#include <string>

#include "crawler/crawler.h"
#include "openrouter/answers.h"
#include "openrouter/openrouter.h"
#include "openrouter/websearch.h"

namespace velmora::research {

using openrouter::RawUrlsTWithRatingT;
using openrouter::RawUrlsWithRatingListT;
using openrouter::ReportT;
using openrouter::SearchTask;
using openrouter::SearchResult;
using openrouter::SearchTasks;
using openrouter::Usage;

// A loaded page: address after redirects, title, Markdown.
using PageResult = crawler::Result;

}  // namespace velmora::research
