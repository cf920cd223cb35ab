#include "app/flags.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::app {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(FlagValues, Floats) {
  struct Case {
    const char* in;
    NumStatus status;
    double want;
  } cases[] = {
      {"2", NumStatus::kOk, 2},
      {"2.5", NumStatus::kOk, 2.5},
      {"-1", NumStatus::kOk, -1},
      {"+.5", NumStatus::kOk, 0.5},
      {"5.", NumStatus::kOk, 5},
      {"1e3", NumStatus::kOk, 1000},
      {"1E-2", NumStatus::kOk, 0.01},
      {"1_000.5", NumStatus::kOk, 1000.5},
      {"0x1p-2", NumStatus::kOk, 0.25},
      {"0X1.8P1", NumStatus::kOk, 3},
      {"inf", NumStatus::kOk, kInf},
      {"-Infinity", NumStatus::kOk, -kInf},
      {"+INF", NumStatus::kOk, kInf},
      {"1e-400", NumStatus::kOk, 0},
      {"1e400", NumStatus::kRange, kInf},
      {"-1e400", NumStatus::kRange, -kInf},
      {"", NumStatus::kSyntax, 0},
      {"abc", NumStatus::kSyntax, 0},
      {"2,5", NumStatus::kSyntax, 0},
      {" 2", NumStatus::kSyntax, 0},
      {"2 ", NumStatus::kSyntax, 0},
      {".", NumStatus::kSyntax, 0},
      {"1e", NumStatus::kSyntax, 0},
      {"1e+", NumStatus::kSyntax, 0},
      {"0x10", NumStatus::kSyntax, 0},  // hexadecimal needs its p exponent
      {"0x", NumStatus::kSyntax, 0},
      {"_1", NumStatus::kSyntax, 0},
      {"1__0", NumStatus::kSyntax, 0},
      {"1_", NumStatus::kSyntax, 0},
      {"infx", NumStatus::kSyntax, 0},
      {"infin", NumStatus::kSyntax, 0},
      {"+nan", NumStatus::kSyntax, 0},
      {"1.2.3", NumStatus::kSyntax, 0},
  };
  for (const Case& c : cases) {
    double got = 42;
    EXPECT_EQ(ParseFloatValue(c.in, &got), c.status) << c.in;
    EXPECT_EQ(got, c.want) << c.in;
  }
  double nan = 0;
  EXPECT_EQ(ParseFloatValue("NaN", &nan), NumStatus::kOk);
  EXPECT_TRUE(std::isnan(nan));
}

TEST(FlagValues, Ints) {
  struct Case {
    const char* in;
    NumStatus status;
    int64_t want;
  } cases[] = {
      {"10", NumStatus::kOk, 10},
      {"-5", NumStatus::kOk, -5},
      {"+5", NumStatus::kOk, 5},
      {"0", NumStatus::kOk, 0},
      {"0x1F", NumStatus::kOk, 31},
      {"0o17", NumStatus::kOk, 15},
      {"017", NumStatus::kOk, 15},
      {"0b101", NumStatus::kOk, 5},
      {"1_000", NumStatus::kOk, 1000},
      {"0x_1F", NumStatus::kOk, 31},
      {"9223372036854775807", NumStatus::kOk, kMax},
      {"-9223372036854775808", NumStatus::kOk, kMin},
      {"9223372036854775808", NumStatus::kRange, kMax},
      {"-9223372036854775809", NumStatus::kRange, kMin},
      {"99999999999999999999x", NumStatus::kRange, kMax},
      {"9999999999999999999x", NumStatus::kSyntax, 0},
      {"08", NumStatus::kSyntax, 0},
      {"0x", NumStatus::kSyntax, 0},
      {"2.5", NumStatus::kSyntax, 0},
      {"1e3", NumStatus::kSyntax, 0},
      {"", NumStatus::kSyntax, 0},
      {"-", NumStatus::kSyntax, 0},
      {"_1", NumStatus::kSyntax, 0},
      {"1_", NumStatus::kSyntax, 0},
      {"1__0", NumStatus::kSyntax, 0},
      {" 1", NumStatus::kSyntax, 0},
  };
  for (const Case& c : cases) {
    int64_t got = 42;
    EXPECT_EQ(ParseIntValue(c.in, &got), c.status) << c.in;
    EXPECT_EQ(got, c.want) << c.in;
  }
}

