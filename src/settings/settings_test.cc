#include "settings/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "settings/parse.h"
#include "base/text.h"

namespace velmora::settings {
namespace {

const char* const kKeys[] = {"OPENROUTER_KEY", "BRAVE_KEY", "TARGET_COST_USD", "TARGET_TIME_MINS",
                             "NROFAGENTS",     "FOO",       "FOO ",            "export FOO",
                             "OPENROUTER_BASE_URL", "BRAVE_BASE_URL", "CHROME_PATH",
                             "GOOGLE_CONSENT_HOST", "GOOGLE_DOMAIN_MARKER", "BIG_MODELS", "MEDIUM_MODELS",
                             "JUDGE_MODEL", "WEBSEARCH_ENGINE"};

// Each test starts with none of the variables it touches in the environment,
// a stored record of all zeros, and a fresh directory for its .env file.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* k : kKeys) ::unsetenv(k);
    Change([](VelmoraSettings& s) { s = VelmoraSettings{}; });
    char tmpl[] = "/tmp/velmora-settings-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/.env";
  }
  void TearDown() override {
    for (const char* k : kKeys) ::unsetenv(k);
    std::remove(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  void WriteEnv(const std::string& text) {
    std::ofstream(path_, std::ios::binary) << text;
  }
  // All five fields present in the environment, so a load only fails for
  // what the test itself takes away.
  static void SetAllInEnv() {
    ::setenv("OPENROUTER_KEY", "or-env", 1);
    ::setenv("BRAVE_KEY", "brave-env", 1);
    ::setenv("TARGET_COST_USD", "7", 1);
    ::setenv("TARGET_TIME_MINS", "20", 1);
    ::setenv("NROFAGENTS", "3", 1);
  }
  static std::optional<std::string> Env(const char* k) {
    const char* v = std::getenv(k);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  }

  std::string dir_;
  std::string path_;
};

struct LineCase {
  const char* line;
  const char* key;
  std::optional<std::string> want;  // nullopt: the variable stays unset
};

TEST_F(SettingsTest, EnvLineRules) {
  const LineCase cases[] = {
      {"FOO=bar", "FOO", "bar"},
      {"  FOO=bar \t", "FOO", "bar"},
      {"FOO=bar\r", "FOO", "bar"},
      {"FOO=3 # Kommentar", "FOO", "3"},
      {"FOO=30#5", "FOO", "30#5"},
      {"FOO=bar\t# tab is no comment", "FOO", "bar\t# tab is no comment"},
      {"FOO=  # only a comment", "FOO", " "},
      {"FOO='2.5'", "FOO", "2.5"},
      {"FOO=\"2.5\"", "FOO", "2.5"},
      {"FOO= '2.5'", "FOO", " '2.5'"},
      {"FOO=\"2.5\"  # c", "FOO", "2.5\" "},
      {"FOO='abc", "FOO", "abc"},
      {"FOO=abc'", "FOO", "abc'"},
      {"FOO='", "FOO", ""},
      {"FOO=\"'x'\"", "FOO", "'x'"},
      {"FOO='\"x\"'", "FOO", "\"x\""},
      {"FOO=''x''", "FOO", "'x'"},
      {"FOO=a=b=c", "FOO", "a=b=c"},
      {"FOO=line1\\nline2", "FOO", "line1\nline2"},
      {"FOO='in\\nquotes'", "FOO", "in\nquotes"},
      {"FOO=a\\\\nb", "FOO", "a\\\nb"},
      {"FOO=", "FOO", ""},
      {"FOO = 30", "FOO ", " 30"},
      {"FOO = 30", "FOO", std::nullopt},
      {"export FOO=bar", "export FOO", "bar"},
      {"export FOO=bar", "FOO", std::nullopt},
      {"# FOO=bar", "FOO", std::nullopt},
      {"  # FOO=bar", "FOO", std::nullopt},
      {"FOO", "FOO", std::nullopt},
      {"=bar", "FOO", std::nullopt},
  };
  SetAllInEnv();
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    for (const char* k : {"FOO", "FOO ", "export FOO"}) ::unsetenv(k);
    WriteEnv(std::string(c.line) + "\n");
    ASSERT_FALSE(Load(path_));
    EXPECT_EQ(Env(c.key), c.want);
  }
}

TEST_F(SettingsTest, FileFillsRecordAndWinsOverEnvironment) {
  ::setenv("TARGET_COST_USD", "7", 1);
  ::setenv("BRAVE_KEY", "brave-env", 1);
  WriteEnv(
      "# Schlüssel\n"
      "OPENROUTER_KEY=  sk-or-1  \n"
      "TARGET_COST_USD=3 # Kommentar\r\n"
      "\n"
      "TARGET_TIME_MINS=10\n"
      "TARGET_TIME_MINS=30\n"  // the last line of a key wins
      "NROFAGENTS= \n"
      "EXTRA=kept\n");
  ASSERT_FALSE(Load(path_));
  VelmoraSettings s = Get();
  EXPECT_EQ(s.OPENROUTER_KEY, "sk-or-1");
  EXPECT_EQ(s.BRAVE_KEY, "brave-env");  // only in the environment
  EXPECT_EQ(s.TARGET_COST_USD, 3);      // the file wins over the environment's 7
  EXPECT_EQ(s.TARGET_TIME_MINS, 30);
  EXPECT_EQ(s.NROFAGENTS, 0);  // empty value: 0 without an error
  EXPECT_EQ(Env("EXTRA"), "kept");
  ::unsetenv("EXTRA");
}

TEST_F(SettingsTest, QuotesAndCommentsReachTheRecord) {
  struct Case {
    const char* line;
    double want;
  } cases[] = {
      {"TARGET_COST_USD='2.5'", 2.5},
      {"TARGET_COST_USD=\"2.5\"", 2.5},
      {"TARGET_COST_USD= '2.5'", 0},
      {"TARGET_COST_USD=\"2.5\"  # c", 0},
      {"TARGET_COST_USD=  2.5  ", 2.5},
      {"TARGET_COST_USD=3 # Kommentar", 3},
      {"TARGET_COST_USD=3#5", 0},
  };
  SetAllInEnv();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    WriteEnv(std::string(c.line) + "\n");
    ASSERT_FALSE(Load(path_));
    EXPECT_EQ(Get().TARGET_COST_USD, c.want);
  }
}

