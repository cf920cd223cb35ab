// Our DevTools client against the real Chromium: routing of replies and
// events, deadlines, a dying browser, stopping, the profile directory.
#include "crawler/cdp/client.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "crawler/cdp/tab.h"
#include "crawler/internal.h"
#include "settings/settings.h"
#include "testing/local_server.h"
#include "testing/proc.h"

namespace velmora::crawler::cdp {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each test gets a TMPDIR of its own, so leftovers of the browser's profile
// are easy to see.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmora-cdp-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
    // An unprivileged browser keeps its profile here only when it can enter.
    chmod(tmp_.c_str(), 0755);
    const char* old = std::getenv("TMPDIR");
    if (old) old_tmpdir_ = old;
    had_tmpdir_ = old != nullptr;
    setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    if (had_tmpdir_) setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    else unsetenv("TMPDIR");
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }

  std::shared_ptr<Client> Launch(size_t max_message = 64u << 20) {
    LaunchOptions o = launchOptions(baseSwitches());
    o.max_message = max_message;
    std::shared_ptr<Client> c;
    base::Error err = Client::Launch(o, &c);
    EXPECT_FALSE(err) << err.Text();
    return c;
  }

  size_t EntriesInTmp() {
    size_t n = 0;
    for (auto it = fs::directory_iterator(tmp_); it != fs::directory_iterator(); ++it) ++n;
    return n;
  }

  std::string tmp_;
  std::string old_tmpdir_;
  bool had_tmpdir_ = false;
};

testing::LocalServer& Pages() {
  static auto* srv = new testing::LocalServer([](httplib::Server& s) {
    s.new_task_queue = [] { return new httplib::ThreadPool(32); };
    s.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<title>ok</title><p>fine</p>", "text/html");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<p>not here</p>", "text/html");
    });
    s.Get("/alert", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<title>a</title><script>alert('hi'); confirm('sure?');</script><p>after</p>",
                      "text/html");
    });
  });
  return *srv;
}