TEST(FlagValues, FormatFloat) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {5, "5"},
      {2.5, "2.5"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {100000, "100000"},
      {123456, "123456"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.000123, "0.000123"},
      {0.00001, "1e-05"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {kInf, "+Inf"},
      {-kInf, "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFloat(c.in), c.want) << c.in;
}

struct ParseCase {
  std::vector<std::string> args;
  FlagSet::Outcome outcome;
  double cost;
  int64_t time;
  std::vector<std::string> rest;
  std::string output;
};

TEST(FlagSetTest, Tokens) {
  using O = FlagSet::Outcome;
  const std::string listing =
      "  -cost float\n    \tKosten (default 1)\n"
      "  -time int\n    \tDauer (default 7)\n";
  const ParseCase cases[] = {
      {{"-cost", "2", "-time", "5", "a.txt"}, O::kOk, 2, 5, {"a.txt"}, ""},
      {{"-cost=2", "--time=5", "a.txt", "x"}, O::kOk, 2, 5, {"a.txt", "x"}, ""},
      {{"--cost", "2.5", "a.txt"}, O::kOk, 2.5, 7, {"a.txt"}, ""},
      {{"-cost", "-5"}, O::kOk, -5, 7, {}, ""},
      {{"-cost", "2", "--", "-time", "5"}, O::kOk, 2, 7, {"-time", "5"}, ""},
      {{"-", "-cost", "2"}, O::kOk, 1, 7, {"-", "-cost", "2"}, ""},
      {{"a.txt", "-cost", "2"}, O::kOk, 1, 7, {"a.txt", "-cost", "2"}, ""},
      {{"-cost", "1", "-cost", "3"}, O::kOk, 3, 7, {}, ""},
      {{}, O::kOk, 1, 7, {}, ""},
      {{"-h"}, O::kHelp, 1, 7, {}, listing},
      {{"--help=yes", "-cost", "2"}, O::kHelp, 1, 7, {"-cost", "2"}, listing},
      {{"-x"}, O::kError, 1, 7, {}, "flag provided but not defined: -x\n" + listing},
      {{"-cost"}, O::kError, 1, 7, {}, "flag needs an argument: -cost\n" + listing},
      {{"-cost="}, O::kError, 0, 7, {}, "invalid value \"\" for flag -cost: parse error\n" + listing},
      {{"-cost", "zwei"}, O::kError, 0, 7, {}, "invalid value \"zwei\" for flag -cost: parse error\n" + listing},
      {{"-time", "1e3"}, O::kError, 1, 0, {}, "invalid value \"1e3\" for flag -time: parse error\n" + listing},
      {{"-cost", "1e999"}, O::kError, kInf, 7, {}, "invalid value \"1e999\" for flag -cost: value out of range\n" + listing},
      {{"-time", "\"9\t"}, O::kError, 1, 0, {}, "invalid value \"\\\"9\\t\" for flag -time: parse error\n" + listing},
      {{"---cost", "2"}, O::kError, 1, 7, {"---cost", "2"}, "bad flag syntax: ---cost\n" + listing},
      {{"-=2"}, O::kError, 1, 7, {"-=2"}, "bad flag syntax: -=2\n" + listing},
      {{"--=2"}, O::kError, 1, 7, {"--=2"}, "bad flag syntax: --=2\n" + listing},
  };
  for (const ParseCase& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    std::ostringstream out;
    double cost = 1;
    int64_t time = 7;
    FlagSet flags(out);
    flags.Int("time", &time, "Dauer");  // defined out of order: the listing sorts
    flags.Float("cost", &cost, "Kosten");
    EXPECT_EQ(flags.Parse(c.args), c.outcome);
    EXPECT_EQ(cost, c.cost);
    EXPECT_EQ(time, c.time);
    if (c.outcome == O::kOk) {
      EXPECT_EQ(flags.Args(), c.rest);
    }
    EXPECT_EQ(out.str(), c.output);
  }
}

// A switch takes no value of its own: the next argument stays an argument.
TEST(FlagSetTest, Switches) {
  struct Case {
    std::vector<std::string> args;
    FlagSet::Outcome outcome;
    bool on;
    std::vector<std::string> rest;
  } cases[] = {
      {{"-resume", "a.txt"}, FlagSet::Outcome::kOk, true, {"a.txt"}},
      {{"--resume", "-cost", "2", "a.txt"}, FlagSet::Outcome::kOk, true, {"a.txt"}},
      {{"-resume=false", "a.txt"}, FlagSet::Outcome::kOk, false, {"a.txt"}},
      {{"-resume=1"}, FlagSet::Outcome::kOk, true, {}},
      {{"-resume=T", "-resume=0"}, FlagSet::Outcome::kOk, false, {}},
      {{"a.txt", "-resume"}, FlagSet::Outcome::kOk, false, {"a.txt", "-resume"}},
      {{"-resume=ja"}, FlagSet::Outcome::kError, false, {}},
      {{"-resume="}, FlagSet::Outcome::kError, false, {}},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    bool on = false;
    double cost = 1;
    FlagSet flags(out);
    flags.Bool("resume", &on, "fortsetzen");
    flags.Float("cost", &cost, "Kosten");
    EXPECT_EQ(flags.Parse(c.args), c.outcome) << c.args[0];
    EXPECT_EQ(on, c.on) << c.args[0];
    if (c.outcome == FlagSet::Outcome::kOk) EXPECT_EQ(flags.Args(), c.rest) << c.args[0];
    EXPECT_EQ(flags.Defaults(), "  -cost float\n    \tKosten (default 1)\n  -resume\n    \tfortsetzen\n");
  }
}

TEST(FlagSetTest, ZeroDefaultsAreNotShown) {
  std::ostringstream out;
  double cost = 0;
  int64_t time = 0;
  FlagSet flags(out);
  flags.Float("cost", &cost, "Kosten");
  flags.Int("time", &time, "Dauer\nin Minuten");
  EXPECT_EQ(flags.Defaults(),
            "  -cost float\n    \tKosten\n"
            "  -time int\n    \tDauer\n    \tin Minuten\n");
  double neg = -0.5;
  FlagSet other(out);
  other.Float("cost", &neg, "Kosten");
  EXPECT_EQ(other.Defaults(), "  -cost float\n    \tKosten (default -0.5)\n");
}

}  // namespace
}  // namespace velmora::app
