/*
 * Checks the research status through its own methods, mostly on a fresh instance per test. The
 * fixture redirects the log into a string, sets known limits and resets the status, so a test can
 * drive it to a limit and then count the warnings. Time is simulated by moving the start into the
 * past instead of waiting. callTimeout is tested on the process-wide instance, and two tests run
 * eight threads against one status to show that marking, reporting and registering a text each
 * happen once.
 */
#include "research/status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

#include "research/helpers.h"
#include "research/log.h"
#include "settings/settings.h"

namespace velmora::research {
namespace {

using namespace std::chrono_literals;
using Clock = ResearchStatusT::Clock;

// Writes to the settings store that all status objects read, so the values outlast the test that
// set them; SetUp puts back 10 dollars and 60 minutes each time.
void setLimits(double cost, int64_t mins) {
  settings::Change([&](settings::VelmoraSettings& s) {
    s.TARGET_COST_USD = cost;
    s.TARGET_TIME_MINS = mins;
  });
}

RawUrlsTWithRatingT link(std::string url, double rel) {
  RawUrlsTWithRatingT l;
  l.RawURL = std::move(url);
  l.Relevance = rel;
  return l;
}

// Leaves Markdown empty; tests that depend on the page text fill it in themselves.
ResultWithJEVRatingT page(std::string url, double rating) {
  ResultWithJEVRatingT r;
  r.Result.URL = std::move(url);
  r.Result.Title = "t";
  r.JEVRating = rating;
  return r;
}

Usage costing(double usd) {
  Usage u;
  u.Cost = usd;
  return u;
}

// Captures the log; the status's warnings go there.
class StatusTest : public ::testing::Test {
 protected:
  // The reset comes last and is needed: a status that was never reset has no start time and would
  // report the time limit at the first check.
  void SetUp() override {
    setLogOutputForTest(&log_);
    setLogColorForTest(false);
    setLimits(10, 60);
    st_.reset();
  }
  // Detaches the log before log_ is destroyed with the fixture, so later log lines do not go to a
  // dead stream.
  void TearDown() override { setLogOutputForTest(nullptr); }

  int count(const std::string& needle) const {
    std::string s = log_.str();
    int n = 0;
    // Moves on by one character after a hit, so overlapping matches would be counted too.
    for (size_t p = s.find(needle); p != std::string::npos; p = s.find(needle, p + 1)) ++n;
    return n;
  }

