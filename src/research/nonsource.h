// Pages that load but are no source: bot and browser checks, cookie or
// consent walls, login walls, paywall teasers of a few lines, error pages
// served with status 200 and empty application shells. The page assessment
// asks DetectNonSource after the page was loaded and before any model is
// paid; such a page is logged, recorded and dropped.
//
//   NonSourceT ns = DetectNonSource(page.URL, page.Title, page.Markdown);
//   if (ns.kind != NonSourceKind::kNone)
//     logWarn("übersprungen (%s): %s", NonSourceText(ns.kind), url);
//
// The detector reads only the page's text and its structure (title, how
// much prose it holds, headings, links) and its final address, in German
// and English; no model. It is built to be conservative, because a dropped
// page stays visited and is lost for good, while a missed wall costs one
// judgement. A wall is a short page that is mostly the wall's own text:
//   - it says at least two of the kind's own phrases, the texts of its
//     buttons, fields and prompts ("Alle akzeptieren", "Passwort
//     vergessen?", "Already a subscriber?"), or one on an almost empty page;
//     everyday words ("Ihre Einwilligung", "Zugangsdaten", "für
//     Abonnenten", "Sicherheitsüberprüfung") count only beside them;
//   - the sentences that say them fill a good part of its text, counted
//     without link text, so a menu line with "Anmelden" weighs nothing;
//   - a title or address that names the kind ("Page not found", a path
//     segment "login", the host "consent.…") only confirms the text;
//     addresses are matched by whole hosts, path segments and query keys,
//     never inside a word ("/about" is no "/abo"), and bare numbers such
//     as "404" or "500" are no signal anywhere.
// So a news item, a market report or a service page that quotes a wall's
// button or an error message in a sentence or two stays a source.
//
// Pure and stateless: safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace velmora::research {

enum class NonSourceKind {
  kNone,
  kBotCheck,    // "botprüfung": are-you-human pages, browser checks, captchas
  kCookieWall,  // "cookie-wand": a consent dialog in place of the page
  kLoginWall,   // "anmeldung verlangt": sign-in or registration first
  kPaywall,     // "bezahlschranke": a few lines, then subscribe to read on
  kErrorPage,   // "fehlerseite": not found, access denied, server error
  kEmptyShell,  // "leere seite": an application page that never filled in
};

// The short German name of a kind, as the log and the record show it
// ("botprüfung", "cookie-wand", "anmeldung verlangt", "bezahlschranke",
// "fehlerseite", "leere seite"; "" for kNone).
const char* NonSourceText(NonSourceKind kind);

struct NonSourceT {
  NonSourceKind kind = NonSourceKind::kNone;
  // What gave it away: the first wall phrase, and a title or address that
  // confirmed it, e.g. "text: we use cookies", "text: the page you are looking
  // for, titel: page not found"; "" for kNone.
  std::string signal;
};

// Classifies a loaded page by its final address, title and Markdown.
NonSourceT DetectNonSource(std::string_view url, std::string_view title, std::string_view markdown);

}  // namespace velmora::research
