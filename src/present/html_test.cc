#include "present/html.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>

#include "base/text.h"

namespace velmora::present {
namespace {

check::SentenceResultT sentence(const std::string& text, std::vector<int> marks, check::Verdict v,
                                std::string detail = "", std::string passage = "", int passageSource = 0) {
  check::SentenceResultT r;
  r.sentence.text = text;
  r.sentence.claim = text;
  r.sentence.marks = std::move(marks);
  r.verdict = v;
  r.detail = std::move(detail);
  r.passage = std::move(passage);
  r.passageSource = passageSource;
  return r;
}

DocumentT doc(const std::string& markdown, int sources = 2) {
  DocumentT d;
  d.task = "Wie viel Strom spart eine Wärmepumpe?\nBitte mit Zahlen aus Deutschland.";
  d.written = 1798950000;
  d.costUSD = 0.4213;
  d.elapsed = "9m58s";
  d.ratedPages = 37;
  d.skipped = "2 übersprungen (botprüfung: 2)";
  d.writerModel = "anthropic/claude-sonnet-4";
  d.judgeModels = {"typesafe/jev-1.14"};
  d.markdown = markdown;
  for (int i = 1; i <= sources; ++i) {
    d.sources.push_back({"Quelle " + std::to_string(i), "https://www.example" + std::to_string(i) + ".org/seite", 0.9});
  }
  return d;
}

// Every href of the page.
std::vector<std::string> hrefs(const std::string& html) {
  std::vector<std::string> out;
  static const std::regex re("href=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), re); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// How deep elements of these kinds nest at most.
int maxDepth(const std::string& html) {
  static const std::set<std::string> kinds = {"blockquote", "ul", "ol", "li", "em", "strong", "div"};
  int depth = 0, most = 0;
  for (size_t p = html.find('<'); p != std::string::npos; p = html.find('<', p + 1)) {
    const bool closing = p + 1 < html.size() && html[p + 1] == '/';
    size_t start = p + (closing ? 2 : 1), end = html.find_first_of(" >", start);
    if (end == std::string::npos || !kinds.count(html.substr(start, end - start))) continue;
    depth += closing ? -1 : 1;
    most = std::max(most, depth);
  }
  return most;
}

TEST(ReportPage, HostileMarkdownIsShownNotRun) {
  const std::string md =
      "# Bericht\n\n"
      "<script>alert(1)</script>\n\n"
      "Text <img src=x onerror=alert(2)> und <style>body{display:none}</style> weiter.\n\n"
      "[eins](javascript:alert(3)) [zwei](JaVaScRiPt:alert(4)) [drei](java&#115;cript:alert(5)) "
      "[vier](data:text/html;base64,PHNjcmlwdD4=) [fünf](  javascript:alert(6)) [sechs](/relativ) "
      "[sieben](#oben) [acht](vbscript:x) [neun](https://example.org/a?b=1&c=\"x\") [zehn](mailto:a@b.de) "
      "<javascript:alert(7)> www.example.net ![Bild](https://example.org/x.png \"t\") "
      "[![innen](https://example.org/y.png)](https://example.org/z)\n\n"
      "<iframe src=\"https://example.org\"></iframe><a href=\"javascript:alert(8)\">x</a>\n";
  const std::string html = RenderHTML(doc(md));
  EXPECT_EQ(count(html, "<script"), 0u) << html;
  EXPECT_EQ(count(html, "<img"), 0u);
  EXPECT_EQ(count(html, "<iframe"), 0u);
  EXPECT_EQ(count(html, "<style"), 1u);  // our own
  EXPECT_NE(html.find("&lt;img src=x onerror=alert(2)&gt;"), std::string::npos);
  // The raw HTML is there to read, as text.
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(html.find("&lt;style&gt;body{display:none}&lt;/style&gt;"), std::string::npos);
  for (const std::string& h : hrefs(html)) {
    EXPECT_TRUE(h.rfind("#", 0) == 0 || h.rfind("https://", 0) == 0 || h.rfind("http://", 0) == 0 ||
                h.rfind("mailto:", 0) == 0)
        << h;
  }
  const std::vector<std::string> links = hrefs(html);
  auto has = [&](const std::string& h) { return std::find(links.begin(), links.end(), h) != links.end(); };
  EXPECT_TRUE(has("https://example.org/a?b=1&amp;c=&quot;x&quot;"));
  EXPECT_TRUE(has("mailto:a@b.de"));
  EXPECT_TRUE(has("http://www.example.net"));
  EXPECT_TRUE(has("https://example.org/x.png"));  // the image as a link, never loaded
  EXPECT_TRUE(has("https://example.org/z"));
  EXPECT_FALSE(has("https://example.org/y.png"));  // no link inside a link
  EXPECT_FALSE(has("#oben"));
  // The texts of refused links stay.
  for (const char* t : {"eins", "drei", "vier", "sechs", "sieben", "Bild: Bild", "Bild: innen"}) {
    EXPECT_NE(html.find(t), std::string::npos) << t;
  }
  // Nothing may load even if a tag got through.
  EXPECT_NE(html.find("default-src 'none'"), std::string::npos);
}

TEST(ReportPage, CitationsLinkToSourcesAndCarryTheirVerdicts) {
  DocumentT d = doc(
      "## Verbrauch\n\n"
      "Eine Wärmepumpe braucht 3.500 kWh im Jahr [1]. Sie spart 60 % [1, 2]. Das ist geprüft [2][1].\n\n"
      "- Strom ist teuer [2].\n- Unbekannt [999].\n\n"
      "| Wert | Quelle |\n|---|---|\n| 4,2 | Laut Studie [1] |\n\n"
      "Ohne Prüfung [2].\n\n"
      "## Quellen\n\n1. [Eigene Liste](https://example.org) [1]\n");
  d.checked = true;
  d.check.sentences = {
      sentence("Eine Wärmepumpe braucht 3.500 kWh im Jahr [1].", {1}, check::Verdict::Supported),
      sentence("Sie spart 60 % [1, 2].", {1, 2}, check::Verdict::FigureMissing, "Die Zahl 60 % steht in keiner Quelle.",
               "spart bis zu 50 % <b>Strom</b>", 2),
      sentence("Das ist geprüft [2][1].", {1, 2}, check::Verdict::Partly, "Nur zum Teil.", "geprüft ist einiges", 1),
      sentence("Strom ist teuer [2].", {2}, check::Verdict::Unsupported, "Die Quelle sagt das nicht."),
      sentence("Unbekannt [999].", {999}, check::Verdict::UnknownSource, "Quelle [999] gibt es nicht."),
      sentence("Laut Studie [1]", {1}, check::Verdict::Supported),
      sentence("Ohne Prüfung [2].", {2}, check::Verdict::NotChecked),
  };
  const std::string html = RenderHTML(d);
  for (int n : {1, 2}) {
    EXPECT_NE(html.find("id=\"quelle-" + std::to_string(n) + "\""), std::string::npos);
    EXPECT_NE(html.find("<a href=\"#quelle-" + std::to_string(n) + "\">" + std::to_string(n) + "</a>"),
              std::string::npos);
  }
  EXPECT_EQ(html.find("#quelle-999"), std::string::npos);
  EXPECT_NE(html.find("<span class=\"unbekannt\""), std::string::npos);
  // Each verdict right behind the sentence's (last) mark.
  struct Case {
    int n;
    const char* cls;
    const char* before;  // the text just before the mark
  } cases[] = {{1, "ok", "#quelle-1\">1</a>]</span>"},
               {2, "no", "#quelle-2\">2</a>]</span>"},
               {3, "part", "#quelle-1\">1</a>]</span>"},
               {4, "no", "#quelle-2\">2</a>]</span>"},
               {5, "no", "999</span>]</span>"},
               {6, "ok", "#quelle-1\">1</a>]</span>"},
               {7, "open", "#quelle-2\">2</a>]</span>"}};
  for (const Case& c : cases) {
    const std::string id = "id=\"satz-" + std::to_string(c.n) + "\"";
    size_t at = html.find(id);
    ASSERT_NE(at, std::string::npos) << c.n;
    size_t tag = html.rfind('<', at);
    EXPECT_NE(html.substr(tag, at - tag).find(std::string(" class=\"v ") + c.cls + "\""), std::string::npos) << c.n;
    std::string_view head(html.data(), tag);
    EXPECT_TRUE(head.size() >= std::strlen(c.before) && head.substr(head.size() - std::strlen(c.before)) == c.before)
        << c.n << ": " << html.substr(tag - 60, 80);
  }
  // The findings follow their paragraph, list item or cell, with the passage (escaped).
  size_t para = html.find("Das ist geprüft");
  size_t paraEnd = html.find("</p>", para);
  size_t f2 = html.find("id=\"befund-2\""), f3 = html.find("id=\"befund-3\"");
  ASSERT_NE(f2, std::string::npos);
  EXPECT_GT(f2, paraEnd);
  EXPECT_LT(f3, html.find("<ul>"));
  EXPECT_NE(html.find("Die Zahl 60 % steht in keiner Quelle."), std::string::npos);
  EXPECT_NE(html.find("spart bis zu 50 % &lt;b&gt;Strom&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(html.find("Nächste Stelle in Quelle <a href=\"#quelle-2\">[2]</a>"), std::string::npos);
  EXPECT_NE(html.find("Beleg in Quelle <a href=\"#quelle-1\">[1]</a>"), std::string::npos);
  size_t f4 = html.find("id=\"befund-4\"");
  EXPECT_LT(f4, html.find("</li>", html.find("Strom ist teuer")));
  EXPECT_EQ(html.find("id=\"befund-1\""), std::string::npos);  // supported: no finding
  // The model's own source list is not checked: its mark carries no verdict.
  EXPECT_EQ(html.find("id=\"satz-8\""), std::string::npos);
  EXPECT_NE(html.find("class=\"legende\""), std::string::npos);
  // The check's section lists every finding and links back to the text.
  size_t section = html.find("id=\"belegpruefung\"");
  ASSERT_NE(section, std::string::npos);
  for (int n : {2, 3, 4, 5}) EXPECT_NE(html.find("href=\"#satz-" + std::to_string(n) + "\"", section), std::string::npos) << n;
}

TEST(ReportPage, SentencesTheCheckSplitDifferentlyStillFindTheirMarks) {
  // The check saw a sentence the renderer does not (a mark in inline code),
  // and the renderer a mark the check did not: later verdicts stay in place.
  DocumentT d = doc("Erstens [1]. Im Code `x[2]` steht nichts. Zweitens [2]. Drittens [1].\n");
  d.checked = true;
  d.check.sentences = {sentence("Erstens [1].", {1}, check::Verdict::Supported),
                       sentence("Im Code `x[2]` steht nichts.", {2}, check::Verdict::Unsupported, "weg"),
                       sentence("Zweitens [2].", {2}, check::Verdict::Supported),
                       sentence("Drittens [1].", {1}, check::Verdict::Unsupported, "nein")};
  const std::string html = RenderHTML(d);
  EXPECT_NE(html.find("id=\"satz-1\""), std::string::npos);
  EXPECT_NE(html.find("id=\"satz-4\""), std::string::npos);
  EXPECT_LT(html.find("Drittens"), html.find("id=\"satz-4\""));
  // The sentence whose mark the text does not show is listed in the check's section.
  size_t section = html.find("id=\"belegpruefung\"");
  EXPECT_NE(html.find("id=\"befund-2\"", section), std::string::npos);
}

TEST(ReportPage, PathologicalInputStaysFastFlatAndValid) {
  struct Case {
    const char* name;
    std::string md;
  } cases[] = {
      {"quotes", std::string(10000, '>') + " tief\n"},
      {"lists", [] {
         std::string s;
         for (int i = 0; i < 10000; ++i) s += "- ";
         return s + "tief\n";
       }()},
      {"indented lists", [] {
         std::string s;
         for (int i = 0; i < 2000; ++i) s += std::string(static_cast<size_t>(i) * 2, ' ') + "- x [1]\n";
         return s;
       }()},
      {"emphasis", [] {
         std::string s;
         for (int i = 0; i < 10000; ++i) s += "*a **b ";
         return s + "\n";
       }()},
      {"brackets", std::string(10000, '[') + "x" + std::string(10000, ']') + "\n"},
      {"table", [] {
         std::string s = "| a | b | c |\n| --- | --- | --- |\n";
         while (s.size() < (1u << 20)) s += "| <script>x</script> | [1] | zzzzzzzzzz |\n";
         return s;
       }()},
      {"invalid utf-8", std::string("Gr\xFC\xDF" "e [1] \xC3\x28 \xED\xA0\x80 \xF4\x90\x80\x80 ende\n")},
  };
  for (const Case& c : cases) {
    auto start = std::chrono::steady_clock::now();
    const std::string html = RenderHTML(doc(c.md));
    auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(secs, 5.0) << c.name;  // a generous bound against quadratic blow-ups, not a timing
    EXPECT_TRUE(base::ValidUTF8(html)) << c.name;
    EXPECT_LE(maxDepth(html), 48) << c.name;  // a browser would lay out thousands as a column one letter wide
    EXPECT_EQ(count(html, "<script"), 0u) << c.name;
    EXPECT_NE(html.find("id=\"quelle-2\""), std::string::npos) << c.name;
    EXPECT_NE(html.find("</html>"), std::string::npos) << c.name;
  }
  const std::string table = RenderHTML(doc(cases[5].md));
  EXPECT_EQ(count(table, "<table>"), 1u);
  EXPECT_GT(count(table, "<tr>"), 20000u);
  EXPECT_NE(RenderHTML(doc(cases[6].md)).find("Gr\uFFFD\uFFFDe"), std::string::npos);
}

TEST(ReportPage, HeadSourcesAndTableOfContents) {
  DocumentT d = doc("## Eins\n\nText.\n\n## Zwei\n\n### Zwei a\n\n## Drei\n\n## Vier & mehr\n\nEnde.\n", 0);
  d.task = "  \n  Wärmepumpe <oder> Gas?\nZweite Zeile mit Details.\n";
  d.sources = {{"Preise [2024] <b>fett</b>", "https://WWW.Example.org:8443/a?x=1", 0.9},
               {"", "https://zweite.example/seite", 0.5},
               {"Notiz", "file:///home/anna/notiz.pdf", 0.7, true},
               {"Fremd", "file:///etc/passwd", 0.6, false},
               {"Böse", "javascript:alert(1)", 0.6}};
  d.checkModels = {"openai/gpt-4.1-mini"};
  const std::string html = RenderHTML(d);
  EXPECT_NE(html.find("<title>Wärmepumpe &lt;oder&gt; Gas?</title>"), std::string::npos);
  EXPECT_NE(html.find("<h1>Wärmepumpe &lt;oder&gt; Gas?</h1>"), std::string::npos);
  EXPECT_NE(html.find("Zweite Zeile mit Details."), std::string::npos);  // the whole task
  EXPECT_EQ(html.find("alle Läufe"), std::string::npos);
  d.recordCostUSD = 1.5;
  EXPECT_NE(RenderHTML(d).find("0.4213 USD (alle Läufe 1.5000 USD)"), std::string::npos);
  for (const char* fact : {"0.4213 USD", "9m58s", "37 bewertet, 2 übersprungen (botprüfung: 2)",
                           "anthropic/claude-sonnet-4", "typesafe/jev-1.14", "openai/gpt-4.1-mini", " 2027, "}) {
    EXPECT_NE(html.find(fact), std::string::npos) << fact;
  }
  // Sources: number, title, host, rating, address.
  EXPECT_NE(html.find("Preise [2024] &lt;b&gt;fett&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(html.find("<span class=\"host\">example.org</span> · Relevanz 0.90"), std::string::npos);
  EXPECT_NE(html.find("<a class=\"adresse\" href=\"https://WWW.Example.org:8443/a?x=1\">"), std::string::npos);
  EXPECT_NE(html.find("<span class=\"titel\">https://zweite.example/seite</span>"), std::string::npos);
  EXPECT_NE(html.find("<a class=\"adresse\" href=\"file:///home/anna/notiz.pdf\">"), std::string::npos);
  EXPECT_NE(html.find("lokales Dokument"), std::string::npos);
  EXPECT_EQ(html.find("href=\"file:///etc/passwd\""), std::string::npos);
  EXPECT_EQ(html.find("href=\"javascript"), std::string::npos);
  // Four sections: a table of contents with each, the subsection indented.
  size_t nav = html.find("<nav class=\"inhalt\"");
  ASSERT_NE(nav, std::string::npos);
  for (const char* entry : {">Eins</a>", ">Zwei</a>", ">Zwei a</a>", ">Drei</a>", ">Vier &amp; mehr</a>", ">Quellen</a>"}) {
    EXPECT_NE(html.find(entry, nav), std::string::npos) << entry;
  }
  EXPECT_NE(html.find("<h2 id=\"abschnitt-1\">Eins</h2>"), std::string::npos);
  // Three sections: none; without a check: no legend and no check section.
  const std::string three = RenderHTML(doc("## Eins\n\n## Zwei\n\n## Drei\n\nText [1].\n"));
  EXPECT_EQ(three.find("<nav"), std::string::npos);
  EXPECT_EQ(three.find("class=\"legende\""), std::string::npos);
  EXPECT_EQ(three.find("id=\"belegpruefung\""), std::string::npos);
}

TEST(ReportPage, LinkAndHostRules) {
  struct {
    const char* url;
    bool safe;
    const char* host;
  } cases[] = {
      {"https://example.org/x", true, "example.org"},
      {"HTTP://User:pw@WWW.Beispiel.de:80/", true, "beispiel.de"},
      {"https://[::1]:8080/", true, "[::1]"},
      {"mailto:a@b.de", true, ""},
      {"javascript:alert(1)", false, ""},
      {"data:text/html,x", false, ""},
      {"https://exa mple.org", false, "exa mple.org"},
      {"https://example.org/\tx", false, "example.org"},
      {" https://example.org", false, "example.org"},
      {"//example.org", false, ""},
      {"#anker", false, ""},
      {"https://", false, ""},
      {"file:///etc/passwd", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SafeLink(c.url), c.safe) << c.url;
    EXPECT_EQ(HostOf(c.url), c.host) << c.url;
  }
  EXPECT_EQ(TitleOf("\n\n  Erste Zeile  \nzweite"), "Erste Zeile");
  EXPECT_EQ(TitleOf(std::string(300, 'a')).size(), 160u + std::strlen("…"));
}

}  // namespace
}  // namespace velmora::present