TEST_F(SettingsTest, MissingFileUsesEnvironmentAlone) {
  SetAllInEnv();
  ASSERT_FALSE(Load(dir_ + "/does-not-exist"));
  VelmoraSettings s = Get();
  EXPECT_EQ(s.OPENROUTER_KEY, "or-env");
  EXPECT_EQ(s.BRAVE_KEY, "brave-env");
  EXPECT_EQ(s.TARGET_COST_USD, 7);
  EXPECT_EQ(s.TARGET_TIME_MINS, 20);
  EXPECT_EQ(s.NROFAGENTS, 3);
}

TEST_F(SettingsTest, DirectoryInPlaceOfFileIsNoError) {
  SetAllInEnv();
  ASSERT_FALSE(Load(dir_));
  EXPECT_EQ(Get().TARGET_TIME_MINS, 20);
}

TEST_F(SettingsTest, MissingKeysFailAndKeepStoredRecord) {
  Change([](VelmoraSettings& s) {
    s.OPENROUTER_KEY = "old";
    s.TARGET_COST_USD = 1.5;
  });

  // One missing key: its text is the cause.
  SetAllInEnv();
  ::unsetenv("BRAVE_KEY");
  WriteEnv("OPENROUTER_KEY=new\n");
  base::Error err = Load(path_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "settings: load " + path_ + ": key not present in ENV: BRAVE_KEY");
  EXPECT_EQ(Get().OPENROUTER_KEY, "old");
  EXPECT_EQ(Get().TARGET_COST_USD, 1.5);

  // Several: one line each, in field order; "TARGET_TIME_MINS " (with a
  // blank) does not count for TARGET_TIME_MINS.
  ::unsetenv("TARGET_TIME_MINS");
  ::unsetenv("OPENROUTER_KEY");
  WriteEnv("TARGET_TIME_MINS = 30\nNROFAGENTS=\n");
  ::unsetenv("NROFAGENTS");
  err = Load(path_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "settings: load " + path_ +
                            ": multiple errors:\n"
                            "- key not present in ENV: OPENROUTER_KEY\n"
                            "- key not present in ENV: BRAVE_KEY\n"
                            "- key not present in ENV: TARGET_TIME_MINS");
  EXPECT_EQ(Get().OPENROUTER_KEY, "old");
  ::unsetenv("TARGET_TIME_MINS ");

  // Present but empty is not missing.
  SetAllInEnv();
  ::setenv("BRAVE_KEY", "", 1);
  EXPECT_FALSE(Load(dir_ + "/none"));
  EXPECT_EQ(Get().BRAVE_KEY, "");
}

