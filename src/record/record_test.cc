#include "record/record.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace velmora::record {
namespace {

class RecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmora-record-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dir_ = root_ + "/auftrag.velmora";
  }
  void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }

  std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  void Spit(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
  }

  std::string root_, dir_;
};

TEST(RecordNames, DirNameAndHash) {
  const std::pair<const char*, const char*> names[] = {
      {"auftrag.txt", "auftrag.velmora"}, {"dir/auftrag", "dir/auftrag.velmora"},
      {"a.b/auftrag", "a.b/auftrag.velmora"}, {"auftrag.", "auftrag.velmora"},
      {"x/auftrag.tar.gz", "x/auftrag.tar.velmora"}};
  for (auto [in, want] : names) EXPECT_EQ(DirName(in), want) << in;

  // The same digests as sha256sum, around the padding's block boundary.
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex(std::string(55, 'a')), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318");
  EXPECT_EQ(Sha256Hex(std::string(56, 'a')), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
  std::string many;
  for (int i = 0; i < 100; ++i) many += "Wärmepumpe";
  EXPECT_EQ(Sha256Hex(many), "be9c8d352ff5bf591f5dfc8e4d6da4e33e32de82f38be959bfbafb65dfd06e51");
}

// Many threads append at once: every line arrives whole, in each thread's
// order, stamped with kind, time and run.
TEST_F(RecordTest, ConcurrentAppendsStayWholeLines) {
  Writer w;
  ASSERT_FALSE(w.Open(dir_, 3, {}));
  constexpr int kThreads = 8, kLines = 300;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&w, t] {
        for (int i = 0; i < kLines; ++i) {
          w.Append("search", {{"thread", t}, {"i", i}, {"hits", std::vector<std::string>(i % 7, std::string(200, 'x'))}});
        }
      });
    }
  }
  w.Close();
  std::vector<nlohmann::json> events;
  bool torn = true;
  ASSERT_FALSE(Read(dir_, &events, &torn));
  EXPECT_FALSE(torn);
  ASSERT_EQ(events.size(), size_t{kThreads * kLines});
  std::map<int, int> next;
  for (const auto& ev : events) {
    EXPECT_EQ(ev["kind"], "search");
    EXPECT_EQ(ev["run"], 3);
    EXPECT_EQ(ev["t"].get<std::string>().size(), std::string("2026-12-15T12:03:04.123Z").size());
    int t = ev["thread"], i = ev["i"];
    EXPECT_EQ(i, next[t]++);
  }
  // The members follow kind, t and run on the line itself, for grep and jq.
  EXPECT_EQ(Slurp(dir_ + "/events.jsonl").rfind("{\"kind\":\"search\",\"t\":\"", 0), 0u);
}

// A run killed mid-line leaves a torn last line: reading ignores it, and the
// next writer cuts it off before appending, so the record stays readable.
TEST_F(RecordTest, TornLastLineIsIgnoredAndCutOff) {
  {
    Writer w;
    ASSERT_FALSE(w.Open(dir_, 1, {}));
    w.Append("start", {{"task", "t"}});
    w.Append("phrases", {{"phrases", {"a", "b"}}});
  }
  const std::string events = dir_ + "/events.jsonl";
  const std::string whole = Slurp(events);
  for (const std::string tail : {"{\"kind\":\"page\",\"url\":\"https://a.org/x\",\"ti", "{\"kind\":\"pa"}) {
    Spit(events, whole + tail);
    std::vector<nlohmann::json> got;
    bool torn = false;
    ASSERT_FALSE(Read(dir_, &got, &torn));
    EXPECT_TRUE(torn);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1]["kind"], "phrases");
  }
  // A last line with its line feed but broken JSON counts as torn as well.
  Spit(events, whole + "{\"kind\":\"page\",\"url\n");
  std::vector<nlohmann::json> got;
  bool torn = false;
  ASSERT_FALSE(Read(dir_, &got, &torn));
  EXPECT_TRUE(torn);
  EXPECT_EQ(got.size(), 2u);

  Spit(events, whole + "{\"kind\":\"page\",\"url\":\"https://a.org/x\",\"ti");
  Writer w;
  ASSERT_FALSE(w.Open(dir_, 2, {}));
  w.Append("end", {{"pages", 0}});
  w.Close();
  ASSERT_FALSE(Read(dir_, &got, &torn));
  EXPECT_FALSE(torn);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2]["kind"], "end");
  EXPECT_EQ(got[2]["run"], 2);
}

