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
// A phrase that starts with '=' matches only a piece of text that says
// nothing else: a button, a form field's label, a heading ("=passwort"
// matches the line "Passwort", not "Ihr Passwort ist sicher").
struct KindRules {
  NonSourceKind kind;
  // What the wall itself says: the texts of its buttons, fields and prompts,
  // which an article quotes at most in passing. A page needs two different
  // ones, or one on an almost empty page.
  std::vector<const char*> wall;
  // Words that the wall's text uses and everyday prose uses too: never a
  // wall on their own, but their sentences count as the wall's text.
  std::vector<const char*> near;
  // In the title or a top heading (level 1 or 2) of at most 8 words; like
  // the address, this only confirms what the text says.
  std::vector<const char*> title;
  // The final address: the host's first label, whole path segments (a
  // file's name without its extension) and query keys.
  std::vector<const char*> hosts, segments, queryKeys;
  // A page with more prose words than this is never of this kind: a wall
  // says its few sentences, an article says more.
  int maxProse;
  // The least share of the page's text (its words outside links) that the
  // sentences naming the kind must fill; a title or address that names the
  // kind lowers it by kConfirmedShareBonus. A paywall shows a teaser of the
  // article above its prompt, so its own text is a smaller part.
  double share;
  // Whether the everyday words count in long sentences too. A consent
  // dialog explains itself in long sentences full of them (cookies,
  // partners, consent); elsewhere such a sentence is prose, and only a
  // label, a button or a short line with them is the wall's.
  bool nearInProse = false;
};

constexpr double kConfirmedShareBonus = 0.1;
// Up to this many prose words a page is almost empty: one wall phrase that
// fills a good part of it is enough.
constexpr int kAlmostEmpty = 25;
// A piece of text of at most this many words is a label, a button or a
// short line, not prose.
constexpr int kShortPiece = 8;