TEST_F(SettingsTest, OverlongLineEndsReading) {
  SetAllInEnv();
  // 65,535 bytes and the line feed fit exactly; the next line is read.
  std::string fits = "FOO=" + std::string(65535 - 4, 'x');
  WriteEnv("NROFAGENTS=9\n" + fits + "\nTARGET_TIME_MINS=44\n");
  ASSERT_FALSE(Load(path_));
  EXPECT_EQ(Env("FOO"), fits.substr(4));
  EXPECT_EQ(Get().TARGET_TIME_MINS, 44);

  // One byte more: the pairs before it count, the rest of the file is ignored.
  ::unsetenv("FOO");
  SetAllInEnv();
  std::string too_long = "FOO=" + std::string(65536 - 4, 'x');
  WriteEnv("NROFAGENTS=9\n" + too_long + "\nTARGET_TIME_MINS=44\n");
  ASSERT_FALSE(Load(path_));
  EXPECT_EQ(Get().NROFAGENTS, 9);
  EXPECT_EQ(Env("FOO"), std::nullopt);
  EXPECT_EQ(Get().TARGET_TIME_MINS, 20);

  // The same line at the end of the file without a line feed is still too long.
  WriteEnv("NROFAGENTS=8\n" + too_long);
  ASSERT_FALSE(Load(path_));
  EXPECT_EQ(Get().NROFAGENTS, 8);
  EXPECT_EQ(Env("FOO"), std::nullopt);
}

TEST(SettingsNumbers, Integers) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const std::map<std::string, int64_t> cases = {
      {"30", 30},
      {"+7", 7},
      {"-12", -12},
      {"0", 0},
      {"007", 7},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"99999999999999999999999", kMax},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", kMin},
      {"-99999999999999999999999", kMin},
      {"", 0},
      {"-", 0},
      {"+", 0},
      {"30#5", 0},
      {"0x10", 0},
      {"1_000", 0},
      {"2.5", 0},
      {"1e3", 0},
      {"abc", 0},
      {"5 ", 0},
      {"--5", 0},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(ParseDecimalInt(in), want) << in;
  }
}

TEST(SettingsNumbers, Floats) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::map<std::string, double> cases = {
      {"3", 3},
      {"2.5", 2.5},
      {"-2.5", -2.5},
      {"+.5", 0.5},
      {"5.", 5},
      {"1e3", 1000},
      {"2.5E-2", 0.025},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1e-400", 0},
      {"", 0},
      {".", 0},
      {"e5", 0},
      {"1e", 0},
      {"1e+", 0},
      {"2,5", 0},
      {"2.5\"", 0},
      {"inf", 0},
      {"NaN", 0},
      {"0x1p3", 0},
      {"1_000", 0},
      {"3 USD", 0},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(ParseDecimalFloat(in), want) << in;
  }
}

