#include "research/report.h"

#include "base/text.h"
#include "research/documents.h"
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

namespace {

// The address as a Markdown link target. Most addresses go in as they are; one
// with blanks, round brackets, angle brackets, backslashes or control
// characters would end the link early, so it goes in angle brackets, with
// "<", ">" and "\\" escaped and line breaks as %0A / %0D.
std::string linkTarget(const std::string& url) {
  bool plain = true;
  for (unsigned char c : url) {
    if (c <= ' ' || c == '(' || c == ')' || c == '<' || c == '>' || c == '\\' || c == 0x7F) plain = false;
  }
  if (plain) return url;
  std::string out = "<";
  for (char c : url) {
    if (c == '<' || c == '>' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "%0A";
    } else if (c == '\r') {
      out += "%0D";
    } else {
      out += c;
    }
  }
  return out + ">";
}

}  // namespace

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
      } else if (c == '\n' || c == '\r') {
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
    out += linkTarget(r.Result.URL);
    // A document of the user's is named by its path too.
    if (std::optional<std::string> path = DocumentPath(r.Result.URL)) {
      out += ") (Dokument " + *path + base::Format(", Relevanz %.2f)\n", r.JEVRating);
      continue;
    }
    out += base::Format(") (Relevanz %.2f)\n", r.JEVRating);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace velmora::research
