// The browser session: one shared Chromium, started on demand, checked after
// failed loads, stopped by Close.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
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
  if (size_t at = ua.find(from); at != std::string::npos) ua.replace(at, from.size(), "Chrome");
  return ua;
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
  if (userAgent.empty()) {
    BrowserHandle probe;
    std::function<void()> probe_stop;
    base::Error err = start({}, &probe, &probe_stop);
    std::string ua;
    if (!err) err = probe->first->EvaluateString("navigator.userAgent", base::After(kStartBound), &ua);
    if (probe_stop) probe_stop();
    if (err) return base::Error::Wrap("chrome starten", err);
    userAgent = presentedUserAgent(ua);
  }
  BrowserHandle b;
  std::function<void()> stop;
  if (base::Error err = start({"--user-agent=" + userAgent}, &b, &stop); err) {
    return base::Error::Wrap("chrome starten", err);
  }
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