TEST_F(ClientTest, RepliesReachTheirCallersAcrossThreads) {
  auto c = Launch();
  ASSERT_TRUE(c);
  Json v;
  ASSERT_FALSE(c->Call("", "Browser.getVersion", Json::object(), base::After(30s), &v));
  EXPECT_NE(v.value("product", "").find("Chrome"), std::string::npos) << v.dump();

  // Several tabs evaluate at once; each must see its own answer.
  constexpr int kTabs = 6;
  std::vector<std::thread> threads;
  std::atomic<int> right{0};
  for (int i = 0; i < kTabs; ++i) {
    threads.emplace_back([&, i] {
      std::unique_ptr<Tab> tab;
      if (Tab::Open(c, base::After(30s), &tab)) return;
      for (int k = 0; k < 20; ++k) {
        int64_t got = -1;
        std::string expr = std::to_string(i * 1000 + k) + " + 0";
        if (tab->EvaluateInt(expr, base::After(30s), &got)) return;
        if (got != i * 1000 + k) return;
      }
      ++right;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(right.load(), kTabs);
}

TEST_F(ClientTest, EventsRoutedBySession) {
  auto c = Launch();
  ASSERT_TRUE(c);
  // Two tabs navigate at the same time; each sees the status of its own page.
  std::unique_ptr<Tab> a, b;
  ASSERT_FALSE(Tab::Open(c, base::After(30s), &a));
  ASSERT_FALSE(Tab::Open(c, base::After(30s), &b));
  int sa = 0, sb = 0;
  base::Error ea, eb;
  std::thread ta([&] { ea = a->Navigate(Pages().Url("/ok"), base::After(30s), &sa); });
  std::thread tb([&] { eb = b->Navigate(Pages().Url("/missing"), base::After(30s), &sb); });
  ta.join();
  tb.join();
  ASSERT_FALSE(ea) << ea.Text();
  ASSERT_FALSE(eb) << eb.Text();
  EXPECT_EQ(sa, 200);
  EXPECT_EQ(sb, 404);
  std::string title;
  ASSERT_FALSE(a->EvaluateString("document.title", base::After(10s), &title));
  EXPECT_EQ(title, "ok");
}

TEST_F(ClientTest, DialogsDoNotBlockThePage) {
  auto c = Launch();
  ASSERT_TRUE(c);
  std::unique_ptr<Tab> tab;
  ASSERT_FALSE(Tab::Open(c, base::After(30s), &tab));
  int status = 0;
  base::Error err = tab->Navigate(Pages().Url("/alert"), base::After(30s), &status);
  ASSERT_FALSE(err) << err.Text();
  std::string text;
  ASSERT_FALSE(tab->EvaluateString("document.body.innerText", base::After(10s), &text));
  EXPECT_EQ(text, "after");
}

TEST_F(ClientTest, DeadlineEndsTheWaitAndTheTabStillCloses) {
  auto c = Launch();
  ASSERT_TRUE(c);
  std::unique_ptr<Tab> tab;
  ASSERT_FALSE(Tab::Open(c, base::After(30s), &tab));
  auto t0 = std::chrono::steady_clock::now();
  Json v;
  base::Error err = tab->Evaluate("for (;;) {}", base::After(1s), &v);
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "Runtime.evaluate: zeitlimit überschritten");
  EXPECT_LT(took, 10s);
  // The looping renderer must not take the tab's context, or the browser,
  // with it.
  tab->Close();
  std::unique_ptr<Tab> next;
  ASSERT_FALSE(Tab::Open(c, base::After(30s), &next));
  int64_t two = 0;
  ASSERT_FALSE(next->EvaluateInt("1 + 1", base::After(10s), &two));
  EXPECT_EQ(two, 2);
  Json targets;
  ASSERT_FALSE(c->Call("", "Target.getTargets", Json::object(), base::After(10s), &targets));
  for (const auto& t : targets["targetInfos"]) EXPECT_NE(t.value("targetId", ""), tab->TargetId());
}

TEST_F(ClientTest, DeadBrowserFailsEveryWaiterAtOnce) {
  auto c = Launch();
  ASSERT_TRUE(c);
  std::vector<std::unique_ptr<Tab>> tabs(3);
  for (auto& t : tabs) ASSERT_FALSE(Tab::Open(c, base::After(30s), &t));
  std::vector<base::Error> errs(tabs.size());
  std::vector<std::thread> waiters;
  for (size_t i = 0; i < tabs.size(); ++i) {
    waiters.emplace_back([&, i] {
      Json v;
      errs[i] = tabs[i]->Evaluate("for (;;) {}", base::After(120s), &v);
    });
  }
  std::this_thread::sleep_for(1s);
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(c->Pid(), SIGKILL), 0);
  for (auto& w : waiters) w.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 15s);
  for (const auto& e : errs) {
    ASSERT_TRUE(e);
    EXPECT_EQ(e.Text(), "Runtime.evaluate: browser beendet");
  }
  EXPECT_TRUE(c->Closed());
  // Later calls fail at once too.
  EXPECT_EQ(c->Call("", "Browser.getVersion", Json::object(), base::After(60s)).Text(),
            "Browser.getVersion: browser beendet");
  c->Stop();
  EXPECT_EQ(EntriesInTmp(), 0u);
}

