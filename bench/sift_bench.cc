// sift_bench: how well the page assessment's sieve works: the non-source
// detector (walls, checks, error pages, shells) and the copy fingerprint, on
// a labelled set of our own making and on every page of the shared corpus as
// real articles.
//
//   sift_bench [CORPUS_DIR] [--fetched FILE]
//
// CORPUS_DIR defaults to ../shared/corpus/readability-pages beside the
// project. Each page's expected.html (the article as Readability extracts
// it) is turned into Markdown here. With --fetched, FILE holds the output of
// velmora-fetch on the pages' source.html (JSON lines with url, title,
// markdown): the Markdown the research really sees, header, menus and all,
// which is checked as well.
//
// Each corpus page is checked under the address it was published at (its
// canonical link or og:url in source.html) where it names one, else under
// a made-up one. The short articles of testing/sift_articles.h, which
// quote what walls and error pages say, are checked as real articles too.
//
// Printed: walls caught per kind, false flags on real articles (each named),
// copies caught, false copies among all pairs of different corpus articles,
// and the time per page. Asserts nothing.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brave/html_entities.h"
#include "research/fingerprint.h"
#include "research/nonsource.h"
#include "testing/sift_articles.h"

namespace {

namespace research = velmora::research;
using research::NonSourceKind;
using Clock = std::chrono::steady_clock;

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::string> PageNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    std::ifstream f(dir + "/" + n + "/expected.html");
    if (f) names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The article's HTML as Markdown, roughly as the in-page converter writes
// it: headings with '#', paragraphs and list items on lines of their own,
// links as [text](href); other tags go, character references are decoded.
std::string HtmlToMarkdown(const std::string& html) {
  std::string out;
  std::vector<std::string> hrefs;
  for (size_t i = 0; i < html.size();) {
    if (html[i] != '<') {
      char c = html[i++];
      out += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
      continue;
    }
    size_t end = html.find('>', i);
    if (end == std::string::npos) break;
    std::string tag = html.substr(i + 1, end - i - 1);
    bool closing = !tag.empty() && tag[0] == '/';
    std::string name;
    for (size_t k = closing ? 1 : 0; k < tag.size() && std::isalnum(static_cast<unsigned char>(tag[k])); ++k) {
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(tag[k])));
    }
    if (name == "script" || name == "style") {
      size_t close = Lower(html.substr(end, std::string::npos)).find("</" + name);
      i = close == std::string::npos ? html.size() : end + close;
      i = html.find('>', i);
      i = i == std::string::npos ? html.size() : i + 1;
      continue;
    }
    if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
      out += closing ? "\n\n" : "\n\n" + std::string(name[1] - '0', '#') + " ";
    } else if (name == "p" || name == "div" || name == "br" || name == "tr" || name == "blockquote" ||
               name == "pre" || name == "ul" || name == "ol" || name == "table" || name == "figure" ||
               name == "section") {
      out += "\n\n";
    } else if (name == "li") {
      out += closing ? "\n" : "\n- ";
    } else if (name == "a") {
      if (!closing) {
        std::string href;
        size_t h = Lower(tag).find("href=");
        if (h != std::string::npos && h + 5 < tag.size()) {
          char q = tag[h + 5];
          size_t from = h + 6, to = q == '"' || q == '\'' ? tag.find(q, from) : tag.find(' ', h + 5);
          if (q != '"' && q != '\'') from = h + 5;
          href = tag.substr(from, to == std::string::npos ? std::string::npos : to - from);
        }
        hrefs.push_back(href);
        out += "[";
      } else if (!hrefs.empty()) {
        out += "](" + (hrefs.back().empty() ? std::string("#") : hrefs.back()) + ")";
        hrefs.pop_back();
      }
    }
    i = end + 1;
  }
  std::string text = velmora::brave::UnescapeHTML(out);
  std::string clean;
  int newlines = 0;
  for (char c : text) {
    if (c == '\n') {
      while (!clean.empty() && clean.back() == ' ') clean.pop_back();
      if (++newlines <= 2) clean += c;
      continue;
    }
    if (c == ' ' && (clean.empty() || clean.back() == ' ' || clean.back() == '\n')) continue;
    newlines = 0;
    clean += c;
  }
  return clean;
}

