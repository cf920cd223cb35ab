/*
 * Ties the answer records to their JSON form. The describeRecord overloads, told apart by their
 * Tag argument, pair a member pointer with its JSON name and a description written for the model.
 * SearchTasks and RawUrlsWithRatingListT hold lists of another record described here, so their
 * schemas nest. Changing a JSON name changes both what a model is asked for and what is read from
 * its answer.
 */
#include "openrouter/answers.h"

namespace velmora::openrouter {

TypeDesc describeRecord(Tag<SearchTask>) {
  return Record<SearchTask>(
      "openrouter.SearchTask",
      {
          Field("SearchPhrase", &SearchTask::SearchPhrase, "search_phrase", "What should be searched for"),
          Field("Explanation", &SearchTask::Explanation, "explanation", "Why should be searched for this?"),
      });
}

TypeDesc describeRecord(Tag<SearchTasks>) {
  return Record<SearchTasks>(
      "openrouter.SearchTasks",
      {
          Field("SearchTask", &SearchTasks::SearchTask, "search_task", "What should be searched for"),
      });
}

TypeDesc describeRecord(Tag<RawUrlsTWithRatingT>) {
  // The range of Relevance is given to the model in words; the field itself is a plain double.
  return Record<RawUrlsTWithRatingT>(
      "openrouter.RawUrlsTWithRatingT",
      {
          Field("RawURL", &RawUrlsTWithRatingT::RawURL, "raw_url", "Raw url: https://example.com/some/page"),
          Field("Relevance", &RawUrlsTWithRatingT::Relevance, "relevance", "relevance for task high 1.0 low 0.0"),
      });
}

TypeDesc describeRecord(Tag<RawUrlsWithRatingListT>) {
  return Record<RawUrlsWithRatingListT>(
      "openrouter.RawUrlsWithRatingListT",
      {
          Field("URLs", &RawUrlsWithRatingListT::URLs, "urls", "Relevant urls found in the page"),
      });
}

TypeDesc describeRecord(Tag<ReportT>) {
  return Record<ReportT>(
      "openrouter.ReportT",
      {
          Field("Markdown", &ReportT::Markdown, "markdown", "The complete report as Markdown"),
      });
}

}  // namespace velmora::openrouter
