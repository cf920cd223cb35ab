#include "research/report.h"

#include <gtest/gtest.h>

namespace velmora::research {
namespace {

ResultWithJEVRatingT page(std::string url, std::string title, std::string md, double rating) {
  ResultWithJEVRatingT r;
  r.Result.URL = std::move(url);
  r.Result.Title = std::move(title);
  r.Result.Markdown = std::move(md);
  r.JEVRating = rating;
  return r;
}

TEST(ReportTexts, PromptAndSourcesForTypicalPages) {
  std::vector<ResultWithJEVRatingT> results = {
      page("https://a.org/preise", "Preise [2024]\nÜbersicht", "# Preise\nText", 1),
      page("https://b.org/x?y=1", "", "B", 0.5),
      page("https://c.org/", " \n \n", "", 0.754),
  };
  EXPECT_EQ(buildReportPrompt("Was kostet eine Wärmepumpe?", results),
            "Research task:\nWas kostet eine Wärmepumpe?\n\nSources:\n"
            "\n[1] Preise [2024]\nÜbersicht\nURL: https://a.org/preise\nRelevance: 1.00\nContent:\n# Preise\nText\n\n---\n"
            "\n[2] \nURL: https://b.org/x?y=1\nRelevance: 0.50\nContent:\nB\n\n---\n"
            "\n[3]  \n \n\nURL: https://c.org/\nRelevance: 0.75\nContent:\n\n\n---\n");
  EXPECT_EQ(sourcesSection(results),
            "\n\n## Quellen\n\n"
            "1. [Preise (2024) Übersicht](https://a.org/preise) (Relevanz 1.00)\n"
            "2. [https://b.org/x?y=1](https://b.org/x?y=1) (Relevanz 0.50)\n"
            "3. [https://c.org/](https://c.org/) (Relevanz 0.75)");
}

TEST(ReportTexts, EmptyList) {
  EXPECT_EQ(buildReportPrompt("Aufgabe", {}), "Research task:\nAufgabe\n\nSources:\n");
  EXPECT_EQ(sourcesSection({}), "\n\n## Quellen");
}

TEST(ReportTexts, SourceTitlesKeepRoundBracketsAndTabs) {
  auto got = sourcesSection({page("https://a.org/", "\tA (b)\r\n[c]\td\re", "", 0.6)});
  EXPECT_EQ(got, "\n\n## Quellen\n\n1. [A (b)  (c)\td e](https://a.org/) (Relevanz 0.60)");
}

// Each entry stays one intact Markdown link, whatever the address holds.
TEST(ReportTexts, SourceAddressesThatWouldBreakTheLink) {
  struct Case {
    std::string url, title, want;
  } cases[] = {
      {"https://a.org/x?y=1&z=%20", "T", "[T](https://a.org/x?y=1&z=%20)"},
      {"https://a.org/a b", "T", "[T](<https://a.org/a b>)"},
      {"https://en.wikipedia.org/wiki/Heat_pump_(disambiguation)", "T",
       "[T](<https://en.wikipedia.org/wiki/Heat_pump_(disambiguation)>)"},
      {"https://a.org/a)b", "T", "[T](<https://a.org/a)b>)"},
      {"https://a.org/<x>\\", "T", "[T](<https://a.org/\\<x\\>\\\\>)"},
      {"https://a.org/a\r\nb", "T", "[T](<https://a.org/a%0D%0Ab>)"},
      {"https://a.org/a b", "\u00a0\r\n", "[https://a.org/a b](<https://a.org/a b>)"},
      {"https://a.org/", "\u00a0Titel\u00a0", "[Titel](https://a.org/)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sourcesSection({page(c.url, c.title, "", 0.5)}), "\n\n## Quellen\n\n1. " + c.want + " (Relevanz 0.50)")
        << c.url;
  }
}

TEST(ReportTexts, ContentIsCutAt24000BytesOnACharacterBoundary) {
  auto contentOf = [](const std::string& md) {
    std::string p = buildReportPrompt("t", {page("https://a.org/", "T", md, 0.9)});
    size_t start = p.find("Content:\n") + 9;
    size_t end = p.rfind("\n\n---\n");
    return p.substr(start, end - start);
  };
  std::string exact(24000, 'x');
  EXPECT_EQ(contentOf(exact), exact);
  EXPECT_EQ(contentOf(exact + "y"), exact);
  // A two-byte character on bytes 23,999 and 24,000 is dropped whole.
  std::string crossing = std::string(23999, 'x') + "ä" + "rest";
  EXPECT_EQ(contentOf(crossing), std::string(23999, 'x'));
}

TEST(ReportTexts, TenPagesNumberedInOrder) {
  std::vector<ResultWithJEVRatingT> results;
  for (int i = 1; i <= 10; ++i) {
    results.push_back(page("https://p.org/" + std::to_string(i), "P" + std::to_string(i), "", 0.9));
  }
  std::string prompt = buildReportPrompt("t", results);
  std::string sources = sourcesSection(results);
  for (int i = 1; i <= 10; ++i) {
    std::string n = std::to_string(i);
    EXPECT_NE(prompt.find("\n[" + n + "] P" + n + "\nURL: https://p.org/" + n + "\n"), std::string::npos);
    EXPECT_NE(sources.find("\n" + n + ". [P" + n + "](https://p.org/" + n + ")"), std::string::npos);
  }
  EXPECT_LT(prompt.find("[9] P9"), prompt.find("[10] P10"));
}

}  // namespace
}  // namespace velmora::research