// The value of attribute attr in the first tag of html (lower case) that
// holds all of marks, or "".
std::string AttrOfTag(const std::string& html, const std::string& lower, const char* tag,
                      std::initializer_list<const char*> marks, const char* attr) {
  for (size_t at = lower.find(tag); at != std::string::npos; at = lower.find(tag, at + 1)) {
    size_t end = lower.find('>', at);
    if (end == std::string::npos) break;
    std::string t = lower.substr(at, end - at);
    bool all = true;
    for (const char* m : marks) all = all && t.find(m) != std::string::npos;
    if (!all) continue;
    size_t v = t.find(std::string(attr) + "=");
    if (v == std::string::npos) continue;
    v += std::string(attr).size() + 1;
    char q = t[v];
    size_t from = q == '"' || q == '\'' ? v + 1 : v;
    size_t to = q == '"' || q == '\'' ? t.find(q, from) : t.find_first_of(" \t\n", from);
    if (to == std::string::npos) to = t.size();
    return html.substr(at + from, to - from);
  }
  return "";
}

// The address a saved page was published at, from its canonical link or
// its og:url, if it is an absolute http(s) address; else "".
std::string PublishedAddress(const std::string& html) {
  const std::string lower = Lower(html);
  std::string url = AttrOfTag(html, lower, "<link", {"canonical"}, "href");
  if (url.rfind("http", 0) != 0) url = AttrOfTag(html, lower, "<meta", {"og:url"}, "content");
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return "";
  return velmora::brave::UnescapeHTML(url);
}

struct Wall {
  const char* url;
  const char* title;
  const char* markdown;
  NonSourceKind kind;
};

