#include "app/run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/version.h"
#include "settings/settings.h"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;

const char kRule[] = "━━ ERGEBNIS ━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━";

std::string Usage(const std::string& cost_default = "", const std::string& time_default = "") {
  return "Aufruf: velmora [-cost USD] [-time MINUTEN] auftrag.txt\n"
         "        velmora -docs PFAD [-docs PFAD]... [-noweb] [-cost USD] [-time MINUTEN] auftrag.txt\n"
         "        velmora -resume [-cost USD] [-time MINUTEN] auftrag.txt\n"
         "        velmora -report auftrag.txt\n"
            "        velmora -doctor\n"
         "        velmora -models [wort]\n"
         "        velmora -version\n\n"
         "  -cost float\n    \tmaximale Kosten in USD" +
         (cost_default.empty() ? "" : " (default " + cost_default + ")") +
         "\n  -docs PFAD\n    \teigene Dokumente (Datei oder Ordner, mehrfach möglich): PDF, HTML, Markdown, Text als Quellen"
         "\n  -doctor\n    \tdie Einrichtung prüfen (Einstellungen, Browser, Schlüssel, Dienste), ohne Recherche"
         "\n  -models\n    \tdie Modelle von OpenRouter zeigen, die Velmora nutzen kann (Preise, Kontext), mit einem Wort "
         "gefiltert"
         "\n  -noweb\n    \tohne Websuche: der Bericht entsteht allein aus den Dokumenten von -docs"
         "\n  -pdf\n    \tden Bericht auch als PDF schreiben (auftrag.pdf; Voreinstellung: REPORT_PDF)"
         "\n  -report\n    \tnur den Bericht neu schreiben, aus dem Protokoll, ohne Suche"
         "\n  -resume\n    \tdie Recherche aus ihrem Protokoll (auftrag.velmora) fortsetzen"
         "\n  -time int\n    \tmaximale Suchdauer in Minuten" +
         (time_default.empty() ? "" : " (default " + time_default + ")") +
         "\n  -version\n    \tdie Version ausgeben\n"
         "\nEinstellungen in .env oder der Umgebung: OPENROUTER_KEY, BRAVE_KEY, TARGET_COST_USD,\n"
         "TARGET_TIME_MINS, NROFAGENTS; wahlweise BIG_MODELS und MEDIUM_MODELS (Modelle in ihrer\n"
         "Reihenfolge, durch Kommas getrennt, höchstens 10), JUDGE_MODEL (das Bewertungsmodell) und\n"
         "WEBSEARCH_ENGINE (perplexity, exa, parallel, native, auto, firecrawl; off: nur Brave).\n"
         "-models zeigt, welche Modelle es gibt; -doctor prüft die eingestellten.\n";
}

std::string Banner(const std::string& in, const std::string& cost, const std::string& mins) {
  return "Recherche: " + in + "\nLimits:    " + cost + " USD, " + mins +
         " min (gelten für die Suche, der Bericht kommt danach)\n";
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A research stand-in that records what the front end hands it.
struct FakeResearch {
  std::string report = "# Bericht\n\nInhalt";
  base::Error error;
  ResearchTotals totals{0.01234, 7, std::chrono::seconds(3607)};

  base::Error check_error;  // what CheckRecord answers

  int calls = 0;
  int closes = 0;
  std::vector<std::string> models_words;  // what -models was asked for
  int checks = 0;
  RunPlan plan;
  std::string prompt;
  settings::VelmoraSettings seen;  // the settings while the research ran

  Deps MakeDeps() {
    Deps d;
    d.StartResearch = [this](const std::string& p, const RunPlan& plan) {
      this->plan = plan;
      ++calls;
      prompt = p;
      seen = settings::Get();
      return std::make_pair(report, error);
    };
    d.CheckRecord = [this](const std::string&, const RunPlan&) {
      ++checks;
      return check_error;
    };
    d.Summary = [this] { return totals; };
    d.Stop = [] {};
    d.Close = [this] { ++closes; };
    d.Models = [this](const std::string& word, std::ostream& out, std::ostream&) {
      models_words.push_back(word);
      out << "liste\n";
      return 0;
    };
    return d;
  }
};

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

// Every test runs in a fresh directory holding auftrag.txt, with limits of
// 0 in the settings store unless it sets others.
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    char tmpl[] = "/tmp/velmora-run-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::current_path(dir_);
    old_umask_ = ::umask(022);
    Write("auftrag.txt", "  Wärmepumpen im Altbau\n\nKosten?\n");
    SetLimits(0, 0);
  }
  void TearDown() override {
    ::umask(old_umask_);
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }
  static void SetLimits(double cost, int64_t mins) {
    settings::Change([&](settings::VelmoraSettings& s) {
      s.TARGET_COST_USD = cost;
      s.TARGET_TIME_MINS = mins;
    });
  }
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  Outcome Run(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/local/bin/velmora");
    std::ostringstream out, err;
    int code = run(args, fake_.MakeDeps(), out, err);
    return {code, out.str(), err.str()};
  }
  static std::string Block(const std::string& written, const std::string& limit_cost, const std::string& mins) {
    return std::string("\n") + kRule + "\nBericht:  " + written + "\nKosten:   0.0123 USD (Limit " + limit_cost +
           " USD)\nLaufzeit: 1h0m7s (Limit " + mins + " min)\nSeiten:   7 bewertet\n";
  }

  FakeResearch fake_;
  fs::path old_cwd_;
  std::string dir_;
  mode_t old_umask_ = 022;
};