TEST_F(RecordTest, ReadErrors) {
  std::vector<nlohmann::json> got;
  base::Error err = Read(dir_, &got);
  EXPECT_TRUE(base::Is(err, errNoRecord)) << err.Text();

  ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
  EXPECT_TRUE(base::Is(Read(dir_, &got), errNoRecord));

  // A broken line in the middle is no torn tail: refused with its number.
  Spit(dir_ + "/events.jsonl", "{\"kind\":\"start\"}\nkaputt\n{\"kind\":\"end\"}\n");
  err = Read(dir_, &got);
  EXPECT_EQ(err.Text(), "protokoll " + dir_ + "/events.jsonl: zeile 2 ist kaputt");
  Spit(dir_ + "/events.jsonl", "{\"kind\":\"start\"}\n[1,2]\n{\"kind\":\"end\"}\n");
  EXPECT_TRUE(Read(dir_, &got));
  Spit(dir_ + "/events.jsonl", "\n{\"kind\":\"start\"}\n\n");
  EXPECT_FALSE(Read(dir_, &got));
  EXPECT_EQ(got.size(), 1u);
}

TEST_F(RecordTest, PagesRoundTripAndNumbering) {
  Writer w;
  ASSERT_FALSE(w.Open(dir_, 1, {}));
  const std::string md = "# Wärmepumpe\n\n---\n\nText mit Trennlinie.\n";
  long long bytes = 0;
  std::string name = w.WritePage({"https://a.org/x", "Titel \"mit\"\nZeilenumbruch", 0.8449, "2026-12-15T12:03:04Z", md}, &bytes);
  EXPECT_EQ(name, "pages/0001.md");
  EXPECT_EQ(bytes, static_cast<long long>(md.size()));
  EXPECT_EQ(w.WritePage({"https://a.org/y", "", 0.1, "", ""}), "pages/0002.md");
  w.Close();
  EXPECT_EQ(Slurp(dir_ + "/pages/0001.md"),
            "---\nurl: \"https://a.org/x\"\ntitle: \"Titel \\\"mit\\\"\\nZeilenumbruch\"\nrelevance: 0.84\n"
            "loaded: \"2026-12-15T12:03:04Z\"\n---\n\n" + md);
  std::string got;
  ASSERT_FALSE(ReadPage(dir_, name, bytes, &got));
  EXPECT_EQ(got, md);
  ASSERT_FALSE(ReadPage(dir_, "pages/0002.md", 0, &got));
  EXPECT_EQ(got, "");
  EXPECT_TRUE(ReadPage(dir_, name, bytes + 1, &got));  // cut short
  EXPECT_TRUE(ReadPage(dir_, "pages/0003.md", -1, &got));
  EXPECT_TRUE(ReadPage(dir_, "../../etc/passwd", -1, &got));
  Spit(dir_ + "/pages/0009.md", "kein kopf");
  EXPECT_TRUE(ReadPage(dir_, "pages/0009.md", -1, &got));

  // A later run goes on after the highest number.
  ASSERT_FALSE(w.Open(dir_, 2, {}));
  EXPECT_EQ(w.WritePage({"https://a.org/z", "z", 0.5, "", "z"}), "pages/0010.md");
}

// Keys never reach the disk, neither in events nor in page files; invalid
// UTF-8 is replaced and the line stays JSON.
TEST_F(RecordTest, SecretsMaskedAndBadUTF8Replaced) {
  const std::string key = "or-test-key-5f1c9a";
  Writer w;
  ASSERT_FALSE(w.Open(dir_, 1, {key, "", "short"}));
  w.Append("call", {{"error", "HTTP 401; rohausgabe: Bearer " + key + " und " + key}, {"short", "short"}});
  w.Append("page", {{"title", std::string("Kaputt \xff\xfe Titel")}});
  long long bytes = 0;
  std::string name = w.WritePage({"https://a.org/?k=" + key, "t", 1, "", "text " + key}, &bytes);
  w.Close();
  std::string all = Slurp(dir_ + "/events.jsonl") + Slurp(dir_ + "/" + name);
  EXPECT_EQ(all.find(key), std::string::npos);
  EXPECT_NE(all.find("Bearer [schlüssel entfernt] und [schlüssel entfernt]"), std::string::npos);
  std::vector<nlohmann::json> got;
  ASSERT_FALSE(Read(dir_, &got));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["short"], "short");  // too short to be a key: left alone
  EXPECT_EQ(got[1]["title"], "Kaputt \xEF\xBF\xBD\xEF\xBF\xBD Titel");
  std::string md;
  ASSERT_FALSE(ReadPage(dir_, name, bytes, &md));
  EXPECT_EQ(md, "text [schlüssel entfernt]");
}