TEST(SettingsNumbers, RecordSaturatesAndZeroes) {
  ::setenv("OPENROUTER_KEY", "k", 1);
  ::setenv("BRAVE_KEY", "k", 1);
  ::setenv("TARGET_COST_USD", "1e999", 1);
  ::setenv("TARGET_TIME_MINS", "-99999999999999999999", 1);
  ::setenv("NROFAGENTS", "fünf", 1);
  ASSERT_FALSE(Load("/nonexistent/.env"));
  VelmoraSettings s = Get();
  EXPECT_TRUE(std::isinf(s.TARGET_COST_USD) && s.TARGET_COST_USD > 0);
  EXPECT_EQ(s.TARGET_TIME_MINS, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(s.NROFAGENTS, 0);
  for (const char* k : kKeys) ::unsetenv(k);
}

TEST(SettingsSpace, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(base::TrimSpace(" \t\r\n x y \v\f"), "x y");
  EXPECT_EQ(base::TrimSpace("\u00a0\u3000x\u2003\u0085"), "x");
  EXPECT_EQ(base::TrimSpace("\u00a0\u2009 "), "");
  EXPECT_EQ(base::TrimSpace("ä"), "ä");          // C3 A4: A4 alone is no space
  EXPECT_EQ(base::TrimSpace("\xa0x\xc2"), "\xa0x\xc2");  // broken UTF-8 stays
  EXPECT_EQ(base::TrimSpace("\u200bx"), "\u200bx");  // zero width space is no white space
}

// Readers always see a record that one Change wrote as a whole.
TEST(SettingsConcurrency, GetSeesWholeChanges) {
  Change([](VelmoraSettings& s) {
    s = VelmoraSettings{};
    s.OPENROUTER_KEY = "0";
  });
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) {
        VelmoraSettings s = Get();
        if (s.TARGET_COST_USD != static_cast<double>(s.TARGET_TIME_MINS) ||
            s.OPENROUTER_KEY != std::to_string(s.TARGET_TIME_MINS)) {
          torn.fetch_add(1);
        }
      }
    });
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        Change([](VelmoraSettings& s) {
          s.TARGET_TIME_MINS += 1;
          s.OPENROUTER_KEY = std::to_string(s.TARGET_TIME_MINS);
          s.TARGET_COST_USD = static_cast<double>(s.TARGET_TIME_MINS);
        });
      }
    });
  }
  for (auto& t : writers) t.join();
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(Get().TARGET_TIME_MINS, 4000);
}

// ---------------------------------------------------------------------------

struct UrlCase {
  const char* value;  // nullptr: variable unset
  std::string want;   // empty: refused
  const char* error_part = "";
};