TEST_F(ClientTest, StopTwiceFromSeveralThreadsRemovesEverything) {
  auto c = Launch();
  ASSERT_TRUE(c);
  ASSERT_FALSE(c->Call("", "Browser.getVersion", Json::object(), base::After(30s)));
  pid_t pid = c->Pid();
  std::string profile = c->ProfileDir();
  EXPECT_EQ(profile.rfind(tmp_ + "/velmora-chrome-", 0), 0u) << profile;
  EXPECT_TRUE(fs::is_directory(profile));
  // The process runs with our switches, a fresh profile and the pipe.
  std::string cmdline;
  {
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[8192];
    size_t n = fread(buf, 1, sizeof buf, f);
    fclose(f);
    cmdline.assign(buf, n);
  }
  EXPECT_NE(cmdline.find("--remote-debugging-pipe"), std::string::npos);
  EXPECT_NE(cmdline.find("--user-data-dir=" + profile), std::string::npos);

  std::vector<std::thread> stoppers;
  for (int i = 0; i < 4; ++i) stoppers.emplace_back([&] { c->Stop(); });
  for (auto& t : stoppers) t.join();
  c->Stop();
  EXPECT_TRUE(c->Closed());
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_EQ(EntriesInTmp(), 0u);  // nothing else of the browser's either
  EXPECT_NE(kill(pid, 0), 0);     // reaped: the pid is gone
  // Nothing of its process group is left running.
  std::this_thread::sleep_for(200ms);
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    FILE* f = fopen((e.path() / "stat").c_str(), "r");
    if (!f) continue;
    char buf[1024];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    std::string st(buf);
    size_t close = st.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (sscanf(st.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == pid) {
      EXPECT_EQ(state, 'Z') << "still running: " << st;
    }
  }
}

// What the launched program gets: our socket on 3 and 4, /dev/null on 0-2,
// and no other descriptor of ours, even one opened without close-on-exec.
TEST_F(ClientTest, ChildSeesOnlyItsPipe) {
  int pair[2];
  ASSERT_EQ(pipe(pair), 0);
  int leak = fcntl(pair[0], F_DUPFD, 20);  // well above 3 and 4, no close-on-exec
  ASSERT_GE(leak, 20);
  close(pair[0]);
  close(pair[1]);
  struct stat leak_st;
  ASSERT_EQ(fstat(leak, &leak_st), 0);
  std::string out = tmp_ + "/fds.txt";
  LaunchOptions o;
  o.executable = "/bin/sh";
  o.args = {"-c", "for f in /proc/$$/fd/*; do echo \"${f##*/} $(readlink $f)\"; done > " + out +
                      "; echo \"$TMPDIR\" >> " + out +
                      "; echo \"env ${LC_PASSED-} ${LC_WITHHELD-} ${VELMORA_OTHER-} ${HOME-}\" >> " + out};
  // Only what a browser needs to run gets through, and nothing withheld.
  o.withheld = {"LC_WITHHELD"};
  setenv("LC_PASSED", "lc", 1);
  setenv("LC_WITHHELD", "withheld", 1);
  setenv("VELMORA_OTHER", "other", 1);
  std::shared_ptr<Client> c;
  ASSERT_FALSE(Client::Launch(o, &c));
  for (const char* name : {"LC_PASSED", "LC_WITHHELD", "VELMORA_OTHER"}) unsetenv(name);
  close(leak);
  std::string profile = c->ProfileDir();
  // The program ends at once; the connection closes with it.
  EXPECT_TRUE(c->Call("", "Browser.getVersion", Json::object(), base::After(30s)));
  std::ifstream f(out);
  std::map<int, std::string> fds;
  std::string line, tmpdir, env;
  while (std::getline(f, line)) {
    if (line.rfind("env ", 0) == 0) {
      env = line;
      continue;
    }
    size_t sp = line.find(' ');
    if (sp == std::string::npos || line.find_first_not_of("0123456789") != sp) {
      tmpdir = line;
      continue;
    }
    fds[std::stoi(line.substr(0, sp))] = line.substr(sp + 1);
  }
  EXPECT_EQ(tmpdir, profile);  // the browser's temporary files live in its profile
  EXPECT_EQ(env, "env lc   " + profile);  // HOME is the profile too
  ASSERT_TRUE(fds.count(3) && fds.count(4)) << line;
  EXPECT_EQ(fds[3].rfind("socket:", 0), 0u) << fds[3];
  EXPECT_EQ(fds[3], fds[4]);
  EXPECT_EQ(fds[0], "/dev/null");  // (1 is the loop's output file here)
  EXPECT_EQ(fds[2], "/dev/null");
  const std::string leaked = "pipe:[" + std::to_string(leak_st.st_ino) + "]";
  for (const auto& [fd, target] : fds) {
    EXPECT_NE(target, leaked) << fd;
    // The shell may hold one descriptor of its own for the loop.
    if (fd > 4) {
      EXPECT_EQ(target.find("socket:"), std::string::npos) << fd;
    }
  }
  c->Stop();
  EXPECT_EQ(EntriesInTmp(), 1u);  // only our fds.txt: the profile is gone
}