// A record that cannot be written: Open says why; a write that fails later
// (disk full) warns exactly once and the writer goes quiet.
TEST_F(RecordTest, UnwritableRecordWarnsOnce) {
  Spit(root_ + "/datei", "x");
  Writer w;
  base::Error err = w.Open(root_ + "/datei/auftrag.velmora", 1, {});
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("not a directory"), std::string::npos) << err.Text();
  EXPECT_FALSE(w.Active());
  w.Append("start", {});  // no effect, no crash

  // The disk fills up once the log holds a few hundred bytes: writes beyond
  // the file size limit fail with EFBIG (SIGXFSZ ignored meanwhile).
  ASSERT_FALSE(w.Open(dir_, 1, {}));
  w.Close();
  struct rlimit before;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
  struct rlimit small = before;
  small.rlim_cur = 300;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  struct Restore {
    rlimit limit;
    struct sigaction action;
    ~Restore() {
      ::setrlimit(RLIMIT_FSIZE, &limit);
      ::sigaction(SIGXFSZ, &action, nullptr);
    }
  } restore{before, old};
  std::vector<std::string> warnings;
  std::mutex mu;
  w.SetWarningHook([&](const std::string& text) {
    std::lock_guard lock(mu);
    warnings.push_back(text);
  });
  ASSERT_FALSE(w.Open(dir_, 1, {}));
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&w] {
        for (int i = 0; i < 50; ++i) w.Append("page", {{"i", i}});
      });
    }
  }
  EXPECT_FALSE(w.Active());
  EXPECT_EQ(w.WritePage({"u", "t", 1, "", "m"}), "");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "protokoll " + dir_ + " nicht schreibbar, es geht ohne weiter: events.jsonl schreiben: "
                         "file too large");
}

// Someone else prepared the record (a task file in a folder that others may
// write to): links and foreign or shared folders are refused, and the file a
// link points to stays as it was.
TEST_F(RecordTest, RefusesARecordOthersCouldHavePrepared) {
  const std::string victim = root_ + "/opfer";
  const std::string elsewhere = root_ + "/woanders";
  struct Case {
    const char* name;
    std::function<void()> plant;
    const char* says;
  } cases[] = {
      {"the record is a link", [&] { ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
                                     ASSERT_EQ(::symlink(elsewhere.c_str(), dir_.c_str()), 0); },
       "ist ein symbolischer link"},
      {"writable by everyone", [&] { ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
                                     ASSERT_EQ(::chmod(dir_.c_str(), 01777), 0); },
       "ist für andere beschreibbar (rechte 1777)"},
      {"event log is a link", [&] { ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
                                    ASSERT_EQ(::symlink(victim.c_str(), (dir_ + "/events.jsonl").c_str()), 0); },
       "events.jsonl ist ein symbolischer link"},
      {"event log is a hard link", [&] { ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
                                         ASSERT_EQ(::link(victim.c_str(), (dir_ + "/events.jsonl").c_str()), 0); },
       "events.jsonl ist keine eigene, gewöhnliche datei"},
      {"pages is a link", [&] { ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
                                ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
                                ASSERT_EQ(::symlink(elsewhere.c_str(), (dir_ + "/pages").c_str()), 0); },
       "pages ist ein symbolischer link"},
      {"lock is a link", [&] { ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
                               ASSERT_EQ(::symlink(victim.c_str(), (dir_ + "/.lock").c_str()), 0); },
       ".lock ist ein symbolischer link"},
      {"belongs to another user", [&] { ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
                                        if (::geteuid() == 0) ASSERT_EQ(::chown(dir_.c_str(), 65534, 65534), 0); },
       "gehört einem anderen benutzer (uid 65534)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "belongs to another user" && ::geteuid() != 0) continue;  // needs root to plant
    std::system(("rm -rf '" + dir_ + "' '" + elsewhere + "'").c_str());
    Spit(victim, "geheim\n");
    c.plant();
    // A new research moves a record with a planted file aside instead (it
    // writes nothing into it); the record folder itself must be sound.
    const bool folderItself = std::string(c.says).find("ist ") == 0 || std::string(c.says).find("gehört") == 0;
    for (ClaimMode mode : {ClaimMode::kNew, ClaimMode::kKeep, ClaimMode::kExisting}) {
      if (mode == ClaimMode::kNew && !folderItself) continue;
      Writer w;
      base::Error err = w.Claim(dir_, mode);
      EXPECT_TRUE(base::Is(err, errRefused)) << err.Text();
      EXPECT_NE(err.Text().find("protokoll " + dir_ + " "), std::string::npos) << err.Text();
      EXPECT_NE(err.Text().find(c.says), std::string::npos) << err.Text();
      err = w.Open(dir_, 1, {});
      EXPECT_TRUE(base::Is(err, errRefused)) << err.Text();
      w.Append("start", {{"task", "überschrieben"}});
      EXPECT_FALSE(w.Active());
    }
    EXPECT_EQ(Slurp(victim), "geheim\n");
    EXPECT_FALSE(std::filesystem::exists(dir_ + ".alt"));
  }

  // A page file planted while the record is open is not written through.
  std::system(("rm -rf '" + dir_ + "'").c_str());
  Writer w;
  ASSERT_FALSE(w.Open(dir_, 1, {}));
  ASSERT_EQ(::symlink(victim.c_str(), (dir_ + "/pages/0001.md").c_str()), 0);
  std::vector<std::string> warnings;
  w.SetWarningHook([&](const std::string& text) { warnings.push_back(text); });
  EXPECT_EQ(w.WritePage({"https://a.org/x", "t", 1, "", "webinhalt"}), "");
  EXPECT_EQ(Slurp(victim), "geheim\n");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("pages/0001.md schreiben: file exists"), std::string::npos) << warnings[0];
}

