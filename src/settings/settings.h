// The one process-wide settings record, filled from ".env" and the process
// environment when the process starts, read by every package with Get() and
// changed once by the front end with Change().
//
// Thread safety: Get() may be called from any thread at any time (read lock);
// Load() and Change() take the write lock. The function given to Change()
// runs under the write lock and must not call Get() or Change().
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace velmora::settings {

struct VelmoraSettings {
  std::string OPENROUTER_KEY;   // bearer token of the OpenRouter service
  std::string BRAVE_KEY;        // subscription token of the Brave Search API
  double TARGET_COST_USD = 0;   // cost limit of the search; default of -cost
  int64_t TARGET_TIME_MINS = 0; // time limit of the search; default of -time
  int64_t NROFAGENTS = 0;       // agents per crawl round; below 1 means 5
};

// Reads the file at path (when it can be opened) into the process
// environment, then fills a fresh record from the environment. On success
// the fresh record replaces the stored one; on failure the stored record stays
// and the error reads "settings: load <path>: <cause>", the cause being
// "key not present in ENV: NAME" or, for several missing variables,
// "multiple errors:\n- key not present in ENV: A\n- key not present in ENV: B".
//
// File lines: "KEY=value"; blank lines, lines starting with "#" and lines
// without "=" are skipped; " #" starts a comment; one pair of enclosing
// quotes ('...' or "...") is removed; "\n" becomes a line feed; a line longer
// than 64 KiB (with its line feed) ends the reading. Numbers: see parse.h.
//
// Load writes the process environment (setenv), so it runs while no other
// thread reads the environment: at start-up, or in tests.
base::Error Load(const std::string& path);

// The names that the last Load set from its file, in file order, each once;
// they never reach the browser's environment. Any thread.
std::vector<std::string> FileKeys();

// A copy of the stored record.
VelmoraSettings Get();

// Calls fn with the stored record under the write lock.
void Change(const std::function<void(VelmoraSettings&)>& fn);

// Loads ".env" once at process start and prints "warnung: <text>" on standard
// error when that fails, unless quiet (a user asking for the help text or the
// version has configured nothing yet). Called first thing in main(); later
// calls do nothing.
void LoadAtStart(bool quiet = false);

// Optional configuration values, read from the environment (after ".env" has
// been loaded). Their absence never makes Load fail.
//
// Base addresses of the two services, without trailing slash. A value using
// plain http is accepted only for a loopback host (127.0.0.0/8, ::1,
// localhost): a service key must never cross the network in the clear. On
// a refused or malformed value the error says why and names the variable.
// The value must be an absolute http(s) address with a host and without
// query or fragment; trailing slashes are removed. Blank or absent: default.
base::Error OpenRouterBaseURL(std::string* out);  // OPENROUTER_BASE_URL, default https://openrouter.ai
base::Error BraveBaseURL(std::string* out);       // BRAVE_BASE_URL, default https://api.search.brave.com

// Brave's result country and search language: BRAVE_COUNTRY ("de") and
// BRAVE_SEARCH_LANG ("de"), sent as country and search_lang when set;
// blank or absent: "" (the service's defaults).
std::string BraveCountry();
std::string BraveSearchLang();

// Whether every research also prints its report as a PDF (the default of
// -pdf): REPORT_PDF set to 1, true, yes, ja or on (any case).
bool ReportPDF();
// The models and the web-search engine the user chose, read from the
// environment (after ".env" has been loaded); absent or blank settings leave
// their field empty, which stands for the built-in choice
// (openrouter/models.h).
//   BIG_MODELS, MEDIUM_MODELS: comma-separated model identifiers, in order;
//     white space around each is ignored. At most 10; an empty entry or
//     white space (or a control character) inside an identifier is an error.
//   JUDGE_MODEL: one identifier, the same rules.
//   WEBSEARCH_ENGINE: "off" (Brave alone) or an engine of the service's
//     web-search tool: auto, native, exa, parallel, firecrawl, perplexity (any
//     letter case; stored in lower case).
// A malformed value is an error whose text begins with the setting's name
// and shows its value: BIG_MODELS "a,,b": leerer eintrag an stelle 2. With
// several faults the first setting in this order is reported; *out is filled
// as far as the settings are valid.
struct ModelSettings {
  std::vector<std::string> BigModels;     // empty: the built-in list
  std::vector<std::string> MediumModels;  // empty: the built-in list
  std::string JudgeModel;                 // empty: the built-in judge
  std::string WebSearchEngine;            // empty: the built-in engine; "off": none
};
base::Error ReadModelSettings(ModelSettings* out);

// At most this many identifiers per model list.
inline constexpr size_t kMaxModelsPerList = 10;

// The browser executable: CHROME_PATH; without it Debian's headless shell
// (/usr/lib/chromium/chromium-headless-shell) when installed, else
// /usr/bin/chromium.
std::string ChromePath();
// The languages every browser tab asks for, as an Accept-Language value:
// ACCEPT_LANGUAGE, its ranges in the order given ("fr-CH, fr;q=0.9, en").
// Blank or absent: from the user's locale, the first of LC_ALL, LC_MESSAGES
// and LANG that is set and not empty: de_DE.UTF-8 gives
// "de-DE,de;q=0.9,en;q=0.8", en_GB "en-GB,en;q=0.9"; a locale that names no
// language (C, POSIX, none) gives German with English. A value that is no
// list of language ranges fails with a message that names the variable.
base::Error AcceptLanguage(std::string* out);
// The language ranges of an Accept-Language value, in order, without
// their weights: "de-DE,de;q=0.9,en;q=0.8" gives {"de-DE", "de", "en"}.
// false when the value is not such a list (or is empty).
bool LanguageRanges(std::string_view value, std::vector<std::string>* ranges);
// The Accept-Language value a locale name (as in LANG) stands for; "" when
// it names no language.
std::string LocaleLanguages(std::string_view locale);

// Google's consent host: GOOGLE_CONSENT_HOST, default consent.google.com.
std::string GoogleConsentHost();
// What marks a Google domain in a host name: GOOGLE_DOMAIN_MARKER, default "google.".
std::string GoogleDomainMarker();

}  // namespace velmora::settings