// The labelled walls: German and English, several sites' wording per kind.
const Wall kWalls[] = {
    // Bot and browser checks.
    {"https://www.kleinanzeigen.example/s-fahrrad/k0", "kleinanzeigen.example",
     "Please enable JS and disable any ad blocker", NonSourceKind::kBotCheck},
    {"https://forum.example.net/t/42", "One more step",
     "# One more step\n\nPlease complete the security check to access forum.example.net\n\n"
     "Why do I have to complete a CAPTCHA?\n\nCompleting the CAPTCHA proves you are a human and gives you temporary "
     "access to the web property.",
     NonSourceKind::kBotCheck},
    {"https://www.example.com/a", "Just a moment...",
     "# www.example.com\n\n## Checking if the site connection is secure\n\nwww.example.com needs to review the "
     "security of your connection before proceeding.\n\nRay ID: 7d2f1a2b3c4d5e6f\n\nPerformance & security by Cloudflare",
     NonSourceKind::kBotCheck},
    {"https://www.example.com/b", "Just a moment...",
     "# Verifying you are human. This may take a few seconds.\n\nexample.com needs to review the security of your "
     "connection before proceeding.",
     NonSourceKind::kBotCheck},
    {"https://shop.example.com/p/1", "Access to this page has been denied",
     "# Access to this page has been denied\n\nPress & Hold to confirm you are a human (and not a bot).\n\n"
     "Reference ID 5f1c9a20-77d2",
     NonSourceKind::kBotCheck},
    {"https://www.beispiel.de/news", "Sicherheitsüberprüfung",
     "# Einen Moment bitte …\n\nWir prüfen Ihren Browser. Bitte bestätigen Sie, dass Sie kein Roboter sind.",
     NonSourceKind::kBotCheck},
    {"https://search.example.org/sorry/index", "",
     "Our systems have detected unusual traffic from your computer network. This page checks to see if it's really "
     "you sending the requests, and not a robot.",
     NonSourceKind::kBotCheck},
    {"https://www.handel.de/produkt/9", "Pardon Our Interruption",
     "# Pardon Our Interruption\n\nAs you were browsing something about your browser made us think you were a bot. "
     "There are a few reasons this might happen.",
     NonSourceKind::kBotCheck},
    {"https://portal.beispiel.de/x", "Bot-Schutz",
     "# Sind Sie ein Mensch?\n\nUm fortzufahren, lösen Sie bitte das Captcha. Wir schützen diese Seite vor "
     "automatisierten Zugriffen.",
     NonSourceKind::kBotCheck},
    {"https://www.example.net/c", "Request unsuccessful",
     "Request unsuccessful. Incapsula incident ID: 000000000000-111111111111", NonSourceKind::kBotCheck},

    // Cookie and consent walls.
    {"https://www.reisen.example/angebote", "Reiseportal",
     "# Datenschutz-Einstellungen\n\nWir nutzen Cookies und ähnliche Technologien auf unserer Website und "
     "verarbeiten personenbezogene Daten von dir (z.B. IP-Adresse), um Inhalte und Anzeigen zu personalisieren. "
     "Die Datenverarbeitung kann auch erst in Folge gesetzter Cookies stattfinden. Du hast das Recht, nicht "
     "einzuwilligen und deine Einwilligung zu einem späteren Zeitpunkt zu ändern oder zu widerrufen.\n\n"
     "Alle akzeptieren\n\nNur essenzielle Cookies akzeptieren\n\nIndividuelle Datenschutzeinstellungen\n\n"
     "[Cookie-Details](https://www.reisen.example/cookies) | [Datenschutzerklärung](https://www.reisen.example/ds) "
     "| [Impressum](https://www.reisen.example/impressum)",
     NonSourceKind::kCookieWall},
    {"https://www.outdoor.example/gear/tents", "Outdoor Gear",
     "## Privacy Preference Center\n\nWhen you visit any website, it may store or retrieve information on your "
     "browser, mostly in the form of cookies. This information might be about you, your preferences or your "
     "device and is mostly used to make the site work as you expect it to.\n\nAllow All\n\n"
     "### Manage Consent Preferences\n\n#### Strictly Necessary Cookies\n\nAlways Active\n\n"
     "#### Targeting Cookies\n\nReject All\n\nConfirm My Choices",
     NonSourceKind::kCookieWall},
    {"https://www.zeitung.de/politik/1", "Zeitung",
     "# Wir brauchen Ihre Zustimmung\n\nWir und unsere Partner verwenden Cookies und ähnliche Technologien, um "
     "Informationen auf einem Gerät zu speichern und abzurufen.\n\nMit Klick auf „Alle akzeptieren“ willigen Sie "
     "ein. Ihre Einwilligung können Sie jederzeit widerrufen.\n\nAlle akzeptieren\n\nEinstellungen",
     NonSourceKind::kCookieWall},
    {"https://news.example.co.uk/story", "We value your privacy",
     "## We value your privacy\n\nWe and our partners store and/or access information on a device, such as cookies, "
     "and process personal data for personalised ads and content. Some partners rely on legitimate interest.\n\n"
     "Accept all\n\nReject all\n\nManage preferences",
     NonSourceKind::kCookieWall},
    {"https://www.magazin.de/wissen/2", "Mit Werbung lesen oder PUR abonnieren",
     "# Mit Werbung lesen oder PUR abonnieren\n\nLesen Sie das Magazin mit Werbung und Tracking wie gewohnt. "
     "Zustimmen und weiter.\n\nOder werbefrei lesen mit dem PUR-Abo für 2,99 € im Monat.",
     NonSourceKind::kCookieWall},
    {"https://consent.portal.example/?continue=https://portal.example/a", "Before you continue",
     "# Before you continue\n\nWe use cookies and data to deliver and maintain services, measure audience "
     "engagement and show personalised ads. If you choose to Accept all, we will also use cookies for these "
     "purposes.\n\nReject all\n\nAccept all\n\nMore options",
     NonSourceKind::kCookieWall},
    {"https://www.sender.de/sendung", "Datenschutzeinstellungen",
     "# Datenschutzeinstellungen\n\nDiese Website verwendet Cookies. Einige davon sind essenziell, andere helfen "
     "uns, diese Website zu verbessern.\n\nAlle akzeptieren\n\nNur essenzielle Cookies akzeptieren\n\n"
     "Individuelle Datenschutzeinstellungen",
     NonSourceKind::kCookieWall},
    {"https://www.example.org/cookies", "This website uses cookies",
     "# This website uses cookies\n\nThis site uses cookies to improve your experience. By clicking accept, you "
     "agree to our use of cookies.\n\nAccept cookies\n\nCookie settings",
     NonSourceKind::kCookieWall},

    // Login and registration walls.
    {"https://blog.platform.example/@author/why-we-left-the-cloud-8f2c", "Why we left the cloud",
     "# Why we left the cloud\n\nMember-only story\n\nAfter six years on a public cloud, our bill had grown "
     "faster than our traffic.\n\n## Sign up to read the full story\n\nCreate an account to read the full story.\n\n"
     "[Sign up](https://platform.example/signup) Already have an account? [Sign in](https://platform.example/in)",
     NonSourceKind::kLoginWall},
    {"https://www.vereinsnetz.example/forum/thema/4711", "Forum",
     "# Sie müssen sich anmelden\n\nDieser Bereich ist nur für angemeldete Mitglieder sichtbar.\n\nE-Mail-Adresse\n\n"
     "Passwort\n\nAngemeldet bleiben\n\n[Passwort vergessen?](https://www.vereinsnetz.example/pw)",
     NonSourceKind::kLoginWall},
    {"https://community.example.com/login?returnUrl=%2Fthread%2F42", "Sign in",
     "# Sign in to continue\n\nEmail address\n\nPassword\n\nForgot your password?\n\nDon't have an account? "
     "[Sign up](https://community.example.com/signup)",
     NonSourceKind::kLoginWall},
    {"https://forum.beispiel.de/thema/77", "Anmelden | Forum",
     "# Anmelden\n\nBitte melden Sie sich an, um diesen Beitrag zu lesen.\n\nBenutzername\n\nPasswort\n\n"
     "Angemeldet bleiben\n\n[Passwort vergessen?](https://forum.beispiel.de/pw)",
     NonSourceKind::kLoginWall},
    {"https://www.fachportal.de/beitrag/9", "Fachportal",
     "# Registrieren Sie sich kostenlos, um weiterzulesen\n\nDieser Beitrag ist nur für registrierte Nutzer "
     "sichtbar. Registrieren Sie sich in einer Minute mit Ihrer E-Mail-Adresse.",
     NonSourceKind::kLoginWall},
    {"https://www.network.example/in/someone", "Sign Up | Network",
     "# Join Network\n\nYou need to sign in to view this profile.\n\n[Sign in](https://www.network.example/login)"
     "\n\nNew to Network? [Join now](https://www.network.example/signup)",
     NonSourceKind::kLoginWall},
    {"https://accounts.example.com/signin/v2?continue=x", "Sign in – Accounts",
     "# Sign in\n\nUse your account\n\nEmail or phone\n\nForgot email?\n\nCreate account", NonSourceKind::kLoginWall},
    {"https://intranet.beispiel.de/anmeldung", "Login",
     "# Login erforderlich\n\nSie müssen angemeldet sein, um diese Seite zu sehen.\n\nBenutzername\n\nKennwort",
     NonSourceKind::kLoginWall},

    // Paywall teasers of a few lines.
    {"https://www.nachrichtenmagazin.example/wirtschaft/energie-a-123", "Energiewende: Der teure Umweg",
     "# Energiewende: Der teure Umweg\n\nDer Ausbau der Stromnetze kostet mehr als geplant, und die Rechnung zahlen "
     "am Ende die Verbraucher. Eine Analyse.\n\n## Weiterlesen mit Magazin+\n\nIhre Vorteile mit Magazin+: "
     "Zugang zu allen Artikeln, Ausgaben als E-Paper, jederzeit kündbar.\n\nJetzt für 1 € testen\n\n"
     "Sie sind bereits Abonnent? [Hier anmelden](https://www.nachrichtenmagazin.example/login)",
     NonSourceKind::kPaywall},
    {"https://www.times.example/2026/03/10/world/europe/summit.html", "Leaders Meet as Talks Stall",
     "# Leaders Meet as Talks Stall\n\nThank you for your patience while we verify access. If you are in Reader "
     "mode please exit and log into your Times account, or subscribe for all of The Times.\n\n"
     "Already a subscriber? [Log in](https://www.times.example/login)\n\nWant all of The Times? "
     "[Subscribe](https://www.times.example/subscribe)",
     NonSourceKind::kPaywall},
    {"https://www.zeitung.de/wirtschaft/boom", "Warum der Boom stockt | Zeitung",
     "# Warum der Boom stockt\n\nDie Nachfrage nach Wärmepumpen ist im ersten Halbjahr eingebrochen. Hersteller "
     "melden Kurzarbeit, Installateure leere Auftragsbücher.\n\n## Jetzt weiterlesen mit Z+\n\nSie haben bereits "
     "ein Abo? [Hier anmelden](https://www.zeitung.de/login)\n\n4 Wochen für 1 € testen",
     NonSourceKind::kPaywall},
    {"https://www.daily.example.com/2026/heat-pumps", "The quiet revolution in heat pumps",
     "# The quiet revolution in heat pumps\n\nSales of heat pumps in Europe doubled in two years, and the industry "
     "is struggling to train installers fast enough.\n\nSubscribe to continue reading.\n\nAlready a subscriber? "
     "[Log in](https://www.daily.example.com/login)",
     NonSourceKind::kPaywall},
    {"https://www.blatt.de/lokal/3", "Stadtwerke erhöhen Preise",
     "# Stadtwerke erhöhen Preise\n\nDie Stadtwerke erhöhen zum ersten Januar die Preise für Fernwärme um zwölf "
     "Prozent.\n\nDieser Artikel ist exklusiv für Abonnenten. Jetzt Abo abschließen und unbegrenzten Zugang zu "
     "allen Artikeln erhalten.",
     NonSourceKind::kPaywall},
    {"https://www.finance.example/markets/5", "Utilities rally",
     "# Utilities rally as rates fall\n\nShares of utilities rose for a third day.\n\nThis article is for "
     "subscribers only. Start your free trial to get unlimited access.",
     NonSourceKind::kPaywall},

    // Error pages with status 200.
    {"https://static.example.org/files/report-2019.html", "404 Not Found", "# 404 Not Found\n\nnginx",
     NonSourceKind::kErrorPage},
    {"https://www.example.edu/~smith/old/", "404 Not Found",
     "# Not Found\n\nThe requested URL was not found on this server.\n\nApache/2.4.62 (Debian) Server at "
     "www.example.edu Port 443",
     NonSourceKind::kErrorPage},
    {"https://www.example.com/old/path", "Page not found – Example",
     "# 404\n\nSorry, the page you are looking for does not exist.\n\n[Go back home](https://www.example.com/)",
     NonSourceKind::kErrorPage},
    {"https://www.beispiel.de/alt", "Fehler",
     "# Seite nicht gefunden\n\nDie angeforderte Seite existiert leider nicht mehr.\n\n[Zur Startseite](https://www.beispiel.de/)",
     NonSourceKind::kErrorPage},
    {"https://www.store.example/item", "Access Denied",
     "# Access Denied\n\nYou don't have permission to access \"http://www.store.example/item\" on this server.",
     NonSourceKind::kErrorPage},
    {"https://amt.beispiel.de/antrag", "Serverfehler",
     "Ein Fehler ist aufgetreten. Bitte versuchen Sie es später erneut.", NonSourceKind::kErrorPage},
    {"https://api.example.com/x", "500 Internal Server Error",
     "# Internal Server Error\n\nThe server encountered an internal error and was unable to complete your request.",
     NonSourceKind::kErrorPage},
    {"https://www.shop.de/kategorie/alt", "Hoppla! | Shop",
     "# Hoppla!\n\nDiese Seite gibt es nicht mehr. Vielleicht finden Sie, was Sie suchen, auf unserer Startseite.",
     NonSourceKind::kErrorPage},
    {"https://blog.example.org/2019/gone", "Nothing found",
     "# Oops! That page can't be found.\n\nIt looks like nothing was found at this location. Maybe try a search?",
     NonSourceKind::kErrorPage},

    // Empty application shells.
    {"https://dashboard.example.io/projects", "Dashboard",
     "Please enable JavaScript to continue using this application.", NonSourceKind::kEmptyShell},
    {"https://app.example.com/", "React App", "You need to enable JavaScript to run this app.",
     NonSourceKind::kEmptyShell},
    {"https://portal.beispiel.de/daten", "Datenportal",
     "[Start](https://portal.beispiel.de/) [Daten](https://portal.beispiel.de/d)\n\nWird geladen …",
     NonSourceKind::kEmptyShell},
    {"https://portal.beispiel.de/", "Dashboard",
     "[Übersicht](https://portal.beispiel.de/u) [Berichte](https://portal.beispiel.de/b)", NonSourceKind::kEmptyShell},
    {"https://tool.example.io/", "Tool", "Loading...\n\n[Privacy](https://tool.example.io/p)",
     NonSourceKind::kEmptyShell},
    {"https://karte.beispiel.de/", "Karte", "Bitte aktivieren Sie JavaScript, um die Karte zu sehen.",
     NonSourceKind::kEmptyShell},
};

