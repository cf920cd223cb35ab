// The non-source detector on walls, checks, error pages and shells in German
// and English, and on real articles, which it must leave alone.
#include "research/nonsource.h"

#include <gtest/gtest.h>

#include "research/pagetext.h"

#include <fstream>
#include <sstream>

#include "testing/sift_articles.h"

namespace velmora::research {
namespace {

using K = NonSourceKind;

struct Case {
  const char* name;
  const char* url;
  const char* title;
  const char* markdown;
  K want;
};

// A paragraph of real prose about heat pumps, repeated to make an article
// of any length.
std::string Article(int paragraphs) {
  static const char* kParas[] = {
      "Eine Wärmepumpe entzieht der Umgebungsluft, dem Erdreich oder dem Grundwasser Wärme und hebt sie mit Strom "
      "auf ein höheres Temperaturniveau.",
      "Im Altbau arbeitet die Wärmepumpe effizient, wenn die Vorlauftemperatur unter 55 Grad bleibt; oft genügt es, "
      "einzelne Heizkörper zu tauschen.",
      "Die Jahresarbeitszahl einer Luft-Wasser-Wärmepumpe liegt in sanierten Altbauten typischerweise zwischen 3 und "
      "4, in Neubauten darüber.",
      "Vor dem Einbau lohnt eine raumweise Heizlastberechnung, damit die Anlage nicht überdimensioniert wird und "
      "nicht ständig taktet.",
  };
  std::string s = "# Wärmepumpe im Altbau\n\n";
  for (int i = 0; i < paragraphs; ++i) s += std::string(kParas[i % 4]) + " Abschnitt " + std::to_string(i) + ".\n\n";
  return s;
}

const Case kCases[] = {
    // Bot and browser checks.
    {"cloudflare", "https://www.example.com/artikel", "Just a moment...",
     "# www.example.com\n\n## Checking if the site connection is secure\n\nwww.example.com needs to review the "
     "security of your connection before proceeding.\n\nRay ID: 7d2f1a2b3c4d5e6f\n\nPerformance & security by "
     "Cloudflare",
     K::kBotCheck},
    {"press and hold", "https://shop.example.com/p/1", "Access to this page has been denied",
     "# Access to this page has been denied\n\nPress & Hold to confirm you are a human (and not a bot).\n\n"
     "Reference ID 5f1c9a20-77d2",
     K::kBotCheck},
    {"prüfung de", "https://www.beispiel.de/news", "Sicherheitsüberprüfung",
     "# Einen Moment bitte …\n\nWir prüfen Ihren Browser. Bitte bestätigen Sie, dass Sie kein Roboter sind.\n\n"
     "[Captcha lösen](https://www.beispiel.de/captcha)",
     K::kBotCheck},
    {"unusual traffic", "https://search.example.org/sorry/index", "",
     "Our systems have detected unusual traffic from your computer network. This page checks to see if it's really "
     "you sending the requests, and not a robot.",
     K::kBotCheck},

    // Cookie and consent walls.
    {"consent de", "https://www.zeitung.de/politik/artikel-123", "Zeitung",
     "# Wir brauchen Ihre Zustimmung\n\nWir und unsere Partner verwenden Cookies und ähnliche Technologien, um "
     "Informationen auf einem Gerät zu speichern und abzurufen.\n\nMit Klick auf „Alle akzeptieren“ willigen Sie "
     "ein. Ihre Einwilligung können Sie jederzeit widerrufen.\n\nAlle akzeptieren\n\nEinstellungen\n\n"
     "[Datenschutzerklärung](https://www.zeitung.de/datenschutz)",
     K::kCookieWall},
    {"consent en", "https://news.example.co.uk/story", "We value your privacy",
     "## We value your privacy\n\nWe and our partners store and/or access information on a device, such as cookies, "
     "and process personal data for personalised ads and content. Some partners rely on legitimate interest.\n\n"
     "Accept all\n\nReject all\n\nManage preferences",
     K::kCookieWall},
    {"pur abo", "https://www.magazin.de/wissen/bericht", "Mit Werbung lesen oder PUR abonnieren",
     "# Mit Werbung lesen oder PUR abonnieren\n\nLesen Sie das Magazin mit Werbung und Tracking wie gewohnt. "
     "Zustimmen und weiter.\n\nOder werbefrei lesen mit dem PUR-Abo für 2,99 € im Monat.\n\nBereits "
     "PUR-Abonnent? [Hier anmelden](https://www.magazin.de/login)",
     K::kCookieWall},

    {"preference center", "https://www.outdoor.example/gear/tents", "Outdoor Gear",
     "## Privacy Preference Center\n\nWhen you visit any website, it may store or retrieve information on your "
     "browser, mostly in the form of cookies. This information might be about you, your preferences or your "
     "device and is mostly used to make the site work as you expect it to.\n\nAllow All\n\n"
     "### Manage Consent Preferences\n\n#### Strictly Necessary Cookies\n\nAlways Active\n\n"
     "#### Targeting Cookies\n\nReject All\n\nConfirm My Choices",
     K::kCookieWall},

    // Login and registration walls.
    {"sign in en", "https://community.example.com/login?returnUrl=%2Fthread%2F42", "Sign in",
     "# Sign in to continue\n\nEmail address\n\nPassword\n\nForgot your password?\n\nDon't have an account? "
     "[Sign up](https://community.example.com/signup)",
     K::kLoginWall},
    {"anmelden de", "https://forum.beispiel.de/thema/77", "Anmelden | Forum",
     "# Anmelden\n\nBitte melden Sie sich an, um diesen Beitrag zu lesen.\n\nBenutzername\n\nPasswort\n\n"
     "Angemeldet bleiben\n\n[Passwort vergessen?](https://forum.beispiel.de/pw)\n\nNoch kein Konto? "
     "[Jetzt registrieren](https://forum.beispiel.de/reg)",
     K::kLoginWall},
    {"registrierung de", "https://www.fachportal.de/beitrag/9", "Fachportal",
     "# Registrieren Sie sich kostenlos, um weiterzulesen\n\nDieser Beitrag ist nur für registrierte Nutzer "
     "sichtbar. Registrieren Sie sich in einer Minute mit Ihrer E-Mail-Adresse.",
     K::kLoginWall},

    {"member-only story", "https://blog.platform.example/@author/why-we-left-the-cloud-8f2c", "Why we left the cloud",
     "# Why we left the cloud\n\nMember-only story\n\nAfter six years on a public cloud, our bill had grown "
     "faster than our traffic.\n\n## Sign up to read the full story\n\nCreate an account to read the full story."
     "\n\n[Sign up](https://platform.example/signup) Already have an account? [Sign in](https://platform.example/in)",
     K::kLoginWall},

    // Paywall teasers of a few lines.
    {"teaser de", "https://www.zeitung.de/wirtschaft/waermepumpen-boom", "Warum der Boom stockt | Zeitung",
     "# Warum der Boom stockt\n\nDie Nachfrage nach Wärmepumpen ist im ersten Halbjahr eingebrochen. Hersteller "
     "melden Kurzarbeit, Installateure leere Auftragsbücher.\n\nDoch die Gründe liegen tiefer, als es die Debatte "
     "ums Heizungsgesetz vermuten lässt.\n\n## Jetzt weiterlesen mit Z+\n\nSie haben bereits ein Abo? "
     "[Hier anmelden](https://www.zeitung.de/login)\n\n4 Wochen für 1 € testen",
     K::kPaywall},
    {"teaser en", "https://www.daily.example.com/2026/heat-pumps", "The quiet revolution in heat pumps",
     "# The quiet revolution in heat pumps\n\nSales of heat pumps in Europe doubled in two years, and the industry "
     "is struggling to train installers fast enough.\n\nSubscribe to continue reading.\n\nAlready a subscriber? "
     "[Log in](https://www.daily.example.com/login)",
     K::kPaywall},

    // Error pages served with status 200.
    {"404 en", "https://www.example.com/old/path", "Page not found – Example",
     "# 404\n\nSorry, the page you are looking for does not exist.\n\n[Go back home](https://www.example.com/)",
     K::kErrorPage},
    {"404 de", "https://www.beispiel.de/alt", "Fehler",
     "# Seite nicht gefunden\n\nDie angeforderte Seite existiert leider nicht mehr.\n\n"
     "[Zur Startseite](https://www.beispiel.de/)",
     K::kErrorPage},
    {"access denied", "https://www.store.example/item", "Access Denied",
     "# Access Denied\n\nYou don't have permission to access \"http://www.store.example/item\" on this server.\n\n"
     "Reference #18.2f5d1002.1702714000.1a2b3c",
     K::kErrorPage},
    {"server error de", "https://amt.beispiel.de/antrag", "Serverfehler",
     "Ein Fehler ist aufgetreten. Bitte versuchen Sie es später erneut.", K::kErrorPage},

    {"apache not found", "https://www.example.edu/~smith/old/", "404 Not Found",
     "# Not Found\n\nThe requested URL was not found on this server.\n\nApache/2.4.62 (Debian) Server at "
     "www.example.edu Port 443",
     K::kErrorPage},

    // Empty application shells.
    {"react shell", "https://app.example.com/", "React App", "You need to enable JavaScript to run this app.",
     K::kEmptyShell},
    {"loading", "https://portal.beispiel.de/daten",
     "Datenportal", "[Start](https://portal.beispiel.de/) [Daten](https://portal.beispiel.de/d)\n\nWird geladen …",
     K::kEmptyShell},
    {"menu only", "https://portal.beispiel.de/", "Dashboard",
     "[Übersicht](https://portal.beispiel.de/u) [Berichte](https://portal.beispiel.de/b)", K::kEmptyShell},

    // Real sources that only look like one of the above in places.
    {"article with cookie footer", "https://www.beispiel.de/wp", "Wärmepumpe im Altbau",
     nullptr /* Article(12) + footer */, K::kNone},
    {"short news on a registration", "https://www.stadt.de/news/foerderung", "Förderprogramm startet",
     "# Förderprogramm startet\n\nDie Stadt fördert ab Montag den Tausch alter Ölheizungen gegen Wärmepumpen mit "
     "bis zu 5.000 Euro. Die Anmeldung für das Programm ist online möglich, Anträge werden in der Reihenfolge ihres "
     "Eingangs bearbeitet. Das Budget reicht nach Angaben der Stadt für rund 400 Anlagen.",
     K::kNone},
    {"short article on captchas", "https://blog.example.org/captcha", "Why captchas fail",
     "# Why captchas fail\n\nModern image recognition solves most visual captchas faster than people do. Several "
     "studies found that bots pass them more often than humans, which makes them a poor gate. Sites move to "
     "behaviour-based checks instead, which look at how a browser moves and types.",
     K::kNone},
    {"recipe titled cookies", "https://kochen.example.de/cookies", "Cookies backen",
     "# Cookies backen\n\nButter und Zucker schaumig rühren, Ei und Vanille dazugeben. Mehl, Natron und Salz "
     "mischen und unterheben. Schokolade hacken und einrühren. Kleine Kugeln auf das Blech setzen und zwölf Minuten "
     "bei 180 Grad backen. Die Cookies auf dem Blech abkühlen lassen, sie werden beim Abkühlen fest.",
     K::kNone},
    {"list of links", "https://www.example.org/themen", "Themen",
     "- [Wärmepumpe](https://e.org/1)\n- [Solar](https://e.org/2)\n- [Dämmung](https://e.org/3)\n"
     "- [Fenster](https://e.org/4)\n- [Förderung](https://e.org/5)\n- [Kosten](https://e.org/6)\n"
     "- [Strompreis](https://e.org/7)\n- [Heizlast](https://e.org/8)\n- [Altbau](https://e.org/9)\n"
     "- [Neubau](https://e.org/10)\n- [Speicher](https://e.org/11)",
     K::kNone},
    {"tiny text", "https://a.org/", "A", "content of https://a.org/", K::kNone},
    {"login box in the header", "https://fanworks.example/works/118/chapters/266", "A Quiet Year - Chapter 3",
     "-   [Main Content](https://fanworks.example/works/118#main)\n\n# [Fan Works](https://fanworks.example/)\n\n"
     "[Log In](https://fanworks.example/users/login)\n\n-   [Forgot password?](https://fanworks.example/pw)\n"
     "-   [Get an Invitation](https://fanworks.example/invite)\n\n### Actions\n\n"
     "Copy and paste the following code to link back to this work, or use the share links to post the work on "
     "your account.",
     K::kNone},
    {"headings over pictures", "https://a.org/bilder", "Bilder", "## Test Case 1\n\n## Test Case 2", K::kNone},
    {"headline naming an error", "https://news.example.com/outage", "Bank outage: 'Something went wrong' for hours",
     nullptr /* Article(6) */, K::kNone},
};

TEST(NonSource, Table) {
  for (const Case& c : kCases) {
    std::string md = c.markdown ? c.markdown : "";
    if (std::string(c.name) == "article with cookie footer") {
      md = Article(12) + "Wir verwenden Cookies, um Ihnen das beste Erlebnis zu bieten. [Alle akzeptieren](#)\n\n"
                         "[Anmelden](https://www.beispiel.de/login) · [Impressum](https://www.beispiel.de/i)";
    } else if (!c.markdown) {
      md = Article(6);
    }
    NonSourceT got = DetectNonSource(c.url, c.title, md);
    EXPECT_EQ(got.kind, c.want) << c.name << ": got " << NonSourceText(got.kind) << " (" << got.signal << ")";
    EXPECT_EQ(got.signal.empty(), c.want == K::kNone) << c.name;
  }
}

// Short articles about cookies, logins, subscriptions, errors, status
// numbers and security checks: each quotes what a wall or an error page
// says, in a sentence or two, and each is a source.
TEST(NonSource, ArticlesThatTalkAboutWallsAreSources) {
  ASSERT_GE(std::size(testing::kSiftArticles), 30u);
  for (const testing::SiftArticle& a : testing::kSiftArticles) {
    NonSourceT got = DetectNonSource(a.url, a.title, a.markdown);
    EXPECT_EQ(got.kind, K::kNone) << a.name << ": " << NonSourceText(got.kind) << " (" << got.signal << ")";
  }
}

// Words that walls use and everyday prose uses as well: none is a wall on
// its own, not even on a page of one short sentence.
TEST(NonSource, EverydayPhrasesAloneAreNoWall) {
  const char* sentences[] = {
      "Die Sicherheitsüberprüfung des Kandidaten dauerte drei Monate.",
      "Wer ein berechtigtes Interesse nachweist, erhält die Auskunft.",
      "Ihre Einwilligung ist dafür nicht erforderlich.",
      "Für Abonnenten steigt der Preis im März.",
      "Geben Sie Ihre Zugangsdaten nie am Telefon heraus.",
      "Für die Führung melden Sie sich an der Kasse an.",
      "Am Ende entscheidet ein Mensch und keine Maschine.",
      "Unlimited access costs $15 a month.",
      "Rescuers have still not found the missing climber.",
  };
  for (const char* s : sentences) {
    NonSourceT got = DetectNonSource("https://www.beispiel.de/meldung", "Kurz gemeldet", s);
    EXPECT_EQ(got.kind, K::kNone) << s << ": " << NonSourceText(got.kind) << " (" << got.signal << ")";
  }
}

// One phrase of a wall is enough only on a page that says almost nothing
// else; beside a paragraph of an article it is a quote.
TEST(NonSource, OneWallPhraseNeedsAnAlmostEmptyPage) {
  const std::string wall = "# Hinweis\n\nDie angeforderte Seite ist leider nicht verfügbar.";
  NonSourceT got = DetectNonSource("https://www.beispiel.de/x", "Hinweis", wall);
  EXPECT_EQ(got.kind, K::kErrorPage);
  EXPECT_EQ(got.signal, "text: die angeforderte seite");
  const std::string article =
      wall + " Das meldete am Montag das Portal der Landesbibliothek, nachdem ein Umzug der Server länger dauerte "
             "als geplant. Die Bestände seien vollständig gesichert, sagte eine Sprecherin.";
  EXPECT_EQ(DetectNonSource("https://www.beispiel.de/x", "Hinweis", article).kind, K::kNone);
}

// A title or an address that names the kind lowers how much of the page the
// wall's sentences must fill, and only where it names it as a whole: a
// host, a path segment (with or without extension), a query key, never a
// part of a word.
TEST(NonSource, AddressConfirmsOnlyWholeHostsSegmentsAndKeys) {
  // Two prompts of a login wall beside a sentence of other text: just under
  // the share an unconfirmed page needs.
  const char* md =
      "# Mitgliederbereich\n\nDer Verein informiert hier über Termine und Beschlüsse der letzten "
      "Versammlung im Frühjahr und über die Sommerfreizeit.\n\nBitte melden Sie sich an, um den Beitrag zu "
      "lesen.\n\nPasswort vergessen?";
  const std::pair<const char*, K> cases[] = {
      {"https://verein.example/login", K::kLoginWall},
      {"https://verein.example/intern/Login.php?next=1", K::kLoginWall},
      {"https://login.verein.example/", K::kLoginWall},
      {"https://verein.example/intern?returnUrl=%2Fprotokoll", K::kLoginWall},
      {"https://verein.example/mitglieder", K::kNone},
      {"https://verein.example/blogin", K::kNone},
      {"https://verein.example/login-hilfe", K::kNone},
      {"https://verein.example/register-to-vote", K::kNone},
      {"https://www.ssoar.example/ssoar/handle/1", K::kNone},
      {"https://loginportal.example/", K::kNone},
      {"https://verein.example/?q=login", K::kNone},
  };
  for (const auto& [url, want] : cases) {
    NonSourceT got = DetectNonSource(url, "Mitgliederbereich", md);
    EXPECT_EQ(got.kind, want) << url << ": " << NonSourceText(got.kind) << " (" << got.signal << ")";
  }
  EXPECT_EQ(DetectNonSource("https://verein.example/login", "Mitgliederbereich", md).signal,
            "text: melden sie sich an um, adresse: /login");
  EXPECT_EQ(DetectNonSource("https://verein.example/mitglieder", "Anmelden", md).signal,
            "text: melden sie sich an um, titel: anmelden");
}

TEST(PageText, LinkSpans) {
  std::vector<TextLine> lines = ReadLines("Bitte [hier anmelden](https://a.org/) oder [x](#) und ![Bild](b.png) weiter.");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].linkSpans, (std::vector<std::pair<size_t, size_t>>{{1, 3}, {4, 5}}));
  EXPECT_EQ(lines[0].linkWords, 3);
  EXPECT_EQ(lines[0].words.size(), 7u);
}

