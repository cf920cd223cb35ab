// The browser session with the real Chromium: switches, user agent, Close,
// a browser that dies, a browser that cannot start.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "crawler/crawler.h"
#include "crawler/internal.h"
#include "crawler/test_pages.h"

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
  EXPECT_NE(ua.find("Chrome/"), std::string::npos) << ua;
  // Both the page's script and the server see the ordinary Chrome.
  EXPECT_EQ(r.Title, ua);
  EXPECT_NE(r.Markdown.find("header: " + ua), std::string::npos) << r.Markdown;

  // The running browser got the fixed switches in order, then the user agent.
  BrowserHandle b = currentBrowserForTesting();
  ASSERT_TRUE(b);
  std::vector<std::string> args = CommandLine(b->client->Pid());
  std::vector<std::string> want = baseSwitches();
  ASSERT_EQ(want.size(), getuid() == 0 || geteuid() == 0 ? 29u : 28u);
  if (getuid() == 0) {
    EXPECT_EQ(want.back(), "--no-sandbox");
  }
  want.push_back("--user-agent=" + ua);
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

}  // namespace
}  // namespace velmora::crawler