const std::vector<KindRules>& Rules() {
  static const std::vector<KindRules> rules = {
      {NonSourceKind::kBotCheck,
       {"checking your browser", "checking if the site connection is secure", "verify you are human",
        "verifying you are human", "verify that you are human", "confirm you are human", "confirm you are a human",
        "confirm that you are human", "are you a robot", "are you a human", "i m not a robot", "not a robot",
        "and not a bot", "ich bin kein roboter", "press and hold", "press hold",
        "enable javascript and cookies to continue", "review the security of your connection", "ddos protection by",
        "performance security by cloudflare", "ray id", "unusual traffic from your computer network",
        "ungewöhnlichen datenverkehr aus ihrem computernetzwerk", "using automation tools",
        "complete the security check", "security check to access", "wir prüfen ihren browser",
        "ihr browser wird überprüft", "ihr browser wird geprüft", "überprüfung ihres browsers",
        "dass sie ein mensch sind", "dass sie kein roboter sind", "dass sie kein bot sind", "sind sie ein mensch",
        "bist du ein mensch", "lösen sie bitte das captcha", "incapsula incident id", "request unsuccessful",
        "pardon our interruption", "made us think you were a bot", "solve the captcha", "captcha lösen",
        "please stand by while we are checking", "access to this page has been denied",
        "please enable js and disable any ad blocker"},
       {"captcha", "recaptcha", "hcaptcha", "robot", "roboter", "bot", "human", "mensch", "browser", "javascript",
        "security", "verify", "verification", "cloudflare", "ddos", "unusual traffic", "automated queries",
        "automatisierte anfragen", "automatisierten zugriffen", "automatisierte zugriffe", "bot protection",
        "human verification", "sicherheitsüberprüfung", "sicherheitsprüfung", "keine maschine"},
       {"just a moment", "einen moment bitte", "attention required", "sind sie ein mensch", "bist du ein mensch",
        "security check", "sicherheitsüberprüfung", "robot check", "bot check", "are you a robot", "captcha",
        "human verification", "ddos guard", "pardon our interruption", "one more step", "checking your browser",
        "please wait verifying", "bot schutz"},
       {},
       {"captcha", "challenge", "cdn-cgi"},
       {},
       150,
       0.45,
       false},
      {NonSourceKind::kErrorPage,
       {"the page you are looking for", "the page you were looking for", "the page you requested",
        "page could not be found", "page cannot be found", "page can t be found", "page doesn t exist",
        "page no longer exists", "was not found on this server", "nothing was found at this location",
        "=page not found", "=404 not found", "=403 forbidden", "=not found", "=forbidden", "error 404", "error 403",
        "error 500", "error 503", "fehler 404", "fehler 403", "fehler 500", "fehler 503", "die angeforderte seite",
        "die gesuchte seite", "die von ihnen gesuchte seite", "seite wurde nicht gefunden",
        "seite konnte nicht gefunden werden", "seite existiert nicht", "seite gibt es nicht", "=seite nicht gefunden",
        "seite ist nicht mehr verfügbar", "you don t have permission to access", "you do not have permission to access",
        "=access denied", "=zugriff verweigert", "=internal server error", "=500 internal server error",
        "the server encountered an internal error", "=service unavailable", "=503 service unavailable",
        "the server is temporarily unable to service your request", "=bad gateway", "=502 bad gateway",
        "=gateway timeout", "=504 gateway timeout", "an error occurred while processing", "=something went wrong",
        "=etwas ist schiefgelaufen", "=etwas ist schief gelaufen", "ein fehler ist aufgetreten",
        "ein unerwarteter fehler ist aufgetreten", "an unexpected error has occurred", "please try again later",
        "bitte versuchen sie es später erneut", "bitte versuchen sie es später noch einmal"},
       {"error", "fehler", "oops", "hoppla", "sorry", "not found", "nicht gefunden", "startseite", "homepage",
        "home page", "go back", "erneut versuchen", "no longer available", "nicht mehr verfügbar",
        "existiert nicht", "does not exist", "access denied", "zugriff verweigert", "something went wrong",
        "service unavailable", "internal server error"},
       {"page not found", "seite nicht gefunden", "access denied", "zugriff verweigert", "forbidden",
        "internal server error", "server error", "serverfehler", "service unavailable", "bad gateway",
        "gateway timeout", "something went wrong", "etwas ist schiefgelaufen", "seite existiert nicht",
        "page does not exist", "fehlerseite", "error page", "oops", "hoppla", "nothing found", "=not found",
        "=404 not found", "=403 forbidden", "=500 internal server error", "=502 bad gateway",
        "=503 service unavailable", "=504 gateway timeout", "=error", "=fehler"},
       {},
       {"error", "errors", "fehler", "fehlerseite", "not-found", "notfound", "page-not-found", "error-page"},
       {},
       80,
       0.45,
       false},
      {NonSourceKind::kCookieWall,
       {"we use cookies", "this site uses cookies", "this website uses cookies", "we and our partners",
        "store and or access information on a device", "=accept all", "=reject all", "=accept all cookies",
        "=reject all cookies", "=accept cookies", "=manage cookies", "=cookie settings", "=cookie preferences",
        "=manage preferences", "=manage options", "=more options", "your privacy choices", "by clicking accept",
        "if you choose to accept all", "we value your privacy", "wir verwenden cookies", "wir nutzen cookies",
        "wir setzen cookies ein", "diese website verwendet cookies", "diese webseite verwendet cookies",
        "diese seite verwendet cookies", "wir und unsere partner", "informationen auf einem gerät speichern",
        "informationen auf einem gerät zu speichern", "=cookie einstellungen", "=datenschutzeinstellungen",
        "=privatsphäre einstellungen", "=einstellungen verwalten", "=alle akzeptieren", "=alle ablehnen",
        "=alle cookies akzeptieren", "mit klick auf alle akzeptieren", "akzeptieren und weiter",
        "zustimmen und weiter", "mit werbung lesen", "mit werbung weiterlesen", "pur abo", "werbefrei lesen",
        "nur essenzielle cookies", "individuelle datenschutzeinstellungen", "=allow all", "=allow all cookies",
        "=confirm my choices", "privacy preference center", "manage consent preferences",
        "=strictly necessary cookies"},
       {"cookie", "cookies", "akzeptieren", "accept", "ablehnen", "reject", "datenschutz", "privacy",
        "datenschutzerklärung", "partner", "partners", "tracking", "personalisierte werbung", "personalised ads",
        "personalized ads", "zustimmen", "agree", "einstellungen", "settings", "einwilligung", "ihre einwilligung",
        "ihre zustimmung", "consent", "your consent", "vendors", "anbieter", "legitimate interest",
        "berechtigtes interesse", "berechtigten interesse"},
       {"cookie settings", "cookie einstellungen", "cookie consent", "cookie zustimmung", "privacy settings",
        "datenschutzeinstellungen", "einwilligung", "consent", "ihre privatsphäre", "your privacy",
        "we value your privacy", "before you continue"},
       {"consent"},
       {"consent", "cookie-consent", "cookie-settings", "privacy-settings"},
       {},
       300,
       0.45,
       true},
      {NonSourceKind::kPaywall,
       {"subscribe to continue reading", "subscribe to read", "subscribe to unlock",
        "continue reading with a subscription", "already a subscriber", "already have a subscription",
        "already subscribed", "for subscribers only", "this article is for subscribers",
        "this article is exclusive to subscribers", "unlock this article", "unlock this story",
        "get unlimited access", "start your free trial", "to read the full article", "read the full story with",
        "become a member to read", "this content is for members", "this article is reserved", "weiterlesen mit",
        "schon abonnent", "bereits abonnent", "sie haben bereits ein abo", "diesen artikel lesen mit",
        "um diesen artikel zu lesen", "um den artikel weiterzulesen", "um weiterzulesen", "den ganzen artikel lesen",
        "den vollständigen artikel lesen", "lesen sie den vollständigen artikel", "dieser artikel ist kostenpflichtig",
        "kostenpflichtiger inhalt", "zugang zu allen artikeln", "artikel ist exklusiv",
        "thank you for your patience while we verify access"},
       {"abonnieren", "abo", "abonnement", "abonnenten", "subscribe", "subscription", "subscriber", "subscribers",
        "premium", "plus", "testen", "trial", "monat", "month", "weiterlesen", "continue reading", "gratis", "free",
        "für abonnenten", "nur für abonnenten", "exklusiv für abonnenten", "subscribers only",
        "exclusive to subscribers", "exclusively for subscribers", "unlimited access", "unbegrenzten zugang",
        "mit einem abo", "abo abschließen", "premium article"},
       {"subscribe", "abonnieren", "paywall"},
       {},
       {"paywall", "subscribe", "abo", "abonnieren"},
       {},
       250,
       0.15,
       false},
      {NonSourceKind::kLoginWall,
       {"sign in to continue", "log in to continue", "login to continue", "sign in to read", "log in to read",
        "please log in", "please sign in", "please login", "you must be logged in", "you must log in",
        "you need to be logged in", "you need to sign in", "you need to log in", "sign in to your account",
        "log in to your account", "login to your account", "sign in to view", "log in to view",
        "create an account to", "register to continue", "register to read", "sign up to continue",
        "sign up to read", "only available to registered users", "forgot your password", "forgot password",
        "forgot email", "don t have an account", "keep me signed in", "=remember me", "use your account",
        "melden sie sich an um", "anmelden um", "einloggen um", "loggen sie sich ein um", "bitte anmelden",
        "anmeldung erforderlich", "login erforderlich", "sie müssen angemeldet sein", "sie müssen sich anmelden",
        "nur für registrierte nutzer", "nur für registrierte benutzer", "nur für angemeldete",
        "registrieren sie sich kostenlos", "=kostenlos registrieren", "=konto erstellen", "=create account",
        "noch kein konto", "noch nicht registriert", "passwort vergessen", "kennwort vergessen",
        "angemeldet bleiben", "um weiterzulesen", "=passwort", "=kennwort", "=benutzername", "=password",
        "=username", "=email address", "=e mail adresse", "=email or phone", "=e mail", "=email", "=sign in",
        "=log in", "=login", "=anmelden", "=einloggen"},
       {"sign in", "log in", "login", "anmelden", "einloggen", "password", "passwort", "kennwort", "username",
        "benutzername", "e mail adresse", "email address", "register", "registrieren", "registrierte", "konto",
        "account", "sign up", "mitglied", "member", "zugangsdaten", "melden sie sich an",
        "bitte melden sie sich an", "registrieren sie sich", "nur für mitglieder"},
       {"sign in", "log in", "login", "anmelden", "anmeldung", "einloggen", "registrieren", "registrierung",
        "register", "sign up", "create account", "konto erstellen"},
       {"login", "signin", "accounts", "auth", "sso"},
       {"login", "signin", "sign-in", "sign_in", "logon", "anmelden", "anmeldung", "einloggen", "auth", "sso",
        "register", "registrieren", "registrierung", "signup", "sign-up"},
       {"returnurl", "return_url", "returnto", "return_to", "redirect_uri"},
       150,
       0.45,
       false},
      {NonSourceKind::kEmptyShell,
       {"enable javascript", "javascript is required", "javascript is disabled", "requires javascript",
        "javascript required", "turn on javascript", "javascript aktivieren", "aktivieren sie javascript",
        "javascript ist deaktiviert", "javascript wird benötigt", "=loading", "=wird geladen", "=bitte warten",
        "=please wait", "=lädt", "=loading please wait"},
       {"javascript", "app", "browser"},
       {},
       {},
       {},
       {},
       12,
       0.5,
       false},
  };
  return rules;
}

