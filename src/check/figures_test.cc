// Figures: how numbers are read, and whether a sentence's figures occur in a
// source, as tables.
#include <gtest/gtest.h>

#include "check/figures.h"
#include "check/fold.h"
#include "check/quotes.h"

namespace velmora::check {
namespace {

// No language is passed here, so a lone separator before three digits yields both readings, the
// grouped one first: "1.000" gives 1000, then 1. Where only one reading is possible there is one
// key: "0,750" is just 0.75, and "1.000,5" is settled by its two different separators.
TEST(FiguresTest, ReadsNumbersInBothConventions) {
  struct Case {
    std::string text;
    // The outer list has one entry per figure in text order, the inner one that figure's readings.
    // Both are compared exactly, so order counts: a date must give its "d:" key first, then day
    // and year.
    std::vector<std::vector<std::string>> keys;  // per figure
  } cases[] = {
      {"1.000,5 Euro", {{"1000.5"}}},
      {"1,000.5 dollars", {{"1000.5"}}},
      {"3,5 % und 3.5%", {{"3.5"}, {"3.5"}}},
      {"1.000 oder 2,500", {{"1000", "1"}, {"2500", "2.5"}}},
      {"0,750 Liter", {{"0.75"}}},
      {"1.234.567 Menschen", {{"1234567"}}},
      {"12'500 und 12 500 und 12\u202F500 Franken", {{"12500"}, {"12500"}, {"12500"}}},
      {"1,5 Millionen und 2 Mrd. und 25k", {{"1500000"}, {"2000000000"}, {"25000"}}},
      {"25.000 bis 40.000 Euro, 3–4 Jahre", {{"25000", "25"}, {"40000", "40"}, {"3"}, {"4"}}},
      {"am 15.03.2024", {{"d:15.3.2024", "15", "2024"}}},
      {"am 15. März 2024 und am 1 Sept. 2023", {{"d:15.3.2024", "15", "2024"}, {"d:1.9.2023", "1", "2023"}}},
      {"on March 15, 2024", {{"d:15.3.2024", "15", "2024"}}},
      {"Saison 2023/24", {{"2023"}, {"24", "2024"}}},
      {"-5 °C und 007", {{"5"}, {"7"}}},
      {"Version 1.2.3", {{"v:1.2.3"}}},
      {"CO2, G20, COVID-19, GPT-3.5 und H2O", {}},
  };
  // An empty key list, as for the names with glued digits, asks for no figure at all; the size
  // check alone decides that case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<FigureT> got = extractFigures(c.text);
    // This has to be an ASSERT: the loop below indexes c.keys with positions of got, which is in
    // bounds only when both have the same length. A mismatch ends the whole test, so later cases
    // do not run.
    ASSERT_EQ(got.size(), c.keys.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].keys, c.keys[i]) << got[i].written;
  }
}

