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
// and English; no model. It is built to be conservative: a wall is a short
// page that is mostly the wall's own text, so a long article that mentions
// cookies or a login in a footer line is never one. False flags cost real
// sources; a missed wall costs one judgement.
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
  std::string signal;  // what gave it away, e.g. "text: we use cookies", "titel: 404"; "" for kNone
};

// Classifies a loaded page by its final address, title and Markdown.
NonSourceT DetectNonSource(std::string_view url, std::string_view title, std::string_view markdown);

}  // namespace velmora::research
