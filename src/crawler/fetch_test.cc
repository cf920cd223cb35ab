// Page fetch with the real Chromium against local pages: statuses,
// redirects, content types, settling, consent, hostile pages, the bound of
// 16 tabs. PDFs have tests of their own (pdf_test.cc).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "crawler/crawler.h"
#include "crawler/internal.h"
#include "crawler/test_pages.h"
#include "settings/settings.h"
#include "testing/proc.h"

namespace velmora::crawler {
namespace {

using namespace std::chrono_literals;
using testpages::gate;
using testpages::hits;
using testpages::Pages;

std::string Url(const std::string& path) { return Pages().Url(path); }

// An address on 127.0.0.1 where nothing listens.
std::string ClosedPortUrl() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
}

class FetchTest : public ::testing::Test {
 protected:
  // Each suite runs in a process of its own: its browser starts here, so
  // that no case's timing includes the start.
  static void SetUpTestSuite() {
    Result r;
    base::Error err = Fetch(Url("/page"), &r);
    EXPECT_FALSE(err) << err.Text();
  }

  void TearDown() override {
    SetTabTimeoutForTesting(45s);
    gate().Release();
    EXPECT_EQ(openTabsForTesting(), 0);  // every path closes its tab
  }
};

// The cases that take longest each run in a process (and browser) of their
// own, beside the quick ones: hostile pages and the sixteen tabs ...
class FetchBoundsTest : public FetchTest {};
// ... and pages of many megabytes.
class FetchSizeTest : public FetchTest {};

TEST_F(FetchTest, LoadsPageWithSurroundingBlanks) {
  Result r;
  base::Error err = Fetch("  " + Url("/page") + "\t\n", &r);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(r.URL, Url("/page"));
  EXPECT_EQ(r.Title, "A page");
  EXPECT_EQ(r.Markdown.rfind("## Hello\n\nlorem ipsum", 0), 0u) << r.Markdown;
}

TEST_F(FetchTest, HttpErrorsAreTypedAndSpareTheLifeCheck) {
  struct Case {
    const char* path;
    int status;
    const char* text;
  } cases[] = {
      {"/missing", 404, "HTTP 404: Not Found"},
      {"/missing-empty", 404, "HTTP 404: Not Found"},
      {"/broken", 500, "HTTP 500: Internal Server Error"},
  };
  for (const Case& c : cases) {
    int checks = lifeChecksForTesting();
    Result r;
    base::Error err = Fetch(Url(c.path), &r);
    ASSERT_TRUE(err) << c.path;
    EXPECT_EQ(err.Text(), c.text);
    const Error* http = base::As<Error>(err);
    ASSERT_NE(http, nullptr) << c.path;
    EXPECT_EQ(http->Status, c.status);
    EXPECT_EQ(http->Message, statusText(c.status));
    EXPECT_EQ(r.URL, "");
    EXPECT_EQ(lifeChecksForTesting(), checks) << c.path;
  }
}

TEST_F(FetchTest, RedirectGivesFinalAddress) {
  Result r;
  base::Error err = Fetch(Url("/redirect"), &r);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(r.URL, Url("/final?via=redirect"));
  EXPECT_EQ(r.Title, "Final");
  EXPECT_EQ(r.Markdown, "The final page after the redirect.");
}

TEST_F(FetchTest, ContentTypes) {
  struct Case {
    const char* type;
    const char* want_error;  // "" for success
    const char* want_text;
  } cases[] = {
      {"text/plain", "", "Plain words in a plain file."},
      {"application/xhtml%2Bxml", "", "Hello from XHTML."},
      {"none", "", "A page sent without a content type."},
      {"application/json", "kein html: application/json", ""},
  };
  for (const Case& c : cases) {
    Result r;
    base::Error err = Fetch(Url("/typed?ct=") + c.type, &r);
    if (*c.want_error) {
      EXPECT_EQ(err.Text(), c.want_error) << c.type;
    } else {
      ASSERT_FALSE(err) << c.type << ": " << err.Text();
      EXPECT_NE(r.Markdown.find(c.want_text), std::string::npos) << c.type << ": " << r.Markdown;
    }
  }
}

TEST_F(FetchTest, LoadFailuresAreWrapped) {
  struct Case {
    std::string url;
    const char* want;
  } cases[] = {
      {ClosedPortUrl(), "seite laden: net::ERR_CONNECTION_REFUSED"},
      {Url("/loop"), "seite laden: net::ERR_TOO_MANY_REDIRECTS"},
      {Url("/download"), "seite laden: net::ERR_ABORTED"},
  };
  for (const Case& c : cases) {
    int checks = lifeChecksForTesting();
    Result r;
    EXPECT_EQ(Fetch(c.url, &r).Text(), c.want);
    // Not an HTTP status: the browser is asked whether it still answers,
    // and it does, so it stays.
    EXPECT_EQ(lifeChecksForTesting(), checks + 1);
    EXPECT_TRUE(currentBrowserForTesting());
  }
}

TEST_F(FetchTest, SettleReadings) {
  BrowserHandle b;
  ASSERT_FALSE(browser(&b));
  struct Case {
    const char* path;
    int readings;
  } cases[] = {
      {"/stable", 3},    // three equal readings, about half a second
      {"/growing", 20},  // never stable: the full five seconds
      {"/nobody", 20},   // no body: the reading stays 0
  };
  for (const Case& c : cases) {
    std::unique_ptr<cdp::Tab> tab;
    ASSERT_FALSE(cdp::Tab::Open(b->client, base::After(30s), &tab));
    int status = 0;
    ASSERT_FALSE(tab->Navigate(Url(c.path), base::After(30s), &status));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(settle(*tab, base::After(30s)), c.readings) << c.path;
    auto took = std::chrono::steady_clock::now() - t0;
    // Loose: only that the readings were spaced at all.
    EXPECT_GE(took, (c.readings - 1) * 250ms) << c.path;
  }
  // A failed reading stops at once.
  std::unique_ptr<cdp::Tab> tab;
  ASSERT_FALSE(cdp::Tab::Open(b->client, base::After(30s), &tab));
  EXPECT_EQ(settle(*tab, base::Clock::now()), 1);
}

TEST_F(FetchTest, LateTextIsWaitedFor) {
  Result r;
  base::Error err = Fetch(Url("/late"), &r);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_NE(r.Markdown.find("## Arrived late"), std::string::npos) << r.Markdown;
  EXPECT_EQ(r.Markdown.find("Loading"), std::string::npos) << r.Markdown;
}

class ConsentTest : public FetchTest {
 protected:
  void SetUp() override {
    setenv("GOOGLE_CONSENT_HOST", "localhost", 1);
    setenv("GOOGLE_DOMAIN_MARKER", "127.0.0.", 1);
  }
  void TearDown() override {
    unsetenv("GOOGLE_CONSENT_HOST");
    unsetenv("GOOGLE_DOMAIN_MARKER");
    FetchTest::TearDown();
  }
  std::string Local(const std::string& path) {
    return "http://localhost:" + std::to_string(Pages().Port()) + path;
  }
};

TEST_F(ConsentTest, SubmitsTheRejectingForm) {
  Result r;
  base::Error err = Fetch(Local("/consent"), &r);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(r.URL, Url("/final?choice=reject"));
  EXPECT_EQ(r.Markdown, "The final page after the redirect.");
}

TEST_F(ConsentTest, Failures) {
  struct Case {
    std::string url;
    const char* want;
  } cases[] = {
      {Local("/consent-noform"), "google einwilligung: formular nicht gefunden"},
      {Local("/consent-stays"), "google einwilligung: keine weiterleitung zur seite"},
      {Url("/sorry/index?continue=x"),
       "google sperrt die anfrage (captcha gegen automatisierte zugriffe)"},
  };
  for (const Case& c : cases) {
    Result r;
    EXPECT_EQ(Fetch(c.url, &r).Text(), c.want) << c.url;
  }
  // Pages elsewhere are left alone.
  Result r;
  EXPECT_FALSE(Fetch(Url("/page"), &r));
}

// Pages that try to hang or break the tab end within the tab's bound (made
// short here), free their tab, and leave the browser usable.
TEST_F(FetchBoundsTest, HostilePagesEndWithinTheBound) {
  gate().Reset();
  struct Case {
    const char* path;
    const char* want;  // a part of the error; "" when success is fine too
  } cases[] = {
      // The bound covers the tab's whole life: on a loaded machine it may
      // already run out while the tab is set up, before the navigation.
      {"/hang", "zeitlimit überschritten"},
      {"/loop-while-loading", "zeitlimit überschritten"},
      {"/loop-after-load", "zeitlimit überschritten"},
      {"/dialogs", ""},
      {"/close-self", ""},
      {"/navigate-away", ""},
  };
  for (const Case& c : cases) {
    SetTabTimeoutForTesting(6s);
    auto t0 = std::chrono::steady_clock::now();
    Result r;
    base::Error err = Fetch(Url(c.path), &r);
    auto took = std::chrono::steady_clock::now() - t0;
    SetTabTimeoutForTesting(45s);
    EXPECT_LT(took, 25s) << c.path;
    if (*c.want) {
      EXPECT_NE(err.Text().find(c.want), std::string::npos) << c.path << ": " << err.Text();
    }
    if (!err) {
      EXPECT_FALSE(r.Markdown.empty());
    }
    EXPECT_EQ(openTabsForTesting(), 0) << c.path;
    Result next;
    base::Error again = Fetch(Url("/page"), &next);
    EXPECT_FALSE(again) << "after " << c.path << ": " << again.Text();
  }
  Result r;
  ASSERT_FALSE(Fetch(Url("/dialogs"), &r));
  EXPECT_EQ(r.Markdown, "Text after three dialogs.");
}

// An article whose third-party script and frame never answer is read once
// its document is parsed: the load event gets only its short bound, far
// inside the tab's.
TEST_F(FetchTest, ThirdPartiesThatNeverAnswerDoNotHoldTheArticle) {
  gate().Reset();
  hits().Reset();
  // Waiting for the load event would fail here: the third parties answer
  // only when the gate opens, after this bound.
  SetTabTimeoutForTesting(30s);
  Result warm;
  ASSERT_FALSE(Fetch(Url("/page"), &warm));  // the browser's start is no part of the load below
  Result r;
  base::Error err = Fetch(Url("/stalled-ads"), &r);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(r.Title, "Stalled ads");
  EXPECT_NE(r.Markdown.find("# The article"), std::string::npos) << r.Markdown;
  EXPECT_NE(r.Markdown.find(testpages::Lorem(800)), std::string::npos) << r.Markdown;
  EXPECT_NE(r.Markdown.find("The last words of the article."), std::string::npos) << r.Markdown;
  // Both third parties were asked for, so the load event really waited.
  EXPECT_EQ(hits().Of("/res/never.js"), 1);
  EXPECT_EQ(hits().Of("/res/never-frame"), 1);
}

// A script of another site that the parser waits for and that never
// answers fails after a few seconds: the text on both sides of it is read,
// and the other site's script that did answer ran. One of the page's own
// site is never failed: its page waits up to the tab's bound.
TEST_F(FetchTest, ThirdPartyScriptThatNeverAnswersDoesNotHoldTheParser) {
  gate().Reset();
  hits().Reset();
  testpages::seen().Reset();
  SetTabTimeoutForTesting(25s);
  // A shorter bound than Fetch's own keeps the test quick.
  const cdp::Tab::LoadOptions saved = loadOptions();
  cdp::Tab::LoadOptions o = saved;
  o.third_party_bound = 1s;
  SetLoadOptionsForTesting(o);
  auto t0 = std::chrono::steady_clock::now();
  Result r;
  base::Error err = Fetch(Url("/blocked-parser"), &r);
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(err) << err.Text();
  EXPECT_LT(took, 15s);
  EXPECT_NE(r.Markdown.find("Words before the scripts."), std::string::npos) << r.Markdown;
  EXPECT_NE(r.Markdown.find("Words after the stalled script."), std::string::npos) << r.Markdown;
  EXPECT_NE(r.Markdown.find("Written by the other site."), std::string::npos) << r.Markdown;
  EXPECT_EQ(hits().Of("/res/other-site.js"), 1);
  EXPECT_EQ(hits().Of("/res/never.js"), 2);  // the blocking one and a deferred one
  // Loaded for the page, the other site's script still met the same face.
  std::map<std::string, std::string> h = testpages::seen().Of("/res/other-site.js");
  EXPECT_EQ(h["user-agent"], userAgentForTesting());
  EXPECT_EQ(h["user-agent"].find("Headless"), std::string::npos);
  std::string languages;
  ASSERT_FALSE(settings::AcceptLanguage(&languages));
  EXPECT_EQ(h["accept-language"], languages);

  // Failed after the bound, it would let the page load well within this.
  SetTabTimeoutForTesting(3s);
  Result own;
  err = Fetch(Url("/blocked-parser-own"), &own);
  SetLoadOptionsForTesting(saved);
  // On a busy machine the bound may run out while the tab is set up.
  EXPECT_NE(err.Text().find("zeitlimit überschritten"), std::string::npos) << err.Text();
  EXPECT_EQ(own.Markdown, "");
}

// The wait for the load event ends while a frame of another site never
// answers, but the page is not stopped: its own request, answered after
// that bound, still brings the article.
TEST_F(FetchTest, OwnRequestAnsweredAfterTheLoadBoundIsRead) {
  gate().Reset();
  hits().Reset();
  SetTabTimeoutForTesting(25s);
  // The load event gets one second here, and the article comes 1.3 seconds
  // after it was asked for: after that bound, as with Fetch's own 3 and 3.3.
  const cdp::Tab::LoadOptions saved = loadOptions();
  cdp::Tab::LoadOptions o = saved;
  o.load_after_parsed = 1s;
  SetLoadOptionsForTesting(o);
  Result r;
  base::Error err = Fetch(Url("/late-article?ms=1300"), &r);
  SetLoadOptionsForTesting(saved);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_NE(r.Markdown.find("Arrived by fetch"), std::string::npos) << r.Markdown;
  EXPECT_NE(r.Markdown.find(testpages::Lorem(900)), std::string::npos) << r.Markdown;
  EXPECT_NE(r.Markdown.find("The article's last sentence."), std::string::npos) << r.Markdown;
  EXPECT_EQ(hits().Of("/res/never-frame"), 1);  // the frame was asked for and held the load event
}

// A document that is never parsed to its end still fails at the tab's bound,
// though its first part is in the DOM.
TEST_F(FetchTest, StalledDocumentFailsAtTheBound) {
  gate().Reset();
  SetTabTimeoutForTesting(8s);
  Result r;
  base::Error err = Fetch(Url("/stalled-document"), &r);
  EXPECT_EQ(err.Text(), "seite laden: warten auf das laden: zeitlimit überschritten");
  EXPECT_EQ(r.Markdown, "");
  gate().Release();
}

// Fonts, audio and video are never fetched; the page's own stylesheet and
// script are. With the refusal off, the same page does fetch its font and
// media, so the first case is no accident of the page.
TEST_F(FetchTest, FontsAndMediaAreNotFetched) {
  struct Case {
    bool skip;
    bool fetched;  // font and media
  } cases[] = {{true, false}, {false, true}};
  for (const Case& c : cases) {
    cdp::Tab::LoadOptions o = loadOptions();
    const cdp::Tab::LoadOptions saved = o;
    o.skip_fonts_and_media = c.skip;
    SetLoadOptionsForTesting(o);
    hits().Reset();
    Result r;
    base::Error err = Fetch(Url("/with-resources"), &r);
    SetLoadOptionsForTesting(saved);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_NE(r.Markdown.find("Written by the own script."), std::string::npos) << r.Markdown;
    EXPECT_EQ(hits().Of("/res/style.css"), 1) << c.skip;
    EXPECT_EQ(hits().Of("/res/app.js"), 1) << c.skip;
    for (const char* path : {"/res/face.woff2", "/res/clip.mp4", "/res/sound.mp3"}) {
      if (c.fetched) {
        EXPECT_GE(hits().Of(path), 1) << path;
      } else {
        EXPECT_EQ(hits().Of(path), 0) << path;
      }
    }
  }
}

// The newest renderer process of the current browser (the one of the page
// that loads last), or 0.
pid_t NewestRenderer() {
  BrowserHandle b = currentBrowserForTesting();
  if (!b) return 0;
  pid_t best = 0;
  unsigned long long best_start = 0;
  for (const auto& p : testing::Processes()) {
    if (p.cmdline.find("--type=renderer") == std::string::npos || p.pgrp != b->client->Pid()) continue;
    if (p.start >= best_start) {
      best_start = p.start;
      best = p.pid;
    }
  }
  return best;
}

TEST_F(FetchTest, RendererCrashEndsTheLoadAtOnce) {
  SetTabTimeoutForTesting(40s);
  gate().Reset();
  Result warm;
  ASSERT_FALSE(Fetch(Url("/page"), &warm));
  base::Error err;
  auto t0 = std::chrono::steady_clock::now();
  std::thread load([&] {
    Result r;
    err = Fetch(Url("/stuck"), &r);
  });
  {
    std::unique_lock<std::mutex> l(gate().mu);
    ASSERT_TRUE(gate().cv.wait_for(l, 60s, [] { return gate().arrived >= 1; }));
  }
  pid_t renderer = NewestRenderer();
  ASSERT_GT(renderer, 0);
  ASSERT_EQ(kill(renderer, SIGKILL), 0);
  load.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);  // well before the tab's bound
  // Whether the crash ends the wait for the load or the first look at the
  // page depends on which news of it comes first.
  const std::string suffix = ": tab abgestürzt";
  ASSERT_GE(err.Text().size(), suffix.size()) << err.Text();
  EXPECT_EQ(err.Text().substr(err.Text().size() - suffix.size()), suffix) << err.Text();
  gate().Release();
  EXPECT_TRUE(currentBrowserForTesting());  // the browser itself still answers
  Result next;
  EXPECT_FALSE(Fetch(Url("/page"), &next));
}