  std::ostringstream log_;
  ResearchStatusT st_;
};

TEST_F(StatusTest, OpenLinksKeepTheirHighestRelevanceAndVisitedLinksNeverReopen) {
  // Three of the seven survive: a.org raised from 0.4 to 0.7, b.org at 0.7 with its fragment
  // dropped and the later 0.4 ignored, and d.org with its blanks trimmed. The ftp link and the one
  // without host are rejected despite their 0.9.
  st_.addOpenURLsWithRating({link("https://a.org/x", 0.4), link("https://a.org/x", 0.7),
                             link("https://b.org/y#frag", 0.7), link("https://b.org/y", 0.4),
                             link("ftp://c.org/", 0.9), link("https:///nohost", 0.9),
                             link("  https://d.org/z  ", 0.65)});
  EXPECT_EQ(st_.numberOfRawUrlsOpen(), 3u);

  // Opened under the normalised form, so addURL of that form removes it.
  EXPECT_TRUE(st_.addURL("https://b.org/y"));
  EXPECT_FALSE(st_.addURL("https://b.org/y"));
  EXPECT_EQ(st_.numberOfRawUrlsOpen(), 2u);
  // Both forms normalise to the visited address, so even the top relevance of 1.0 does not open it
  // again.
  st_.addOpenURLsWithRating({link("https://b.org/y", 1.0), link("https://b.org/y#other", 1.0)});
  EXPECT_EQ(st_.numberOfRawUrlsOpen(), 2u);

  RawUrlsTWithRatingT first = st_.PopRawUrlWithHighestRelevance();
  EXPECT_EQ(first.RawURL, "https://a.org/x");
  EXPECT_DOUBLE_EQ(first.Relevance, 0.7);
  RawUrlsTWithRatingT second = st_.PopRawUrlWithHighestRelevance();
  EXPECT_EQ(second.RawURL, "https://d.org/z");
  EXPECT_DOUBLE_EQ(second.Relevance, 0.65);

  // An empty map gives the default link, which callers recognise by its empty RawURL.
  RawUrlsTWithRatingT none = st_.PopRawUrlWithHighestRelevance();
  EXPECT_EQ(none.RawURL, "");
  EXPECT_EQ(none.Relevance, 0);
  EXPECT_EQ(st_.numberOfRawUrlsOpen(), 0u);

  // A popped link is not visited yet: it may be opened again until someone
  // takes it for assessment.
  st_.addOpenURLsWithRating({link("https://a.org/x", 0.1)});
  EXPECT_EQ(st_.numberOfRawUrlsOpen(), 1u);
}

TEST_F(StatusTest, HighestRatedResultsSelection) {
  struct Case {
    const char* name;
    std::vector<double> ratings;
    int minNumber;
    size_t want;
  } cases[] = {
      {"fewer than minNumber", {0.3, 0.2, 0.1}, 5, 3},
      {"none", {}, 5, 0},
      {"minNumber then only from 0.6", {0.9, 0.7, 0.65, 0.5, 0.4, 0.3, 0.2}, 5, 5},
      {"good pages beyond minNumber", {0.9, 0.8, 0.7, 0.65, 0.61, 0.6, 0.59, 0.9}, 2, 7},
      {"at most ten", std::vector<double>(11, 0.8), 5, 10},
      {"minNumber above ten", std::vector<double>(12, 0.1), 20, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new status per case, as results of the previous case would otherwise stay in the map and
    // change the counts.
    ResearchStatusT st;
    std::vector<ResultWithJEVRatingT> in;
    for (size_t i = 0; i < c.ratings.size(); ++i) {
      // Starting at 100 gives every page its own address; equal ones would replace each other and
      // lower the count.
      in.push_back(page("https://p.org/" + std::to_string(100 + i), c.ratings[i]));
    }
    st.AddResultsWithJEVRating(in);
    auto got = st.GetResultsWithHighestJEVRating(c.minNumber);
    ASSERT_EQ(got.size(), c.want);
    for (size_t i = 1; i < got.size(); ++i) {
      EXPECT_GE(got[i - 1].JEVRating, got[i].JEVRating);
    }
  }
}

TEST_F(StatusTest, ResultsAreKeyedByUrlAndTiesGoByUrl) {
  // The page without URL has the highest rating, so it would come first if it were stored. m.org
  // appears twice and must count once, with the later rating.
  st_.AddResultsWithJEVRating({page("https://z.org/", 0.7), page("", 0.99), page("https://a.org/", 0.7),
                               page("https://m.org/", 0.2), page("https://m.org/", 0.8)});
  auto got = st_.GetResultsWithHighestJEVRating(5);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Result.URL, "https://m.org/");  // replaced by the later 0.8
  EXPECT_EQ(got[1].Result.URL, "https://a.org/");
  EXPECT_EQ(got[2].Result.URL, "https://z.org/");
  EXPECT_EQ(st_.Summary().Pages, 3);
}

TEST_F(StatusTest, KeywordsCompareTrimmedAndInLowerCase) {
  EXPECT_TRUE(st_.addKeyword("Wärmepumpe Kosten"));
  EXPECT_FALSE(st_.addKeyword("  wärmepumpe kosten\t"));
  EXPECT_FALSE(st_.addKeyword("WÄRMEPUMPE KOSTEN"));
  EXPECT_FALSE(st_.addKeyword("   "));
  EXPECT_FALSE(st_.addKeyword("\u00a0Wärmepumpe Kosten\u3000"));  // no-break and ideographic spaces
  EXPECT_TRUE(st_.addKeyword("Straße Ölheizung"));
  EXPECT_FALSE(st_.addKeyword("STRASSE ÖLHEIZUNG"));  // full case folding: ß is ss
  EXPECT_TRUE(st_.addKeyword("Σοφία"));
  EXPECT_FALSE(st_.addKeyword("ΣΟΦΊΑ"));
  EXPECT_FALSE(st_.addKeyword("\u00a0\u2003"));
  EXPECT_TRUE(st_.addKeyword("heat pump cost"));
  // The phrase was refused as known until here; the reset empties the set, so it is accepted
  // again.
  st_.reset();
  EXPECT_TRUE(st_.addKeyword("heat pump cost"));
}

TEST_F(StatusTest, StopIsReportedOnceAndOutlivesReset) {
  st_.Stop();
  st_.reset();  // a stop from before the research still counts
  EXPECT_FALSE(st_.ShallContinue());
  // The cost of 100 is above the limit of 10, yet no second reason may appear, because the end was
  // already reported.
  st_.addUsage(costing(100));  // the cost limit is met as well now
  EXPECT_FALSE(st_.ShallContinue());
  EXPECT_FALSE(st_.ShallContinue());
  // One line break in the whole log means that no other line was written either.
  EXPECT_EQ(count("\n"), 1);
  EXPECT_EQ(count("] ⚠ abbruch durch den nutzer, die suche endet, der bericht folgt\n"), 1);
}

TEST_F(StatusTest, CostLimitIsMetAtEqualityAndReadAfresh) {
  st_.addUsage(costing(9.5));
  EXPECT_TRUE(st_.ShallContinue());
  // Nothing is spent between the two checks; only the limit drops from 10 to 9.5. That the next
  // check fails shows both the fresh read of the settings and the comparison at equality.
  setLimits(9.5, 60);
  auto [ok, reason] = st_.checkLimits();
  EXPECT_FALSE(ok);
  EXPECT_EQ(reason, "kostenlimit erreicht");
  // The second call still says no, but the reason was already handed out.
  EXPECT_EQ(st_.checkLimits(), std::make_pair(false, std::string()));
  EXPECT_EQ(count("kostenlimit"), 0);  // checkLimits itself never logs
}

TEST_F(StatusTest, TimeLimitAndReasonOrder) {
  setLimits(10, 2);
  // The limit is 120 seconds; one second of distance on either side keeps the result independent
  // of the test's own running time.
  st_.setStartTimeForTest(Clock::now() - 119s);
  EXPECT_TRUE(st_.ShallContinue());
  st_.setStartTimeForTest(Clock::now() - 121s);
  EXPECT_FALSE(st_.ShallContinue());
  EXPECT_EQ(count("zeitlimit erreicht, die suche endet, der bericht folgt"), 1);

  // Several limits at once: the stop flag wins, then cost, then time.
  ResearchStatusT other;
  other.reset();
  other.setStartTimeForTest(Clock::now() - 1h);
  other.addUsage(costing(11));
  EXPECT_EQ(other.checkLimits().second, "kostenlimit erreicht");
  // Besides the clock and the cost, the reset clears the flag for the reported end; without it the
  // next checkLimits would return an empty reason.
  other.reset();
  other.setStartTimeForTest(Clock::now() - 1h);
  other.addUsage(costing(11));
  other.Stop();
  EXPECT_EQ(other.checkLimits().second, "abbruch durch den nutzer");
}

TEST_F(StatusTest, SummaryRoundsToWholeSeconds) {
  ResearchStatusT fresh;
  fresh.addUsage(costing(0.25));
  SummaryT before = fresh.Summary();
  EXPECT_EQ(before.CostUSD, 0.25);
  EXPECT_EQ(before.Pages, 0);
  EXPECT_EQ(before.Elapsed, 0s);

  // 1.5 s plus the half second of rounding reaches 2.0 and gives 2; 1.4 s gives 1.9 and is cut to
  // 1. The second case leaves 100 ms for the call itself.
  st_.setStartTimeForTest(Clock::now() - 1500ms);
  EXPECT_EQ(st_.Summary().Elapsed, 2s);
  st_.setStartTimeForTest(Clock::now() - 1400ms);
  EXPECT_EQ(st_.Summary().Elapsed, 1s);
}

TEST_F(StatusTest, CallTimeoutFollowsTheRemainingTime) {
  // callTimeout takes no status as argument and follows the process-wide one, so st_ would have no
  // effect here.
  ResearchStatusT& global = ResearchStatus();
  setLimits(10, 10);
  global.reset();
  EXPECT_EQ(callTimeout(90s), 90s);
  EXPECT_EQ(callTimeout(500ms), 500ms);  // a limit below 1 s wins

  // Started 9 min 18 s ago with a limit of 10 min, so at most 42 s are left and the 90 s asked for
  // are cut to that.
  global.setStartTimeForTest(Clock::now() - (10min - 42s));
  auto t = callTimeout(90s);
  EXPECT_LE(t, 42s);
  EXPECT_GT(t, 30s);  // generous: only a hang could eat 12 s here
  EXPECT_LE(global.remaining(), 42s);

  // One minute past the limit nothing remains, but a call still gets 1 s, whatever longer limit it
  // asked for.
  global.setStartTimeForTest(Clock::now() - 11min);
  EXPECT_EQ(global.remaining(), Clock::duration::zero());
  EXPECT_EQ(callTimeout(90s), 1s);
  EXPECT_EQ(callTimeout(30s), 1s);
  // Gives the shared instance a current start again, so the expired clock does not reach later
  // users of it.
  global.reset();
}

TEST_F(StatusTest, ConcurrentCallersMarkOnceAndReportTheEndOnce) {
  constexpr int kThreads = 8;
  std::atomic<int> marked{0};
  std::atomic<int> going{0};
  {
    // The jthreads join at the end of this block, so the checks after it see the finished work of
    // all threads.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        for (int j = 0; j < 200; ++j) {
          if (st_.addURL("https://same.org/" + std::to_string(j))) marked++;
          st_.addOpenURLsWithRating({link("https://open.org/" + std::to_string(j), 0.1 * (i % 10))});
          // All threads together spend 8 * 200 * 0.001 = 1.6 dollars, well below the limit of 10.
          // No end is reported in this phase, which leaves the single report to the stop below.
          st_.addUsage(costing(0.001));
          if (st_.ShallContinue()) going++;
          st_.PopRawUrlWithHighestRelevance();
        }
      });
    }
  }
  // Eight threads offer the same 200 addresses, 1600 attempts in all, and each address may be won
  // once.
  EXPECT_EQ(marked.load(), 200);
  st_.Stop();
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        for (int j = 0; j < 50; ++j) EXPECT_FALSE(st_.ShallContinue());
      });
    }
  }
  EXPECT_EQ(count("abbruch durch den nutzer"), 1);
  // Compared with a tolerance, because 0.001 has no exact binary form and the rounding errors add
  // up over 1600 additions.
  EXPECT_NEAR(st_.Summary().CostUSD, kThreads * 200 * 0.001, 1e-9);
}