struct ArgCase {
  std::vector<std::string> args;
  int code;
  std::string err;
  bool researched = false;
};

TEST_F(RunTest, CommandLines) {
  const std::string ok2x10 = Banner("auftrag.txt", "2.00", "10");
  const ArgCase cases[] = {
      {{"-time", "10", "auftrag.txt", "-cost", "2"}, 0, ok2x10, true},
      {{"-cost", "2", "-time", "10", "auftrag.txt"}, 0, ok2x10, true},
      {{"-cost=2", "--time=10", "auftrag.txt"}, 0, ok2x10, true},
      {{"auftrag.txt", "--cost", "2", "-time=10"}, 0, ok2x10, true},
      {{"-cost", "2", "-time", "10", "--", "auftrag.txt"}, 0, ok2x10, true},
      {{"auftrag.txt", "-cost", "2", "extra"}, 2, "unerwartetes argument: extra\n" + Usage()},
      {{"auftrag.txt", "extra"}, 2, "unerwartetes argument: extra\n" + Usage()},
      {{"auftrag.txt", "-cost", "2", "extra", "-time", "5"}, 2, "unerwartetes argument: extra\n" + Usage()},
      {{"auftrag.txt", "--", "-cost", "2"}, 2, "unerwartetes argument: -cost\n" + Usage()},
      {{}, 2, Usage()},
      {{"-cost", "2", "-time", "10"}, 2, Usage()},
      {{"-h"}, 0, Usage()},
      {{"-help"}, 0, Usage()},
      {{"auftrag.txt", "-h"}, 0, Usage()},
      {{"-x", "auftrag.txt"}, 2, "flag provided but not defined: -x\n" + Usage()},
      {{"auftrag.txt", "-cost", "2", "-time"}, 2, "flag needs an argument: -time\n" + Usage()},
      {{"-cost", "abc", "auftrag.txt"}, 2, "invalid value \"abc\" for flag -cost: parse error\n" + Usage()},
      {{"-time", "2.5", "auftrag.txt"}, 2, "invalid value \"2.5\" for flag -time: parse error\n" + Usage()},
      {{"-time", "99999999999999999999", "auftrag.txt"}, 2,
       "invalid value \"99999999999999999999\" for flag -time: value out of range\n" + Usage()},
      {{"---cost", "2", "auftrag.txt"}, 2, "bad flag syntax: ---cost\n" + Usage()},
      {{"auftrag.txt", "-time", "5"}, 2, "maximale kosten fehlen oder sind nicht größer 0 (-cost)\n"},
      {{"-cost", "-1", "-time", "5", "auftrag.txt"}, 2, "maximale kosten fehlen oder sind nicht größer 0 (-cost)\n"},
      {{"-cost", "nan", "-time", "5", "auftrag.txt"}, 2, "maximale kosten fehlen oder sind nicht größer 0 (-cost)\n"},
      {{"-cost", "2", "auftrag.txt"}, 2, "maximale suchdauer fehlt oder ist nicht größer 0 (-time)\n"},
      {{"-cost", "0", "-time", "0", "auftrag.md"}, 2, "maximale kosten fehlen oder sind nicht größer 0 (-cost)\n"},
      {{"-cost", "2", "-time", "0", "auftrag.md"}, 2, "maximale suchdauer fehlt oder ist nicht größer 0 (-time)\n"},
      {{"-cost", "2", "-time", "5", "auftrag.md"}, 2,
       "die eingabedatei darf nicht auf .md enden, sie würde überschrieben\n"},
      {{"-cost", "2", "-time", "5", "fehlt.txt"}, 1,
       "suchauftrag lesen: open fehlt.txt: no such file or directory\n"},
      {{"-cost", "2", "-time", "5", "-"}, 1, "suchauftrag lesen: open -: no such file or directory\n"},
      {{"-cost", "2", "-time", "5", "."}, 1, "suchauftrag lesen: read .: is a directory\n"},
      {{"-cost", "2", "-time", "5", "leer.txt"}, 1, "suchauftrag leer.txt ist leer\n"},
      {{"-cost", "2", "-time", "5", "nbsp.txt"}, 1, "suchauftrag nbsp.txt ist leer\n"},
  };
  Write("leer.txt", " \n\t\r\n  \n");
  Write("nbsp.txt", "\u00a0\n\u3000 ");
  for (const ArgCase& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    SetLimits(0, 0);
    fake_ = FakeResearch{};
    Outcome o = Run(c.args);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(fake_.calls, c.researched ? 1 : 0);
    // The page fetcher is only due once the limits were written back.
    EXPECT_EQ(fake_.closes, c.researched ? 1 : 0);
    if (c.researched) {
      EXPECT_EQ(o.out, Block("auftrag.md", "2.00", "10"));
    } else {
      EXPECT_EQ(o.out, "");
    }
  }
}