// Two runs on one record: the second is refused while the first holds it,
// also when it would move the record aside; afterwards it may.
TEST_F(RecordTest, OneRunAtATime) {
  Writer first;
  ASSERT_FALSE(first.Claim(dir_, ClaimMode::kNew));
  ASSERT_FALSE(first.Open(dir_, 1, {}));
  first.Append("start", {{"task", "eins"}});
  for (ClaimMode mode : {ClaimMode::kNew, ClaimMode::kKeep, ClaimMode::kExisting}) {
    Writer second;
    base::Error err = second.Claim(dir_, mode);
    EXPECT_TRUE(base::Is(err, errRefused));
    EXPECT_EQ(err.Text(), "protokoll " + dir_ +
                              " wird gerade von einem anderen lauf benutzt; zwei läufe auf einem protokoll gehen nicht");
    EXPECT_FALSE(second.Open(dir_, 2, {}).ok());
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ + ".alt"));
  EXPECT_EQ(first.WritePage({"https://a.org/x", "t", 1, "", "x"}), "pages/0001.md");
  first.Append("end", {});
  first.Close();

  // Released: a new research moves the first record aside, whole.
  Writer second;
  ASSERT_FALSE(second.Claim(dir_, ClaimMode::kNew));
  EXPECT_EQ(second.Moved(), dir_ + ".alt");
  ASSERT_FALSE(second.Open(dir_, 1, {}));
  EXPECT_EQ(second.WritePage({"https://a.org/y", "t", 1, "", "y"}), "pages/0001.md");
  std::vector<nlohmann::json> got;
  ASSERT_FALSE(Read(dir_ + ".alt", &got));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["task"], "eins");
  EXPECT_TRUE(std::filesystem::exists(dir_ + ".alt/pages/0001.md"));
  ASSERT_FALSE(Read(dir_, &got));
  EXPECT_TRUE(got.empty());
}

// A record folder with nothing to move aside (emptied with rm -rf dir/*,
// which keeps .lock; made by hand; left by a claim that failed halfway) is
// taken by a new research, and the lock it holds is still the only one.
TEST_F(RecordTest, FolderWithoutEventsIsTakenByANewResearch) {
  struct Case {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"emptied, .lock kept",
       [&] {
         {
           Writer w;
           ASSERT_FALSE(w.Open(dir_, 1, {}));
           w.Append("start", {{"task", "alt"}});
           EXPECT_EQ(w.WritePage({"https://a.org/x", "t", 1, "", "x"}), "pages/0001.md");
         }
         std::filesystem::remove(dir_ + "/events.jsonl");
         std::filesystem::remove_all(dir_ + "/pages");
       }},
      {"an empty folder", [&] { ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0); }},
      {"a claim that stopped before events.jsonl",
       [&] {
         ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
         ASSERT_EQ(::mkdir((dir_ + "/pages").c_str(), 0755), 0);
         Spit(dir_ + "/.lock", "");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_);
    std::filesystem::remove_all(dir_ + ".alt");
    c.plant();
    Writer w;
    base::Error err = w.Claim(dir_, ClaimMode::kNew);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(w.Moved(), "");
    ASSERT_FALSE(w.Open(dir_, 1, {}));
    w.Append("start", {{"task", "neu"}});
    // Still locked against a second run.
    Writer other;
    EXPECT_TRUE(base::Is(other.Claim(dir_, ClaimMode::kNew), errRefused));
    w.Close();
    std::vector<nlohmann::json> got;
    ASSERT_FALSE(Read(dir_, &got));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["task"], "neu");
  }
}

