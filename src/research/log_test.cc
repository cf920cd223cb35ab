/*
 * Checks the console log mostly by comparing its exact output, colour codes included. The fixture
 * sends the log into a string stream and pins elapsed time and cost in the global research status,
 * so the stamp in front of a line has a known value. Where exact text cannot be predicted, with
 * random bytes and with several threads, the tests check properties of the output instead. The
 * last test works without the fixture: it swaps file descriptor 2 and NO_COLOR and puts both back.
 * All of this is process-wide state, so the tests must not run at the same time in one process.
 */
#include "research/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

#include "base/text.h"
#include "research/status.h"
#include "settings/settings.h"

namespace velmora::research {
namespace {

using namespace std::chrono_literals;

const std::string ESC = "\x1b";

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both limits lie above anything pinned below, which is at most 125 minutes 7 seconds and 3
    // dollars.
    settings::Change([](settings::VelmoraSettings& s) {
      s.TARGET_COST_USD = 100;
      s.TARGET_TIME_MINS = 600;
    });
    ResearchStatus().reset();
    setLogOutputForTest(&out_);
    // Forced off so that expected texts do not depend on the terminal or on NO_COLOR.
    setLogColorForTest(false);
  }
  void TearDown() override {
    // The log must let go of out_ here, because the stream dies with the fixture.
    setLogOutputForTest(nullptr);
    setLogColorForTest(false);
  }
  // Pins the stamp: elapsed time and spent dollars.
  void at(std::chrono::seconds elapsed, double cost) {
    // Starting from zero makes a second call within one test replace the cost instead of adding to
    // it.
    ResearchStatus().reset();
    // The clock keeps running from the shifted start, so a stamp shows the pinned second only if
    // it is built within a second of this call.
    ResearchStatus().setStartTimeForTest(ResearchStatusT::Clock::now() - elapsed);
    Usage u;
    u.Cost = cost;
    ResearchStatus().addUsage(u);
  }
  std::ostringstream out_;
};

// Minutes have no upper limit and there is no hour field: 7507 seconds read 125:07. Cost is
// rounded to four decimals, so 0.12345 reads 0.1235.
TEST_F(LogTest, StampGrowsPastNinetyNineMinutes) {
  struct Case {
    std::chrono::seconds elapsed;
    double cost;
    const char* want;
  } cases[] = {
      {0s, 0, "[00:00 $0.0000]"},
      {65s, 0.12345, "[01:05 $0.1235]"},
      {125min + 7s, 3, "[125:07 $3.0000]"},
  };
  for (const Case& c : cases) {
    at(c.elapsed, c.cost);
    EXPECT_EQ(prefix(), c.want);
  }
  setLogColorForTest(true);
  at(0s, 0);
  EXPECT_EQ(prefix(), ESC + "[2m[00:00 $0.0000]" + ESC + "[0m");
}

TEST_F(LogTest, StampBeforeAnyResearchReadsZero) {
  ResearchStatusT fresh;  // the global one may have run already; the rule is the same
  EXPECT_EQ(fresh.Summary().Elapsed, 0s);
  at(0s, 0);
  logInfo("%d. %s", 1, "wärmepumpe kosten");
  EXPECT_EQ(out_.str(), "[00:00 $0.0000] 1. wärmepumpe kosten\n");
}

TEST_F(LogTest, SymbolLinesWithAndWithoutColour) {
  at(3s, 0.5);
  logOK("%d suchphrasen (modell %s)", 8, "m");
  logWarn("brave %s", "\"x\"");
  logError("keine auswertbare seite gefunden");
  EXPECT_EQ(out_.str(),
            "[00:03 $0.5000] ✔ 8 suchphrasen (modell m)\n"
            "[00:03 $0.5000] ⚠ brave \"x\"\n"
            "[00:03 $0.5000] ✖ keine auswertbare seite gefunden\n");

  // Only the text is cleared; the stamp stays pinned at three seconds and 0.5 dollars.
  out_.str("");
  setLogColorForTest(true);
  logOK("ok");
  logWarn("w");
  logError("e");
  // The stamp closes its own dim colour before the space, so the message colour starts from a
  // plain state.
  const std::string stamp = ESC + "[2m[00:03 $0.5000]" + ESC + "[0m ";
  EXPECT_EQ(out_.str(), stamp + ESC + "[32m✔ ok" + ESC + "[0m\n" +  //
                            stamp + ESC + "[33m⚠ w" + ESC + "[0m\n" +  //
                            stamp + ESC + "[31m✖ e" + ESC + "[0m\n");
}

