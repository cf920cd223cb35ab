// The page fetcher: loads web pages in one shared headless Chromium and
// turns each into its final address, title and main content as Markdown.
//
//   crawler::Result page;
//   if (base::Error err = crawler::Fetch("https://example.org/", &page); err) {
//     if (const crawler::Error* http = base::As<crawler::Error>(err)) ... // HTTP 4xx/5xx
//   }
//   ...
//   crawler::Close();  // at the end of the run
//
// The browser (Debian's /usr/bin/chromium, or CHROME_PATH) is started on the
// first Fetch and shared by all later ones. At most 16 pages load at once;
// further callers wait for a free place, without a time limit. Every page
// gets a fresh browser context of its own (no cookies, cache or storage from
// other pages), and everything done in its tab is bounded by 45 seconds.
// Every tab presents an ordinary desktop Chrome of the browser's major
// version in the languages of settings::AcceptLanguage; a script or style
// sheet of another site that the parser waits for fails when it has not
// answered within 3 seconds.
//
// Thread safety: Fetch, Close and Shutdown may be called from any number of
// threads at once. Close is safe before any Fetch and more than once; a Fetch
// after Close starts a new browser, a Fetch after Shutdown does not.
#pragma once

#include <string>

#include "base/error.h"

namespace velmora::crawler {

// A loaded page. In a successful result Markdown is never empty and URL is
// the page's address after all redirects.
struct Result {
  std::string URL;
  std::string Title;
  std::string Markdown;
};

// The main document answered with an HTTP status of 400 or above. Carried as
// the typed record of the returned base::Error (find it with
// base::As<crawler::Error>); the error's text is "HTTP <Status>: <Message>".
struct Error {
  int Status = 0;
  std::string Message;  // the status's standard reason phrase, "" when it has none
};

// Loads rawURL (surrounding white space ignored; http or https with a host)
// and extracts it. One attempt, no retry. Failures (the result stays empty):
//   "ungültige url: \"<rawURL as given>\""
//   "chrome starten: ..."          the browser could not be started
//   "seite laden: ..."             navigation failed or ran out of time
//   "HTTP 404: Not Found"          with the typed record crawler::Error
//   "einwilligung prüfen: ...", "google einwilligung: formular nicht gefunden",
//   "google einwilligung: keine weiterleitung zur seite",
//   "google sperrt die anfrage (captcha gegen automatisierte zugriffe)"
//   "seite prüfen: ..."            reading the page's address or type failed
//   "kein html: <content type>"    neither HTML, text nor PDF
//   "inhalt lesen: ..."            the extraction failed
//   "seite ohne inhalt"            the extraction found no text
// A PDF (by its type, or by its signature when its type is missing or
// generic) is read in its tab with pdf.js: a larger file through range
// requests, or else its first 32 MiB and its last 16 MiB, and its
// first 300 pages (a longer one is cut, with a note at the end of its
// Markdown), its title from its metadata or else its first heading. Its
// failures:
//   "pdf verschlüsselt"            it opens only with a password
//   "pdf beschädigt: ..."          pdf.js cannot make sense of it
//   "pdf ohne text"                no text layer (a scan)
//   "pdf laden: ..."               reading its bytes in the page failed
//   "pdf lesen: ..."               the reading failed or ran out of time
base::Error Fetch(const std::string& rawURL, Result* result);

// Prints an HTML page of our own (a whole document, which loads nothing) to
// PDF in the shared browser, starting it when none runs: A4, the page number
// and count at the foot of every page, links kept as links. Scripts are off
// in its tab. Bounded by two minutes. Failures: "chrome starten: ...",
// "pdf drucken: ...". Any thread.
base::Error PrintPDF(const std::string& html, std::string* pdf);

// How browsers of this process run, as far as the starts so far found out:
// the user they run as, and whether their sandbox is on.
struct BrowserInfo {
  std::string User;
  bool Sandbox = true;
};
BrowserInfo DescribeBrowser();

// Stops the shared browser, if one runs; loads under way fail.
void Close();

// Close for the way out of the process: kills every browser of the process
// at once (also one that is starting or being checked, which Close would
// wait for), removes their profiles, and lets no browser start afterwards;
// later loads fail with "chrome starten: programm endet, kein neuer browser".
// Returns within about two seconds. Any thread, any number of times.
void Shutdown();

}  // namespace velmora::crawler