// An old record that cannot be moved aside refuses the new research; it is
// never appended to with a second task.
TEST_F(RecordTest, RecordThatCannotBeMovedAsideRefusesTheNewResearch) {
  // Two ways to fail: ".alt" would make the name too long, or the old .alt
  // is open to others (it is not ours to clear).
  const std::string longDir = root_ + "/" + std::string(244, 'a') + ".velmora";  // 252 bytes, 256 with ".alt"
  struct Case {
    std::string dir;
    std::function<void()> plant;
    const char* says;
  } cases[] = {
      {longDir, [] {}, "file name too long"},
      {dir_, [&] { ASSERT_EQ(::mkdir((dir_ + ".alt").c_str(), 0777), 0);
                   ASSERT_EQ(::chmod((dir_ + ".alt").c_str(), 0777), 0); },
       "ist für andere beschreibbar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    {
      Writer w;
      ASSERT_FALSE(w.Open(c.dir, 1, {}));
      w.Append("start", {{"task", "alt"}});
    }
    c.plant();
    const std::string before = Slurp(c.dir + "/events.jsonl");
    Writer w;
    base::Error err = w.Claim(c.dir, ClaimMode::kNew);
    EXPECT_TRUE(base::Is(err, errRefused)) << err.Text();
    EXPECT_NE(err.Text().find("lässt sich nicht"), std::string::npos) << err.Text();
    EXPECT_NE(err.Text().find(c.says), std::string::npos) << err.Text();
    EXPECT_FALSE(w.Active());
    EXPECT_EQ(Slurp(c.dir + "/events.jsonl"), before);
  }
}

// Reading and opening agree on what a broken end is: what Read ignores is
// what the next run cuts off, so it never ends up in the middle of the log.
TEST_F(RecordTest, BrokenEndIsCutWhereReadIgnoresIt) {
  {
    Writer w;
    ASSERT_FALSE(w.Open(dir_, 1, {}));
    w.Append("start", {{"task", "t"}});
  }
  const std::string events = dir_ + "/events.jsonl";
  const std::string whole = Slurp(events);
  for (const std::string tail : {"{\"kind\":\"page\",\"url\n", "kaputt\n\n", "[1]\n{\"kind\":\"pa",
                                 "{\"kind\":7}\n"}) {
    SCOPED_TRACE(tail);
    Spit(events, whole + tail);
    std::vector<nlohmann::json> got;
    bool torn = false;
    base::Error err = Read(dir_, &got, &torn);
    const bool readable = !err;
    {
      Writer w;
      ASSERT_FALSE(w.Open(dir_, 2, {}));
      w.Append("end", {});
    }
    err = Read(dir_, &got, &torn);
    if (!readable) {
      // Broken in the middle: still refused, never silently mended.
      EXPECT_TRUE(err);
      continue;
    }
    ASSERT_FALSE(err) << err.Text();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1]["kind"], "end");
  }
}

// Page names that are no page numbers, or out of range, do not move the
// counter; the next page follows the highest real one.
TEST_F(RecordTest, PlantedPageNamesDoNotOverflowTheCounter) {
  ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir_ + "/pages").c_str(), 0755), 0);
  for (const char* name : {"2147483647.md", "2147483648.md", "99999999999999999999.md", "-5.md", "12abc.md",
                           " 7.md", "+8.md", "0003.md", ".md", "0002.txt"}) {
    Spit(dir_ + "/pages/" + name, "x");
  }
  Writer w;
  ASSERT_FALSE(w.Open(dir_, 1, {}));
  EXPECT_EQ(w.WritePage({"https://a.org/x", "t", 1, "", "x"}), "pages/0004.md");
  EXPECT_EQ(w.WritePage({"https://a.org/y", "t", 1, "", "y"}), "pages/0005.md");
}

}  // namespace
}  // namespace velmora::record