TEST_F(SettingsTest, BaseURLs) {
  const UrlCase cases[] = {
      {nullptr, "https://openrouter.ai"},
      {"  ", "https://openrouter.ai"},
      {"https://openrouter.ai/", "https://openrouter.ai"},
      {"https://example.org/api/v1//", "https://example.org/api/v1"},
      {"HTTPS://Example.org", "https://Example.org"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.5.0.9:1/base/", "http://127.5.0.9:1/base"},
      {"http://localhost:9000", "http://localhost:9000"},
      {"http://LOCALHOST:9000", "http://LOCALHOST:9000"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      {"http://example.org", "", "nur für loopback-hosts"},
      {"http://10.0.0.1:8080", "", "nur für loopback-hosts"},
      {"http://128.0.0.1", "", "nur für loopback-hosts"},
      {"http://localhost.example.org", "", "nur für loopback-hosts"},
      {"http://[::2]", "", "nur für loopback-hosts"},
      {"ftp://127.0.0.1", "", "schema \"ftp\" wird nicht unterstützt"},
      {"openrouter.ai", "", "keine gültige adresse"},
      {"https:///x", "", "ohne host"},
      {"https://", "", "ohne host"},
      {"https://exa mple.org", "", "keine gültige adresse"},
      {"https://example.org/?a=1", "", "weder query noch fragment"},
      {"https://example.org/#top", "", "weder query noch fragment"},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      ::setenv("OPENROUTER_BASE_URL", c.value, 1);
    } else {
      ::unsetenv("OPENROUTER_BASE_URL");
    }
    std::string got = "untouched";
    base::Error err = OpenRouterBaseURL(&got);
    if (c.want.empty()) {
      ASSERT_TRUE(err);
      EXPECT_EQ(got, "untouched");
      EXPECT_EQ(err.Text().rfind("OPENROUTER_BASE_URL \"", 0), 0u) << err.Text();
      EXPECT_NE(err.Text().find(c.error_part), std::string::npos) << err.Text();
    } else {
      ASSERT_FALSE(err) << err.Text();
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST_F(SettingsTest, OptionalValuesAndDefaults) {
  std::string brave;
  ASSERT_FALSE(BraveBaseURL(&brave));
  EXPECT_EQ(brave, "https://api.search.brave.com");
  ::setenv("BRAVE_BASE_URL", "http://example.com", 1);
  base::Error err = BraveBaseURL(&brave);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().rfind("BRAVE_BASE_URL ", 0), 0u) << err.Text();

  const bool shell = ::access("/usr/lib/chromium/chromium-headless-shell", X_OK) == 0;
  EXPECT_EQ(ChromePath(), shell ? "/usr/lib/chromium/chromium-headless-shell" : "/usr/bin/chromium");
  ::setenv("CHROME_PATH", " /opt/chrome/chrome ", 1);
  EXPECT_EQ(ChromePath(), "/opt/chrome/chrome");
  EXPECT_EQ(GoogleConsentHost(), "consent.google.com");
  EXPECT_EQ(GoogleDomainMarker(), "google.");
}

// The model settings: lists in order with the blanks around each entry
// gone, a clear error naming the setting for every malformed value.
TEST_F(SettingsTest, ModelSettings) {
  struct Case {
    const char* name;
    const char* value;  // nullptr: unset
    std::vector<std::string> list;  // BIG_MODELS / MEDIUM_MODELS as read
    std::string scalar;             // JUDGE_MODEL / WEBSEARCH_ENGINE as read
    const char* error = nullptr;    // the whole error text
  };
  const std::string eleven = "m/1,m/2,m/3,m/4,m/5,m/6,m/7,m/8,m/9,m/10,m/11";
  const Case cases[] = {
      {"BIG_MODELS", nullptr, {}, ""},
      {"BIG_MODELS", "  ", {}, ""},
      {"BIG_MODELS", " b/two ,a/one,\t~c/three-latest ", {"b/two", "a/one", "~c/three-latest"}, ""},
      {"MEDIUM_MODELS", "solo/model", {"solo/model"}, ""},
      {"BIG_MODELS", "a/x,,b/y", {}, "", "BIG_MODELS \"a/x,,b/y\": leerer eintrag an stelle 2"},
      {"MEDIUM_MODELS", "a/x,", {}, "", "MEDIUM_MODELS \"a/x,\": leerer eintrag an stelle 2"},
      {"BIG_MODELS", "qwen/ qwen3, a/b", {}, "",
       "BIG_MODELS \"qwen/ qwen3, a/b\": leerzeichen im modellnamen \"qwen/ qwen3\" (die modelle werden durch "
       "kommas getrennt)"},
      {"MEDIUM_MODELS", eleven.c_str(), {}, "", "MEDIUM_MODELS \"m/1,m/2,m/3,m/4,m/5,m/6,m/7,m/8,m/9,m/10,m/11\": mehr "
       "als 10 modelle"},
      {"JUDGE_MODEL", " my/judge ", {}, "my/judge"},
      {"JUDGE_MODEL", "a/b,c/d", {}, "", "JUDGE_MODEL \"a/b,c/d\": genau ein modellname ohne leerzeichen erwartet"},
      {"WEBSEARCH_ENGINE", nullptr, {}, ""},
      {"WEBSEARCH_ENGINE", " Exa ", {}, "exa"},
      {"WEBSEARCH_ENGINE", "OFF", {}, "off"},
      {"WEBSEARCH_ENGINE", "google", {}, "",
       "WEBSEARCH_ENGINE \"google\": unbekannte suchmaschine (möglich: perplexity, exa, parallel, native, auto, "
       "firecrawl oder off)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + (c.value ? c.value : "(unset)"));
    for (const char* k : {"BIG_MODELS", "MEDIUM_MODELS", "JUDGE_MODEL", "WEBSEARCH_ENGINE"}) ::unsetenv(k);
    if (c.value) ::setenv(c.name, c.value, 1);
    ModelSettings got;
    base::Error err = ReadModelSettings(&got);
    if (c.error) {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Text(), c.error);
      continue;
    }
    ASSERT_FALSE(err) << err.Text();
    const std::string n = c.name;
    EXPECT_EQ(got.BigModels, n == "BIG_MODELS" ? c.list : std::vector<std::string>{});
    EXPECT_EQ(got.MediumModels, n == "MEDIUM_MODELS" ? c.list : std::vector<std::string>{});
    EXPECT_EQ(got.JudgeModel, n == "JUDGE_MODEL" ? c.scalar : "");
    EXPECT_EQ(got.WebSearchEngine, n == "WEBSEARCH_ENGINE" ? c.scalar : "");
  }
  // From a .env file too, and its absence never makes Load fail.
  for (const char* k : {"BIG_MODELS", "MEDIUM_MODELS", "JUDGE_MODEL", "WEBSEARCH_ENGINE"}) ::unsetenv(k);
  WriteEnv("OPENROUTER_KEY=k\nBRAVE_KEY=b\nTARGET_COST_USD=1\nTARGET_TIME_MINS=2\nNROFAGENTS=3\n"
           "BIG_MODELS=\"x/one, y/two\"\n");
  ASSERT_FALSE(Load(path_));
  ModelSettings got;
  ASSERT_FALSE(ReadModelSettings(&got));
  EXPECT_EQ(got.BigModels, (std::vector<std::string>{"x/one", "y/two"}));
}

// The languages of the browser: the setting, or the user's locale.
TEST_F(SettingsTest, AcceptLanguage) {
  const char* kNames[] = {"ACCEPT_LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* n : kNames) {
    const char* v = std::getenv(n);
    saved.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
  }
  struct Case {
    const char* accept;  // ACCEPT_LANGUAGE; nullptr: unset
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    std::string want;  // empty: refused
  } cases[] = {
      {nullptr, nullptr, nullptr, "de_DE.UTF-8", "de-DE,de;q=0.9,en;q=0.8"},
      {nullptr, nullptr, nullptr, "en_GB.UTF-8", "en-GB,en;q=0.9"},
      {nullptr, nullptr, nullptr, "fr_CH", "fr-CH,fr;q=0.9,en;q=0.8"},
      {nullptr, nullptr, nullptr, "de_AT.ISO-8859-15@euro", "de-AT,de;q=0.9,en;q=0.8"},
      {nullptr, nullptr, nullptr, "es", "es,en;q=0.9"},
      {nullptr, nullptr, nullptr, "es_419.UTF-8", "es-419,es;q=0.9,en;q=0.8"},
      // The first of the three that is set wins, also when it names no language.
      {nullptr, "it_IT.UTF-8", "fr_FR.UTF-8", "de_DE.UTF-8", "it-IT,it;q=0.9,en;q=0.8"},
      {nullptr, "", "fr_FR.UTF-8", "de_DE.UTF-8", "fr-FR,fr;q=0.9,en;q=0.8"},
      {nullptr, "C.UTF-8", nullptr, "fr_FR.UTF-8", "de-DE,de;q=0.9,en;q=0.8"},
      {nullptr, nullptr, nullptr, "POSIX", "de-DE,de;q=0.9,en;q=0.8"},
      {nullptr, nullptr, nullptr, "C", "de-DE,de;q=0.9,en;q=0.8"},
      {nullptr, nullptr, nullptr, nullptr, "de-DE,de;q=0.9,en;q=0.8"},
      // The setting beats the locale and is taken as written.
      {" fr-CH, fr;q=0.9, en;q=0.8, *;q=0.5 ", nullptr, nullptr, "de_DE.UTF-8", "fr-CH, fr;q=0.9, en;q=0.8, *;q=0.5"},
      {"en", nullptr, nullptr, "de_DE.UTF-8", "en"},
      {"  ", nullptr, nullptr, "en_US.UTF-8", "en-US,en;q=0.9"},
      {"de_DE", nullptr, nullptr, nullptr, ""},
      {"de-DE;q=2", nullptr, nullptr, nullptr, ""},
      {"de,,en", nullptr, nullptr, nullptr, ""},
      {"de-DE\r\nX-Evil: 1", nullptr, nullptr, nullptr, ""},
      {"deutschland-und-mehr", nullptr, nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.accept ? c.accept : "-") + " / " + (c.lang ? c.lang : "-"));
    const char* values[] = {c.accept, c.lc_all, c.lc_messages, c.lang};
    for (size_t i = 0; i < 4; ++i) {
      if (values[i]) {
        ::setenv(kNames[i], values[i], 1);
      } else {
        ::unsetenv(kNames[i]);
      }
    }
    std::string got = "untouched";
    base::Error err = AcceptLanguage(&got);
    if (c.want.empty()) {
      ASSERT_TRUE(err) << got;
      EXPECT_EQ(err.Text().rfind("ACCEPT_LANGUAGE \"", 0), 0u) << err.Text();
    } else {
      ASSERT_FALSE(err) << err.Text();
      EXPECT_EQ(got, c.want);
      std::vector<std::string> ranges;
      EXPECT_TRUE(LanguageRanges(got, &ranges));
    }
  }
  std::vector<std::string> ranges;
  ASSERT_TRUE(LanguageRanges("de-DE,de;q=0.9,en;q=0.8", &ranges));
  EXPECT_EQ(ranges, (std::vector<std::string>{"de-DE", "de", "en"}));
  for (const auto& [name, value] : saved) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

}  // namespace
}  // namespace velmora::settings