// "3.000" and "3,000" are read in the text's language; only where it is
// unknown do they count both ways.
TEST(FiguresTest, ThreeDigitGroupsFollowTheLanguage) {
  struct Case {
    // The same digits appear under different languages. "3.000" must give 3000 alone in German but
    // both readings when the language is unknown, so a reading that leaks in from the other
    // convention shows up as an extra key.
    Lang lang;
    std::string text;
    std::vector<std::vector<std::string>> keys;
  } cases[] = {
      {Lang::German, "3.000 Menschen und 2,500 Meter", {{"3000"}, {"2.5"}}},
      {Lang::English, "3,000 people and 2.500 metres", {{"3000"}, {"2.5"}}},
      {Lang::Unknown, "3.000 und 3,000", {{"3000", "3"}, {"3000", "3"}}},
      {Lang::German, "1.234.567 und 0,750 und 1.000,5", {{"1234567"}, {"0.75"}, {"1000.5"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<FigureT> got = extractFigures(c.text, c.lang);
    ASSERT_EQ(got.size(), c.keys.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].keys, c.keys[i]) << got[i].written;
  }
  // guessLanguage expects folded text, hence the fold() around each sample. The first two samples
  // are whole sentences because the guess rests on common words.
  EXPECT_EQ(guessLanguage(fold("Die Kosten der Wärmepumpe sind im Altbau nicht höher als im Neubau.")), Lang::German);
  EXPECT_EQ(guessLanguage(fold("The cost of a heat pump is not higher in old buildings than in new ones.")),
            Lang::English);
  // One noun and a number hold no common word, so the guess stays Unknown although the noun is
  // German.
  EXPECT_EQ(guessLanguage(fold("Wärmepumpe 3.000")), Lang::Unknown);
}

// A figure a thousand times larger or smaller, or a date in another month,
// is a changed figure: the check finds it both ways round.
TEST(FiguresTest, ChangesOfScaleAndMonthAreFound) {
  struct Case {
    std::string sentence, source;
    // True when every figure of the sentence occurs in the source. The rounded case works at the
    // last significant digit: "rund 2,5 Millionen" has the place 100,000, and 2,460,000 rounds to
    // 2,500,000 there.
    bool found;
  } cases[] = {
      {"Der Schaden betrug 1,5 Milliarden Euro.", "Der Schaden betrug 1,5 Millionen Euro.", false},
      {"Der Schaden betrug 1,5 Millionen Euro.", "Der Schaden betrug 1,5 Milliarden Euro.", false},
      {"Der Schaden betrug 1,5 Millionen Euro.", "Der Schaden betrug 1.500.000 Euro.", true},
      {"Der Schaden betrug 1,5 Millionen Euro.", "The damage was 1.5 million euros.", true},
      {"Es kamen 3.000 Menschen zu der Demonstration.", "Es kamen 3 Menschen zu der Demonstration.", false},
      {"Es kamen 3 Menschen zu der Demonstration.", "Es kamen 3.000 Menschen zu der Demonstration.", false},
      {"Es kamen 3.000 Menschen zu der Demonstration.", "Es kamen 3 000 Menschen zu der Demonstration.", true},
      {"Es kamen 3.000 Menschen zu der Demonstration.", "There were 3,000 people at the demonstration.", true},
      {"Es kamen 3.000 Menschen zu der Demonstration.", "There were 3.000 people at the demonstration.", false},
      {"Das Projekt kostet 2,5 Millionen Euro und ist teuer.", "Das Projekt kostet 2.500 Euro und ist teuer.", false},
      {"Das Projekt kostet 2.500 Euro und ist teuer.", "Das Projekt kostet 2,5 Millionen Euro und ist teuer.", false},
      {"Das Projekt kostet rund 2,5 Millionen Euro.", "Das Projekt kostet 2.460.000 Euro und ist teuer.", true},
      {"Das Gesetz gilt seit dem 15.09.2024 und ist neu.", "Das Gesetz gilt seit dem 15.03.2024 und ist neu.", false},
      {"Das Gesetz gilt seit dem 15.09.2024 und ist neu.", "Das Gesetz gilt seit dem 15. September 2024.", true},
      {"Das Gesetz gilt seit dem 15. März 2024 und ist neu.", "Das Gesetz gilt seit dem 15.09.2024 und ist neu.",
       false},
      {"Das Gesetz gilt seit dem 15.03.2024 und ist neu.", "The law has applied since March 15, 2024.", true},
  };
  // The sentences are German, as the report is.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence + " | " + c.source);
    // The index guesses the source's language from the folded text, so the sources are full
    // sentences. "There were 3.000 people" has to be recognised as English and read as 3, or it
    // would wrongly match the German 3.000.
    FigureIndex idx(c.source, fold(c.source));
    bool all = true;
    // all starts as true, so a sentence without figures would pass as found; each sentence in the
    // table therefore holds at least one.
    for (const FigureT& f : extractFigures(c.sentence, Lang::German)) all = all && idx.contains(f);
    EXPECT_EQ(all, c.found);
  }
}

TEST(FiguresTest, WrittenFormAndFlags) {
  std::vector<FigureT> got = extractFigures("rund 41 % von 3 Häusern, 3,5 Prozent, 1,5 Mio. Euro");
  // The checks below index got[0] to got[3], so a wrong count must stop the test here.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].written, "41 %");
  EXPECT_TRUE(got[0].approximate);
  // 41 is above 12 and carries a percent sign; either is enough to rule out a match by number
  // word.
  EXPECT_FALSE(got[0].smallWhole);
  EXPECT_EQ(got[1].written, "3");
  EXPECT_TRUE(got[1].smallWhole);
  EXPECT_FALSE(got[1].approximate);
  // The unit stays in the written form as a word too, not only as a sign, and so does a scale word
  // such as "Mio." below.
  EXPECT_EQ(got[2].written, "3,5 Prozent");
  EXPECT_EQ(got[3].written, "1,5 Mio.");
}

TEST(FiguresTest, SentenceFiguresAgainstASource) {
  // One source offers a range, decimals, a percentage, number words, a spelled-out month and a
  // number grouped by a blank, so the sentences below can differ from it in notation alone.
  const std::string source =
      "Eine Luft-Wasser-Wärmepumpe kostet im Altbau meist 25.000 bis 40.000 Euro. Die JAZ liegt bei 3,5. "
      "Der Anteil stieg auf 40,7 Prozent. Gefördert werden bis zu 70 Prozent, insgesamt 1.500.000 Euro. "
      "In drei von vier Fällen reicht das. Stand: 15. März 2024. Leistung 12 000 kW.";
  FigureIndex idx(source, fold(source));
  struct Case {
    std::string sentence;
    bool found;
  } cases[] = {
      {"Sie kostet 25,000 to 40,000 euros.", true},
      {"Die JAZ liegt bei 3.5.", true},
      {"Die JAZ liegt bei 3,6.", false},
      {"Sie kostet 26.000 Euro.", false},
      {"Der Anteil stieg auf rund 41 %.", true},
      {"Der Anteil stieg auf 41 %.", false},      // no qualifier: no rounding
      {"Der Anteil stieg auf etwa 45 %.", false},  // rounding has its limits
      {"Gefördert werden 1,5 Millionen Euro.", true},
      {"Gefördert werden 1.5 million euros.", true},
      {"Gefördert werden 2,5 Millionen Euro.", false},
      {"In 3 von 4 Fällen reicht das.", true},  // number words
      {"In 5 von 4 Fällen reicht das.", false},
      {"Stand 15.03.2024.", true},
      {"Stand 16.03.2024.", false},
      {"Leistung 12.000 kW.", true},
      {"Gefördert werden 70%.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    bool all = true;
    // The sentences are read without a language, so "25,000" carries the readings 25000 and 25,
    // and one match is enough. In "In 5 von 4 Fällen" the 4 is found as "vier", but the 5 is not
    // found and fails the sentence. "etwa 45 %" fails because 40.7 rounds to 41.
    for (const FigureT& f : extractFigures(c.sentence)) all = all && idx.contains(f);
    EXPECT_EQ(all, c.found);
  }
}

// The source combines a word split at a line end, bold marks, dashes, a link and a no-break space,
// all of which must vanish on folding.
TEST(FoldTest, QuotationsAndPassagesAreFoundNormalised) {
  const std::string source =
      "Der Forscher sagte: \"Die Wärme-\npumpe ist im **Altbau** – anders als oft behauptet – effizient.\" "
      "Mehr im [Bericht](https://example.org/bericht-2024). Preis: 25.000\u00a0Euro.";
  std::string folded = fold(source);
  struct Case {
    std::string needle;
    bool found;
  } cases[] = {
      {"Die Wärmepumpe ist im Altbau - anders als oft behauptet - effizient", true},
      {"DIE WÄRMEPUMPE IST IM ALTBAU", true},
      {"„die wärmepumpe ist im altbau — anders als oft behauptet — effizient.“", true},
      {"Die Wärmepumpe ist im Altbau … effizient", true},
      {"Die Wärmepumpe ist im Neubau effizient", false},
      {"effizient … Die Wärmepumpe", false},  // pieces keep their order
      {"pumpe ist", false},                   // whole words only
      {"Mehr im Bericht. Preis: 25.000 Euro", true},
      {"example org", false},  // link targets are not text
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.needle);
    // The needle is passed raw because occursIn folds it piece by piece, while the source must
    // already be folded. "pumpe ist" is a substring of the folded source but starts inside
    // "wärmepumpe", so it must not count.
    EXPECT_EQ(occursIn(c.needle, folded), c.found);
  }
}

// Word counts decide several cases: "Wärmewende" is one word and is dropped, and 'short one' has
// two where single marks need four. In the last case the second opening mark shows that the first
// was never closed, so only the inner quotation is returned.
TEST(QuotesTest, FindsQuotationsButNotApostrophesOrSingleWords) {
  struct Case {
    std::string sentence;
    std::vector<std::string> quotes;
  } cases[] = {
      {"Er sagte „Das ist gut“ und “this is fine” und »ganz klar so«.", {"Das ist gut", "this is fine", "ganz klar so"}},
      {"Sie nennt es \"sehr effizient\" [1].", {"sehr effizient"}},
      {"Die sogenannte „Wärmewende“ kommt.", {}},
      {"It's Peter's 'short one' here.", {}},
      {"He wrote 'this is a long quotation' yesterday.", {"this is a long quotation"}},
      {"Sie sagte ‚das ist eine lange Aussage‘ dazu.", {"das ist eine lange Aussage"}},
      {"Offen „ohne Ende", {}},
      {"“Cut off earlier, he said “this is so good”.", {"this is so good"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    // Comparing the whole vectors also catches surplus quotations and a wrong order.
    EXPECT_EQ(extractQuotes(c.sentence), c.quotes);
  }
}

}  // namespace
}  // namespace velmora::check