// A language setting that is no list of languages ends the run at once,
// before any research; a good one lets it run.
TEST_F(RunTest, BrokenLanguageSettingEndsTheRunBeforeTheResearch) {
  const char* was = std::getenv("ACCEPT_LANGUAGE");
  const std::string saved = was ? was : "";
  struct Case {
    const char* value;
    int code;
    const char* err;
  } cases[] = {
      {"de_DE", 1, "ACCEPT_LANGUAGE \"de_DE\": keine liste von sprachen (etwa de-DE,de;q=0.9,en;q=0.8)\n"},
      {"de-DE,de;q=0.9", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    setenv("ACCEPT_LANGUAGE", c.value, 1);
    SetLimits(0, 0);
    fake_ = FakeResearch{};
    Outcome o = Run({"-cost", "2", "-time", "10", "auftrag.txt"});
    EXPECT_EQ(o.code, c.code);
    if (c.code != 0) EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(fake_.calls, c.code == 0 ? 1 : 0);
  }
  if (was) {
    setenv("ACCEPT_LANGUAGE", saved.c_str(), 1);
  } else {
    unsetenv("ACCEPT_LANGUAGE");
  }
}

TEST_F(RunTest, UsageShowsNonZeroDefaults) {
  SetLimits(5, 30);
  EXPECT_EQ(Run({"-h"}).err, Usage("5", "30"));
  SetLimits(2.5, 0);
  EXPECT_EQ(Run({"-h"}).err, Usage("2.5", ""));
  SetLimits(0, 45);
  Outcome o = Run({});
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.err, Usage("", "45"));
}

TEST_F(RunTest, VersionWinsOverEverythingElseAndStartsNothing) {
  const std::string want = std::string("velmora ") + base::VersionText() + "\n";
  EXPECT_TRUE(std::regex_match(want, std::regex("velmora [0-9]+\\.[0-9]+\\.[0-9]+( \\(git [0-9a-f]{7,}\\))?\n"))) << want;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-version"}, {"--version"}, {"auftrag.txt", "-version"}, {"-version", "-cost", "2", "auftrag.txt"}}) {
    SetLimits(0, 0);
    fake_ = FakeResearch{};
    Outcome o = Run(args);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, want);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(fake_.calls, 0);
  }
}

