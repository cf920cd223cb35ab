// velmora-fetch as a user runs it: pages named as arguments or on standard
// input, one JSON line per input in input order, exit code 1 on any failure.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/local_server.h"
#include "testing/proc.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Holds the answers of /hang until released (or 30 s have passed).
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;    // guarded by mu
  bool open = false;  // guarded by mu
  void Reset() {
    std::lock_guard<std::mutex> l(mu);
    arrived = 0;
    open = false;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> l(mu);
      open = true;
    }
    cv.notify_all();
  }
  bool WaitArrived() {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, 60s, [&] { return arrived > 0; });
  }
};
Gate& gate() {
  static auto* g = new Gate();
  return *g;
}

velmora::testing::LocalServer& Pages() {
  static auto* srv = new velmora::testing::LocalServer([](httplib::Server& s) {
    s.Get("/a", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<title>Page A</title><p>Alpha text.</p>", "text/html");
    });
    s.Get("/b", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<title>Page B</title><p>Beta text.</p>", "text/html");
    });
    s.Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    s.Get("/hang", [](const httplib::Request&, httplib::Response& res) {
      Gate& g = gate();
      std::unique_lock<std::mutex> l(g.mu);
      ++g.arrived;
      g.cv.notify_all();
      g.cv.wait_for(l, 30s, [&] { return g.open; });
      res.set_content("<title>Late</title><p>Late text.</p>", "text/html");
    });
  });
  return *srv;
}

// Runs the tool through the shell with the given arguments and input.
int RunTool(const std::string& args, const std::string& input, std::vector<nlohmann::json>* lines,
            std::vector<std::string>* raw = nullptr) {
  std::string cmd = "printf '%s' '" + input + "' | " VELMORA_FETCH " " + args;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  size_t start = 0;
  for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines->push_back(nlohmann::json::parse(out.substr(start, nl - start)));
    if (raw) raw->push_back(out.substr(start, nl - start));
  }
  EXPECT_EQ(start, out.size()) << "output must end with a line feed: " << out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(VelmoraFetch, ArgumentsInOrderWithFailures) {
  std::vector<nlohmann::json> lines;
  std::vector<std::string> raw;
  int code = RunTool(Pages().Url("/a") + " ftp://nope " + Pages().Url("/gone") + " " + Pages().Url("/b"), "",
                     &lines, &raw);
  EXPECT_EQ(code, 1);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], nlohmann::json({{"url", Pages().Url("/a")}, {"title", "Page A"}, {"markdown", "Alpha text."}}));
  EXPECT_EQ(lines[1], nlohmann::json({{"input", "ftp://nope"}, {"error", "ungültige url: \"ftp://nope\""}}));
  EXPECT_EQ(lines[2], nlohmann::json({{"input", Pages().Url("/gone")}, {"error", "HTTP 404: Not Found"}}));
  EXPECT_EQ(lines[3]["title"], "Page B");
  // Keys in the documented order.
  EXPECT_EQ(raw[0].rfind("{\"url\":", 0), 0u) << raw[0];
  EXPECT_EQ(raw[1].rfind("{\"input\":", 0), 0u) << raw[1];
}

TEST(VelmoraFetch, StandardInputAllGood) {
  std::vector<nlohmann::json> lines;
  int code = RunTool("", Pages().Url("/b") + "\n\n  " + Pages().Url("/a") + "  \n", &lines);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["title"], "Page B");
  EXPECT_EQ(lines[1]["title"], "Page A");
}

// A directory of its own as the tool's TMPDIR, enterable by an
// unprivileged browser, so its profile lands here.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/velmora-fetch-test-XXXXXX";
    if (mkdtemp(tmpl)) path_ = tmpl;
    chmod(path_.c_str(), 0755);
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }
  size_t Entries() const {
    size_t n = 0;
    for (auto it = fs::directory_iterator(path_); it != fs::directory_iterator(); ++it) ++n;
    return n;
  }

 private:
  std::string path_;
};

// Processes whose command line names dir: the browsers started there.
int ProcessesNaming(const std::string& dir) {
  int n = 0;
  for (const auto& p : velmora::testing::Processes()) {
    if (p.cmdline.find(dir) != std::string::npos) ++n;
  }
  return n;
}