// A phrase in its matchable form: " word word " as Joined makes it, and
// whether it must be all of a piece of text.
struct Phrase {
  std::string text;
  bool whole = false;
};

Phrase Compile(const char* p) {
  Phrase out;
  out.whole = p[0] == '=';
  out.text = Joined(Words(out.whole ? p + 1 : p));
  return out;
}

// The matchable forms of the phrases, made once.
struct Compiled {
  std::vector<Phrase> wall, near, title;
};

const std::vector<Compiled>& CompiledRules() {
  static const std::vector<Compiled> compiled = [] {
    std::vector<Compiled> out;
    for (const KindRules& r : Rules()) {
      Compiled c;
      for (const char* p : r.wall) c.wall.push_back(Compile(p));
      for (const char* p : r.near) c.near.push_back(Compile(p));
      for (const char* p : r.title) c.title.push_back(Compile(p));
      out.push_back(std::move(c));
    }
    return out;
  }();
  return compiled;
}

bool Matches(const Phrase& p, const std::string& text) {
  return p.whole ? text == p.text : text.find(p.text) != std::string::npos;
}

// The joined form carries a space at each end, which is what makes a find match whole words: " abo
// " does not occur in " abonnent ". This strips both spaces for display; a string shorter than two
// characters gives an empty result.
std::string Trim(const std::string& joined) { return joined.size() >= 2 ? joined.substr(1, joined.size() - 2) : ""; }