// Answers, addresses and error texts reach the terminal as valid UTF-8
// without one acting control character; the only line feeds are the log's.
TEST_F(LogTest, OutsideTextIsWrittenSafely) {
  at(3s, 0.5);
  logWarn("seite laden: %s", "\x1b[2J\x1b]0;pwned\x07rohausgabe: a\nb\xff\xc3");
  // The literal is split because a hex escape takes all hex digits that follow and would swallow
  // the "31".
  logError("%s", "\xc2\x9b" "31m");  // the one-character CSI
  logPage("https://x.org/\x1b[31m\r", 0.9);
  // The explicit length keeps the text behind the embedded zero byte.
  logLine(std::string("nul\0end", 7));
  EXPECT_EQ(out_.str(),
            "[00:03 $0.5000] ⚠ seite laden: \\x1b[2J\\x1b]0;pwned\\x07rohausgabe: a\\nb\xEF\xBF\xBD\xEF\xBF\xBD\n"
            "[00:03 $0.5000] ✖ \\u009b31m\n"
            "[00:03 $0.5000] █████████░ 0.90 https://x.org/\\x1b[31m\\r\n"
            "[00:03 $0.5000] nul\\x00end\n");

  // Random bytes, with colours on: the only escape characters are our colours.
  setLogColorForTest(true);
  std::mt19937 bytes(7);  // the same bytes on every run
  for (int round = 0; round < 50; ++round) {
    out_.str("");
    std::string junk(200, '\0');
    for (char& c : junk) {
      c = static_cast<char>(bytes() >> 16);
    }
    // As a C string the junk ends at its first zero byte; logPage below gets all 200 bytes.
    logWarn("%s", junk.c_str());
    logPage(junk, 0.3);
    std::string got = out_.str();
    ASSERT_TRUE(base::ValidUTF8(got));
    for (const std::string& color : {ESC + "[2m", ESC + "[0m", ESC + "[33m"}) {
      // With the log's own colours erased, a leftover escape byte fails the check for bytes below
      // 0x20.
      for (size_t at = got.find(color); at != std::string::npos; at = got.find(color)) got.erase(at, color.size());
    }
    EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 2);
    for (unsigned char c : got) ASSERT_TRUE(c >= 0x20 || c == '\n') << base::Quote(got);
    // Both bytes of this control character are above 0x20, so the byte check above cannot catch
    // it.
    EXPECT_EQ(got.find("\xc2\x9b"), std::string::npos);
  }
}

TEST_F(LogTest, StepHeaderIs64CharactersWithAtLeastFourRules) {
  // The rule character takes several bytes in UTF-8, so it is appended as a string, n times.
  auto rules = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "━";
    return s;
  };
  logStep(2, "Websuche mit Brave und Perplexity");
  // "━━ STEP 2/4 · Websuche mit Brave und Perplexity " has 48 characters.
  EXPECT_EQ(out_.str(), "\n━━ STEP 2/4 · Websuche mit Brave und Perplexity " + rules(16) + "\n");

  out_.str("");
  std::string longTitle(60, 'x');
  // 14 characters of lead, 60 of title and a space make 75, already past 64, so the minimum of
  // four applies.
  logStep(3, longTitle);
  EXPECT_EQ(out_.str(), "\n━━ STEP 3/4 · " + longTitle + " " + rules(4) + "\n");

  out_.str("");
  setLogColorForTest(true);
  // 35 characters of text and 29 rules make 64: colour codes do not count, and the empty line
  // stays outside them.
  logStep(1, "Suchphrasen erzeugen");
  EXPECT_EQ(out_.str(), "\n" + ESC + "[1m" + ESC + "[36m━━ STEP 1/4 · Suchphrasen erzeugen " + rules(29) + ESC +
                            "[0m\n");
}

