/*
 * Decides from address, title and markdown whether a fetched page is a wall, an error page or an
 * empty shell instead of a usable source. A table of phrases per kind is turned once into the same
 * word form as the page text, and DetectNonSource measures the page's shape, splits it into
 * sentences and scores each kind against them. A kind must first pass a limit on prose and then a
 * test of how much of the page its phrases fill; among those that pass, the highest score wins.
 * The result carries the kind and a short signal naming the evidence. The tables are built on
 * first use and only read afterwards.
 */
#include "research/nonsource.h"

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "research/pagetext.h"

namespace velmora::research {

namespace {

// What one kind of non-source says of itself. Phrases are written as a
// reader sees them and matched word by word in case folding, so
// "E-Mail-Adresse" matches "e mail adresse" and "anmelden, um" "anmelden um".
struct KindRules {
  // Reported when this rule wins. It also selects the separate acceptance test for empty shells in
  // DetectNonSource.
  NonSourceKind kind;
  // One of these on a short page that is mostly such text is enough.
  std::vector<const char*> strong;
  // These count only together with others: alone they are everyday words.
  std::vector<const char*> weak;
  // In the title or a top heading (level 1 or 2).
  std::vector<const char*> title;
  // In the final address's path, query or host.
  std::vector<const char*> address;
  // A page with more prose words than this is never of this kind: a wall
  // says its few sentences, an article says more.
  int maxProse;
};

// The order of the entries matters: on equal scores DetectNonSource keeps the earlier kind.
// Position also ties an entry to its compiled phrases, so nothing may reorder the list at run
// time.
const std::vector<KindRules>& Rules() {
  // Phrases of one list may contain each other, and each then counts for itself: the words
  // "cloudflare ray id" hit both that phrase and "ray id", which makes two strong hits. Keep this
  // in mind when adding a longer variant of a listed phrase.
  static const std::vector<KindRules> rules = {
      {NonSourceKind::kBotCheck,
       {"checking your browser", "checking if the site connection is secure", "verify you are human",
        "verifying you are human", "verify that you are human", "confirm you are human", "confirm that you are human",
        "are you a robot", "are you a human", "not a robot", "kein roboter", "keine maschine", "press and hold",
        "press hold", "enable javascript and cookies to continue", "review the security of your connection",
        "ddos protection by", "performance security by cloudflare", "cloudflare ray id", "ray id", "unusual traffic",
        "ungewöhnlichen datenverkehr", "ungewöhnlichen traffic", "automated queries", "automatisierte anfragen",
        "using automation tools", "automatisierte zugriffe", "automatisierten zugriffen", "automatisierter zugriffe", "complete the security check", "security check to access",
        "wir prüfen ihren browser", "ihr browser wird überprüft", "ihr browser wird geprüft",
        "überprüfung ihres browsers", "dass sie ein mensch sind", "dass sie kein roboter sind", "dass sie kein bot sind",
        "sie sind ein mensch", "incapsula incident id", "request unsuccessful", "pardon our interruption",
        "made us think you were a bot", "bot protection", "human verification", "solve the captcha", "captcha lösen",
        "please stand by while we are checking", "sicherheitsüberprüfung", "sicherheitsprüfung"},
       {"captcha", "recaptcha", "hcaptcha", "robot", "roboter", "bot", "human", "mensch", "browser", "javascript",
        "cookies", "security", "sicherheit", "verify", "verification", "überprüfung", "cloudflare", "ddos", "moment"},
       {"just a moment", "einen moment bitte", "attention required", "sind sie ein mensch", "bist du ein mensch", "security check", "sicherheitsüberprüfung",
        "robot check", "bot check", "are you a robot", "captcha", "human verification", "ddos guard",
        "pardon our interruption", "one more step", "checking your browser", "please wait verifying"},
       {"/cdn-cgi/challenge", "captcha", "/challenge"},
       200},
      {NonSourceKind::kErrorPage,
       {"the page you are looking for", "the page you were looking for", "the page you requested",
        "page could not be found", "page cannot be found", "page can t be found", "page does not exist",
        "page doesn t exist", "page no longer exists", "was not found on this server", "page not found",
        "404 not found", "403 forbidden", "error 404", "error 403", "error 500", "error 503", "fehler 404",
        "fehler 403", "fehler 500", "fehler 503", "die angeforderte seite", "die gesuchte seite",
        "die von ihnen gesuchte seite", "seite wurde nicht gefunden", "seite konnte nicht gefunden werden",
        "seite existiert nicht", "seite gibt es nicht", "seite nicht gefunden", "seite ist nicht mehr verfügbar",
        "you don t have permission to access", "you do not have permission to access", "access denied",
        "access to this page has been denied", "zugriff verweigert", "internal server error", "service unavailable",
        "service temporarily unavailable", "bad gateway", "gateway timeout", "an error occurred while processing",
        "something went wrong", "etwas ist schiefgelaufen", "etwas ist schief gelaufen", "ein fehler ist aufgetreten",
        "an unexpected error", "ein unerwarteter fehler"},
       {"404", "403", "500", "502", "503", "error", "fehler", "oops", "hoppla", "sorry", "leider", "not found",
        "nicht gefunden", "startseite", "homepage", "home page", "go back", "zurück", "try again", "erneut versuchen",
        "später", "later", "no longer available", "nicht mehr verfügbar", "existiert nicht", "does not exist"},
       {"404", "403", "500", "502", "503", "page not found", "not found", "seite nicht gefunden", "nicht gefunden",
        "access denied", "zugriff verweigert", "forbidden", "internal server error", "server error", "serverfehler",
        "service unavailable", "bad gateway", "gateway timeout", "something went wrong", "etwas ist schiefgelaufen",
        "seite existiert nicht", "page does not exist", "fehlerseite", "error page", "oops", "hoppla"},
       {"/404", "/error", "/fehler", "/not-found", "/notfound"},
       150},
      {NonSourceKind::kCookieWall,
       {"we use cookies", "this site uses cookies", "this website uses cookies", "we and our partners",
        "store and or access information on a device", "accept all cookies", "accept cookies", "manage cookies",
        "cookie settings", "cookie preferences", "your privacy choices", "manage your privacy",
        "legitimate interest", "by clicking accept", "wir verwenden cookies", "wir nutzen cookies",
        "diese website verwendet cookies", "diese webseite verwendet cookies", "diese seite verwendet cookies",
        "wir und unsere partner", "informationen auf einem gerät speichern", "cookie einstellungen",
        "datenschutzeinstellungen", "privatsphäre einstellungen", "alle akzeptieren", "alle cookies akzeptieren",
        "akzeptieren und weiter", "zustimmen und weiter", "berechtigtes interesse", "berechtigten interesse",
        "mit werbung lesen", "mit werbung weiterlesen", "pur abo", "werbefrei lesen", "ihre einwilligung",
        "einwilligung widerrufen", "consent to the use", "your consent"},
       {"cookie", "cookies", "akzeptieren", "accept", "reject all", "alle ablehnen", "ablehnen", "datenschutz",
        "privacy", "datenschutzerklärung", "partner", "partners", "tracking", "personalisierte werbung",
        "personalised ads", "personalized ads", "zustimmen", "agree", "einstellungen", "settings", "einwilligung",
        "consent", "vendors", "anbieter"},
       {"cookie settings", "cookie einstellungen", "cookie consent", "cookie zustimmung", "privacy settings",
        "datenschutzeinstellungen", "einwilligung", "consent", "ihre privatsphäre", "your privacy",
        "we value your privacy"},
       {"consent.", "/consent", "cookie"},
       300},
      {NonSourceKind::kPaywall,
       {"subscribe to continue reading", "subscribe to read", "subscribe to unlock", "continue reading with a subscription",
        "already a subscriber", "already have a subscription", "already subscribed", "for subscribers only",
        "subscribers only", "this article is for subscribers", "exclusive to subscribers", "exclusively for subscribers",
        "unlock this article", "unlock this story", "get unlimited access", "start your free trial",
        "to read the full article", "read the full story with", "become a member to read",
        "this content is for members", "this article is reserved", "premium article", "weiterlesen mit",
        "jetzt weiterlesen mit", "schon abonnent", "bereits abonnent", "sie sind bereits abonnent",
        "sie haben bereits ein abo", "exklusiv für abonnenten", "nur für abonnenten", "für abonnenten",
        "abonnenten lesen", "diesen artikel lesen mit", "um diesen artikel zu lesen", "um den artikel weiterzulesen",
        "um weiterzulesen", "den ganzen artikel lesen", "den vollständigen artikel lesen",
        "lesen sie den vollständigen artikel", "mit einem abo", "abo abschließen", "dieser artikel ist kostenpflichtig",
        "kostenpflichtiger inhalt", "zugang zu allen artikeln", "unbegrenzten zugang", "unlimited access",
        "plus artikel", "artikel ist exklusiv"},
       {"abonnieren", "abo", "abonnement", "subscribe", "subscription", "subscriber", "premium", "plus", "testen",
        "trial", "monat", "month", "weiterlesen", "continue reading", "gratis", "free"},
       {"subscribe", "abonnieren", "paywall"},
       {"/paywall", "/subscribe", "/abo"},
       250},
      {NonSourceKind::kLoginWall,
       {"sign in to continue", "log in to continue", "login to continue", "sign in to read", "log in to read",
        "please log in", "please sign in", "please login", "you must be logged in", "you must log in",
        "you need to be logged in", "you need to sign in", "you need to log in", "sign in to your account",
        "log in to your account", "login to your account", "sign in to view", "log in to view",
        "create an account to", "create a free account", "register to continue", "register to read",
        "sign up to continue", "sign up to read", "only available to registered users", "forgot your password",
        "forgot password", "don t have an account", "keep me signed in", "bitte melden sie sich an",
        "melden sie sich an", "bitte anmelden", "bitte loggen sie sich ein", "anmelden um", "einloggen um",
        "anmeldung erforderlich", "login erforderlich", "sie müssen angemeldet sein", "sie müssen sich anmelden",
        "nur für registrierte", "nur für angemeldete", "nur für mitglieder", "registrieren sie sich",
        "kostenlos registrieren", "konto erstellen", "noch kein konto", "noch nicht registriert", "passwort vergessen",
        "kennwort vergessen", "angemeldet bleiben", "zugangsdaten"},
       {"sign in", "log in", "login", "anmelden", "einloggen", "password", "passwort", "kennwort", "username",
        "benutzername", "e mail adresse", "email address", "email", "e mail", "register", "registrieren", "konto",
        "account", "remember me", "sign up", "mitglied", "member"},
       {"sign in", "log in", "login", "anmelden", "anmeldung", "einloggen", "registrieren", "registrierung",
        "register", "sign up", "create account", "konto erstellen"},
       {"/login", "/signin", "/sign-in", "/sign_in", "/anmelden", "/anmeldung", "/einloggen", "/auth/", "/sso",
        "/register", "/registrieren", "returnurl=", "return_to=", "redirect_uri=", "//login.", "//accounts.",
        "//auth.", "//sso."},
       150},
      {NonSourceKind::kEmptyShell,
       {"enable javascript", "javascript is required", "javascript is disabled", "requires javascript",
        "javascript required", "turn on javascript", "javascript aktivieren", "aktivieren sie javascript",
        "javascript ist deaktiviert", "javascript wird benötigt", "loading", "wird geladen", "bitte warten",
        "please wait", "lädt"},
       {"javascript", "app", "browser"},
       {"loading", "wird geladen"},
       {},
       30},
  };
  return rules;
}

// The matchable forms of the phrases, made once.
struct Compiled {
  // Each list keeps the order of its source list in KindRules. Address patterns are missing here
  // because they are compared as raw substrings and not as words.
  std::vector<std::string> strong, weak, title;
};

const std::vector<Compiled>& CompiledRules() {
  // The lambda runs on the first call only, and initialisation of a local static is thread-safe,
  // so concurrent first callers are fine.
  static const std::vector<Compiled> compiled = [] {
    std::vector<Compiled> out;
    for (const KindRules& r : Rules()) {
      Compiled c;
      // Phrases pass through the same Words and Joined as the page text. Both sides must keep
      // using the same functions, or phrases silently stop matching.
      for (const char* p : r.strong) c.strong.push_back(Joined(Words(p)));
      for (const char* p : r.weak) c.weak.push_back(Joined(Words(p)));
      for (const char* p : r.title) c.title.push_back(Joined(Words(p)));
      // One entry per rule, including rules with empty lists, so that index k means the same kind
      // in both tables.
      out.push_back(std::move(c));
    }
    return out;
  }();
  return compiled;
}

// The first phrase of list found in text (both in Joined form), or -1.
int FindPhrase(const std::vector<std::string>& list, const std::string& text) {
  // List order decides, not position in the text: an earlier phrase wins even if a later one
  // stands further in front.
  for (size_t i = 0; i < list.size(); ++i) {
    if (text.find(list[i]) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

// The joined form carries a space at each end, which is what makes a find match whole words: " abo
// " does not occur in " abonnent ". This strips both spaces for display; a string shorter than two
// characters gives an empty result.
std::string Trim(const std::string& joined) { return joined.size() >= 2 ? joined.substr(1, joined.size() - 2) : ""; }

// The lower-case address without its scheme's letters changed: paths are
// compared as written, host names in lower case.
std::string LowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Only A to Z change, independent of the locale; the bytes of UTF-8 letters stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// Short German labels for a kind. They are string literals, so the pointer stays valid for the
// whole run.
const char* NonSourceText(NonSourceKind kind) {
  switch (kind) {
    case NonSourceKind::kBotCheck:
      return "botprüfung";
    case NonSourceKind::kCookieWall:
      return "cookie-wand";
    case NonSourceKind::kLoginWall:
      return "anmeldung verlangt";
    case NonSourceKind::kPaywall:
      return "bezahlschranke";
    case NonSourceKind::kErrorPage:
      return "fehlerseite";
    case NonSourceKind::kEmptyShell:
      return "leere seite";
    case NonSourceKind::kNone:
      // Without a default label the compiler can warn when a new kind is not handled; kNone and
      // unknown values give an empty text.
      break;
  }
  return "";
}

// Works on the given texts alone and fetches nothing. An empty page counts as an empty shell; a
// page that no kind accepts gives a default NonSourceT.
NonSourceT DetectNonSource(std::string_view url, std::string_view title, std::string_view markdown) {
  // Only the beginning of a long page is read: a page of that length is an
  // article whatever it says, and the bound keeps huge pages cheap.
  constexpr size_t kReadBytes = 64 * 1024;
  // A page of exactly 64 KiB is still read whole and judged by its real word counts.
  const bool cut = markdown.size() > kReadBytes;
  std::vector<TextLine> lines = ReadLines(markdown.substr(0, kReadBytes));

  // The page's shape: how many words, how many of them prose (not link
  // text, not headings), how many links.
  int words = 0, prose = 0, links = 0;
  for (const TextLine& l : lines) {
    // Headings and link text count here too, since this total is the base for the share of signal
    // words below.
    words += static_cast<int>(l.words.size());
    links += l.links;
    // A line of ten words with four of them in links adds six; a heading adds none.
    if (l.heading == 0) prose += static_cast<int>(l.words.size()) - l.linkWords;
  }
  // This lies above every maxProse, so a cut page skips all kinds and also escapes the check for
  // pages without text.
  if (cut) prose = std::max(prose, 100000);

  // Title and top headings.
  std::vector<std::string> heads;
  // The title is kept out of words and sentences, so it can give a title hit but never raises the
  // share.
  if (std::vector<std::string> t = Words(title); !t.empty()) heads.push_back(Joined(t));
  for (const TextLine& l : lines) {
    // At most four entries: the title and three headings, or four headings if the title has no
    // words. Later headings still count as ordinary sentences.
    if (l.heading >= 1 && l.heading <= 2 && heads.size() < 4) heads.push_back(Joined(l.words));
  }
  // The text sentence by sentence: a wall says little else than what it is,
  // while an article may mention cookies or a login in one sentence.
  std::vector<std::string> sentences;
  // Runs parallel to sentences: entry i is the word count of sentence i.
  std::vector<int> sentenceWords;
  for (const TextLine& l : lines) {
    // b and e are word positions within the line, with e exclusive. Phrases are searched inside
    // one sentence, so they cannot match across a sentence or line end.
    for (auto [b, e] : Sentences(l)) {
      sentences.push_back(Joined(std::vector<std::string>(l.words.begin() + b, l.words.begin() + e)));
      sentenceWords.push_back(static_cast<int>(e - b));
    }
  }
  // The whole address is lowered, so "/Login" meets the pattern "/login". Patterns in the table
  // must therefore be lower case.
  const std::string address = LowerASCII(url);

  // A page that holds nothing but a few links: the menu of an application
  // that never filled in. A page of headings (over pictures, say), or of
  // many links, may still be worth the judge's look.
  int headings = 0;
  for (const TextLine& l : lines) headings += l.heading > 0;
  // This comes before the phrases, so a page holding only a login link is reported as an empty
  // shell, whatever its title or address says. No lines at all also end here.
  if (prose == 0 && headings == 0 && links < 10) return {NonSourceKind::kEmptyShell, "kein text"};

  NonSourceT best;
  int bestScore = 0;
  const std::vector<KindRules>& rules = Rules();
  const std::vector<Compiled>& compiled = CompiledRules();
  for (size_t k = 0; k < rules.size(); ++k) {
    const KindRules& r = rules[k];
    const Compiled& c = compiled[k];
    // Checked first because the share alone could mislead: a long text about cookies may use a
    // kind's words in many sentences.
    if (prose > r.maxProse) continue;
    // Sets of phrase positions, so a phrase repeated in ten sentences counts once. Repetition
    // raises only the share.
    std::set<int> strongHits, weakHits;
    int signalWords = 0;
    std::string signal;
    for (size_t i = 0; i < sentences.size(); ++i) {
      const std::string& text = sentences[i];
      bool hit = false;
      // The loop does not stop at the first match, because the number of different phrases decides
      // both acceptance and score.
      for (size_t p = 0; p < c.strong.size(); ++p) {
        if (text.find(c.strong[p]) == std::string::npos) continue;
        // The first strong phrase in reading order becomes the evidence; within one sentence the
        // list order decides.
        if (signal.empty()) signal = "text: " + Trim(c.strong[p]);
        strongHits.insert(static_cast<int>(p));
        hit = true;
      }
      for (size_t p = 0; p < c.weak.size(); ++p) {
        if (text.find(c.weak[p]) == std::string::npos) continue;
        weakHits.insert(static_cast<int>(p));
        hit = true;
      }
      // The whole sentence counts, and only once however many phrases it holds. The signal words
      // therefore stay within the page's total and the share cannot pass 1.
      if (hit) signalWords += sentenceWords[i];
    }
    // A title that is the page's whole message: short, and naming the kind.
    bool titleHit = false;
    for (const std::string& h : heads) {
      // The joined form has one space more than it has words, because of the spaces at both ends:
      // eight words give nine.
      if (std::count(h.begin(), h.end(), ' ') > 9) continue;  // more than 8 words: a headline
      if (int p = FindPhrase(c.title, h); p >= 0) {
        titleHit = true;
        // A strong phrase from the text is the better evidence and stays; the title is named only
        // when there is none.
        if (signal.empty() || strongHits.empty()) signal = "titel: " + Trim(c.title[p]);
        break;
      }
    }
    bool addressHit = false;
    // Raw substrings with no word borders, tried in list order. One hit is enough, as further ones
    // would add nothing to the score.
    for (const char* a : r.address) {
      if (address.find(a) != std::string::npos) {
        addressHit = true;
        if (signal.empty()) signal = std::string("adresse: ") + a;
        break;
      }
    }
    const int strong = static_cast<int>(strongHits.size()), weak = static_cast<int>(weakHits.size());
    // Example: 60 words of prose without links or headings, where only the sentence "Please log in
    // to see your saved items" hits. That is one strong phrase and a share of 8/60, about 0.13.
    // Alone this fails, as it is below 0.4 and the prose is above 40 words. With the title "Login"
    // the lower bound of 0.1 applies and the page is a login wall.
    const double share = words > 0 ? static_cast<double>(signalWords) / words : 0;
    // Each way in needs the kind's words to fill a good part of the page;
    // a page that merely mentions them somewhere is not one.
    bool is = (strong >= 2 && share >= 0.2) ||
              (strong >= 1 && (share >= 0.4 || ((titleHit || addressHit) && share >= 0.1) || prose <= 40)) ||
              (titleHit && ((weak >= 2 && share >= 0.2) || prose <= 25)) ||
              (addressHit && weak >= 2 && share >= 0.4);
    // An empty shell says so in so many words, on an all but empty page.
    if (r.kind == NonSourceKind::kEmptyShell) is = strong >= 1 || (titleHit && prose <= 10);
    // For empty shells the share plays no part: the limit of 30 prose words has already been
    // passed, and there one strong phrase is enough, so a bare "please wait" counts.
    if (!is) continue;
    // In the example above: one strong phrase gives 3, the weak "log in" 1 and the title 2,
    // together 6. The booleans count as 0 or 1.
    int score = 3 * strong + weak + 2 * titleHit + 2 * addressHit;
    // Strictly greater, so a tie stays with the kind listed first in Rules(). An accepted kind has
    // at least one hit and thus a score above zero.
    if (score > bestScore) {
      bestScore = score;
      best.kind = r.kind;
      best.signal = signal.empty() ? "text" : signal;
    }
  }
  return best;
}

}  // namespace velmora::research