// Twenty MiB of text: read in time, or given up at the tab's bound (made
// short here: the browser lays the page out for as long as it is allowed).
TEST_F(FetchSizeTest, HugePageEndsWithinTheBound) {
  SetTabTimeoutForTesting(15s);
  auto t0 = std::chrono::steady_clock::now();
  Result r;
  base::Error err = Fetch(Url("/big"), &r);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 40s);
  if (!err) {
    EXPECT_GT(r.Markdown.size(), 1000000u);
  }
  SetTabTimeoutForTesting(45s);
  Result next;
  EXPECT_FALSE(Fetch(Url("/page"), &next));
}

// True when s is well-formed UTF-8 throughout, its last character whole.
bool WellFormedUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// Ten MiB of text in characters of one to four bytes: the page's Markdown is
// cut to 8 MiB on a character boundary, and the load succeeds.
TEST_F(FetchSizeTest, MarkdownCappedOnACharacterBoundary) {
  SetTabTimeoutForTesting(120s);  // the size is the point here, not the speed
  Result r;
  base::Error err = Fetch(Url("/big-utf8"), &r);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_LE(r.Markdown.size(), 8u << 20);
  EXPECT_GT(r.Markdown.size(), (8u << 20) - 64);
  EXPECT_TRUE(WellFormedUtf8(r.Markdown));
  EXPECT_NE(r.Markdown.find("Gr\xc3\xb6\xc3\x9f" "e \xe2\x82\xac \xf0\x9d\x84\x9e" " abc"), std::string::npos);
}

