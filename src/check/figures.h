// Figures in a text and whether a sentence's figures occur in a source.
//
// A figure is a number as written: integers, decimals, percentages, amounts
// with a currency, years, the ends of ranges ("25.000 bis 40.000", "3–4").
// German and English separators are both read: "1.000,5" and "1,000.5" are
// 1000.5, "3,5 %" and "3.5%" are 3.5, "12'500" and "12 500" are 12500. A
// number with a single separator followed by exactly three digits is read
// in the text's language: "3.000" is 3000 in German text and 3 in English,
// "3,000" the other way round; only where the language is unknown it counts
// as both. A scale word belongs to its number: "1,5 Millionen" is 1500000
// and nothing else, like "1.5 million" and "1,5 Mio.", so a figure never
// matches one a thousand times larger or smaller. A date is day, month and
// year: "15.03.2024", and "15. März 2024" or "March 15, 2024" alike.
// The sign is ignored. Numbers glued to a letter in front ("CO2", "G20",
// "COVID-19", "GPT-3.5") are names, not figures.
//
// A sentence's figure occurs in a source when one of its readings is among
// the source's; in addition
//   - after "rund", "etwa", "ca.", "über", "knapp", "about", "nearly" and the
//     like, a source figure that rounds to it at its last significant digit
//     will do (rund 41 % – 40,7 %);
//   - a whole number from 0 to 12 without unit may stand in the source as a
//     word ("drei", "three").
//
// Pure functions and immutable indexes; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace velmora::check {

struct FigureT {
  std::string written;            // as in the text, with "%" when it follows
  std::vector<std::string> keys;  // canonical readings: "1000.5", "1500000", "d:15.3.2024"
  double value = 0;               // the first reading as a number
  double unit = 1;                // the place of its last significant digit (41 -> 1, 40000 -> 10000, 3.5 -> 0.1)
  bool approximate = false;       // "rund", "etwa", "about", ...
  bool smallWhole = false;        // 0 to 12, no decimals, no unit, no scale
  bool date = false;              // "15.03.2024": keys[0] is "d:15.3.2024", then day and year
};

// The language a text's numbers are written in, as far as it shows.
enum class Lang { Unknown, German, English };

// Guesses the language of a folded text (fold()) from its common words.
Lang guessLanguage(std::string_view folded);

// The figures of text in order, read as numbers of the language given.
std::vector<FigureT> extractFigures(std::string_view text, Lang lang = Lang::Unknown);

// Everything a source says in figures, for lookups.
class FigureIndex {
 public:
  FigureIndex() = default;
  // folded is fold() of the same text, for the number words and the
  // language (guessLanguage).
  FigureIndex(std::string_view text, std::string_view folded);

  // Whether f occurs in this source (see above).
  bool contains(const FigureT& f) const;

 private:
  std::unordered_set<std::string> keys_;
  std::vector<double> values_;
  std::unordered_set<std::string> numberWords_;  // the number words present, by value ("3")
};

}  // namespace velmora::check