// A piece of the page's text that phrases are matched in: a sentence, or
// the part of one between links, or the text of one link. Phrases never
// reach across the border of a link, so a menu's link texts stay apart.
struct Piece {
  std::string text;  // Joined
  int words = 0;
  bool link = false;
};

std::vector<Piece> Pieces(const std::vector<TextLine>& lines) {
  std::vector<Piece> out;
  auto add = [&](const TextLine& l, size_t b, size_t e, bool link) {
    if (e <= b) return;
    out.push_back({Joined(std::vector<std::string>(l.words.begin() + b, l.words.begin() + e)),
                   static_cast<int>(e - b), link});
  };
  for (const TextLine& l : lines) {
    size_t span = 0;  // the next link of the line
    for (auto [b, e] : Sentences(l)) {
      size_t at = b;
      while (span < l.linkSpans.size() && l.linkSpans[span].first < e) {
        auto [lb, le] = l.linkSpans[span++];
        add(l, at, lb, false);
        add(l, lb, le, true);
        at = le;
      }
      add(l, at, e, false);
    }
  }
  return out;
}

// The parts of an address that its rules look at, in lower case.
struct AddressParts {
  std::string firstLabel;             // of the host
  std::vector<std::string> segments;  // of the path, each without extension
  std::vector<std::string> queryKeys;
};

