// The sentence splitter and its citation marks, as a table of Markdown
// snippets and the cited sentences they must give.
#include <gtest/gtest.h>

#include "check/quotes.h"
#include "check/sentences.h"

namespace velmora::check {
namespace {

struct Want {
  std::string claim;
  std::vector<int> marks;
};

struct Case {
  const char* name;
  std::string markdown;
  std::vector<Want> want;  // every sentence, with or without marks
};

TEST(SentencesTest, SplitsMarkdownIntoSentencesWithMarks) {
  const Case cases[] = {
      {"marks before and after the point",
       "Eine Wärmepumpe spart Geld [1]. Sie kostet 25.000 Euro.[2] Im Altbau geht das auch. [3]",
       {{"Eine Wärmepumpe spart Geld.", {1}}, {"Sie kostet 25.000 Euro.", {2}}, {"Im Altbau geht das auch.", {3}}}},
      {"mark forms", "A gilt [3, 5]. B gilt [3][5]. C gilt [3-5]. D gilt [3–5]. E gilt [2; 1]. F gilt [4](https://x.org/4).",
       {{"A gilt.", {3, 5}}, {"B gilt.", {3, 5}}, {"C gilt.", {3, 4, 5}}, {"D gilt.", {3, 4, 5}},
        {"E gilt.", {1, 2}}, {"F gilt.", {4}}}},
      {"not marks", "Siehe [Bericht](https://x.org/7) und ![Bild 3](b.png) und [a-b] und [^1].",
       {{"Siehe Bericht und Bild 3 und [a-b] und [^1].", {}}}},
      {"abbreviations, ordinals and decimals stay inside",
       "Das gilt z. B. ab 3.5 kW und am 3. Mai 2024 [1]. Der Preis liegt bei ca. 20 Euro, d.h. wenig [2]!",
       {{"Das gilt z. B. ab 3.5 kW und am 3. Mai 2024.", {1}}, {"Der Preis liegt bei ca. 20 Euro, d.h. wenig!", {2}}}},
      {"heading, list items and table cells are units",
       "## Kosten [1]\nDer Einbau kostet viel\n- erster Punkt [2]\n- zweiter Punkt\n  geht weiter [3]\n\n"
       "| Größe | Wert |\n|---|---:|\n| JAZ [4] | 3,5 [4] |\n",
       {{"Kosten", {1}}, {"Der Einbau kostet viel", {}}, {"erster Punkt", {2}}, {"zweiter Punkt geht weiter", {3}},
        {"Größe", {}}, {"Wert", {}}, {"JAZ", {4}}, {"3,5", {4}}}},
      {"code blocks and the source list are left out",
       "Text eins [1].\n\n```\nnicht [2]. prüfen [3].\n```\n\nText zwei [2].\n\n## Quellen\n\n"
       "1. [Titel](https://a.org) (Relevanz 0.90)\n\n## Belegprüfung\n\n- „x“ [1]: y\n",
       {{"Text eins.", {1}}, {"Text zwei.", {2}}}},
      {"a later section after the source list counts again",
       "## Quellen\n\n1. [T](https://a.org)\n\n## Anhang\n\nNoch ein Satz [1].",
       {{"Anhang", {}}, {"Noch ein Satz.", {1}}}},
      {"emphasis, quotes and block quotes",
       "> **Wichtig:** Die Pumpe „läuft leise“ [1]. Sie *spart* 30 %.[2]",
       {{"Wichtig: Die Pumpe „läuft leise“.", {1}}, {"Sie spart 30 %.", {2}}}},
      {"lower-case after a point does not split", "Im Jahr 2020. ist kein Satzende [1].",
       {{"Im Jahr 2020. ist kein Satzende.", {1}}}},
      {"wide range keeps its ends, zero is a mark", "X [2-400]. Y [0].", {{"X.", {2, 400}}, {"Y.", {0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SentenceT> got = splitSentences(c.markdown);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].claim, c.want[i].claim) << "sentence " << i << ": " << got[i].text;
      EXPECT_EQ(got[i].marks, c.want[i].marks) << "sentence " << i << ": " << got[i].text;
    }
  }
}

TEST(SentencesTest, KeepsTheWrittenTextAndFormatsMarks) {
  std::vector<SentenceT> got = splitSentences("Erster Satz mit **Fett** [1, 3].");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "Erster Satz mit **Fett** [1, 3].");
  EXPECT_EQ(formatMarks(got[0].marks), "[1, 3]");
  EXPECT_TRUE(splitSentences("").empty());
  EXPECT_TRUE(splitSentences("\n\n```\n[1]\n").empty());  // unclosed fence: the rest is code
}

// Hostile reports: long runs of points and many unclosed quotation marks are
// read correctly, and whole (the benchmark shows the time growing with the
// length, not its square).
TEST(SentencesTest, HostileRunsOfPointsAndUnclosedQuotes) {
  const std::string points(100000, '.');
  std::vector<SentenceT> got = splitSentences("Erster Satz [1]" + points + " Zweiter Satz [2]" + points);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].marks, std::vector<int>{1});
  EXPECT_EQ(got[1].marks, std::vector<int>{2});
  EXPECT_EQ(got[1].text, "Zweiter Satz [2]" + points);

  std::string singles, lows;
  for (int i = 0; i < 160000; ++i) singles += "'a ";
  for (int i = 0; i < 80000; ++i) lows += "\u201ab ";
  for (const std::string& hostile : {singles, lows, singles + lows}) {
    EXPECT_EQ(extractQuotes(hostile).size(), 0u);
    // A real quotation after them is still found (compared as a whole, so a
    // failure does not print the hostile text).
    EXPECT_TRUE(extractQuotes(hostile + "Er sagte \u201edas ist gut so\u201c dazu.") ==
                std::vector<std::string>{"das ist gut so"});
  }
}

}  // namespace
}  // namespace velmora::check
