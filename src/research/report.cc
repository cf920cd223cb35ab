#include "research/report.h"

#include "base/text.h"
#include "research/helpers.h"

namespace velmora::research {

std::string buildReportPrompt(std::string_view userPrompt,
                              const std::vector<ResultWithJEVRatingT>& results) {
  std::string out = "Research task:\n";
  out += userPrompt;
  out += "\n\nSources:\n";
  int n = 0;
  for (const auto& r : results) {
    ++n;
    out += base::Format("\n[%d] ", n);
    out += r.Result.Title;
    out += "\nURL: ";
    out += r.Result.URL;
    out += base::Format("\nRelevance: %.2f\nContent:\n", r.JEVRating);
    out += truncateText(r.Result.Markdown, kReportSourceBytes);
    out += "\n\n---\n";
  }
  return out;
}

std::string sourcesSection(const std::vector<ResultWithJEVRatingT>& results) {
  std::string out = "\n\n## Quellen\n\n";
  int n = 0;
  for (const auto& r : results) {
    ++n;
    std::string cleaned;
    cleaned.reserve(r.Result.Title.size());
    for (char c : r.Result.Title) {
      if (c == '[') {
        cleaned += '(';
      } else if (c == ']') {
        cleaned += ')';
      } else if (c == '\n') {
        cleaned += ' ';
      } else {
        cleaned += c;
      }
    }
    std::string title(base::TrimSpace(cleaned));
    if (title.empty()) title = r.Result.URL;
    out += base::Format("%d. [", n);
    out += title;
    out += "](";
    out += r.Result.URL;
    out += base::Format(") (Relevanz %.2f)\n", r.JEVRating);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace velmora::research