TEST_F(LogTest, PageLineRatingBar) {
  // The bar rounds to tenths, so 0.55 fills six cells and 0.04 none. Outside 0 to 1 the bar is
  // clamped while the number is printed unchanged.
  struct Case {
    double rating;
    const char* bar;
    const char* color;
  } cases[] = {
      {0.84, "████████░░ 0.84", "[32m"}, {0.6, "██████░░░░ 0.60", "[32m"},
      {0.55, "██████░░░░ 0.55", "[33m"}, {0.5, "█████░░░░░ 0.50", "[2m"},
      {0.04, "░░░░░░░░░░ 0.04", "[2m"},  {1.0, "██████████ 1.00", "[32m"},
      {1.7, "██████████ 1.70", "[32m"},  {-0.3, "░░░░░░░░░░ -0.30", "[2m"},
  };
  at(0s, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rating);
    out_.str("");
    setLogColorForTest(false);
    logPage("https://a.org/x", c.rating);
    EXPECT_EQ(out_.str(), std::string("[00:00 $0.0000] ") + c.bar + " https://a.org/x\n");
    out_.str("");
    setLogColorForTest(true);
    logPage("https://a.org/x", c.rating);
    EXPECT_EQ(out_.str(), ESC + "[2m[00:00 $0.0000]" + ESC + "[0m " + ESC + c.color + c.bar + ESC +
                              "[0m https://a.org/x\n");
  }
}

TEST_F(LogTest, LinesNeverInterleave) {
  {
    // The jthreads join when this block ends, so out_ is read only after the last write.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 6; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < 100; ++i) {
          if (i % 2) {
            logPage("https://a.org/" + std::to_string(t), 0.7);
          } else {
            logInfo("thread %d line %d", t, i);
          }
        }
      });
    }
  }
  std::istringstream in(out_.str());
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    EXPECT_EQ(line.rfind("[", 0), 0u) << line;
    // No message contains a bracket, so a second one would mean two lines had run together.
    EXPECT_EQ(std::count(line.begin(), line.end(), '['), 1) << line;
  }
  EXPECT_EQ(n, 600);
}

// useColor looks at NO_COLOR and at what file descriptor 2 is.
TEST(UseColor, NoColorAndTheKindOfStandardError) {
  int saved = dup(2);
  ASSERT_GE(saved, 0);
  auto pointStderrAt = [](const char* path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    dup2(fd, 2);
    close(fd);
  };
  const char* oldNoColor = std::getenv("NO_COLOR");
  // Copied because changing the environment may invalidate the pointer from getenv.
  std::string keep = oldNoColor ? oldNoColor : "";

  pointStderrAt("/dev/null");  // a character device, like a terminal
  unsetenv("NO_COLOR");
  EXPECT_TRUE(useColor());
  setenv("NO_COLOR", "", 1);
  EXPECT_TRUE(useColor());
  setenv("NO_COLOR", "1", 1);
  EXPECT_FALSE(useColor());

  unsetenv("NO_COLOR");
  std::string file = ::testing::TempDir() + "velmora_log_stderr";
  pointStderrAt(file.c_str());
  EXPECT_FALSE(useColor());

  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  dup2(pipeFds[1], 2);
  EXPECT_FALSE(useColor());
  close(pipeFds[0]);
  close(pipeFds[1]);

  // Replacing descriptor 2 also closes the last reference to the pipe's write end.
  dup2(saved, 2);
  close(saved);
  unlink(file.c_str());
  if (oldNoColor) {
    setenv("NO_COLOR", keep.c_str(), 1);
  } else {
    unsetenv("NO_COLOR");
  }
}

}  // namespace
}  // namespace velmora::research