// The tool as a child process: standard output to a pipe of ours, the rest
// to /dev/null, our environment with TMPDIR (and more) set.
class Tool {
 public:
  Tool(const std::vector<std::string>& args, const std::vector<std::string>& env_extra) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv_s = {VELMORA_FETCH};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) env_s.emplace_back(*e);
    env_s.insert(env_s.end(), env_extra.begin(), env_extra.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, 0);
      dup2(out[1], 1);
      dup2(null_fd, 2);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
  }
  ~Tool() {
    if (out_ >= 0) close(out_);
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // One line of standard output, without its line feed.
  std::string ReadLine() {
    std::string line;
    char c;
    while (read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  void CloseOutput() {
    close(out_);
    out_ = -1;
  }
  void Signal(int sig) { kill(pid_, sig); }
  // The exit code, or -1 when the tool has not ended within the bound (or
  // died by a signal).
  int Wait(std::chrono::milliseconds bound) {
    auto until = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
};

class ToolSignal : public ::testing::TestWithParam<int> {};

// A signal while a page loads: the tool ends at once with 128 + the
// signal's number, and neither a browser nor its profile is left.
TEST_P(ToolSignal, EndsCleanly) {
  TempDir tmp;
  gate().Reset();
  Tool tool({Pages().Url("/hang")}, {"TMPDIR=" + tmp.path()});
  ASSERT_TRUE(gate().WaitArrived());
  EXPECT_GT(ProcessesNaming(tmp.path()), 0);
  tool.Signal(GetParam());
  EXPECT_EQ(tool.Wait(10s), 128 + GetParam());
  gate().Release();
  EXPECT_EQ(tmp.Entries(), 0u);
  EXPECT_EQ(ProcessesNaming(tmp.path()), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, ToolSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT));

// velmora-fetch ... | head -1: once the reader is gone, the next line ends
// the tool the same clean way (exit code 141, as for SIGPIPE).
TEST(VelmoraFetch, ClosedOutputEndsCleanly) {
  TempDir tmp;
  gate().Reset();
  Tool tool({Pages().Url("/a"), Pages().Url("/hang")}, {"TMPDIR=" + tmp.path()});
  EXPECT_EQ(nlohmann::json::parse(tool.ReadLine())["title"], "Page A");
  ASSERT_TRUE(gate().WaitArrived());
  tool.CloseOutput();
  gate().Release();
  EXPECT_EQ(tool.Wait(30s), 141);
  EXPECT_EQ(tmp.Entries(), 0u);
  EXPECT_EQ(ProcessesNaming(tmp.path()), 0);
}

// Ctrl+C while the browser start hangs (a "browser" that never answers
// holds the start for up to a minute): the tool ends within two seconds.
TEST(VelmoraFetch, InterruptDuringAHangingBrowserStart) {
  TempDir tmp;
  const std::string fake = tmp.path() + "/hanging-browser";
  std::ofstream(fake) << "#!/bin/sh\necho $$ > \"$TMPDIR/started\"\nexec sleep 600\n";
  chmod(fake.c_str(), 0755);
  Tool tool({Pages().Url("/a")}, {"TMPDIR=" + tmp.path(), "CHROME_PATH=" + fake});
  pid_t pid = 0;
  for (int i = 0; i < 3000 && pid == 0; ++i) {
    for (const auto& e : fs::directory_iterator(tmp.path())) {
      std::ifstream f(e.path() / "started");
      if (f >> pid) break;
    }
    if (pid == 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(pid, 0);
  auto t0 = std::chrono::steady_clock::now();
  tool.Signal(SIGINT);
  EXPECT_EQ(tool.Wait(10s), 130);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(tmp.Entries(), 1u) << "only the fake itself is left";
  EXPECT_EQ(ProcessesNaming(tmp.path()), 0);
}

// Root without the right to switch users (a container that withholds it;
// here setpriv takes it away): the browser runs as root without its sandbox,
// one warning line says so, and the pages load as ever.
TEST(VelmoraFetch, RootThatMayNotSwitchUsersStillLoads) {
  if (geteuid() != 0) GTEST_SKIP() << "only as root";
  for (const char* withheld : {"-setuid,-setgid", "-chown"}) {
    SCOPED_TRACE(withheld);
    TempDir tmp;
    const std::string err_file = tmp.path() + "/stderr";
    std::string cmd = "TMPDIR=" + tmp.path() + " setpriv --bounding-set=" + withheld + " " VELMORA_FETCH " " +
                      Pages().Url("/a") + " " + Pages().Url("/b") + " 2>" + err_file;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    int status = pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("\"title\":\"Page A\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"title\":\"Page B\""), std::string::npos) << out;

    std::ifstream f(err_file);
    std::string err((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::string warning = "warnung: der browser kann nicht als nobody laufen (Operation not permitted), "
                                "er läuft als root ohne sandbox\n";
    size_t first = err.find(warning);
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(warning, first + 1), std::string::npos) << "one warning only: " << err;
    fs::remove(err_file);
    EXPECT_EQ(tmp.Entries(), 0u);
  }
}

}  // namespace