TEST_F(FetchBoundsTest, AtMostSixteenTabs) {
  // The count is the point here, not the speed: each load's bound also covers
  // the wait at the gate until all sixteen have arrived, and sixteen tabs
  // reading their pages at once take long on a busy machine.
  SetTabTimeoutForTesting(120s);
  gate().Reset();
  resetMaxOpenTabsForTesting();
  constexpr int kCalls = 17;
  std::vector<base::Error> errs(kCalls);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCalls; ++i) {
    threads.emplace_back([&, i] {
      Result r;
      errs[i] = Fetch(Url("/slow?n=" + std::to_string(i)), &r);
    });
  }
  // Whatever is found here, the loads are let go and joined at the end.
  {
    testpages::Gate& g = gate();
    std::unique_lock<std::mutex> l(g.mu);
    const bool sixteen = g.cv.wait_for(l, 60s, [&] { return g.arrived >= 16; });
    EXPECT_TRUE(sixteen) << g.arrived;
    if (sixteen) {
      l.unlock();
      std::this_thread::sleep_for(1500ms);
      l.lock();
      EXPECT_EQ(g.arrived, 16);  // the 17th waits for a token
      EXPECT_EQ(g.inflight, 16);
      l.unlock();
      EXPECT_EQ(openTabsForTesting(), 16);
    }
  }
  gate().Release();
  for (auto& t : threads) t.join();
  for (int i = 0; i < kCalls; ++i) EXPECT_FALSE(errs[i]) << i << ": " << errs[i].Text();
  std::lock_guard<std::mutex> l(gate().mu);
  EXPECT_EQ(gate().arrived, kCalls);
  EXPECT_LE(gate().max_inflight, 16);
  EXPECT_LE(maxOpenTabsForTesting(), 16);
}

}  // namespace
}  // namespace velmora::crawler
