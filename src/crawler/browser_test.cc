// The browser session with the real Chromium: switches, user agent, Close,
// a browser that dies, a browser that cannot start.
#include <gtest/gtest.h>

#include <regex>
#include <signal.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "settings/settings.h"

#include "crawler/crawler.h"
#include "crawler/internal.h"
#include "crawler/test_pages.h"
#include "testing/proc.h"

namespace velmora::crawler {
namespace {

using namespace std::chrono_literals;
using testpages::Pages;

std::vector<std::string> CommandLine(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  std::vector<std::string> args;
  std::string all = ss.str(), cur;
  for (char c : all) {
    if (c == '\0') {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return args;
}

TEST(BrowserSession, CloseBeforeAnyStartAndTwice) {
  Close();
  Close();
  EXPECT_FALSE(currentBrowserForTesting());
}

TEST(BrowserSession, SwitchesUserAgentAndRestartWithoutProbe) {
  Close();
  int starts = startsForTesting();
  bool first_use = userAgentForTesting().empty();
  Result r;
  base::Error err = Fetch(Pages().Url("/ua"), &r);
  ASSERT_FALSE(err) << err.Text();
  // First use in the process: a probe browser, then the kept one.
  EXPECT_EQ(startsForTesting() - starts, first_use ? 2 : 1);

  std::string ua = userAgentForTesting();
  EXPECT_EQ(ua.find("HeadlessChrome"), std::string::npos) << ua;
  EXPECT_TRUE(std::regex_search(ua, std::regex(R"(Chrome/\d+\.0\.0\.0 )"))) << ua;
  // Both the page's script and the server see the ordinary Chrome.
  EXPECT_EQ(r.Title, ua);
  EXPECT_NE(r.Markdown.find("header: " + ua), std::string::npos) << r.Markdown;

  // The running browser got the fixed switches in order, then the user agent.
  BrowserHandle b = currentBrowserForTesting();
  ASSERT_TRUE(b);
  std::vector<std::string> args = CommandLine(b->client->Pid());
  // Its sandbox starts on this machine, for root too (the browser runs as
  // "nobody" then): no no-sandbox.
  std::vector<std::string> want = baseSwitches();
  ASSERT_EQ(want.size(), 28u);
  EXPECT_EQ(std::count(args.begin(), args.end(), "--no-sandbox"), 0);
  want.push_back("--user-agent=" + ua);
  std::string languages;
  ASSERT_FALSE(settings::AcceptLanguage(&languages));
  want.push_back("--accept-lang=" + languages);
  // The launcher script may put switches of its own first.
  auto first = std::find(args.begin(), args.end(), want.front());
  ASSERT_NE(first, args.end());
  std::vector<std::string> got(first, std::min(args.end(), first + static_cast<long>(want.size())));
  EXPECT_EQ(got, want);

  // After Close the next load starts one browser, with the learned agent.
  Close();
  EXPECT_FALSE(currentBrowserForTesting());
  starts = startsForTesting();
  ASSERT_FALSE(Fetch(Pages().Url("/page"), &r));
  EXPECT_EQ(startsForTesting() - starts, 1);
  EXPECT_EQ(userAgentForTesting(), ua);
  BrowserHandle again = currentBrowserForTesting();
  ASSERT_TRUE(again);
  EXPECT_NE(again, b);
  EXPECT_NE(again->client->Pid(), b->client->Pid());
}

// Whichever browser runs, servers and the page's script see one ordinary
// desktop Chrome of its major version, in the languages set (or those of
// the user's locale): on the document, on the page's own fetch, in
// navigator.
TEST(BrowserSession, EveryTabPresentsAnOrdinaryChromeInTheUsersLanguages) {
  struct Case {
    const char* executable;
    const char* accept;  // ACCEPT_LANGUAGE; nullptr: from LANG
    const char* lang;
    const char* header;  // Accept-Language as sent
    std::vector<std::string> languages;
  } cases[] = {
      {"/usr/lib/chromium/chromium-headless-shell", "fr-CH,fr;q=0.9,en;q=0.8", "C", "fr-CH,fr;q=0.9,en;q=0.8",
       {"fr-CH", "fr", "en"}},
      {"/usr/lib/chromium/chromium", nullptr, "C.UTF-8", "de-DE,de;q=0.9,en;q=0.8", {"de-DE", "de", "en"}},
  };
  const char* saved_path = std::getenv("CHROME_PATH");
  const std::string saved = saved_path ? saved_path : "";
  int ran = 0;
  std::string first_ua;
  for (const Case& c : cases) {
    if (access(c.executable, X_OK) != 0) continue;  // both run where both are installed
    SCOPED_TRACE(c.executable);
    ++ran;
    Close();
    forgetUserAgentForTesting();
    setenv("CHROME_PATH", c.executable, 1);
    if (c.accept) {
      setenv("ACCEPT_LANGUAGE", c.accept, 1);
    } else {
      unsetenv("ACCEPT_LANGUAGE");
    }
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", c.lang, 1);
    testpages::seen().Reset();
    Result r;
    base::Error err = Fetch(Pages().Url("/id/page"), &r);
    Close();
    ASSERT_FALSE(err) << err.Text();
    ASSERT_NE(r.Markdown.find("Reported."), std::string::npos) << r.Markdown;
    for (const char* path : {"/id/page", "/id/fetch"}) {
      SCOPED_TRACE(path);
      std::map<std::string, std::string> h = testpages::seen().Of(path);
      const std::string ua = h["user-agent"];
      EXPECT_TRUE(std::regex_search(ua, std::regex(R"(\) Chrome/\d+\.0\.0\.0 Safari/537\.36$)"))) << ua;
      EXPECT_EQ(ua.find("Headless"), std::string::npos) << ua;
      if (first_ua.empty()) first_ua = ua;
      EXPECT_EQ(ua, first_ua);  // the same face from both browsers
      const std::string major = ua.substr(ua.find("Chrome/") + 7, ua.find(".0.0.0") - ua.find("Chrome/") - 7);
      EXPECT_NE(h["sec-ch-ua"].find("\"Google Chrome\";v=\"" + major + "\""), std::string::npos) << h["sec-ch-ua"];
      EXPECT_NE(h["sec-ch-ua"].find("\"Chromium\";v=\"" + major + "\""), std::string::npos) << h["sec-ch-ua"];
      EXPECT_EQ(h["sec-ch-ua-mobile"], "?0");
      EXPECT_EQ(h["sec-ch-ua-platform"], "\"Linux\"");
      EXPECT_EQ(h["accept-language"], c.header);
      for (const auto& [name, value] : h) EXPECT_EQ(value.find("Headless"), std::string::npos) << name << ": " << value;
    }
    // Asked for by the page, the full version list comes with its fetch.
    const std::string full = testpages::seen().Of("/id/fetch")["sec-ch-ua-full-version-list"];
    EXPECT_NE(full.find("\"Google Chrome\";v=\""), std::string::npos) << full;
    EXPECT_EQ(full.find("Headless"), std::string::npos) << full;

    cdp::Json seen = cdp::Json::parse(testpages::seen().Report(), nullptr, false);
    ASSERT_TRUE(seen.is_object()) << testpages::seen().Report();
    EXPECT_EQ(seen["ua"], first_ua);
    EXPECT_EQ(seen["language"], c.languages.front());
    EXPECT_EQ(seen["languages"], cdp::Json(c.languages));
    EXPECT_EQ(seen["mobile"], false);
    EXPECT_EQ(seen["platform"], "Linux");
    EXPECT_EQ(seen.dump().find("Headless"), std::string::npos) << seen.dump();
    bool google = false;
    for (const auto& b : seen["brands"]) google = google || b.value("brand", "") == "Google Chrome";
    EXPECT_TRUE(google) << seen.dump();
    // The browser says honestly that it is automated.
    EXPECT_EQ(seen["webdriver"], true);
  }
  EXPECT_GE(ran, 1);
  unsetenv("ACCEPT_LANGUAGE");
  if (saved_path) {
    setenv("CHROME_PATH", saved.c_str(), 1);
  } else {
    unsetenv("CHROME_PATH");
  }
  Close();
  forgetUserAgentForTesting();
}

TEST(BrowserSession, KilledBrowserIsForgottenAndReplaced) {
  Result r;
  ASSERT_FALSE(Fetch(Pages().Url("/page"), &r));
  BrowserHandle b = currentBrowserForTesting();
  ASSERT_TRUE(b);
  ASSERT_EQ(kill(b->client->Pid(), SIGKILL), 0);
  // The load under way (or the next one) fails; the life check forgets the
  // dead browser.
  base::Error err = Fetch(Pages().Url("/page"), &r);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().rfind("seite laden: ", 0), 0u) << err.Text();
  EXPECT_FALSE(currentBrowserForTesting());
  // The next load starts a new one.
  err = Fetch(Pages().Url("/page"), &r);
  ASSERT_FALSE(err) << err.Text();
  BrowserHandle fresh = currentBrowserForTesting();
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh, b);
  // A life check with the stale handle leaves the new browser alone.
  checkBrowser(b);
  EXPECT_EQ(currentBrowserForTesting(), fresh);
}

TEST(BrowserSession, CloseFromSeveralThreadsDuringLoads) {
  Result r;
  ASSERT_FALSE(Fetch(Pages().Url("/page"), &r));
  testpages::gate().Reset();
  std::vector<std::thread> loads;
  std::vector<base::Error> errs(6);
  for (size_t i = 0; i < errs.size(); ++i) {
    loads.emplace_back([&, i] {
      Result page;
      errs[i] = Fetch(Pages().Url("/slow?close=" + std::to_string(i)), &page);
    });
  }
  {
    auto& g = testpages::gate();
    std::unique_lock<std::mutex> l(g.mu);
    ASSERT_TRUE(g.cv.wait_for(l, 60s, [&] { return g.arrived >= 6; }));
  }
  std::vector<std::thread> closers;
  for (int i = 0; i < 4; ++i) closers.emplace_back([] { Close(); });
  for (auto& t : closers) t.join();
  for (auto& t : loads) t.join();
  testpages::gate().Release();
  for (const auto& e : errs) {
    ASSERT_TRUE(e);
    EXPECT_EQ(e.Text().rfind("seite laden: ", 0), 0u) << e.Text();
  }
  EXPECT_FALSE(currentBrowserForTesting());
  EXPECT_EQ(openTabsForTesting(), 0);
  ASSERT_FALSE(Fetch(Pages().Url("/page"), &r));
  Close();
  Close();
}

// The pages are untrusted: the browser and every process it starts see no
// key and no name from .env, and, when we are root, do not run as root.
TEST(BrowserSession, UnprivilegedWithoutKeysInItsEnvironment) {
  Close();
  char dir[] = "/tmp/velmora-env-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string env_file = std::string(dir) + "/.env";
  std::ofstream(env_file) << "OPENROUTER_KEY=sk-or-secret\nBRAVE_KEY=brave-secret\n"
                             "VELMORA_TEST_TOKEN=token-secret\nLC_VELMORA_SECRET=lc-secret\n"
                             "XDG_VELMORA_SECRET=xdg-secret\nTARGET_COST_USD=1\n";
  settings::Load(env_file);  // incomplete on purpose; the names are set all the same
  const std::vector<std::string> hidden = {"OPENROUTER_KEY", "BRAVE_KEY", "VELMORA_TEST_TOKEN",
                                           "LC_VELMORA_SECRET", "XDG_VELMORA_SECRET", "TARGET_COST_USD"};

  Result r;
  base::Error err = Fetch(Pages().Url("/page"), &r);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(r.Title, "A page");
  BrowserHandle b = currentBrowserForTesting();
  ASSERT_TRUE(b);
  const pid_t pid = b->client->Pid();
  std::vector<pid_t> tree = testing::ProcessTree(pid);
  EXPECT_GE(tree.size(), 3u);  // the browser, its zygotes, a renderer at least
  const bool root = getuid() == 0 || geteuid() == 0;
  for (pid_t p : tree) {
    std::string environ = testing::ReadProcFile("/proc/" + std::to_string(p) + "/environ");
    if (environ.empty()) continue;  // ended meanwhile
    EXPECT_EQ(environ.find("secret"), std::string::npos) << p;
    std::string at = std::string(1, '\0') + environ;
    for (const std::string& name : hidden) {
      EXPECT_EQ(at.find(std::string(1, '\0') + name + "="), std::string::npos) << p << " " << name;
    }
    if (p == pid) {
      EXPECT_NE(at.find(std::string(1, '\0') + "PATH="), std::string::npos) << "the browser still gets PATH";
    }
    if (root) {
      // Real, effective, saved and file-system user ids alike.
      std::string status = testing::ReadProcFile("/proc/" + std::to_string(p) + "/status");
      size_t uid = status.find("\nUid:");
      if (uid == std::string::npos) continue;  // ended meanwhile
      std::istringstream ids(status.substr(uid + 5, status.find('\n', uid + 1) - uid - 5));
      int k = 0;
      for (int id; k < 4 && ids >> id; ++k) {
        EXPECT_NE(id, 0) << "process " << p << " runs as root: " << status.substr(uid, 60);
      }
      EXPECT_EQ(k, 4) << status.substr(uid, 60);
    }
  }
  // Its profile is its own (the unprivileged user's, when we are root), and
  // goes with the browser.
  const std::string profile = b->client->ProfileDir();
  struct stat st;
  ASSERT_EQ(stat(profile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  if (root) {
    EXPECT_EQ(st.st_uid, cdp::UnprivilegedUser().uid);
  }
  b.reset();
  Close();
  EXPECT_FALSE(std::filesystem::exists(profile));
  EXPECT_TRUE(testing::ProcessTree(pid).empty());
  // Nothing that worked in the profile (its HOME) outlives the browser, not
  // even Chromium's crash handler, which leaves the browser's session.
  auto naming = [&] {
    std::vector<std::string> left;
    for (const testing::Process& p : testing::Processes()) {
      if (p.cmdline.find(profile) != std::string::npos) left.push_back(p.cmdline.substr(0, 100));
    }
    return left;
  };
  for (int i = 0; i < 300 && !naming().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(naming(), std::vector<std::string>());

  for (const std::string& name : hidden) unsetenv(name.c_str());
  std::filesystem::remove_all(dir);
}

// A directory of its own, enterable by an unprivileged browser, as TMPDIR.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/velmora-shut-test-XXXXXX";
    if (mkdtemp(tmpl)) path_ = tmpl;
    chmod(path_.c_str(), 0755);
    const char* old = std::getenv("TMPDIR");
    had_ = old != nullptr;
    if (old) old_ = old;
    setenv("TMPDIR", path_.c_str(), 1);
  }
  ~TempDir() {
    if (had_) setenv("TMPDIR", old_.c_str(), 1);
    else unsetenv("TMPDIR");
    std::filesystem::remove_all(path_);
  }
  const std::string& path() const { return path_; }
  size_t Entries() const {
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(path_); it != std::filesystem::directory_iterator(); ++it) ++n;
    return n;
  }

 private:
  std::string path_, old_;
  bool had_ = false;
};

// Shutdown while a browser start hangs (a "browser" that never answers) and
// a second load waits for the browser mutex: it returns at once, nothing of
// the browser is left, and no browser starts afterwards.
TEST(BrowserSession, ShutdownDoesNotWaitForAHangingStart) {
  Close();
  TempDir tmp;
  const std::string fake = tmp.path() + "/hanging-browser";
  std::ofstream(fake) << "#!/bin/sh\necho $$ > \"$TMPDIR/started\"\nexec sleep 600\n";
  chmod(fake.c_str(), 0755);
  setenv("CHROME_PATH", fake.c_str(), 1);

  base::Error first, second;
  std::thread a([&] {
    Result r;
    first = Fetch(Pages().Url("/page"), &r);
  });
  // The fake writes its pid into its profile once it runs.
  pid_t pid = 0;
  for (int i = 0; i < 3000 && pid == 0; ++i) {
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
      std::ifstream f(e.path() / "started");
      if (f >> pid) break;
    }
    if (pid == 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(pid, 0);
  std::thread b([&] {
    Result r;
    second = Fetch(Pages().Url("/page"), &r);
  });
  std::this_thread::sleep_for(200ms);  // b now waits for the browser mutex

  auto t0 = std::chrono::steady_clock::now();
  Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  a.join();
  b.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_EQ(first.Text().rfind("chrome starten: ", 0), 0u) << first.Text();
  EXPECT_EQ(second.Text(), "chrome starten: programm endet, kein neuer browser");
  EXPECT_NE(kill(pid, 0), 0);  // ended and reaped
  EXPECT_EQ(tmp.Entries(), 1u) << "only the fake itself is left";
  Result r;
  EXPECT_EQ(Fetch(Pages().Url("/page"), &r).Text(), "chrome starten: programm endet, kein neuer browser");
  EXPECT_EQ(tmp.Entries(), 1u);

  unsetenv("CHROME_PATH");
  ReopenForTesting();
}

// Shutdown while a life check holds the browser mutex (the browser is
// frozen, so the check waits its full five seconds).
TEST(BrowserSession, ShutdownDoesNotWaitForALifeCheck) {
  TempDir tmp;
  Close();
  Result r;
  ASSERT_FALSE(Fetch(Pages().Url("/page"), &r));
  BrowserHandle b = currentBrowserForTesting();
  ASSERT_TRUE(b);
  const pid_t pid = b->client->Pid();
  ASSERT_EQ(kill(-pid, SIGSTOP), 0);
  int checks = lifeChecksForTesting();
  std::thread check([&] { checkBrowser(b); });
  for (int i = 0; i < 500 && lifeChecksForTesting() == checks; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);

  auto t0 = std::chrono::steady_clock::now();
  Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  check.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_NE(kill(pid, 0), 0);
  EXPECT_EQ(tmp.Entries(), 0u);

  ReopenForTesting();
  b.reset();
  ASSERT_FALSE(Fetch(Pages().Url("/page"), &r));  // a fresh browser after reopening
  Close();
}

// A browser context whose disposal runs out of time is disposed by the next
// close of a tab; one that runs out of time again makes the next load start
// a fresh browser, and the old one ends with its last user.
TEST(BrowserSession, UndisposedContextsAreRetriedThenTheBrowserIsReplaced) {
  Close();
  Result r;
  ASSERT_FALSE(Fetch(Pages().Url("/page"), &r));
  BrowserHandle b = currentBrowserForTesting();
  ASSERT_TRUE(b);
  auto contexts = [&] {
    cdp::Json v;
    EXPECT_FALSE(b->client->Call("", "Target.getBrowserContexts", cdp::Json::object(), base::After(30s), &v));
    return v.value("browserContextIds", cdp::Json::array()).size();
  };

  // A disposal runs out of time when the browser cannot answer: it is
  // stopped just before the disposals go out and continued after the load.
  const pid_t browser_pid = b->client->Pid();
  auto fetchWithStalledDisposal = [&] {
    cdp::SetCloseBoundForTesting(300ms);
    cdp::SetBeforeDisposeForTesting([&] { kill(browser_pid, SIGSTOP); });
    EXPECT_FALSE(Fetch(Pages().Url("/page"), &r));
    cdp::SetBeforeDisposeForTesting(nullptr);
    cdp::SetCloseBoundForTesting(5s);
    kill(browser_pid, SIGCONT);
  };

  // Out of time once: noted, and disposed with the next close.
  fetchWithStalledDisposal();
  ASSERT_FALSE(Fetch(Pages().Url("/page"), &r));
  EXPECT_FALSE(b->client->NeedsRestart());
  EXPECT_EQ(currentBrowserForTesting(), b);
  EXPECT_EQ(contexts(), 0u);

  // Out of time twice: the browser is replaced.
  fetchWithStalledDisposal();
  EXPECT_EQ(currentBrowserForTesting(), b);
  fetchWithStalledDisposal();
  EXPECT_TRUE(b->client->NeedsRestart());
  EXPECT_FALSE(currentBrowserForTesting());
  const pid_t pid = b->client->Pid();
  const std::string profile = b->client->ProfileDir();
  EXPECT_EQ(kill(pid, 0), 0);
  b.reset();  // the last user lets go
  EXPECT_NE(kill(pid, 0), 0);
  EXPECT_FALSE(std::filesystem::exists(profile));
  ASSERT_FALSE(Fetch(Pages().Url("/page"), &r));
  EXPECT_TRUE(currentBrowserForTesting());
  Close();
}

TEST(BrowserSession, MissingBrowserFailsEveryLoad) {
  Close();
  setenv("CHROME_PATH", "/nonexistent/chromium", 1);
  for (int i = 0; i < 2; ++i) {
    Result r;
    EXPECT_EQ(Fetch(Pages().Url("/page"), &r).Text(),
              "chrome starten: \"/nonexistent/chromium\" ausführen: No such file or directory");
    EXPECT_FALSE(currentBrowserForTesting());
  }
  unsetenv("CHROME_PATH");
  Result r;
  EXPECT_FALSE(Fetch(Pages().Url("/page"), &r));
}

// As root, with the browser where "nobody" cannot reach it (installed in
// root's home, say): it runs as root without its sandbox, after one warning,
// rather than failing every page.
TEST(BrowserSession, BrowserNobodyCannotExecuteRunsAsRootWithAWarning) {
  if (getuid() != 0 && geteuid() != 0) GTEST_SKIP() << "only root hands the browser to nobody";
  Close();
  char tmpl[] = "/tmp/velmora-nur-root-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string locked = tmpl;
  ASSERT_EQ(chmod(locked.c_str(), 0700), 0);
  ASSERT_EQ(symlink(settings::ChromePath().c_str(), (locked + "/chromium").c_str()), 0);
  setenv("CHROME_PATH", (locked + "/chromium").c_str(), 1);
  ::testing::internal::CaptureStderr();
  Result r;
  base::Error err = Fetch(Pages().Url("/page"), &r);
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(err) << err.Text();
  EXPECT_NE(warnings.find("warnung: der browser kann nicht als nobody laufen (Permission denied), er läuft als root "
                          "ohne sandbox\n"),
            std::string::npos)
      << warnings;
  ASSERT_TRUE(currentBrowserForTesting());
  pid_t pid = currentBrowserForTesting()->client->Pid();
  std::vector<std::string> args = CommandLine(pid);
  EXPECT_NE(std::find(args.begin(), args.end(), "--no-sandbox"), args.end());
  Close();
  unsetenv("CHROME_PATH");
  std::filesystem::remove_all(locked);
}

}  // namespace
}  // namespace velmora::crawler
