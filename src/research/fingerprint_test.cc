// The copy fingerprint: one article with other boilerplate is a copy;
// different articles on one topic, a teaser and its article, are not.
#include "research/fingerprint.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::research {
namespace {

// An article of ten paragraphs, each its own prose.
const std::vector<std::string> kArticle = {
    "Eine Wärmepumpe entzieht der Umgebungsluft, dem Erdreich oder dem Grundwasser Wärme und hebt sie mit Strom auf "
    "ein höheres Temperaturniveau.",
    "Im Altbau arbeitet sie effizient, wenn die Vorlauftemperatur unter 55 Grad bleibt; oft genügt es, einzelne "
    "Heizkörper gegen größere zu tauschen.",
    "Die Jahresarbeitszahl einer Luft-Wasser-Wärmepumpe liegt in sanierten Altbauten typischerweise zwischen drei "
    "und vier.",
    "Vor dem Einbau lohnt eine raumweise Heizlastberechnung, damit die Anlage nicht überdimensioniert wird und "
    "ständig taktet.",
    "Messungen des Fraunhofer-Instituts an fünfzig Bestandsgebäuden zeigen, dass auch hundert Jahre alte Häuser "
    "wirtschaftlich beheizt werden können.",
    "Entscheidend ist weniger das Baujahr als der Zustand der Hülle: Fenster, Dach und oberste Geschossdecke "
    "bestimmen den Wärmebedarf.",
    "Wer zuerst dämmt und dann die Heizung tauscht, kommt mit einer kleineren und damit billigeren Wärmepumpe aus.",
    "Die Förderung des Bundes deckt je nach Einkommen und Austausch einer alten Heizung bis zu siebzig Prozent der "
    "Kosten.",
    "Der Strompreis bleibt der größte Posten im Betrieb; eigene Wärmepumpentarife liegen oft ein Viertel unter dem "
    "Haushaltsstrom.",
    "Eine Photovoltaikanlage auf dem Dach deckt im Sommer den Warmwasserbedarf, im Winter aber nur einen kleinen "
    "Teil der Heizung.",
};

std::string Paras(const std::vector<std::string>& ps) {
  std::string s;
  for (const std::string& p : ps) s += p + "\n\n";
  return s;
}

TEST(Fingerprint, CopiesAndNonCopies) {
  const std::string body = Paras(kArticle);
  // The article as three sites show it.
  const std::string original = "# Wärmepumpe im Altbau: was wirklich zählt\n\nVon Anna Beispiel, 3. März 2026\n\n" +
                               body + "## Mehr zum Thema\n\n- [Kosten](https://a.de/k)\n- [Förderung](https://a.de/f)\n";
  const std::string syndicated =
      "# Was bei der Wärmepumpe im Altbau zählt\n\n*Quelle: dpa* · 4 Min. Lesezeit\n\n[Teilen](https://b.de/s) "
      "[Drucken](https://b.de/p)\n\n" +
      body +
      "Dieser Text erschien zuerst bei unserem Partnerportal und wurde für diese Ausgabe leicht gekürzt und "
      "redigiert.\n\n- [Newsletter bestellen](https://b.de/n)\n";
  // One paragraph left out and one short line changed: still the same text.
  std::vector<std::string> edited(kArticle.begin(), kArticle.end() - 1);
  edited[2] = "Die Jahresarbeitszahl einer Luft-Wasser-Wärmepumpe liegt in sanierten Altbauten meist zwischen drei "
              "und vier.";
  // Another article on the same topic, sharing two sentences (quoted).
  const std::string other =
      "# Wärmepumpe oder Pelletheizung?\n\n" + kArticle[0] + "\n\n" + kArticle[7] +
      "\n\nPelletkessel verbrennen gepresste Holzreste und brauchen ein Lager von mehreren Kubikmetern im Keller.\n\n"
      "Im Vergleich kostet die Pelletheizung in der Anschaffung weniger, der Brennstoff schwankt aber stark im "
      "Preis.\n\nFeinstaub bleibt ein Thema: neue Kessel brauchen Filter, um die Grenzwerte in Städten einzuhalten.\n\n"
      "Für Häuser mit hohem Wärmebedarf und ohne Möglichkeit zur Dämmung bleibt Holz eine Option, sagen "
      "Energieberater.\n\nIn gut gedämmten Häusern ist die Wärmepumpe im Betrieb fast immer die günstigere Wahl.\n";
  // A teaser: the first two paragraphs only.
  const std::string teaser = "# Wärmepumpe im Altbau\n\n" + kArticle[0] + "\n\n" + kArticle[1] + "\n";

  struct Case {
    const char* name;
    std::string a, b;
    bool copy;
  } cases[] = {
      {"identical", original, original, true},
      {"other boilerplate", original, syndicated, true},
      {"a paragraph less, a word changed", original, "# Titel\n\n" + Paras(edited), true},
      {"other article, same topic", original, other, false},
      {"teaser and article", teaser, original, false},
      {"article and its first half", original, "# T\n\n" + Paras({kArticle.begin(), kArticle.begin() + 5}), false},
  };
  for (const Case& c : cases) {
    TextPrint a = FingerprintText(c.a), b = FingerprintText(c.b);
    EXPECT_EQ(IsCopy(a, b), c.copy) << c.name << ": resemblance " << Resemblance(a, b);
    EXPECT_EQ(IsCopy(b, a), c.copy) << c.name;
  }
}

// Texts far beyond the sketch: the estimate still tells copies apart.
TEST(Fingerprint, LongTexts) {
  std::string a, b, c;
  for (int i = 0; i < 3000; ++i) {
    std::string p = "Absatz " + std::to_string(i) + " nennt Messwert " + std::to_string(i * 7919 % 10007) +
                    " für Gebäude " + std::to_string(i * 104729 % 99991) + " im Quartier " +
                    std::to_string(i % 97) + ".\n\n";
    a += p;
    b += (i == 1500 ? "Ein eingeschobener Hinweis der Redaktion ohne jeden Belang für den Inhalt.\n\n" : "") + p;
    c += "Zeile " + std::to_string(i) + " eines ganz anderen Berichts über Gebäude " +
         std::to_string(i * 31 % 1009) + " im Quartier " + std::to_string(i % 89) + ".\n\n";
  }
  EXPECT_TRUE(IsCopy(FingerprintText(a), FingerprintText(b)));
  EXPECT_FALSE(IsCopy(FingerprintText(a), FingerprintText(c)));
  EXPECT_EQ(FingerprintText(a).sketch.size(), kSketch);
}

// A sentence said three times is not the same text as one said once.
TEST(Fingerprint, RepeatsCount) {
  const std::string once = Paras({kArticle[0], kArticle[1]});
  const std::string thrice = Paras({kArticle[0], kArticle[0], kArticle[0], kArticle[1]});
  EXPECT_FALSE(IsCopy(FingerprintText(once), FingerprintText(thrice)));
}

TEST(Fingerprint, EmptyAndTinyTexts) {
  EXPECT_TRUE(FingerprintText("").empty());
  EXPECT_TRUE(FingerprintText("![](https://x.org/a.png) --- | |").empty());
  EXPECT_FALSE(IsCopy(FingerprintText(""), FingerprintText("")));
  // Short texts are copies only when they say the same.
  EXPECT_TRUE(IsCopy(FingerprintText("Katzen"), FingerprintText("**Katzen**")));
  EXPECT_FALSE(IsCopy(FingerprintText("content of https://own.org/1"), FingerprintText("content of https://own.org/2")));
}

// The index: the first address of a text wins, later copies name it, other
// texts are added; the order of addition decides.
TEST(Fingerprint, Index) {
  CopyIndex index;
  const std::string body = Paras(kArticle);
  TextPrint a = FingerprintText("# A\n\n" + body), b = FingerprintText("# B\n\n" + body + "[Teilen](https://x/)");
  TextPrint other = FingerprintText(Paras({kArticle[4], kArticle[5], kArticle[6]}));
  EXPECT_EQ(index.Add(a, "https://a.org/x"), "");
  EXPECT_EQ(index.Add(b, "https://b.org/x?utm_source=feed"), "https://a.org/x");
  EXPECT_EQ(index.Add(other, "https://c.org/"), "");
  EXPECT_EQ(index.Add(a, "https://d.org/"), "https://a.org/x");
  EXPECT_EQ(index.Add(TextPrint{}, "https://e.org/"), "");
  EXPECT_EQ(index.size(), 2u);
  index.Clear();
  EXPECT_EQ(index.Add(b, "https://b.org/x"), "");
}

}  // namespace
}  // namespace velmora::research