AddressParts SplitAddress(std::string_view url) {
  std::string s(url);
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  AddressParts out;
  size_t at = s.find("://");
  at = at == std::string::npos ? 0 : at + 3;
  size_t hostEnd = s.find_first_of("/?#", at);
  if (hostEnd == std::string::npos) hostEnd = s.size();
  std::string host = s.substr(at, hostEnd - at);
  if (size_t userEnd = host.rfind('@'); userEnd != std::string::npos) host.erase(0, userEnd + 1);
  out.firstLabel = host.substr(0, host.find_first_of(".:"));
  size_t pathEnd = s.find_first_of("?#", hostEnd);
  if (pathEnd == std::string::npos) pathEnd = s.size();
  for (size_t b = hostEnd; b < pathEnd;) {
    size_t e = s.find('/', b + 1);
    if (e == std::string::npos || e > pathEnd) e = pathEnd;
    std::string seg = s.substr(b + 1, e - b - 1);
    seg = seg.substr(0, seg.find('.'));
    if (!seg.empty()) out.segments.push_back(seg);
    b = e;
  }
  if (pathEnd < s.size() && s[pathEnd] == '?') {
    size_t queryEnd = s.find('#', pathEnd);
    if (queryEnd == std::string::npos) queryEnd = s.size();
    for (size_t b = pathEnd + 1; b < queryEnd;) {
      size_t e = s.find('&', b);
      if (e == std::string::npos || e > queryEnd) e = queryEnd;
      std::string pair = s.substr(b, e - b);
      out.queryKeys.push_back(pair.substr(0, pair.find('=')));
      b = e + 1;
    }
  }
  return out;
}