TEST_F(ClientTest, LaunchFailureLeavesNothing) {
  LaunchOptions o;
  o.executable = "/nonexistent/chromium";
  std::shared_ptr<Client> c;
  base::Error err = Client::Launch(o, &c);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "\"/nonexistent/chromium\" ausführen: No such file or directory");
  EXPECT_FALSE(c);
  EXPECT_EQ(EntriesInTmp(), 0u);
}

TEST_F(ClientTest, BrowserThatExitsAtOnceFailsTheFirstCall) {
  LaunchOptions o;
  o.executable = "/bin/false";
  std::shared_ptr<Client> c;
  ASSERT_FALSE(Client::Launch(o, &c));
  auto t0 = std::chrono::steady_clock::now();
  base::Error err = c->Call("", "Browser.getVersion", Json::object(), base::After(60s));
  EXPECT_EQ(err.Text(), "Browser.getVersion: browser beendet");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  c->Stop();
  EXPECT_EQ(EntriesInTmp(), 0u);
}

// A reply over the bound fails its own call only: the reader skips it, and
// this tab and another go on.
TEST_F(ClientTest, OversizedReplyFailsItsCallOnly) {
  auto c = Launch(1u << 20);
  ASSERT_TRUE(c);
  std::unique_ptr<Tab> one, two;
  ASSERT_FALSE(Tab::Open(c, base::After(30s), &one));
  ASSERT_FALSE(Tab::Open(c, base::After(30s), &two));
  for (const char* size : {"2 * 1024 * 1024", "1024 * 1024 + 1", "3000000"}) {
    Json v;
    base::Error err;
    std::thread other([&] { err = two->Evaluate("'ok'", base::After(30s), &v); });
    Json big;
    EXPECT_EQ(one->Evaluate(std::string("'x'.repeat(") + size + ")", base::After(30s), &big).Text(),
              "Runtime.evaluate: antwort zu groß (mehr als 1 MiB)")
        << size;
    other.join();
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(v, "ok");
  }
  // Just under the bound (with the reply's own fields) still arrives.
  Json v;
  ASSERT_FALSE(one->Evaluate("'y'.repeat(1000000).length", base::After(30s), &v));
  EXPECT_EQ(v, 1000000);
  std::string s;
  ASSERT_FALSE(one->EvaluateString("'z'.repeat(1000000)", base::After(30s), &s));
  EXPECT_EQ(s.size(), 1000000u);
  ASSERT_FALSE(two->Evaluate("40 + 2", base::After(30s), &v));
  EXPECT_EQ(v, 42);
}

// A browser that ignores SIGTERM and has left its process group is still
// ended and reaped, within a bound.
TEST_F(ClientTest, StopEndsABrowserThatLeftItsGroup) {
  LaunchOptions o;
  o.executable = "/usr/bin/python3";
  o.args = {"-c",
            "import os, signal, time\n"
            "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
            "os.setpgid(0, os.getpgid(os.getppid()))\n"
            "time.sleep(600)\n"};
  std::shared_ptr<Client> c;
  ASSERT_FALSE(Client::Launch(o, &c));
  pid_t pid = c->Pid();
  // Wait until it has joined our group.
  for (int i = 0; i < 500 && getpgid(pid) == pid; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(getpgid(pid), getpgrp());
  auto t0 = std::chrono::steady_clock::now();
  c->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 8s);
  EXPECT_NE(kill(pid, 0), 0);  // ended and reaped
  EXPECT_EQ(EntriesInTmp(), 0u);
}

