// The browser session: one shared Chromium, started on demand, checked after
// failed loads, stopped by Close.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <thread>
#include <mutex>
#include <utility>
#include <vector>

#include "crawler/internal.h"
#include "settings/settings.h"

namespace velmora::crawler {

namespace {

// Launching the browser and its first answers are not bounded by any caller;
// this bound only keeps a browser that starts but never answers from
// holding the browser mutex for ever.
constexpr auto kStartBound = std::chrono::seconds(60);
constexpr auto kLifeCheck = std::chrono::seconds(5);
// How long Shutdown waits for the browser mutex once every browser is gone.
constexpr auto kShutdownWait = std::chrono::milliseconds(500);

// Shutdown only tries it, for a bounded time: it must not wait long for a
// start or a life check under way.
std::mutex browserMu;
BrowserHandle browserCtx;             // guarded by browserMu
std::function<void()> browserStop;    // guarded by browserMu; set with browserCtx
std::string userAgent;                // guarded by browserMu; kept across restarts
std::string probed;                   // guarded by browserMu; the probe's values, kept with userAgent

// Finds the browser's first tab, or opens one when it has none yet.
base::Error firstTab(const std::shared_ptr<cdp::Client>& client, base::Deadline deadline,
                     std::string* target_id) {
  cdp::Json r;
  if (base::Error err = client->Call("", "Target.getTargets", cdp::Json::object(), deadline, &r); err) {
    return err;
  }
  auto infos = r.find("targetInfos");
  if (infos != r.end() && infos->is_array()) {
    for (const auto& t : *infos) {
      if (t.is_object() && t.value("type", "") == "page" && t.contains("targetId") &&
          t["targetId"].is_string()) {
        *target_id = t["targetId"].get<std::string>();
        return base::Error();
      }
    }
  }
  if (base::Error err = client->Call("", "Target.createTarget", {{"url", "about:blank"}}, deadline, &r); err) {
    return err;
  }
  if (!r.contains("targetId") || !r["targetId"].is_string()) {
    return base::Error::New("Target.createTarget: keine kennung");
  }
  *target_id = r["targetId"].get<std::string>();
  return base::Error();
}

std::atomic<int> starts{0};
std::atomic<int> life_checks{0};

// Every browser started and not yet stopped, probe and retired ones
// included, so that Shutdown reaches each without the browser mutex.
std::mutex liveMu;
std::vector<std::weak_ptr<cdp::Client>> live;  // guarded by liveMu
bool shut = false;                              // guarded by liveMu; set by Shutdown

// Set once a browser with its sandbox could not start and one without it
// could: from then on every browser starts without (one warning line says so).
std::atomic<bool> sandboxFails{false};
std::once_flag sandboxWarning;

// Set once, when we run as root, the browser could not be made to run as
// "nobody" (we may not switch users or hand it its profile, as in some
// containers): from then on it runs as we do, as root without its sandbox,
// and one warning line says so.
std::atomic<bool> asRoot{false};
std::once_flag asRootWarning;

bool weAreRoot() { return geteuid() == 0 || getuid() == 0; }

// The names of the service keys: never in a browser's environment, whether
// they came from .env or from the environment itself.
constexpr const char* kKeyNames[] = {"OPENROUTER_KEY", "BRAVE_KEY"};

base::Error shutError() { return base::Error::New("programm endet, kein neuer browser"); }

// Adds a freshly launched client to the live list, or ends it at once when
// Shutdown came first.
base::Error enlist(const std::shared_ptr<cdp::Client>& client) {
  {
    std::lock_guard<std::mutex> lock(liveMu);
    if (!shut) {
      std::erase_if(live, [](const std::weak_ptr<cdp::Client>& w) { return w.expired(); });
      live.push_back(client);
      return base::Error();
    }
  }
  client->Kill();
  client->Stop();
  return shutError();
}

// Launches one browser with the given switches and attaches its first tab.
// *ended_at_once tells a browser that went away before answering.
base::Error startOnce(const std::vector<std::string>& args, BrowserHandle* bctx,
                      std::function<void()>* stop, bool* ended_at_once) {
  *ended_at_once = false;
  {
    std::lock_guard<std::mutex> lock(liveMu);
    if (shut) return shutError();
  }
  std::shared_ptr<cdp::Client> client;
  if (base::Error err = cdp::Client::Launch(launchOptions(args), &client); err) return err;
  if (base::Error err = enlist(client); err) return err;

  auto deadline = base::After(kStartBound);
  auto b = std::make_shared<Browser>();
  b->client = client;
  std::string target;
  base::Error err = firstTab(client, deadline, &target);
  if (!err) err = cdp::Tab::Attach(client, target, deadline, &b->first);
  if (err) {
    *ended_at_once = client->Closed();
    b->first.reset();
    client->Stop();
    return err;
  }
  *bctx = b;
  // Stopping ends the process, which ends the first tab's session with it;
  // the handle stays valid (and fails at once) for whoever still holds it.
  *stop = [client] { client->Stop(); };
  return base::Error();
}

}  // namespace

std::vector<std::string> baseSwitches() {
  std::vector<std::string> s = {
      "--no-first-run",
      "--no-default-browser-check",
      "--headless",
      "--hide-scrollbars",
      "--mute-audio",
      "--disable-background-networking",
      "--enable-features=NetworkService,NetworkServiceInProcess",
      "--disable-background-timer-throttling",
      "--disable-backgrounding-occluded-windows",
      "--disable-breakpad",
      "--disable-client-side-phishing-detection",
      "--disable-default-apps",
      "--disable-dev-shm-usage",
      "--disable-extensions",
      "--disable-features=Translate,BlinkGenPropertyTrees",
      "--disable-hang-monitor",
      "--disable-ipc-flooding-protection",
      "--disable-popup-blocking",
      "--disable-prompt-on-repost",
      "--disable-renderer-backgrounding",
      "--disable-sync",
      "--force-color-profile=srgb",
      "--metrics-recording-only",
      "--safebrowsing-disable-auto-update",
      "--enable-automation",
      "--password-store=basic",
      "--use-mock-keychain",
      "--blink-settings=imagesEnabled=false",
  };
  // Chromium refuses to run as root with its sandbox on, which happens only
  // when it cannot be made to run as "nobody"; otherwise only when its
  // sandbox cannot start on this machine.
  if ((weAreRoot() && asRoot.load()) || sandboxFails.load()) s.push_back("--no-sandbox");
  return s;
}

cdp::LaunchOptions launchOptions(const std::vector<std::string>& args) {
  cdp::LaunchOptions opts;
  opts.executable = settings::ChromePath();
  opts.args = args;
  // Pages are untrusted: never rendered as root, never near a key.
  opts.unprivileged = !asRoot.load();
  opts.withheld = settings::FileKeys();
  opts.withheld.insert(opts.withheld.end(), std::begin(kKeyNames), std::end(kKeyNames));
  return opts;
}

std::string presentedUserAgent(const std::string& probe) {
  std::string ua = probe;
  const std::string from = "HeadlessChrome";
  size_t at = ua.find(from);
  if (at != std::string::npos) {
    ua.replace(at, from.size(), "Chrome");
  } else {
    at = ua.find("Chrome/");
    if (at == std::string::npos) return ua;
  }
  // Ordinary Chrome names only its major version: the rest reads 0.0.0.
  size_t v = at + std::string("Chrome/").size();
  if (ua.compare(at, 7, "Chrome/") != 0) return ua;
  size_t major_end = v;
  while (major_end < ua.size() && std::isdigit(static_cast<unsigned char>(ua[major_end]))) ++major_end;
  if (major_end == v) return ua;
  size_t end = major_end;
  while (end < ua.size() && (ua[end] == '.' || std::isdigit(static_cast<unsigned char>(ua[end])))) ++end;
  ua.replace(major_end, end - major_end, ".0.0.0");
  return ua;
}

const char* const kProbeExpression =
    "(async () => {"
    " const d = navigator.userAgentData;"
    " const h = d ? await d.getHighEntropyValues(['architecture', 'bitness', 'model', 'platformVersion',"
    " 'fullVersionList', 'wow64']) : {};"
    " return JSON.stringify({ua: navigator.userAgent, platform: navigator.platform,"
    " brands: d ? d.brands : [], uaPlatform: d ? d.platform : '', fullVersionList: h.fullVersionList || [],"
    " platformVersion: h.platformVersion || '', architecture: h.architecture || '', model: h.model || '',"
    " bitness: h.bitness || '', wow64: !!h.wow64});"
    "})()";

base::Error presentedIdentity(const std::string& probe, const std::string& languages, cdp::Json* out) {
  cdp::Json p = cdp::Json::parse(probe, nullptr, false);
  if (!p.is_object() || !p.contains("ua") || !p["ua"].is_string()) {
    return base::Error::New("browser-kennung nicht lesbar");
  }
  auto text = [&](const char* key) {
    auto it = p.find(key);
    return it != p.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string ua = presentedUserAgent(text("ua"));
  // The major version, from the presented agent.
  std::string major;
  if (size_t at = ua.find("Chrome/"); at != std::string::npos) {
    for (size_t i = at + 7; i < ua.size() && std::isdigit(static_cast<unsigned char>(ua[i])); ++i) major += ua[i];
  }
  if (major.empty()) return base::Error::New("browser-kennung ohne chrome-version");
  // The browser's full version and its GREASE brand (the one that is
  // neither Chromium nor a product of its own), as it lists them.
  auto find = [&](const char* list, auto pred) -> cdp::Json {
    auto it = p.find(list);
    if (it == p.end() || !it->is_array()) return nullptr;
    for (const cdp::Json& b : *it) {
      if (b.is_object() && b.contains("brand") && b["brand"].is_string() && b.contains("version") &&
          b["version"].is_string() && pred(b["brand"].get<std::string>())) {
        return b;
      }
    }
    return nullptr;
  };
  auto isGrease = [](const std::string& b) {
    return b != "Chromium" && b != "HeadlessChrome" && b != "Google Chrome" && b != "Chrome";
  };
  const cdp::Json grease = find("brands", isGrease);
  const cdp::Json greaseFull = find("fullVersionList", isGrease);
  const cdp::Json chromiumFull = find("fullVersionList", [](const std::string& b) { return b == "Chromium"; });
  const std::string full = chromiumFull.is_object() ? chromiumFull["version"].get<std::string>() : major + ".0.0.0";
  const std::string greaseName = grease.is_object() ? grease["brand"].get<std::string>() : "Not:A-Brand";
  const std::string greaseVersion = grease.is_object() ? grease["version"].get<std::string>() : "8";
  const std::string greaseFullVersion =
      greaseFull.is_object() ? greaseFull["version"].get<std::string>() : greaseVersion + ".0.0.0";
  // Chrome orders its three brands by its major version, so the order is
  // the same in every Chrome of that version.
  static const int kOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  const int* order = kOrders[std::stoul(major.substr(0, 6)) % 6];
  cdp::Json brands = cdp::Json::array({nullptr, nullptr, nullptr});
  cdp::Json fullList = brands;
  const std::string names[3] = {greaseName, "Chromium", "Google Chrome"};
  const std::string versions[3] = {greaseVersion, major, major};
  const std::string fulls[3] = {greaseFullVersion, full, full};
  for (int i = 0; i < 3; ++i) {
    brands[order[i]] = {{"brand", names[i]}, {"version", versions[i]}};
    fullList[order[i]] = {{"brand", names[i]}, {"version", fulls[i]}};
  }
  std::vector<std::string> ranges;
  if (!settings::LanguageRanges(languages, &ranges)) return base::Error::New("ACCEPT_LANGUAGE ungültig");
  std::string list;
  for (const std::string& r : ranges) list += (list.empty() ? "" : ",") + r;
  const std::string platform = text("platform");
  *out = {{"userAgent", ua},
          {"acceptLanguage", list},
          {"platform", platform.empty() ? "Linux x86_64" : platform},
          {"userAgentMetadata",
           {{"brands", brands},
            {"fullVersionList", fullList},
            {"fullVersion", full},
            {"platform", "Linux"},
            {"platformVersion", text("platformVersion")},
            {"architecture", text("architecture").empty() ? "x86" : text("architecture")},
            {"model", ""},
            {"mobile", false},
            {"bitness", text("bitness").empty() ? "64" : text("bitness")},
            {"wow64", false}}}};
  return base::Error();
}

base::Error start(const std::vector<std::string>& extra, BrowserHandle* bctx,
                  std::function<void()>* stop) {
  bctx->reset();
  *stop = nullptr;
  ++starts;
  auto switches = [&] {
    std::vector<std::string> args = baseSwitches();
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  std::vector<std::string> args = switches();
  bool ended_at_once = false;
  base::Error err = startOnce(args, bctx, stop, &ended_at_once);
  if (const auto* failed = base::As<cdp::UserSwitchFailed>(err); failed && !asRoot.exchange(true)) {
    // A browser as root beats none; the user is told once.
    std::call_once(asRootWarning, [e = failed->err] {
      std::fprintf(stderr, "warnung: der browser kann nicht als nobody laufen (%s), er läuft als root ohne sandbox\n",
                   std::strerror(e));
    });
    args = switches();
    err = startOnce(args, bctx, stop, &ended_at_once);
  }
  if (!err || !ended_at_once || sandboxFails.load() ||
      std::find(args.begin(), args.end(), "--no-sandbox") != args.end()) {
    return err;
  }
  // The browser went away before its first answer: when it runs without its
  // sandbox, the sandbox was what could not start.
  std::vector<std::string> bare = args;
  bare.insert(bare.begin() + static_cast<long>(baseSwitches().size()), "--no-sandbox");
  if (startOnce(bare, bctx, stop, &ended_at_once)) return err;
  sandboxFails = true;
  std::call_once(sandboxWarning, [] {
    std::fprintf(stderr, "warnung: die sandbox des browsers startet hier nicht, er läuft ohne sandbox\n");
  });
  return base::Error();
}

base::Error browser(BrowserHandle* out) {
  std::lock_guard<std::mutex> lock(browserMu);
  if (browserCtx) {
    *out = browserCtx;
    return base::Error();
  }
  // Profiles of runs that were killed before they could clean up (their
  // crash handlers may have kept them busy for a while): once per process,
  // before our first browser.
  static std::once_flag staleProfiles;
  std::call_once(staleProfiles, [] { cdp::RemoveStaleProfiles(); });
  std::string languages;
  if (base::Error err = settings::AcceptLanguage(&languages); err) return base::Error::Wrap("chrome starten", err);
  if (userAgent.empty()) {
    BrowserHandle probe;
    std::function<void()> probe_stop;
    base::Error err = start({}, &probe, &probe_stop);
    cdp::Json values;
    if (!err) err = probe->first->Evaluate(kProbeExpression, base::After(kStartBound), &values, true);
    if (probe_stop) probe_stop();
    if (!err && !values.is_string()) err = base::Error::New("browser-kennung nicht lesbar");
    cdp::Json checked;
    if (!err) err = presentedIdentity(values.get<std::string>(), languages, &checked);
    if (err) return base::Error::Wrap("chrome starten", err);
    probed = values.get<std::string>();
    userAgent = checked["userAgent"].get<std::string>();
  }
  cdp::Json presented;
  if (base::Error err = presentedIdentity(probed, languages, &presented); err) {
    return base::Error::Wrap("chrome starten", err);
  }
  BrowserHandle b;
  std::function<void()> stop;
  // The languages as a switch too: requests that no tab makes, such as
  // those the client makes for a page (cdp::Client::LoadThirdPartiesWithin),
  // carry them as well.
  if (base::Error err = start({"--user-agent=" + userAgent, "--accept-lang=" + languages}, &b, &stop); err) {
    return base::Error::Wrap("chrome starten", err);
  }
  b->presented = std::move(presented);
  int64_t one = 0;
  if (base::Error err = b->first->EvaluateInt("1", base::After(kStartBound), &one); err) {
    stop();
    return base::Error::Wrap("chrome starten", err);
  }
  browserCtx = b;
  browserStop = std::move(stop);
  *out = b;
  return base::Error();
}

void checkBrowser(const BrowserHandle& bctx) {
  std::lock_guard<std::mutex> lock(browserMu);
  if (!bctx || bctx != browserCtx) return;
  int64_t one = 0;
  ++life_checks;
  if (base::Error err = bctx->first->EvaluateInt("1", base::After(kLifeCheck), &one); err) {
    stopLocked();
  }
}

void retireBrowser(const BrowserHandle& bctx) {
  std::lock_guard<std::mutex> lock(browserMu);
  if (!bctx || bctx != browserCtx) return;
  bctx->retired = true;
  browserCtx.reset();
  browserStop = nullptr;
}

void stopLocked() {
  if (browserStop) browserStop();
  browserCtx.reset();
  browserStop = nullptr;
}

void Close() {
  std::lock_guard<std::mutex> lock(browserMu);
  stopLocked();
}

void Shutdown() {
  // A second caller returns once the first is done, not before.
  static std::mutex shutdownMu;
  std::lock_guard<std::mutex> serial(shutdownMu);
  std::vector<std::shared_ptr<cdp::Client>> running;
  {
    std::lock_guard<std::mutex> lock(liveMu);
    shut = true;
    for (const auto& w : live) {
      if (auto c = w.lock()) running.push_back(std::move(c));
    }
    live.clear();
  }
  // Killed first, all at once: a start or life check that holds the browser
  // mutex fails at once and lets it go.
  for (const auto& c : running) c->Kill();
  for (const auto& c : running) c->Stop();
  // Polled with try_lock: a timed wait would go through
  // pthread_mutex_clocklock, which ThreadSanitizer does not see.
  std::unique_lock<std::mutex> lock(browserMu, std::try_to_lock);
  const auto until = std::chrono::steady_clock::now() + kShutdownWait;
  while (!lock.owns_lock() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    (void)lock.try_lock();
  }
  if (lock.owns_lock()) stopLocked();
}

void ReopenForTesting() {
  std::lock_guard<std::mutex> lock(liveMu);
  shut = false;
}

BrowserHandle currentBrowserForTesting() {
  std::lock_guard<std::mutex> lock(browserMu);
  return browserCtx;
}

int startsForTesting() { return starts.load(); }
int lifeChecksForTesting() { return life_checks.load(); }

std::string userAgentForTesting() {
  std::lock_guard<std::mutex> lock(browserMu);
  return userAgent;
}

void forgetUserAgentForTesting() {
  std::lock_guard<std::mutex> lock(browserMu);
  userAgent.clear();
  probed.clear();
}

BrowserInfo DescribeBrowser() {
  BrowserInfo info;
  const bool asNobody = weAreRoot() && !asRoot.load();
  if (asNobody) {
    info.User = "nobody";
  } else {
    const passwd* pw = getpwuid(geteuid());
    info.User = pw && pw->pw_name ? pw->pw_name : std::to_string(geteuid());
  }
  info.Sandbox = !((weAreRoot() && asRoot.load()) || sandboxFails.load());
  return info;
}

}  // namespace velmora::crawler
