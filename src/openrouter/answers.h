// The answer records that the research engine asks chat models for with Ask
// (openrouter.h): the search phrases, the rated links of a page, the report.
// Their descriptions give the JSON names and the descriptions that make up
// each record's schema; a model's answer is read back through the same
// descriptions.
//
// Plain values; copy and read them from any thread.
#pragma once

#include <string>
#include <vector>

#include "openrouter/describe.h"

namespace velmora::openrouter {

// One search phrase and why it is worth searching.
struct SearchTask {
  std::string SearchPhrase;  // json "search_phrase"
  std::string Explanation;   // json "explanation"
};

// The answer of the search-phrase step.
struct SearchTasks {
  std::vector<::velmora::openrouter::SearchTask> SearchTask;  // json "search_task"
};

// One link found in a page, with its relevance for the task (0.0 to 1.0).
struct RawUrlsTWithRatingT {
  std::string RawURL;    // json "raw_url"
  double Relevance = 0;  // json "relevance"
};

// The answer of the link extraction.
struct RawUrlsWithRatingListT {
  std::vector<RawUrlsTWithRatingT> URLs;  // json "urls"
};

// The answer of the report step.
struct ReportT {
  std::string Markdown;  // json "markdown"
};

TypeDesc describeRecord(Tag<SearchTask>);
TypeDesc describeRecord(Tag<SearchTasks>);
TypeDesc describeRecord(Tag<RawUrlsTWithRatingT>);
TypeDesc describeRecord(Tag<RawUrlsWithRatingListT>);
TypeDesc describeRecord(Tag<ReportT>);

}  // namespace velmora::openrouter
