// Whole processes: the velmora binary and the front end with a slow
// substitute research, driven through pipes and real signals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Generous: only there so that a hanging child fails the test instead of
// blocking it.
constexpr auto kPatience = std::chrono::seconds(30);

// A child process with pipes on standard input, output and error.
class Child {
 public:
  // ignored: signals the child starts with ignored, as a shell does for a
  // program it starts with & when job control is off.
  Child(const std::string& binary, const std::vector<std::string>& args, const std::vector<std::string>& env,
        const std::string& cwd, const std::vector<int>& ignored = {}) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    std::vector<std::string> argv_s = {binary};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s = env;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int sig : ignored) ::signal(sig, SIG_IGN);
      if (::chdir(cwd.c_str()) != 0) ::_exit(127);
      ::execve(binary.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {stdin_, stdout_, stderr_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  void CloseStdin() {
    ::close(stdin_);
    stdin_ = -1;
  }
  void Signal(int sig) { ::kill(pid_, sig); }

  // Reads standard error until it holds marker; false on time-out or end.
  bool WaitForStderr(const std::string& marker) {
    auto until = Clock::now() + kPatience;
    while (err_.find(marker) == std::string::npos) {
      if (!Pump(until)) return false;
    }
    return true;
  }

  // Reads both pipes to their end and reaps the child. Returns the exit code,
  // 128+N for death by signal N, or -1 on time-out.
  int Wait() {
    auto until = Clock::now() + kPatience;
    while (stdout_ >= 0 || stderr_ >= 0) {
      if (!Pump(until)) break;
    }
    int status = 0;
    while (Clock::now() < until) {
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        return -1;
      }
      ::usleep(10000);
    }
    return -1;
  }

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  // One round of reading whatever is there; false on time-out or when both
  // pipes have ended.
  bool Pump(Clock::time_point until) {
    std::vector<pollfd> fds;
    if (stdout_ >= 0) fds.push_back({stdout_, POLLIN, 0});
    if (stderr_ >= 0) fds.push_back({stderr_, POLLIN, 0});
    if (fds.empty()) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    if (::poll(fds.data(), fds.size(), static_cast<int>(left)) <= 0) return false;
    for (const pollfd& p : fds) {
      if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = ::read(p.fd, buf, sizeof buf);
      int& fd = p.fd == stdout_ ? stdout_ : stderr_;
      std::string& into = p.fd == stdout_ ? out_ : err_;
      if (n > 0) {
        into.append(buf, static_cast<size_t>(n));
      } else {
        ::close(fd);
        fd = -1;
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  bool reaped_ = false;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
  std::string out_, err_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

const char kInterrupt[] =
    "\nabbruch angefordert, der bericht entsteht aus dem bisherigen stand (erneut Strg+C bricht sofort ab)\n";

const std::vector<std::string> kKeysEnv = {"PATH=/usr/bin:/bin", "OPENROUTER_KEY=k", "BRAVE_KEY=k",
                                           "TARGET_COST_USD=0", "TARGET_TIME_MINS=0", "NROFAGENTS=0"};

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmora-proc-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::ofstream(dir_ + "/auftrag.txt") << "Wärmepumpen\n";
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::unique_ptr<Child> StartSlow(std::vector<std::string> env = kKeysEnv, std::vector<int> ignored = {}) {
    return std::make_unique<Child>(VELMORA_SLOW_RESEARCH,
                                   std::vector<std::string>{"-cost", "2", "-time", "5", "auftrag.txt"}, env, dir_,
                                   ignored);
  }
  std::string dir_;
};

class OneInterrupt : public ProcessTest, public ::testing::WithParamInterface<int> {};

// One signal: the research is told to stop, its report is still written and
// the run ends normally.
TEST_P(OneInterrupt, StopsResearchAndWritesReport) {
  auto child = StartSlow();
  ASSERT_TRUE(child->WaitForStderr("fake: recherche läuft\n")) << child->err();
  child->Signal(GetParam());
  ASSERT_TRUE(child->WaitForStderr("fake: stop\n")) << child->err();
  child->CloseStdin();  // the report is done
  EXPECT_EQ(child->Wait(), 0) << child->err();
  EXPECT_NE(child->err().find(std::string(kInterrupt) + "fake: stop\n"), std::string::npos) << child->err();
  EXPECT_EQ(ReadFile(dir_ + "/auftrag.md"), "# Bericht\n\nWärmepumpen\n\ngestoppt\n");
  EXPECT_NE(child->out().find("Bericht:  auftrag.md\n"), std::string::npos) << child->out();
  EXPECT_NE(child->out().find("Laufzeit: 1m15s (Limit 5 min)\n"), std::string::npos) << child->out();
  EXPECT_NE(child->err().find("fake: close\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, OneInterrupt, ::testing::Values(SIGINT, SIGTERM));

// Two signals: the page fetcher is closed and the process ends at once with
// 130, without report and result block.
TEST_F(ProcessTest, SecondInterruptExits130) {
  auto child = StartSlow();
  ASSERT_TRUE(child->WaitForStderr("fake: recherche läuft\n")) << child->err();
  child->Signal(SIGINT);
  ASSERT_TRUE(child->WaitForStderr("fake: stop\n")) << child->err();
  child->Signal(SIGTERM);
  EXPECT_EQ(child->Wait(), 130) << child->err();
  EXPECT_NE(child->err().find("fake: close\n"), std::string::npos) << child->err();
  EXPECT_FALSE(fs::exists(dir_ + "/auftrag.md"));
  EXPECT_EQ(child->out(), "");
}

// Before the front end subscribes, an interrupt ends the process the
// default way.
TEST_F(ProcessTest, InterruptBeforeRunKillsTheDefaultWay) {
  std::vector<std::string> env = kKeysEnv;
  env.push_back("VELMORA_FAKE_PAUSE=1");
  auto child = StartSlow(env);
  ASSERT_TRUE(child->WaitForStderr("fake: vor run\n")) << child->err();
  child->Signal(SIGINT);
  EXPECT_EQ(child->Wait(), 128 + SIGINT) << child->err();
  EXPECT_EQ(child->err().find("Recherche:"), std::string::npos);
}

// Started with SIGINT ignored: while no research listens it stays ignored
// (the default action would end the process); the research still hears it.
TEST_F(ProcessTest, SignalIgnoredAtStartStaysIgnoredOutsideTheResearch) {
  std::vector<std::string> env = kKeysEnv;
  env.push_back("VELMORA_FAKE_PAUSE=1");
  auto child = StartSlow(env, {SIGINT});
  ASSERT_TRUE(child->WaitForStderr("fake: vor run\n")) << child->err();
  child->Signal(SIGINT);
  ::usleep(300000);  // time enough for the default action, were it taken
  child->CloseStdin();
  ASSERT_TRUE(child->WaitForStderr("fake: recherche läuft\n")) << child->err();
  EXPECT_EQ(child->err().find(kInterrupt), std::string::npos) << child->err();
  child->Signal(SIGINT);
  ASSERT_TRUE(child->WaitForStderr("fake: stop\n")) << child->err();
  EXPECT_EQ(child->Wait(), 0) << child->err();
  EXPECT_EQ(ReadFile(dir_ + "/auftrag.md"), "# Bericht\n\nWärmepumpen\n\ngestoppt\n");
}

#define REPORT_RESUME_LISTING                                                    \
  "  -docs PFAD\n    \teigene Dokumente (Datei oder Ordner, mehrfach möglich): PDF, HTML, Markdown, Text als Quellen\n" \
  "  -doctor\n    \tdie Einrichtung prüfen (Einstellungen, Browser, Schlüssel, Dienste), ohne Recherche\n" \
  "  -models\n    \tdie Modelle von OpenRouter zeigen, die Velmora nutzen kann (Preise, Kontext), mit einem Wort "  \
  "gefiltert\n"                                                                               \
  "  -noweb\n    \tohne Websuche: der Bericht entsteht allein aus den Dokumenten von -docs\n" \
  "  -pdf\n    \tden Bericht auch als PDF schreiben (auftrag.pdf; Voreinstellung: REPORT_PDF)\n" \
  "  -report\n    \tnur den Bericht neu schreiben, aus dem Protokoll, ohne Suche\n" \
  "  -resume\n    \tdie Recherche aus ihrem Protokoll (auftrag.velmora) fortsetzen\n"

#define SETTINGS_HELP                                                                         \
  "\nEinstellungen in .env oder der Umgebung: OPENROUTER_KEY, BRAVE_KEY, TARGET_COST_USD,\n"    \
  "TARGET_TIME_MINS, NROFAGENTS; wahlweise BIG_MODELS und MEDIUM_MODELS (Modelle in ihrer\n"    \
  "Reihenfolge, durch Kommas getrennt, höchstens 10), JUDGE_MODEL (das Bewertungsmodell) und\n" \
  "WEBSEARCH_ENGINE (perplexity, exa, parallel, native, auto, firecrawl; off: nur Brave).\n"    \
  "-models zeigt, welche Modelle es gibt; -doctor prüft die eingestellten.\n"

// The shipped binary: settings warnings and usage under its own name.
TEST_F(ProcessTest, BinaryWithoutSettingsWarnsAndShowsUsage) {
  Child child(VELMORA_BINARY, {}, {"PATH=/usr/bin:/bin"}, dir_);
  EXPECT_EQ(child.Wait(), 2);
  EXPECT_EQ(child.err(),
            "warnung: settings: load .env: multiple errors:\n"
            "- key not present in ENV: OPENROUTER_KEY\n"
            "- key not present in ENV: BRAVE_KEY\n"
            "- key not present in ENV: TARGET_COST_USD\n"
            "- key not present in ENV: TARGET_TIME_MINS\n"
            "- key not present in ENV: NROFAGENTS\n"
"Aufruf: velmora [-cost USD] [-time MINUTEN] auftrag.txt\n"
            "        velmora -docs PFAD [-docs PFAD]... [-noweb] [-cost USD] [-time MINUTEN] auftrag.txt\n"
            "        velmora -resume [-cost USD] [-time MINUTEN] auftrag.txt\n"
            "        velmora -report auftrag.txt\n"
            "        velmora -doctor\n"
            "        velmora -models [wort]\n"
            "        velmora -version\n\n"
            "  -cost float\n    \tmaximale Kosten in USD\n" REPORT_RESUME_LISTING
            "  -time int\n    \tmaximale Suchdauer in Minuten\n"
            "  -version\n    \tdie Version ausgeben\n" SETTINGS_HELP);
}

// Whoever asks for help or the version has configured nothing yet: no
// settings warnings then, only the answer.
TEST_F(ProcessTest, HelpAndVersionWithoutSettingsAreQuiet) {
  for (const char* flag : {"-h", "--help", "-version"}) {
    Child child(VELMORA_BINARY, {flag}, {"PATH=/usr/bin:/bin"}, dir_);
    EXPECT_EQ(child.Wait(), 0) << flag;
    const std::string both = child.out() + child.err();
    EXPECT_EQ(both.find("warnung"), std::string::npos) << flag << ": " << both;
    if (std::string(flag) == "-version") {
      EXPECT_EQ(child.out().rfind("velmora ", 0), 0u) << child.out();
      EXPECT_EQ(child.err(), "");
    } else {
      EXPECT_EQ(child.err().rfind("Aufruf: velmora ", 0), 0u) << child.err();
    }
  }
}

TEST_F(ProcessTest, BinaryTakesDefaultsFromDotEnv) {
  std::ofstream(dir_ + "/.env") << "OPENROUTER_KEY=a\nBRAVE_KEY=b\nTARGET_COST_USD=3 # Kommentar\n"
                                   "TARGET_TIME_MINS=30\nNROFAGENTS=\n";
  Child help(VELMORA_BINARY, {"-help"}, {"PATH=/usr/bin:/bin", "TARGET_COST_USD=7"}, dir_);
  EXPECT_EQ(help.Wait(), 0);
  EXPECT_EQ(help.err(),
"Aufruf: velmora [-cost USD] [-time MINUTEN] auftrag.txt\n"
            "        velmora -docs PFAD [-docs PFAD]... [-noweb] [-cost USD] [-time MINUTEN] auftrag.txt\n"
            "        velmora -resume [-cost USD] [-time MINUTEN] auftrag.txt\n"
            "        velmora -report auftrag.txt\n"
            "        velmora -doctor\n"
            "        velmora -models [wort]\n"
            "        velmora -version\n\n"
            "  -cost float\n    \tmaximale Kosten in USD (default 3)\n" REPORT_RESUME_LISTING
            "  -time int\n    \tmaximale Suchdauer in Minuten (default 30)\n"
            "  -version\n    \tdie Version ausgeben\n" SETTINGS_HELP);

  // A service that cannot be reached (a closed loopback port): the research
  // fails at its first step, honestly, and no report is written.
  Child run(VELMORA_BINARY, {"auftrag.txt"},
            {"PATH=/usr/bin:/bin", "NO_COLOR=1", "OPENROUTER_BASE_URL=http://127.0.0.1:1"}, dir_);
  EXPECT_EQ(run.Wait(), 1);
  EXPECT_EQ(run.err().rfind("Recherche: auftrag.txt\n"
                            "Limits:    3.00 USD, 30 min (gelten für die Suche, der Bericht kommt danach)\n", 0), 0u)
      << run.err();
  EXPECT_NE(run.err().find("\nrecherche: suchphrasen erzeugen: request senden: "), std::string::npos) << run.err();
  EXPECT_NE(run.out().find("Bericht:  keiner\n"), std::string::npos) << run.out();
  EXPECT_FALSE(fs::exists(dir_ + "/auftrag.md"));
}

// A record that another run holds, or that someone else may have prepared,
// refuses the research before its banner, with exit code 2; nothing is asked
// of any service and the record stays as it was.
TEST_F(ProcessTest, RecordInUseOrUnsafeRefusesTheRun) {
  const std::string record = dir_ + "/auftrag.velmora";
  const std::string elsewhere = dir_ + "/woanders";
  int held = -1;
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string says;
  } cases[] = {
      {"another run holds it",
       [&] {
         fs::create_directory(record);
         held = ::open((record + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
         ASSERT_GE(held, 0);
         ASSERT_EQ(::flock(held, LOCK_EX), 0);
       },
       "protokoll auftrag.velmora wird gerade von einem anderen lauf benutzt; zwei läufe auf einem protokoll gehen "
       "nicht\n"},
      {"a link", [&] { fs::create_directory(elsewhere); fs::create_directory_symlink(elsewhere, record); },
       "protokoll auftrag.velmora ist ein symbolischer link\n"},
      {"open to everyone", [&] { fs::create_directory(record); ::chmod(record.c_str(), 0777); },
       "protokoll auftrag.velmora ist für andere beschreibbar (rechte 777)\n"},
  };
  std::ofstream(dir_ + "/.env") << "OPENROUTER_KEY=a\nBRAVE_KEY=b\nTARGET_COST_USD=3\nTARGET_TIME_MINS=30\nNROFAGENTS=\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(record);
    fs::remove_all(elsewhere);
    c.prepare();
    for (std::vector<std::string> args : {std::vector<std::string>{"auftrag.txt"},
                                          std::vector<std::string>{"-resume", "auftrag.txt"}}) {
      Child run(VELMORA_BINARY, args, {"PATH=/usr/bin:/bin", "NO_COLOR=1", "OPENROUTER_BASE_URL=http://127.0.0.1:1"},
                dir_);
      EXPECT_EQ(run.Wait(), 2);
      EXPECT_EQ(run.err(), c.says);
      EXPECT_EQ(run.out(), "");
    }
    EXPECT_FALSE(fs::exists(record + "/events.jsonl"));
    EXPECT_FALSE(fs::exists(elsewhere + "/events.jsonl"));
    EXPECT_FALSE(fs::exists(record + ".alt"));
    if (held >= 0) ::close(held);
    held = -1;
  }
}

// Runs binary in cwd with standard error on a terminal of its own and
// returns what it wrote there.
std::string StderrOnTerminal(const std::string& binary, const std::vector<std::string>& args,
                             const std::vector<std::string>& env, const std::string& cwd) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return "no terminal";
  std::string slave = ::ptsname(master);
  std::vector<std::string> argv_s = {binary};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s = env;
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int term = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(term, 2);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::execve(binary.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  std::string out;
  auto until = Clock::now() + kPatience;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buf[4096];
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the program has ended
    out.append(buf, static_cast<size_t>(n));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(master);
  return out;
}

// NO_COLOR written in .env switches the colours off, on a terminal too: the
// colours are decided after the settings are loaded.
TEST_F(ProcessTest, NoColorFromDotEnv) {
  for (bool no_color : {false, true}) {
    std::ofstream(dir_ + "/.env") << "OPENROUTER_KEY=a\nBRAVE_KEY=b\nTARGET_COST_USD=3\nTARGET_TIME_MINS=30\n"
                                  << "NROFAGENTS=1\n" << (no_color ? "NO_COLOR=1\n" : "");
    std::string err = StderrOnTerminal(VELMORA_BINARY, {"auftrag.txt"},
                                       {"PATH=/usr/bin:/bin", "OPENROUTER_BASE_URL=http://127.0.0.1:1"}, dir_);
    EXPECT_NE(err.find("STEP 1/4"), std::string::npos) << err;
    EXPECT_EQ(err.find("\x1b[") == std::string::npos, no_color) << no_color << ": " << err;
  }
}

}  // namespace