TEST(NonSource, KindNames) {
  EXPECT_STREQ(NonSourceText(K::kBotCheck), "botprüfung");
  EXPECT_STREQ(NonSourceText(K::kCookieWall), "cookie-wand");
  EXPECT_STREQ(NonSourceText(K::kLoginWall), "anmeldung verlangt");
  EXPECT_STREQ(NonSourceText(K::kPaywall), "bezahlschranke");
  EXPECT_STREQ(NonSourceText(K::kErrorPage), "fehlerseite");
  EXPECT_STREQ(NonSourceText(K::kEmptyShell), "leere seite");
  EXPECT_STREQ(NonSourceText(K::kNone), "");
}

// The same wall words in a long article are no wall: length decides first.
TEST(NonSource, LongPageWithWallWordsIsAnArticle) {
  std::string md = "# Sign in to continue\n\nPlease log in. Forgot your password? We use cookies. Accept all.\n\n" +
                   Article(40);
  EXPECT_EQ(DetectNonSource("https://x.org/login", "Sign in", md).kind, K::kNone);
}

// Saved real articles (their Markdown as the fetcher made it) are never
// flagged; several of them mention cookies, logins or subscriptions.
TEST(NonSource, RealArticles) {
  const std::pair<const char*, const char*> pages[] = {
      {"aclu", "Facebook Is Tracking Me Even Though I’m Not on Facebook | American Civil Liberties Union"},
      {"002", "This API is so Fetching!"},
      {"nytimes-3", "Manhole Fires and Burst Pipes: How Winter Wreaks Havoc on What’s Underground"},
      {"yahoo-3", "Veteran Wraps Baby in American Flag, Photo Sparks Controversy"},
  };
  for (const auto& [name, title] : pages) {
    std::ifstream f(std::string(VELMORA_PAGES_DIR) + "/" + name + "/article.md", std::ios::binary);
    ASSERT_TRUE(f) << name;
    std::stringstream ss;
    ss << f.rdbuf();
    NonSourceT got = DetectNonSource("http://fakehost/" + std::string(name) + "/", title, ss.str());
    EXPECT_EQ(got.kind, K::kNone) << name << ": " << NonSourceText(got.kind) << " (" << got.signal << ")";
  }
}

// Bad input never crashes and gives an answer.
TEST(NonSource, OddInput) {
  EXPECT_EQ(DetectNonSource("", "", "").kind, K::kEmptyShell);
  std::string junk = "\xff\xfe[[[(((" + std::string(100000, '[') + "](" + std::string(1000, ')');
  DetectNonSource("\x01", "\xc3", junk);
  std::string huge(9 << 20, 'a');
  for (size_t i = 0; i < huge.size(); i += 7) huge[i] = ' ';
  EXPECT_EQ(DetectNonSource("https://x.org/", "Cookie settings", huge).kind, K::kNone);
}

}  // namespace
}  // namespace velmora::research
