// velmora-check as a user runs it: JSON on standard input, one JSON line per
// cited sentence and a summary line, exit codes 0, 1 and 2.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/openrouter_fake.h"

namespace {

using velmora::testing::FakeOpenRouter;

// What one run of the tool left behind: exit code, standard output parsed line by line, and raw
// standard error. The code stays -1 when the directory or the pipe could not be made or the shell
// did not exit normally, so it cannot be mistaken for one of the tool's own codes.
struct Outcome {
  int code = -1;
  std::vector<nlohmann::json> lines;
  std::string err;
};

// Runs the tool in an empty directory (no .env) with env and input.
Outcome RunTool(const std::string& env, const std::string& args, const std::string& input) {
  char dir[] = "/tmp/velmora-check-XXXXXX";
  if (!mkdtemp(dir)) return {};
  std::string in = std::string(dir) + "/in.json", err = std::string(dir) + "/err.txt";
  std::ofstream(in) << input;
  // The two -u options drop a key or base URL inherited from the developer's shell before the
  // assignments in env apply, so an empty env really means no key. env and args reach the shell
  // unquoted: they may hold several words, but no characters special to the shell.
  std::string cmd = "cd " + std::string(dir) + " && env -u OPENROUTER_KEY -u OPENROUTER_BASE_URL " + env + " " +
                    VELMORA_CHECK + " " + args + " < " + in + " 2> " + err;
  Outcome o;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return o;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // Waits for the command to end, so the error file is complete when it is read below.
  int status = pclose(p);
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  size_t start = 0;
  for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
    o.lines.push_back(nlohmann::json::parse(out.substr(start, nl - start)));
  }
  // start is now just past the last line feed. An unfinished last line would leave it short of the
  // size, while empty output passes with 0 == 0, which the bad-input cases rely on.
  EXPECT_EQ(start, out.size()) << "output must end with a line feed: " << out;
  std::ifstream e(err);
  o.err.assign(std::istreambuf_iterator<char>(e), std::istreambuf_iterator<char>());
  std::system(("rm -rf " + std::string(dir)).c_str());
  return o;
}

// Two sources and one cited sentence for each outcome: 25.000 is in source 1, the 5 is not in
// source 2 (3 to 4), and source 7 does not exist. The uncited sentence and the list under
// "Quellen" must yield no result, so the tests expect three sentence lines plus the summary, four
// in all.
nlohmann::json Input() {
  return {{"report",
           "# Bericht\n\nDie Pumpe kostet 25.000 Euro [1]. Die JAZ liegt bei 5 [2]. Gefördert wird viel [7].\n\n"
           "Ohne Beleg.\n\n## Quellen\n\n1. [A](https://a.org) (Relevanz 0.90)"},
          {"sources",
           {{{"url", "https://a.org"}, {"title", "A"}, {"markdown", "Eine Pumpe kostet 25.000 Euro im Altbau."}},
            {{"url", "https://b.org"}, {"title", "B"}, {"markdown", "Die JAZ liegt bei 3 bis 4."}}}}};
}

TEST(VelmoraCheck, OfflineNeedsNoKey) {
  Outcome o = RunTool("", "-offline", Input().dump());
  EXPECT_EQ(o.code, 0) << o.err;
  ASSERT_EQ(o.lines.size(), 4u);
  // The figure is found in the source, but without a model nobody has judged whether the source
  // supports the sentence, so the verdict is "not-checked" and not "supported".
  EXPECT_EQ(o.lines[0], nlohmann::json({{"sentence", "Die Pumpe kostet 25.000 Euro [1]."},
                                        {"marks", {1}},
                                        {"verdict", "not-checked"},
                                        {"detail", ""},
                                        {"passage", ""}}));
  EXPECT_EQ(o.lines[1]["verdict"], "figure-missing");
  EXPECT_EQ(o.lines[1]["detail"], "Die Zahl 5 steht in Quelle [2] nicht.");
  EXPECT_EQ(o.lines[1]["passage"], "Die JAZ liegt bei 3 bis 4.");
  EXPECT_EQ(o.lines[2]["verdict"], "unknown-source");
  EXPECT_EQ(o.lines[2]["marks"], nlohmann::json({7}));
  EXPECT_EQ(o.lines[3]["summary"],
            "0 von 3 belegten Sätzen gestützt, 1 Zahl nicht in der Quelle, 1 mit unbekannter Quelle, 1 nicht geprüft");
  EXPECT_EQ(o.lines[3]["sentences"], 3);
  EXPECT_EQ(o.lines[3]["requests"], 0);
  EXPECT_NE(o.err.find("belegprüfung: 0 von 3"), std::string::npos) << o.err;
}