// A helper that leaves the browser's process group and session (Chromium's
// crash handler does) and works in the profile, its HOME: Stop ends it too.
TEST_F(ClientTest, StopEndsAHelperThatLeftTheSession) {
  LaunchOptions o;
  o.executable = "/bin/sh";
  o.args = {"-c",
            "printf 'while :; do sleep 1; done\\n' > \"$HOME/helper.sh\"\n"
            "setsid -f /bin/sh \"$HOME/helper.sh\"\n"
            "exec sleep 600\n"};
  std::shared_ptr<Client> c;
  ASSERT_FALSE(Client::Launch(o, &c));
  const pid_t pid = c->Pid();
  // The helper itself, once setsid has made it a session of its own and
  // run it. It leads its own group; the copy of it that the shell forks for
  // each `sleep 1` carries the same command line until it has run sleep, so
  // only the group's leader counts.
  const std::string helper = std::string("/bin/sh", 8) + c->ProfileDir() + "/helper.sh" + std::string(1, '\0');
  auto helpers = [&] {
    std::vector<testing::Process> found;
    for (const testing::Process& p : testing::Processes()) {
      if (p.cmdline == helper && p.pgrp == p.pid) found.push_back(p);
    }
    return found;
  };
  for (int i = 0; i < 500 && helpers().empty(); ++i) std::this_thread::sleep_for(10ms);
  std::vector<testing::Process> before = helpers();
  ASSERT_EQ(before.size(), 1u);
  EXPECT_NE(before[0].pgrp, pid);  // out of the browser's reach by group
  c->Stop();
  // SIGKILL is under way; the helper is gone once init has reaped it.
  for (int i = 0; i < 300 && !helpers().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(helpers().empty());
  EXPECT_EQ(EntriesInTmp(), 0u);
}

TEST_F(ClientTest, CrashedTabFailsAtOnceAndBrowserLivesOn) {
  auto c = Launch();
  ASSERT_TRUE(c);
  std::unique_ptr<Tab> tab;
  ASSERT_FALSE(Tab::Open(c, base::After(30s), &tab));
  int status = 0;
  ASSERT_FALSE(tab->Navigate(Pages().Url("/ok"), base::After(30s), &status));
  c->Notify(tab->SessionId(), "Page.crash");
  // The crash ends waiting calls and every later one at once.
  auto t0 = std::chrono::steady_clock::now();
  Json v;
  base::Error err;
  for (int i = 0; i < 50 && !err; ++i) {
    err = tab->Evaluate("1", base::After(60s), &v);
    if (!err) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "Runtime.evaluate: tab abgestürzt");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
  tab->Close();
  std::unique_ptr<Tab> next;
  ASSERT_FALSE(Tab::Open(c, base::After(30s), &next));
  ASSERT_FALSE(next->Navigate(Pages().Url("/ok"), base::After(30s), &status));
  EXPECT_EQ(status, 200);
}

// As root, a browser that "nobody" may not execute (it lies in a folder only
// root can enter) is the same case as a user switch that is refused: the
// caller learns it as such and may start the browser as we run.
TEST_F(ClientTest, ExecRefusedToNobodyIsAFailedUserSwitch) {
  if (geteuid() != 0) GTEST_SKIP() << "only root hands the browser to nobody";
  const std::string locked = tmp_ + "/nur-root";
  ASSERT_EQ(mkdir(locked.c_str(), 0700), 0);
  ASSERT_EQ(symlink("/bin/true", (locked + "/chromium").c_str()), 0);
  LaunchOptions o;
  o.executable = locked + "/chromium";
  o.unprivileged = true;
  std::shared_ptr<Client> c;
  base::Error err = Client::Launch(o, &c);
  ASSERT_TRUE(err);
  const UserSwitchFailed* failed = base::As<UserSwitchFailed>(err);
  ASSERT_NE(failed, nullptr) << err.Text();
  EXPECT_EQ(failed->err, EACCES);
  EXPECT_NE(err.Text().find("Permission denied"), std::string::npos) << err.Text();
  EXPECT_FALSE(c);
  EXPECT_EQ(EntriesInTmp(), 1u);  // only the locked folder: no profile left

  // As we run, it starts.
  o.unprivileged = false;
  ASSERT_FALSE(Client::Launch(o, &c));
  c->Stop();
}

// Stop ends the helpers that outlived the browser by their process file
// descriptor: when a helper ends on its own and its number goes to an
// unrelated process in between, that process lives on.
TEST_F(ClientTest, StragglerNumberReusedInBetweenHitsNoOneElse) {
  if (geteuid() != 0) GTEST_SKIP() << "choosing the next process number needs root";
  int last = open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
  if (last < 0) GTEST_SKIP() << "ns_last_pid is not writable here";
  // Orphans become our children, so the helper's number is free once we
  // have reaped it.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  LaunchOptions o;
  o.executable = "/bin/sh";
  o.args = {"-c",
            "printf 'while :; do sleep 1; done\\n' > \"$HOME/helper.sh\"\n"
            "setsid -f /bin/sh \"$HOME/helper.sh\"\n"
            "exec sleep 600\n"};
  std::shared_ptr<Client> c;
  ASSERT_FALSE(Client::Launch(o, &c));
  const std::string helper = std::string("/bin/sh", 8) + c->ProfileDir() + "/helper.sh" + std::string(1, '\0');
  pid_t helperPid = -1;
  for (int i = 0; i < 500 && helperPid < 0; ++i) {
    for (const testing::Process& p : testing::Processes()) {
      if (p.cmdline == helper && p.pid == p.pgrp) helperPid = p.pid;  // not a fork on its way to "sleep"
    }
    if (helperPid < 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(helperPid, 1);

  // In the hook the helper ends and is reaped, and a new process is given
  // its number where the system lets us (an open process descriptor keeps
  // the number taken, so with one there is none to give).
  pid_t innocent = -1;
  bool reaped = false;
  SetStragglerHookForTesting([&](pid_t pid) {
    if (pid != helperPid || reaped) return;
    // The helper leads a session and a process group (its "sleep" is in
    // it): the number is free once the whole group is gone and reaped.
    kill(-helperPid, SIGKILL);
    reaped = waitpid(helperPid, nullptr, 0) == helperPid;
    for (int i = 0; i < 500 && kill(-helperPid, 0) == 0; ++i) {
      if (waitpid(-helperPid, nullptr, WNOHANG) <= 0) std::this_thread::sleep_for(10ms);
    }
    while (waitpid(-helperPid, nullptr, WNOHANG) > 0) {
    }
    for (int attempt = 0; attempt < 5 && innocent < 0; ++attempt) {
      std::string prev = std::to_string(helperPid - 1);
      if (pwrite(last, prev.data(), prev.size(), 0) < 0) break;
      pid_t p = fork();
      if (p == 0) {
        pause();
        _exit(0);
      }
      if (p == helperPid) {
        innocent = p;
      } else if (p > 0) {
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
      }
    }
  });
  c->Stop();
  SetStragglerHookForTesting(nullptr);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  close(last);
  ASSERT_TRUE(reaped) << "the helper was not found or not reaped";
  if (innocent > 0) {
    EXPECT_EQ(waitpid(innocent, nullptr, WNOHANG), 0) << "an unrelated process with the helper's number was killed";
    kill(innocent, SIGKILL);
    waitpid(innocent, nullptr, 0);
  }
}

// At start, profiles that killed runs left behind go; live ones, foreign
// ones, links and young ones stay, and nothing is followed through a link.
TEST_F(ClientTest, StaleProfilesOfKilledRunsAreRemoved) {
  const bool root = geteuid() == 0;
  char elsewhere_tmpl[] = "/tmp/velmora-victim-XXXXXX";
  ASSERT_NE(mkdtemp(elsewhere_tmpl), nullptr);
  const std::string elsewhere = elsewhere_tmpl;
  std::ofstream(elsewhere + "/wichtig") << "bleibt";
  auto aged = [](const std::string& path) {
    struct timespec old[2] = {{0, UTIME_OMIT}, {time(nullptr) - 3600, 0}};
    EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), old, AT_SYMLINK_NOFOLLOW), 0) << path;
  };
  auto profile = [&](const std::string& name, bool old) {
    const std::string dir = tmp_ + "/" + name;
    EXPECT_EQ(mkdir(dir.c_str(), 0700), 0);
    EXPECT_EQ(mkdir((dir + "/Default").c_str(), 0700), 0);
    std::ofstream(dir + "/Default/Cookies") << "x";
    EXPECT_EQ(symlink((elsewhere + "/wichtig").c_str(), (dir + "/link").c_str()), 0);
    EXPECT_EQ(symlink(elsewhere.c_str(), (dir + "/Default/dirlink").c_str()), 0);
    if (old) aged(dir);
    return dir;
  };
  const std::string stale = profile("velmora-chrome-aaaaaa", true);
  const std::string young = profile("velmora-chrome-bbbbbb", false);
  const std::string named = profile("velmora-chrome-cccccc", true);
  const std::string otherName = profile("velmora-chromium-ddd", true);
  ASSERT_EQ(symlink(elsewhere.c_str(), (tmp_ + "/velmora-chrome-eeeeee").c_str()), 0);
  std::string foreign, nobodys;
  if (root) {
    foreign = profile("velmora-chrome-ffffff", true);
    ASSERT_EQ(lchown(foreign.c_str(), 12345, 12345), 0);
    nobodys = profile("velmora-chrome-gggggg", false);
    ASSERT_EQ(chown(nobodys.c_str(), UnprivilegedUser().uid, UnprivilegedUser().gid), 0);
    aged(nobodys);
  }
  // A crash handler still at work in one: it names its profile.
  pid_t handler = fork();
  if (handler == 0) {
    execl("/usr/bin/python3", "python3", "-c", "import time; time.sleep(600)", named.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(handler, 0);
  for (int i = 0; i < 500 && !ProfileInUse(named, geteuid()); ++i) std::this_thread::sleep_for(10ms);
  // A live client's profile, old as it may look.
  LaunchOptions o;
  o.executable = "/bin/sh";
  o.args = {"-c", "exec sleep 600"};
  std::shared_ptr<Client> live;
  ASSERT_FALSE(Client::Launch(o, &live));
  aged(live->ProfileDir());
  // Only this test's folder is looked at: with TMPDIR naming it, /tmp would
  // be searched too, where runs killed by other tests leave profiles.
  ASSERT_EQ(setenv("TMPDIR", elsewhere.c_str(), 1), 0);

  EXPECT_EQ(RemoveStaleProfiles({tmp_}), root ? 2 : 1);
  EXPECT_FALSE(fs::exists(fs::symlink_status(stale)));
  for (const std::string& kept : {young, named, otherName, foreign}) {
    if (!kept.empty()) {
      EXPECT_TRUE(fs::exists(kept + "/Default/Cookies")) << kept;
    }
  }
  EXPECT_TRUE(fs::is_directory(live->ProfileDir()));
  if (root) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(nobodys)));
  }
  EXPECT_TRUE(fs::is_symlink(tmp_ + "/velmora-chrome-eeeeee"));
  std::ifstream victim(elsewhere + "/wichtig");
  std::string text;
  victim >> text;
  EXPECT_EQ(text, "bleibt");

  kill(handler, SIGKILL);
  waitpid(handler, nullptr, 0);
  live->Stop();
  // Once its handler is gone, the last one goes too.
  EXPECT_EQ(RemoveStaleProfiles({tmp_}), 1);
  EXPECT_FALSE(fs::exists(named));
  fs::remove_all(elsewhere);
}

}  // namespace
}  // namespace velmora::crawler::cdp