// Copies assessed at the same time: exactly one registers as the original,
// every other names it; a reset forgets the texts and the skip counts.
TEST_F(StatusTest, ConcurrentCopiesHaveOneOriginal) {
  const std::string text =
      "Eine Wärmepumpe im Altbau arbeitet effizient, wenn die Vorlauftemperatur niedrig bleibt und die Heizkörper "
      "groß genug sind. Messungen an fünfzig Häusern zeigen Jahresarbeitszahlen zwischen drei und vier.";
  constexpr int kThreads = 8;
  // Sized before the threads start: each writes only its own element, so the vector needs no lock.
  std::vector<std::string> got(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        // Only the heading differs from copy to copy, and the pages must still count as the same
        // text.
        got[i] = st_.registerText(FingerprintText("# Kopie " + std::to_string(i) + "\n\n" + text),
                                  "https://site" + std::to_string(i) + ".org/");
        if (!got[i].empty()) st_.addSkipped("kopie");
      });
    }
  }
  // Which thread registers first is not fixed, so the original is found by its empty answer and
  // the others are compared with its address.
  int originals = 0;
  std::string first;
  for (int i = 0; i < kThreads; ++i) {
    if (got[i].empty()) {
      ++originals;
      first = "https://site" + std::to_string(i) + ".org/";
    }
  }
  ASSERT_EQ(originals, 1);
  for (const std::string& g : got) EXPECT_TRUE(g.empty() || g == first) << g;
  // Seven of the eight pages were counted, one for each thread that was given another page's
  // address.
  EXPECT_EQ(st_.Skipped(), (std::map<std::string, int64_t>{{"kopie", kThreads - 1}}));

  st_.reset();
  EXPECT_TRUE(st_.Skipped().empty());
  EXPECT_EQ(st_.registerText(FingerprintText(text), "https://later.org/"), "");
}