// The article as another site shows it: other header, byline, share line,
// a promotional sentence and a list of related links.
std::string WithOtherBoilerplate(const std::string& md, int i) {
  return "[Startseite](https://presse.example/) [Ressorts](https://presse.example/r)\n\n*Quelle: Agentur* · " +
         std::to_string(3 + i % 5) + " Min. Lesezeit · [Teilen](https://presse.example/s)\n\n" + md +
         "\n\nDieser Beitrag erschien zuerst bei unserem Partner und wird hier mit freundlicher Genehmigung "
         "veröffentlicht.\n\n## Mehr zum Thema\n\n- [Meldung eins](https://presse.example/1)\n- [Meldung "
         "zwei](https://presse.example/2)\n";
}

// The first n blank-separated tokens of md (its newlines kept): an
// article cut short, as a news brief or a teaser is.
std::string FirstWords(const std::string& md, int n) {
  int tokens = 0;
  bool in = false;
  for (size_t i = 0; i < md.size(); ++i) {
    const bool space = md[i] == ' ' || md[i] == '\n' || md[i] == '\t';
    if (!space && !in && ++tokens > n) return md.substr(0, i);
    in = !space;
  }
  return md;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Page {
  std::string name, url, title, markdown;
};

void CheckArticles(const char* label, const std::vector<Page>& pages, std::vector<double>* times) {
  int flagged = 0;
  for (const Page& p : pages) {
    auto t0 = Clock::now();
    research::NonSourceT ns = research::DetectNonSource(p.url, p.title, p.markdown);
    research::TextPrint print = research::FingerprintText(p.markdown);
    times->push_back(Ms(Clock::now() - t0));
    (void)print;
    if (ns.kind != NonSourceKind::kNone) {
      ++flagged;
      std::printf("  FALSE FLAG %-32s %s (%s)\n", p.name.c_str(), research::NonSourceText(ns.kind), ns.signal.c_str());
    }
  }
  std::printf("%-34s %zu articles, %d flagged as non-source\n", label, pages.size(), flagged);
}

void CopyFigures(const char* label, const std::vector<Page>& pages) {
  std::vector<research::TextPrint> prints;
  for (const Page& p : pages) prints.push_back(research::FingerprintText(p.markdown));
  // Each article against itself with other boilerplate.
  int caught = 0, tried = 0;
  double minRes = 1;
  for (size_t i = 0; i < pages.size(); ++i) {
    if (prints[i].empty()) continue;
    ++tried;
    research::TextPrint copy = research::FingerprintText(WithOtherBoilerplate(pages[i].markdown, static_cast<int>(i)));
    double r = research::Resemblance(prints[i], copy);
    minRes = std::min(minRes, r);
    if (r >= research::kCopyResemblance) {
      ++caught;
    } else {
      std::printf("  MISSED COPY %-31s resemblance %.2f\n", pages[i].name.c_str(), r);
    }
  }
  // Every pair of different pages: which ones the fingerprint takes for one
  // text, as groups. The corpus holds many test pages on one placeholder
  // text (lorem ipsum); those are the same text and named as such.
  int pairs = 0, same = 0;
  std::vector<size_t> group(pages.size());
  for (size_t i = 0; i < group.size(); ++i) group[i] = i;
  auto root = [&](size_t i) {
    while (group[i] != i) i = group[i] = group[group[i]];
    return i;
  };
  for (size_t i = 0; i < pages.size(); ++i) {
    for (size_t j = i + 1; j < pages.size(); ++j) {
      ++pairs;
      if (research::Resemblance(prints[i], prints[j]) >= research::kCopyResemblance) {
        ++same;
        group[root(j)] = root(i);
      }
    }
  }
  std::map<size_t, std::vector<std::string>> groups;
  for (size_t i = 0; i < pages.size(); ++i) groups[root(i)].push_back(pages[i].name);
  for (const auto& [r, names] : groups) {
    if (names.size() < 2) continue;
    bool lorem = Lower(pages[r].markdown).find("lorem ipsum") != std::string::npos;
    std::printf("  one text: %zu pages%s:", names.size(), lorem ? " (the placeholder text lorem ipsum)" : "");
    for (const std::string& n : names) std::printf(" %s", n.c_str());
    std::printf("\n");
  }
  std::printf("%-34s copies caught %d of %d (lowest resemblance %.2f); pairs of pages taken for one text %d of %d\n",
              label, caught, tried, minRes, same, pairs);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = VELMORA_CORPUS_DIR, fetched;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--fetched" && i + 1 < argc) {
      fetched = argv[++i];
    } else {
      dir = a;
    }
  }

  // 1. The labelled walls.
  std::map<NonSourceKind, std::pair<int, int>> perKind;  // caught, total
  int wrongKind = 0;
  std::vector<double> wallTimes;
  for (const Wall& w : kWalls) {
    auto t0 = Clock::now();
    research::NonSourceT ns = research::DetectNonSource(w.url, w.title, w.markdown);
    wallTimes.push_back(Ms(Clock::now() - t0));
    auto& [caught, total] = perKind[w.kind];
    ++total;
    if (ns.kind == w.kind) {
      ++caught;
    } else {
      if (ns.kind != NonSourceKind::kNone) ++wrongKind;
      std::printf("  MISSED %-18s %s -> %s\n", research::NonSourceText(w.kind), w.url,
                  ns.kind == NonSourceKind::kNone ? "none" : research::NonSourceText(ns.kind));
    }
  }
  int caughtAll = 0, totalAll = 0;
  for (const auto& [kind, ct] : perKind) {
    std::printf("%-20s caught %d of %d\n", research::NonSourceText(kind), ct.first, ct.second);
    caughtAll += ct.first;
    totalAll += ct.second;
  }
  std::printf("labelled non-sources: caught %d of %d (%.0f%%), %d flagged as another kind\n\n", caughtAll, totalAll,
              100.0 * caughtAll / totalAll, wrongKind);

  // 2. The corpus as real articles.
  std::vector<Page> articles;
  int published = 0;
  for (const std::string& n : PageNames(dir)) {
    std::string meta = ReadFile(dir + "/" + n + "/expected-metadata.json");
    std::string title;
    nlohmann::json j = nlohmann::json::parse(meta, nullptr, false);
    if (j.is_object() && j.contains("title") && j["title"].is_string()) title = j["title"];
    std::string url = PublishedAddress(ReadFile(dir + "/" + n + "/source.html"));
    if (!url.empty()) ++published;
    articles.push_back({n, url.empty() ? "https://corpus.example/" + n : url, title,
                        HtmlToMarkdown(ReadFile(dir + "/" + n + "/expected.html"))});
  }
  if (articles.empty()) {
    std::printf("no corpus pages in %s\n", dir.c_str());
    return 0;
  }
  std::printf("corpus: %zu pages, %d of them under the address they were published at\n", articles.size(),
              published);
  std::map<std::string, std::string> addressOf;
  for (const Page& p : articles) addressOf[p.name] = p.url;
  std::vector<double> times;
  CheckArticles("corpus, expected.html as Markdown:", articles, &times);
  std::vector<Page> fetchedPages;
  if (!fetched.empty()) {
    std::ifstream f(fetched);
    for (std::string line; std::getline(f, line);) {
      nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
      if (!j.is_object() || !j.contains("markdown")) continue;
      std::string url = j.value("url", "");
      std::string name = url;
      if (size_t e = url.rfind("/source.html"); e != std::string::npos) {
        name = url.substr(0, e);
        name = name.substr(name.rfind('/') + 1);
      }
      if (auto it = addressOf.find(name); it != addressOf.end()) url = it->second;
      fetchedPages.push_back({name, url, j.value("title", ""), j.value("markdown", "")});
    }
    CheckArticles("corpus, velmora-fetch Markdown:", fetchedPages, &times);
  }
  // Real prose at the lengths where walls live: every corpus article cut
  // to its first 40, 80, 150 and 250 words, under its title and address
  // (with velmora-fetch's Markdown, menus and headers come first).
  for (int n : {40, 80, 150, 250}) {
    for (const auto* set : {&articles, &fetchedPages}) {
      if (set->empty()) continue;
      std::vector<Page> cutPages;
      for (const Page& p : *set) cutPages.push_back({p.name, p.url, p.title, FirstWords(p.markdown, n)});
      std::vector<double> cutTimes;
      std::string label = "corpus, first " + std::to_string(n) + " words" +
                          (set == &articles ? "" : " (velmora-fetch)") + ":";
      CheckArticles(label.c_str(), cutPages, &cutTimes);
    }
  }
  std::vector<Page> own;
  for (const velmora::testing::SiftArticle& a : velmora::testing::kSiftArticles) {
    own.push_back({a.name, a.url, a.title, a.markdown});
  }
  std::vector<double> ownTimes;
  CheckArticles("own articles that quote walls:", own, &ownTimes);
  std::printf("\n");
  CopyFigures("copies (expected.html):", articles);
  if (!fetchedPages.empty()) CopyFigures("copies (velmora-fetch):", fetchedPages);

  // 3. Time per page: detector and fingerprint together.
  std::sort(times.begin(), times.end());
  double sum = 0;
  size_t bytes = 0;
  for (double t : times) sum += t;
  for (const Page& p : articles) bytes += p.markdown.size();
  std::printf("\ntime per real page (detector + fingerprint): mean %.3f ms, p50 %.3f ms, p95 %.3f ms, max %.3f ms "
              "(%zu pages, mean %.1f KB of Markdown)\n",
              sum / times.size(), times[times.size() / 2], times[times.size() * 95 / 100], times.back(), times.size(),
              bytes / 1024.0 / articles.size());
  double wsum = 0;
  for (double t : wallTimes) wsum += t;
  std::printf("time per labelled wall (detector): mean %.3f ms\n", wsum / wallTimes.size());
  return 0;
}
