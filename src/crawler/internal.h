// Package-internal parts of the page fetcher, shared by its files, its tests
// and its benchmark. Nothing outside src/crawler, its tests, bench/ and
// tools/ includes this header.
//
// Thread safety is as stated per function; the browser state below is
// guarded by one mutex inside browser.cc.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/deadline.h"
#include "base/error.h"
#include "crawler/cdp/client.h"
#include "crawler/cdp/tab.h"
#include "crawler/crawler.h"

namespace velmora::crawler {

// A running browser: the connection and a handle on its first tab. Handles
// compare by identity (the shared_ptr), never by content.
struct Browser {
  std::shared_ptr<cdp::Client> client;
  std::unique_ptr<cdp::Tab> first;  // used under the browser mutex only
  // What every tab of this browser presents (Emulation.setUserAgentOverride's
  // parameters; null for a probe): set before the handle is shared, never
  // changed after.
  cdp::Json presented;
  // Set when the browser was forgotten for a restart while loads still used
  // it: the last of them to let go stops it.
  std::atomic<bool> retired{false};
  ~Browser() {
    if (retired && client) client->Stop();
  }
};
using BrowserHandle = std::shared_ptr<Browser>;

// ---- Page fetch (fetch.cc) ----

// Reads the in-page script's record {url, title, markdown} into out: missing
// or null fields stay empty, any other type is an error.
base::Error decodeResult(const cdp::Json& v, Result* out);

// ---- Browser session (browser.cc) ----

// The switches every browser is started with, in order: the fixed list,
// then no-sandbox once the browser's sandbox has been found not to start or,
// when we are root, once the browser could not be made to run as "nobody".
std::vector<std::string> baseSwitches();

// How a browser with these switches is launched: as "nobody" when we run as
// root, with neither key nor any name from .env in its environment.
cdp::LaunchOptions launchOptions(const std::vector<std::string>& args);

// The probe's user agent as the kept browser presents it: the first
// "HeadlessChrome" becomes "Chrome", and the version after that "Chrome/"
// is reduced to its major number as ordinary Chrome sends it
// ("Chrome/156.0.8078.159" becomes "Chrome/156.0.0.0").
std::string presentedUserAgent(const std::string& probe);

// The expression the probe evaluates (awaited): a JSON text with the
// browser's navigator.userAgent ("ua"), navigator.platform ("platform") and
// its user-agent client hints (brands, fullVersionList, platform as
// "uaPlatform", platformVersion, architecture, model, bitness, wow64).
extern const char* const kProbeExpression;

// The parameters of Emulation.setUserAgentOverride that make a tab an
// ordinary desktop Chrome of the probed browser's major version: userAgent
// (presentedUserAgent), acceptLanguage (the ranges of languages, an
// Accept-Language value, whose weights the browser sets again in order),
// platform, and userAgentMetadata whose brands are those of Google Chrome
// (the browser's own GREASE brand, "Chromium" and "Google Chrome" in the
// order Chrome derives from its major version, never "HeadlessChrome"), on
// Linux, not mobile. Fails when the probe is not such a JSON text.
base::Error presentedIdentity(const std::string& probe, const std::string& languages, cdp::Json* out);

// Starts a browser with baseSwitches() and extra, and attaches its first
// tab. *stop ends it (safe to call twice). Any thread.
base::Error start(const std::vector<std::string>& extra, BrowserHandle* bctx,
                  std::function<void()>* stop);

// The running browser, started (with the probe for the user agent on first
// use) when none runs. Failures: "chrome starten: ...". Any thread.
base::Error browser(BrowserHandle* out);

// Forgets and stops the browser behind bctx when it is still the current one
// and does not answer within 5 seconds. Any thread.
void checkBrowser(const BrowserHandle& bctx);

// Stops and forgets the current browser; the caller holds the browser mutex.
void stopLocked();

// Forgets the browser behind bctx when it is still the current one, so that
// the next load starts a new one; it is stopped once no load uses it any
// more. For a browser that holds browser contexts it could not dispose.
void retireBrowser(const BrowserHandle& bctx);

// ---- Page fetch (fetch.cc) ----

// Parses rawURL as Fetch does; on success *target is its canonical form.
bool parseTarget(const std::string& rawURL, std::string* target);

// The standard reason phrase of an HTTP status, "" when it has none.
std::string statusText(int status);

base::Error fetchOnce(const BrowserHandle& bctx, const std::string& target, Result* result);
base::Error passConsent(cdp::Tab& tab, base::Deadline deadline);

// Reads the PDF the tab shows with the embedded pdf.js (script.h) into
// *result. sent_type is the media type the document came with (Navigate's
// sent_type): a generic type whose file turns out not to be a PDF fails as
// "kein html: <sent_type>". Failures: "pdf verschlüsselt", "pdf beschädigt:
// ...", "pdf ohne text", "pdf lesen: ..." (the reading itself failed or ran
// out of time).
base::Error readPdf(cdp::Tab& tab, base::Deadline deadline, const std::string& sent_type, Result* result);

// Waits until the page's text stops growing; returns how many readings it
// took (useful to tests only).
int settle(cdp::Tab& tab, base::Deadline deadline);

// How fetchOnce loads a page: the load event gets at most 3 seconds once
// the document is parsed, fonts, audio and video are not fetched, a PDF
// is shown as one, and other sites' scripts and style sheets that the
// parser waits for fail when they have not answered within 3 seconds.
cdp::Tab::LoadOptions loadOptions();

// ---- Seams for tests and the benchmark ----

// Replaces the load options of later loads (the benchmark compares the
// plain wait for the load event with them). Any thread.
void SetLoadOptionsForTesting(const cdp::Tab::LoadOptions& o);

// The bound on everything done in one tab (45 seconds unless changed).
void SetTabTimeoutForTesting(std::chrono::milliseconds d);
std::chrono::milliseconds tabTimeout();

// Lets browsers start again after Shutdown.
void ReopenForTesting();

// The current browser (empty when none runs) and the learned user agent.
BrowserHandle currentBrowserForTesting();
std::string userAgentForTesting();
// Forgets the learned user agent, so that the next start probes again (for
// a test that changes the executable).
void forgetUserAgentForTesting();

// How often start() ran, and how often checkBrowser() asked a browser
// whether it still answers, since the process started.
int startsForTesting();
int lifeChecksForTesting();

// Tabs open right now, and the most ever open at once since the last reset.
int openTabsForTesting();
int maxOpenTabsForTesting();
void resetMaxOpenTabsForTesting();

}  // namespace velmora::crawler