// A record's rated pages come back in order; one that copies an earlier
// one's text stays visited but is no result.
TEST_F(StatusTest, RestoreDropsCopiesAmongRatedPages) {
  const std::string text =
      "Eine Wärmepumpe im Altbau arbeitet effizient, wenn die Vorlauftemperatur niedrig bleibt und die Heizkörper "
      "groß genug sind.";
  ResultWithJEVRatingT a = page("https://a.org/", 0.9), b = page("https://b.org/", 0.8), c = page("https://c.org/", 0.7);
  a.Result.Markdown = "# A\n\n" + text;
  b.Result.Markdown = "# B\n\n" + text;
  c.Result.Markdown = "Katzen sind Fleischfresser und brauchen Taurin, viel Wasser und Ruhe.";
  // a.org comes first and is registered; b.org has the same text under another heading and is
  // dropped from the results; c.org has a text of its own.
  st_.restore({"https://a.org/", "https://b.org/", "https://c.org/"}, {a, b, c}, {});
  std::vector<ResultWithJEVRatingT> best = st_.GetResultsWithHighestJEVRating(5);
  ASSERT_EQ(best.size(), 2u);
  EXPECT_EQ(best[0].Result.URL, "https://a.org/");
  EXPECT_EQ(best[1].Result.URL, "https://c.org/");
  // False means already visited: the dropped copy will not be loaded again.
  EXPECT_FALSE(st_.addURL("https://b.org/"));
  // The answer names a.org, not b.org, as a copy is not registered itself.
  EXPECT_EQ(st_.registerText(FingerprintText(b.Result.Markdown), "https://d.org/"), "https://a.org/");
}

}  // namespace
}  // namespace velmora::research