// The fake calls the sentence of either source supported, yet the second must stay
// "figure-missing": a model's approval does not override a failed figure check. Source 7 has no
// content to ask about, hence two requests, and at 0.25 each they cost 0.5.
TEST(VelmoraCheck, OnlineAsksTheModelPerSource) {
  FakeOpenRouter fake;
  fake.Respond([](const FakeOpenRouter::Seen& req) {
    // The answer is chosen by how the user message begins, not by the request's index, so the test
    // does not depend on which source is asked about first.
    std::string user = req.json["messages"][1]["content"].get<std::string>();
    std::string passage = user.rfind("Source [1]", 0) == 0 ? "Eine Pumpe kostet 25.000 Euro" : "liegt bei 3 bis 4";
    nlohmann::json a = {{"verdicts", {{{"sentence", 1}, {"verdict", "supported"}, {"passage", passage}}}}};
    return FakeOpenRouter::Reply{200, FakeOpenRouter::ChatAnswer(a.dump(), "m", "stop", 1, 1, 0.25)};
  });
  Outcome o = RunTool("OPENROUTER_KEY=k OPENROUTER_BASE_URL=" + fake.Base(), "", Input().dump());
  EXPECT_EQ(o.code, 0) << o.err;
  ASSERT_EQ(o.lines.size(), 4u);
  EXPECT_EQ(fake.RequestCount(), 2u);
  EXPECT_EQ(o.lines[0]["verdict"], "supported");
  EXPECT_EQ(o.lines[0]["passage"], "Eine Pumpe kostet 25.000 Euro");
  EXPECT_EQ(o.lines[1]["verdict"], "figure-missing");
  EXPECT_EQ(o.lines[3]["summary"], "1 von 3 belegten Sätzen gestützt, 1 Zahl nicht in der Quelle, 1 mit unbekannter Quelle");
  EXPECT_EQ(o.lines[3]["cost_usd"], 0.5);
  EXPECT_NE(o.err.find("(2 anfragen, $0.5000)"), std::string::npos) << o.err;
}

// Every support request failed (a bad key, an outage): the output is there,
// the exit code says that nothing was checked, and the service's error page
// does not flood the log line. One failure among several is no such case.
TEST(VelmoraCheck, AllRequestsFailedHasItsOwnExitCode) {
  // The page is over 100,000 bytes long and holds line breaks and an escape character, so the
  // checks on standard error below would notice if it were copied there whole or unfiltered.
  std::string page = "<!DOCTYPE html>\n<html><head><title>502 Bad Gateway</title>\n<style>\x1b[31m";
  while (page.size() < 100000) page += "body { font-family: sans-serif; } .x { color: red; }\n";
  page += "</style></head><body><h1>502</h1></body></html>\n";
  struct Case {
    const char* name;
    bool firstFails, secondFails;
    int code;
  } cases[] = {
      {"all fail", true, true, 3},
      {"one fails", false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOpenRouter fake;
    fake.Respond([&](const FakeOpenRouter::Seen& req) {
      std::string user = req.json["messages"][1]["content"].get<std::string>();
      bool first = user.rfind("Source [1]", 0) == 0;
      if (first ? c.firstFails : c.secondFails) return FakeOpenRouter::Reply{502, page};
      nlohmann::json a = {
          {"verdicts", {{{"sentence", 1}, {"verdict", "supported"}, {"passage", "Eine Pumpe kostet 25.000 Euro"}}}}};
      return FakeOpenRouter::Reply{200, FakeOpenRouter::ChatAnswer(a.dump(), "m", "stop", 1, 1, 0.25)};
    });
    Outcome o = RunTool("OPENROUTER_KEY=k OPENROUTER_BASE_URL=" + fake.Base(), "", Input().dump());
    EXPECT_EQ(o.code, c.code) << o.err.substr(0, 2000);
    ASSERT_EQ(o.lines.size(), 4u);  // the sentences and the summary, as always
    // The bools add up to the expected count: 2 when both fail, 1 when only the second does.
    EXPECT_EQ(o.lines[3]["failed"], c.firstFails + c.secondFails);
    EXPECT_LT(o.err.size(), 1000u) << o.err.substr(0, 2000);
    EXPECT_EQ(o.err.find('\x1b'), std::string::npos);
    // The log has to name a source that really failed: source 1 when both do, source 2 when the
    // first one was answered.
    const std::string first = c.firstFails ? "1" : "2";
    EXPECT_NE(o.err.find("fehlgeschlagen: quelle [" + first + "]: HTTP 502"), std::string::npos)
        << o.err.substr(0, 2000);
    if (c.code == 3) {
      // The leading line feed in the pattern makes sure that the message starts a line of its own
      // after the log line.
      EXPECT_NE(o.err.find("\nvelmora-check: alle 2 prüfanfragen sind fehlgeschlagen, kein satz wurde vom modell "
                           "geprüft"),
                std::string::npos)
          << o.err.substr(0, 2000);
    }
  }
}

// Each row stops the tool before the check runs, so standard output must stay empty. The row with
// valid input and no arguments gets past the parser and fails only for want of a key; the unknown
// argument is refused before the input is read.
TEST(VelmoraCheck, BadInputAndCommandLine) {
  struct Case {
    std::string env, args, input;
    int code;
    std::string err;
  } cases[] = {
      {"", "-offline", "kein json", 1, "velmora-check: eingabe: kein gültiges JSON\n"},
      {"", "-offline", "[]", 1, "velmora-check: eingabe: ein JSON-objekt erwartet\n"},
      {"", "-offline", R"({"report": 3})", 1, "velmora-check: eingabe: \"report\" fehlt oder ist kein text\n"},
      {"", "-offline", R"({"report": "x"})", 1, "velmora-check: eingabe: \"sources\" fehlt oder ist keine liste\n"},
      {"", "-offline", R"({"report": "x", "sources": [{"markdown": 5}]})", 1,
       "velmora-check: eingabe: sources[0].markdown ist kein text\n"},
      {"", "", Input().dump(), 1, "velmora-check: OPENROUTER_KEY nicht gesetzt (ohne schlüssel: -offline)\n"},
      {"", "-bogus", Input().dump(), 2, "velmora-check: unbekanntes argument: -bogus\nAufruf: velmora-check"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " " + c.args);
    Outcome o = RunTool(c.env, c.args, c.input);
    EXPECT_EQ(o.code, c.code);
    EXPECT_TRUE(o.lines.empty());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The "-bogus" row needs that, as it lists just the beginning of the usage text.
    EXPECT_EQ(o.err.rfind(c.err, 0), 0u) << o.err;
  }
}

}  // namespace
