// The browser session: one shared Chromium, started on demand, checked after
// failed loads, stopped by Close.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>

#include "crawler/internal.h"
#include "settings/settings.h"

namespace velmora::crawler {

namespace {

// Launching the browser and its first answers are not bounded by any caller;
// this bound only keeps a browser that starts but never answers from
// holding the browser mutex for ever.
constexpr auto kStartBound = std::chrono::seconds(60);
constexpr auto kLifeCheck = std::chrono::seconds(5);

std::mutex browserMu;
BrowserHandle browserCtx;             // guarded by browserMu
std::function<void()> browserStop;    // guarded by browserMu; set with browserCtx
std::string userAgent;                // guarded by browserMu; kept across restarts

std::atomic<int> starts{0};
std::atomic<int> life_checks{0};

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
  // Chromium refuses to run as root with its sandbox on.
  if (geteuid() == 0 || getuid() == 0) s.push_back("--no-sandbox");
  return s;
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
  cdp::LaunchOptions opts;
  opts.executable = settings::ChromePath();
  opts.args = baseSwitches();
  opts.args.insert(opts.args.end(), extra.begin(), extra.end());
  std::shared_ptr<cdp::Client> client;
  if (base::Error err = cdp::Client::Launch(opts, &client); err) return err;

  auto deadline = base::After(kStartBound);
  auto b = std::make_shared<Browser>();
  b->client = client;
  std::string target;
  base::Error err = firstTab(client, deadline, &target);
  if (!err) err = cdp::Tab::Attach(client, target, deadline, &b->first);
  if (err) {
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

base::Error browser(BrowserHandle* out) {
  std::lock_guard<std::mutex> lock(browserMu);
  if (browserCtx) {
    *out = browserCtx;
    return base::Error();
  }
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

void stopLocked() {
  if (browserStop) browserStop();
  browserCtx.reset();
  browserStop = nullptr;
}

void Close() {
  std::lock_guard<std::mutex> lock(browserMu);
  stopLocked();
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

}  // namespace velmora::crawler