// The first of names that parts holds, as the signal shows it, or "".
std::string AddressHit(const KindRules& r, const AddressParts& parts) {
  for (const char* h : r.hosts) {
    if (parts.firstLabel == h) return std::string(h) + ".";
  }
  for (const std::string& seg : parts.segments) {
    for (const char* n : r.segments) {
      if (seg == n) return "/" + seg;
    }
  }
  for (const std::string& key : parts.queryKeys) {
    for (const char* n : r.queryKeys) {
      if (key == n) return key + "=";
    }
  }
  return "";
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

NonSourceT DetectNonSource(std::string_view url, std::string_view title, std::string_view markdown) {
  // Only the beginning of a long page is read: a page of that length is an
  // article whatever it says, and the bound keeps huge pages cheap.
  constexpr size_t kReadBytes = 64 * 1024;
  const bool cut = markdown.size() > kReadBytes;
  std::vector<TextLine> lines = ReadLines(markdown.substr(0, kReadBytes));

  // The page's shape: its words outside links, how many of them prose (not
  // headings), how many links.
  int text = 0, prose = 0, links = 0, headings = 0;
  for (const TextLine& l : lines) {
    const int own = static_cast<int>(l.words.size()) - l.linkWords;
    text += own;
    links += l.links;
    headings += l.heading > 0;
    if (l.heading == 0) prose += own;
  }
  if (cut) prose = std::max(prose, 100000);

  // A page that holds nothing but a few links: the menu of an application
  // that never filled in. A page of headings (over pictures, say), or of
  // many links, may still be worth the judge's look.
  if (prose == 0 && headings == 0 && links < 10) return {NonSourceKind::kEmptyShell, "kein text"};

  const std::vector<KindRules>& rules = Rules();
  int ceiling = 0;
  for (const KindRules& r : rules) ceiling = std::max(ceiling, r.maxProse);
  if (prose > ceiling) return {};

  // Title and top headings.
  std::vector<std::string> heads;
  if (std::vector<std::string> t = Words(title); !t.empty()) heads.push_back(Joined(t));
  for (const TextLine& l : lines) {
    if (l.heading >= 1 && l.heading <= 2 && heads.size() < 4) heads.push_back(Joined(l.words));
  }
  const std::vector<Piece> pieces = Pieces(lines);
  const AddressParts address = SplitAddress(url);

  NonSourceT best;
  int bestScore = 0;
  const std::vector<Compiled>& compiled = CompiledRules();
  for (size_t k = 0; k < rules.size(); ++k) {
    const KindRules& r = rules[k];
    const Compiled& c = compiled[k];
    if (prose > r.maxProse) continue;
    // The wall's own phrases, wherever they stand (buttons are often
    // links), in order of first sight; and the words of the text outside
    // links that names the kind. Within one piece, a phrase that is part of
    // another found there ("weiterlesen mit" in "jetzt weiterlesen mit") is
    // the same prompt, not a second one.
    std::vector<int> wallHits;
    std::set<int> nearHits;
    int signalWords = 0;
    bool wallInText = false;  // a wall phrase outside link text
    std::vector<int> here;
    for (const Piece& piece : pieces) {
      here.clear();
      for (size_t p = 0; p < c.wall.size(); ++p) {
        if (Matches(c.wall[p], piece.text)) here.push_back(static_cast<int>(p));
      }
      for (int p : here) {
        bool part = false;
        for (int q : here) {
          part = part || (q != p && c.wall[q].text.size() > c.wall[p].text.size() &&
                          c.wall[q].text.find(c.wall[p].text) != std::string::npos);
        }
        if (!part && std::find(wallHits.begin(), wallHits.end(), p) == wallHits.end()) wallHits.push_back(p);
      }
      bool hit = !here.empty();
      wallInText = wallInText || (hit && !piece.link);
      for (size_t p = 0; p < c.near.size(); ++p) {
        if (!Matches(c.near[p], piece.text)) continue;
        nearHits.insert(static_cast<int>(p));
        hit = hit || r.nearInProse || piece.words <= kShortPiece;
      }
      if (hit && !piece.link) signalWords += piece.words;
    }
    const int wall = static_cast<int>(wallHits.size());
    std::string signal = wall > 0 ? "text: " + Trim(c.wall[wallHits[0]].text) : "";
    // Links alone are a menu ("Log in", "Forgot password?" in a header):
    // a wall says what it wants in its text.
    if (wall == 0 || !wallInText) continue;
    // A title or an address that names the kind confirms the text; alone
    // it proves nothing (a recipe for cookies, a register to vote).
    std::string confirmed;
    for (const std::string& h : heads) {
      if (std::count(h.begin(), h.end(), ' ') > 9) continue;  // more than 8 words: a headline
      for (const Phrase& p : c.title) {
        if (Matches(p, h)) {
          confirmed = "titel: " + Trim(p.text);
          break;
        }
      }
      if (!confirmed.empty()) break;
    }
    if (confirmed.empty()) {
      if (std::string a = AddressHit(r, address); !a.empty()) confirmed = "adresse: " + a;
    }
    const double share = text > 0 ? static_cast<double>(signalWords) / text : 0;
    const double need = r.share - (confirmed.empty() ? 0 : kConfirmedShareBonus);
    // A wall says what it is in more than one phrase, unless it says almost
    // nothing else; and its own text fills a good part of the page.
    const bool is = (wall >= 2 || prose <= kAlmostEmpty) && share >= need;
    if (!is) continue;
    int score = 3 * wall + static_cast<int>(nearHits.size()) + 2 * !confirmed.empty();
    if (score > bestScore) {
      bestScore = score;
      best.kind = r.kind;
      best.signal = confirmed.empty() ? signal : signal + ", " + confirmed;
    }
  }
  return best;
}

}  // namespace velmora::research