TEST(AsksForHelpOrVersion, OnlyTheFlagsThemselvesBeforeTheEndOfOptions) {
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"velmora", "-h"}, true},
      {{"velmora", "--help"}, true},
      {{"velmora", "auftrag.txt", "-version"}, true},
      {{"velmora", "--version"}, true},
      {{"velmora", "-cost", "2", "auftrag.txt"}, false},
      {{"velmora", "-hh"}, false},
      {{"velmora", "version"}, false},
      {{"velmora", "--", "-h"}, false},  // a task file called -h
      {{"-h"}, false},                   // args[0] is the program
  };
  for (const auto& [args, want] : cases) {
    EXPECT_EQ(AsksForHelpOrVersion(args), want) << ::testing::PrintToString(args);
  }
}

TEST_F(RunTest, DefaultsFromSettingsAndLimitsWrittenBack) {
  SetLimits(5, 30);
  Outcome o = Run({"auftrag.txt", "-time", "12"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.err, Banner("auftrag.txt", "5.00", "12"));
  EXPECT_EQ(fake_.seen.TARGET_COST_USD, 5);
  EXPECT_EQ(fake_.seen.TARGET_TIME_MINS, 12);
  EXPECT_EQ(settings::Get().TARGET_TIME_MINS, 12);
  // The task reaches the research trimmed, its inner line breaks intact.
  EXPECT_EQ(fake_.prompt, "Wärmepumpen im Altbau\n\nKosten?");
}

TEST_F(RunTest, ReportWrittenWithOneLineFeedAndMode0644) {
  SetLimits(2, 10);
  Write("auftrag.md", std::string(5000, 'x'));  // an old, longer report
  fake_.report = "# Bericht\n\nText\n";
  Outcome o = Run({"auftrag.txt"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(ReadFile("auftrag.md"), "# Bericht\n\nText\n\n");
  EXPECT_EQ(o.out, Block("auftrag.md", "2.00", "10"));

  fs::remove("auftrag.md");
  fake_.report = "ohne zeilenende";
  o = Run({"auftrag.txt"});
  EXPECT_EQ(ReadFile("auftrag.md"), "ohne zeilenende\n");
  struct stat st;
  ASSERT_EQ(::stat("auftrag.md", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// The page beside the report, and its PDF when asked: written, named in one
// line after the block, and a failed print costs one warning and nothing else.
TEST_F(RunTest, PageAndPdfBesideTheReport) {
  SetLimits(2, 10);
  std::vector<PageFacts> rendered;
  int prints = 0;
  base::Error print_error;
  auto deps = [&] {
    Deps d = fake_.MakeDeps();
    d.RenderPage = [&](const PageFacts& f) {
      rendered.push_back(f);
      return std::string("<!DOCTYPE html><title>x</title>");
    };
    d.PrintPDF = [&](const std::string& html, std::string* pdf) {
      ++prints;
      EXPECT_EQ(html, "<!DOCTYPE html><title>x</title>");
      EXPECT_EQ(fake_.closes, 0);  // printed while the browser still runs
      *pdf = "%PDF-1.4 fake";
      return print_error;
    };
    return d;
  };
  auto run_with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "velmora");
    std::ostringstream out, err;
    fake_.closes = 0;
    int code = run(args, deps(), out, err);
    return Outcome{code, out.str(), err.str()};
  };

  Outcome o = run_with({"auftrag.txt"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, Block("auftrag.md", "2.00", "10") + "Dateien:  auftrag.md, auftrag.html\n");
  EXPECT_EQ(ReadFile("auftrag.html"), "<!DOCTYPE html><title>x</title>");
  EXPECT_FALSE(fs::exists("auftrag.pdf"));
  EXPECT_EQ(prints, 0);
  ASSERT_EQ(rendered.size(), 1u);
  EXPECT_EQ(rendered[0].prompt, "Wärmepumpen im Altbau\n\nKosten?");
  EXPECT_EQ(rendered[0].elapsed, "1h0m7s");
  EXPECT_EQ(rendered[0].totals.rated_pages, 7);

  o = run_with({"-pdf", "auftrag.txt"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, Block("auftrag.md", "2.00", "10") + "Dateien:  auftrag.md, auftrag.html, auftrag.pdf\n");
  EXPECT_EQ(ReadFile("auftrag.pdf"), "%PDF-1.4 fake");

  // The setting asks for it too; a failed print is one warning, the rest stays.
  fs::remove("auftrag.pdf");
  ::setenv("REPORT_PDF", "ja", 1);
  print_error = base::Error::New("pdf drucken: Page.printToPDF: zeitlimit überschritten");
  o = run_with({"auftrag.txt"});
  ::unsetenv("REPORT_PDF");
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(prints, 2);
  EXPECT_EQ(o.err, Banner("auftrag.txt", "2.00", "10") +
                       "warnung: pdf nicht erstellt: pdf drucken: Page.printToPDF: zeitlimit überschritten "
                       "(auftrag.md und auftrag.html sind geschrieben)\n");
  EXPECT_EQ(o.out, Block("auftrag.md", "2.00", "10") + "Dateien:  auftrag.md, auftrag.html\n");
  EXPECT_FALSE(fs::exists("auftrag.pdf"));
  EXPECT_EQ(fake_.closes, 1);

  // A page that cannot be written is a warning; the report stands.
  fs::remove("auftrag.html");
  fs::create_directory("auftrag.html");
  o = run_with({"-pdf", "auftrag.txt"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.err, Banner("auftrag.txt", "2.00", "10") + "warnung: html-seite schreiben: open auftrag.html: is a directory\n");
  EXPECT_EQ(o.out, Block("auftrag.md", "2.00", "10"));
  EXPECT_EQ(prints, 2);

  // No report, no page.
  fs::remove("auftrag.html");
  rendered.clear();
  fake_.report.clear();
  o = run_with({"-pdf", "auftrag.txt"});
  EXPECT_TRUE(rendered.empty());
  EXPECT_FALSE(fs::exists("auftrag.html"));

  // Task files the report's files would overwrite.
  for (const char* name : {"auftrag.html", "auftrag.pdf"}) {
    Write(name, "Aufgabe");
    o = run_with({name});
    EXPECT_EQ(o.code, 2) << name;
    EXPECT_EQ(o.err, std::string("die eingabedatei darf nicht auf ") + (name + 7) + " enden, sie würde überschrieben\n");
    EXPECT_EQ(ReadFile(name), "Aufgabe");
  }
  Write("auftrag.PDF", "Aufgabe");
  EXPECT_EQ(run_with({"auftrag.PDF"}).code, 0);
}

TEST_F(RunTest, ReportFileNextToTaskFile) {
  SetLimits(2, 10);
  fs::create_directories("a.b");
  Write("a.b/auftrag", "Aufgabe");
  Write("auftrag.MD", "Aufgabe");
  Outcome o = Run({"a.b/auftrag"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(ReadFile("a.b/auftrag.md"), fake_.report + "\n");
  o = Run({"auftrag.MD"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(ReadFile("auftrag.md"), fake_.report + "\n");
  EXPECT_EQ(ReadFile("auftrag.MD"), "Aufgabe");
}

TEST_F(RunTest, UnwritableReportGoesToStandardOutput) {
  SetLimits(2, 10);
  fs::create_directory("auftrag.md");  // a directory cannot be written, not even by root
  // A page title that would act on the terminal is shown, not obeyed.
  fake_.report = "# Bericht\n\n- Seite \x1b]0;x\x07\x1b[2J [1]\n\t- eingerückt";
  Outcome o = Run({"auftrag.txt"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, Banner("auftrag.txt", "2.00", "10") +
                       "bericht schreiben: open auftrag.md: is a directory\n"
                       "der bericht folgt auf der standardausgabe\n");
  EXPECT_EQ(o.out, "# Bericht\n\n- Seite \\x1b]0;x\\x07\\x1b[2J [1]\n\t- eingerückt\n" +
                       Block("nur auf der standardausgabe", "2.00", "10"));
  EXPECT_EQ(fake_.closes, 1);
}

TEST_F(RunTest, ResearchErrorStillWritesReportAndBlock) {
  SetLimits(2, 10);
  fake_.error = base::Error::New("bericht erstellen: zeit abgelaufen");
  Outcome o = Run({"auftrag.txt"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, Banner("auftrag.txt", "2.00", "10") + "\nrecherche: bericht erstellen: zeit abgelaufen\n");
  EXPECT_EQ(ReadFile("auftrag.md"), fake_.report + "\n");
  EXPECT_EQ(o.out, Block("auftrag.md", "2.00", "10"));

  // No report at all: nothing written, "keiner" in the block.
  fs::remove("auftrag.md");
  fake_.report.clear();
  o = Run({"auftrag.txt"});
  EXPECT_EQ(o.code, 1);
  EXPECT_FALSE(fs::exists("auftrag.md"));
  EXPECT_EQ(o.out, Block("keiner", "2.00", "10"));

  // No report and no error is a success.
  fake_.error = {};
  o = Run({"auftrag.txt"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, Block("keiner", "2.00", "10"));
}

TEST_F(RunTest, ResultBlockNumbers) {
  fake_.totals = {1.23456, 0, std::chrono::seconds(45)};
  Outcome o = Run({"-cost", "0.125", "-time", "90", "auftrag.txt"});
  EXPECT_EQ(o.out, std::string("\n") + kRule +
                       "\nBericht:  auftrag.md\n"
                       "Kosten:   1.2346 USD (Limit 0.12 USD)\n"
                       "Laufzeit: 45s (Limit 90 min)\n"
                       "Seiten:   0 bewertet\n");
  EXPECT_EQ(o.err, Banner("auftrag.txt", "0.12", "90"));

  o = Run({"-cost", "inf", "-time", "5", "auftrag.txt"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.err, Banner("auftrag.txt", "+Inf", "5"));

  // The citation check's count closes the block.
  fake_.totals.citations = "3 von 4 belegten Sätzen gestützt, 1 Zahl nicht in der Quelle";
  o = Run({"-cost", "0.125", "-time", "90", "auftrag.txt"});
  EXPECT_EQ(o.out, std::string("\n") + kRule +
                       "\nBericht:  auftrag.md\n"
                       "Kosten:   1.2346 USD (Limit 0.12 USD)\n"
                       "Laufzeit: 45s (Limit 90 min)\n"
                       "Seiten:   0 bewertet\n"
                       "Belege:   3 von 4 belegten Sätzen gestützt, 1 Zahl nicht in der Quelle\n");

  // Pages loaded but not judged follow the rated ones on their line.
  fake_.totals.rated_pages = 7;
  fake_.totals.skipped = "2 übersprungen (cookie-wand: 1, kopien: 1)";
  o = Run({"-cost", "0.125", "-time", "90", "auftrag.txt"});
  EXPECT_NE(o.out.find("\nSeiten:   7 bewertet, 2 übersprungen (cookie-wand: 1, kopien: 1)\nBelege:   "),
            std::string::npos)
      << o.out;
}

// -docs may be given again and again, before and after the task file, and
// reaches the research in order; -noweb needs it; a path that is not there
// is refused before anything starts.
TEST_F(RunTest, DocumentsAndNoWeb) {
  SetLimits(2, 10);
  fs::create_directories("akten");
  Write("notiz.md", "# Notiz");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> docs;
    bool noweb;
    std::string err;
  } cases[] = {
      {{"-docs", "akten", "auftrag.txt", "-docs=notiz.md", "-noweb"}, 0, {"akten", "notiz.md"}, true, ""},
      {{"--docs", "notiz.md", "auftrag.txt"}, 0, {"notiz.md"}, false, ""},
      {{"-noweb", "auftrag.txt"}, 2, {}, false,
       "-noweb braucht -docs: ohne websuche bleiben nur eigene dokumente als quellen\n" + Usage("2", "10")},
      {{"-docs", "fehlt", "auftrag.txt"}, 2, {}, false, "-docs fehlt: No such file or directory\n"},
      {{"auftrag.txt", "-docs"}, 2, {}, false, "flag needs an argument: -docs\n" + Usage("2", "10")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    SetLimits(2, 10);
    fake_ = FakeResearch{};
    Outcome o = Run(c.args);
    EXPECT_EQ(o.code, c.code) << o.err;
    if (c.code != 0) {
      EXPECT_EQ(o.err, c.err);
      EXPECT_EQ(fake_.calls, 0);
      continue;
    }
    EXPECT_EQ(fake_.plan.docs, c.docs);
    EXPECT_EQ(fake_.plan.noweb, c.noweb);
    // The task and what the run writes are never documents of its own.
    EXPECT_EQ(fake_.plan.own_files, (std::vector<std::string>{"auftrag.txt", "auftrag.md", "auftrag.html",
                                                              "auftrag.pdf", "auftrag.velmora",
                                                              "auftrag.velmora.alt"}));
  }
}

// -resume and -report: the plan names the mode and the record beside the
// task; the record is checked before the banner and a refusal ends the run
// with exit code 2; -report needs no limits.
TEST_F(RunTest, ResumeAndReportFromTheRecord) {
  SetLimits(2, 10);
  fs::create_directories("d.x");
  Write("d.x/auftrag.txt", "Aufgabe");
  struct Case {
    std::vector<std::string> args;
    Mode mode;
    std::string dir;
  } cases[] = {
      {{"auftrag.txt"}, Mode::kNew, "auftrag.velmora"},
      {{"-resume", "auftrag.txt", "-cost", "3"}, Mode::kResume, "auftrag.velmora"},
      {{"d.x/auftrag.txt", "-report"}, Mode::kReport, "d.x/auftrag.velmora"},
      {{"-report=true", "-resume=false", "auftrag.txt"}, Mode::kReport, "auftrag.velmora"},
  };
  for (const Case& c : cases) {
    fake_ = FakeResearch{};
    Outcome o = Run(c.args);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(fake_.plan.mode, c.mode);
    EXPECT_EQ(fake_.plan.record_dir, c.dir);
    EXPECT_EQ(fake_.checks, 1);  // a new research takes its record too
  }

  SetLimits(2, 10);
  fake_ = FakeResearch{};
  Outcome o = Run({"-resume", "auftrag.txt"});
  EXPECT_EQ(o.err, "Recherche: auftrag.txt (fortgesetzt)\nLimits:    2.00 USD, 10 min (gelten für die Suche, der "
                   "Bericht kommt danach)\n");

  // The totals of the record follow this run's cost.
  fake_.totals.record_cost_usd = 0.5;
  o = Run({"-resume", "auftrag.txt"});
  EXPECT_NE(o.out.find("Kosten:   0.0123 USD (Limit 2.00 USD)\nGesamt:   0.5000 USD (alle Läufe dieses Protokolls)\n"
                       "Laufzeit: "),
            std::string::npos)
      << o.out;

  // -report without limits in the settings or on the command line.
  SetLimits(0, 0);
  fake_ = FakeResearch{};
  o = Run({"-report", "auftrag.txt"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.err, "Recherche: auftrag.txt\nNur der Bericht, aus dem Protokoll auftrag.velmora\n");
  EXPECT_EQ(fake_.calls, 1);

  // Refusals: nothing runs, nothing is written.
  SetLimits(2, 10);
  fake_ = FakeResearch{};
  fake_.check_error = base::Error::New("kein protokoll in auftrag.velmora gefunden");
  o = Run({"-resume", "auftrag.txt"});
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.err, "kein protokoll in auftrag.velmora gefunden\n");
  EXPECT_EQ(fake_.calls, 0);
  EXPECT_EQ(o.out, "");
  // A new research whose record is refused (another run holds it) does not start.
  fake_.check_error = base::Error::New("protokoll auftrag.velmora wird gerade von einem anderen lauf benutzt");
  o = Run({"auftrag.txt"});
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.err, "protokoll auftrag.velmora wird gerade von einem anderen lauf benutzt\n");
  EXPECT_EQ(fake_.calls, 0);
  EXPECT_EQ(o.out, "");
  o = Run({"-resume", "-report", "auftrag.txt"});
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.err, "-resume und -report schließen sich aus\n");
  o = Run({"-resume=vielleicht", "auftrag.txt"});
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.err, "invalid value \"vielleicht\" for flag -resume: parse error\n" + Usage("2", "10"));
  EXPECT_EQ(fake_.calls, 0);
}

TEST_F(RunTest, EmptyDepsRunWithoutResearch) {
  std::ostringstream out, err;
  int code = run({"velmora", "-cost", "1", "-time", "1", "auftrag.txt"}, Deps{}, out, err);
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.str().find("Bericht:  keiner\n"), std::string::npos);
  EXPECT_NE(out.str().find("Kosten:   0.0000 USD (Limit 1.00 USD)\n"), std::string::npos);
}

TEST(RunHelpers, ReportFileName) {
  const std::pair<const char*, const char*> cases[] = {
      {"auftrag.txt", "auftrag.md"},
      {"dir/auftrag", "dir/auftrag.md"},
      {"a.b/auftrag", "a.b/auftrag.md"},
      {"auftrag.", "auftrag.md"},
      {"auftrag.tar.gz", "auftrag.tar.md"},
      {"auftrag.md", "auftrag.md"},
      {"auftrag.MD", "auftrag.md"},
      {".env", ".md"},
      {"/tmp/x.y/z", "/tmp/x.y/z.md"},
      {"-", "-.md"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ReportFileName(in), want) << in;
}

TEST(RunHelpers, FormatElapsed) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0s"},        {45, "45s"},         {60, "1m0s"},        {725, "12m5s"},
      {3600, "1h0m0s"}, {3607, "1h0m7s"},    {86399, "23h59m59s"}, {90061, "25h1m1s"},
      {-65, "-1m5s"},
  };
  for (const auto& [secs, want] : cases) EXPECT_EQ(FormatElapsed(std::chrono::seconds(secs)), want) << secs;
}

// A malformed model setting ends the run before anything is spent, naming
// the setting; -models takes at most its filter word and warns about one.
TEST_F(RunTest, ModelSettingsAndTheModelListing) {
  SetLimits(2, 10);
  struct Case {
    const char* name;
    const char* value;
    std::string err;
  } cases[] = {
      {"BIG_MODELS", "a/b,,c/d", "einstellung ungültig: BIG_MODELS \"a/b,,c/d\": leerer eintrag an stelle 2\n"},
      {"WEBSEARCH_ENGINE", "bing",
       "einstellung ungültig: WEBSEARCH_ENGINE \"bing\": unbekannte suchmaschine (möglich: perplexity, exa, parallel, "
       "native, auto, firecrawl oder off)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv(c.name, c.value, 1);
    fake_ = FakeResearch{};
    Outcome o = Run({"auftrag.txt"});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(fake_.calls, 0);
    EXPECT_EQ(fake_.checks, 0);  // not even the record is taken
    EXPECT_FALSE(fs::exists("auftrag.md"));

    // -models still lists, with the fault as a warning.
    Outcome m = Run({"-models", "qwen"});
    EXPECT_EQ(m.code, 0);
    EXPECT_EQ(m.out, "liste\n");
    EXPECT_EQ(m.err, "warnung: " + c.err.substr(std::string("einstellung ungültig: ").size()));
    ::unsetenv(c.name);
  }
  fake_ = FakeResearch{};
  EXPECT_EQ(Run({"-models"}).code, 0);
  EXPECT_EQ(Run({"-models", "Qwen"}).err, "");
  EXPECT_EQ(fake_.models_words, (std::vector<std::string>{"", "Qwen"}));
  Outcome extra = Run({"-models", "qwen", "glm"});
  EXPECT_EQ(extra.code, 2);
  EXPECT_EQ(extra.err.rfind("unerwartetes argument: glm\n", 0), 0u);
  EXPECT_EQ(Run({"-models", "-resume"}).err, "-models steht allein, höchstens mit einem filterwort\n");
  EXPECT_EQ(Run({"-models", "-doctor"}).err, "-doctor steht allein\n");
  EXPECT_EQ(fake_.calls, 0);
}

}  // namespace
}  // namespace velmora::app
