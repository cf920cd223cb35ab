#include "crawler/cdp/client.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <utility>

#include "base/json.h"
#include "base/text.h"

extern char** environ;

namespace velmora::crawler::cdp {

using base::Error;
using base::Format;

class Client::Pending {
 public:
  int64_t id = 0;
  std::string method;
  std::string session;
  bool done = false;  // guarded by the client's mu_, like the two below
  Json result;
  Error err;
  std::condition_variable cv;
};

namespace {

constexpr auto kTermGrace = std::chrono::seconds(3);
// How long a browser killed with SIGKILL may take to be gone.
constexpr auto kKillBound = std::chrono::seconds(2);
constexpr auto kWriteBound = std::chrono::seconds(10);

std::string TempRoot() {
  const char* t = std::getenv("TMPDIR");
  if (t && *t) return t;
  return "/tmp";
}

// The id of a reply we could not parse, when it starts the usual way.
int64_t LeadingId(std::string_view msg) {
  constexpr std::string_view kPrefix = "{\"id\":";
  if (msg.substr(0, kPrefix.size()) != kPrefix) return -1;
  int64_t id = 0;
  size_t i = kPrefix.size();
  if (i >= msg.size() || msg[i] < '0' || msg[i] > '9') return -1;
  for (; i < msg.size() && msg[i] >= '0' && msg[i] <= '9'; ++i) id = id * 10 + (msg[i] - '0');
  return id;
}

// True when every directory on the way to dir lets other users pass.
bool EnterableByOthers(const std::string& dir) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::canonical(dir, ec);
  if (ec) return false;
  for (;;) {
    struct stat st;
    if (stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
    if (p == p.root_path()) return true;
    p = p.parent_path();
  }
}

// The executable as a path: as given when it holds a slash, else looked up
// in PATH. "" when there is none.
std::string Resolve(const std::string& exe) {
  if (exe.empty()) return "";
  if (exe.find('/') != std::string::npos) return exe;
  const char* path = std::getenv("PATH");
  std::string_view dirs = (path && *path) ? path : "/usr/local/bin:/usr/bin:/bin";
  for (size_t at = 0; at <= dirs.size();) {
    size_t colon = dirs.find(':', at);
    if (colon == std::string_view::npos) colon = dirs.size();
    std::string dir(dirs.substr(at, colon - at));
    std::string full = (dir.empty() ? "." : dir) + "/" + exe;
    if (access(full.c_str(), X_OK) == 0) return full;
    at = colon + 1;
  }
  return "";
}

// The environment the browser gets: what it needs to run and nothing else,
// least of all a service key. withheld names never pass; TMPDIR and HOME the
// caller sets itself (both the profile). The XDG directories stay behind:
// the browser would keep files there (its crash database among them), and
// for an unprivileged browser they are someone else's.
std::vector<std::string> BrowserEnvironment(const std::vector<std::string>& withheld) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    size_t eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = kv.substr(0, eq);
    auto starts = [&](std::string_view p) { return name.substr(0, p.size()) == p; };
    bool wanted = name == "PATH" || name == "LANG" || name == "LANGUAGE" || starts("LC_");
    if (!wanted) continue;
    if (std::find(withheld.begin(), withheld.end(), name) != withheld.end()) continue;
    env.emplace_back(kv);
  }
  return env;
}

// The first MiB of a small file (under /proc); "" when it cannot be read.
std::string ReadSmallFile(const std::string& path) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (ssize_t n; out.size() < (1u << 20) && (n = read(fd, buf, sizeof buf)) > 0;) {
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

// What a child that could not start the browser writes back before it ends.
struct ChildFailure {
  int step;  // 1: switching to the unprivileged user, 2: exec
  int err;
};

[[noreturn]] void ChildFail(int report_fd, int step) {
  ChildFailure f{step, errno};
  ssize_t n = write(report_fd, &f, sizeof f);
  (void)n;
  _exit(127);
}

// Runs in the forked child and never returns: its own process group, no
// blocked signals and default dispositions, the socket on 3 and 4,
// /dev/null on 0 to 2, no other descriptor of ours (even one some other part
// of the program opened without close-on-exec), then the user switch and
// exec. Async-signal-safe calls only.
[[noreturn]] void StartChild(int child_end, int null_fd, int report_fd, int max_fd, bool drop,
                             RunAs who, const char* path, char* const* argv, char* const* envp) {
  setpgid(0, 0);
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (null_fd < 0 || dup2(child_end, 3) < 0 || dup2(child_end, 4) < 0 || dup2(null_fd, 0) < 0 ||
      dup2(null_fd, 1) < 0 || dup2(null_fd, 2) < 0) {
    ChildFail(report_fd, 2);
  }
  // Everything from 5 on closes with the exec, the report pipe included.
  if (syscall(SYS_close_range, 5u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0) {
    for (int fd = 5; fd < max_fd; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  if (drop) {
    // Raw system calls: in the child of a threaded process the library's
    // own versions are not safe to call.
    if (syscall(SYS_setgroups, 0, nullptr) != 0 ||
        syscall(SYS_setresgid, who.gid, who.gid, who.gid) != 0 ||
        syscall(SYS_setresuid, who.uid, who.uid, who.uid) != 0) {
      ChildFail(report_fd, 1);
    }
  }
  execve(path, argv, envp);
  ChildFail(report_fd, 2);
}

}  // namespace

RunAs UnprivilegedUser() {
  RunAs who{65534, 65534};
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwnam_r("nobody", &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    who = RunAs{pw.pw_uid, pw.pw_gid};
  }
  return who;
}

Error Client::Launch(const LaunchOptions& options, std::shared_ptr<Client>* out) {
  out->reset();
  const bool drop = options.unprivileged && (geteuid() == 0 || getuid() == 0);
  const RunAs who = drop ? UnprivilegedUser() : RunAs{geteuid(), getegid()};
  std::string root = TempRoot();
  // The unprivileged browser must reach its profile: a private TMPDIR of
  // ours would lock it out.
  if (drop && !EnterableByOthers(root)) root = "/tmp";
  std::string tmpl = root + "/velmora-chrome-XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    return Error::New(Format("profilverzeichnis anlegen: %s", std::strerror(errno)));
  }
  std::string profile = tmpl;
  // Held while this client lives: a profile whose lock is free belongs to
  // a run that has ended (RemoveStaleProfiles).
  int profile_lock = open(profile.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (profile_lock >= 0 && flock(profile_lock, LOCK_EX | LOCK_NB) != 0) {
    close(profile_lock);
    profile_lock = -1;
  }
  auto drop_profile = [&] {
    std::error_code ec;
    std::filesystem::remove_all(profile, ec);
    if (profile_lock >= 0) close(profile_lock);
    profile_lock = -1;
  };
  if (drop && chown(profile.c_str(), who.uid, who.gid) != 0) {
    int e = errno;
    drop_profile();
    return Error::Typed(UserSwitchFailed{e}, Format("profilverzeichnis übergeben: %s", std::strerror(e)));
  }

  std::string path = Resolve(options.executable);
  if (path.empty()) {
    drop_profile();
    return Error::New(
        Format("%s ausführen: %s", base::Quote(options.executable).c_str(), std::strerror(ENOENT)));
  }

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    drop_profile();
    return Error::New(Format("verbindung anlegen: %s", std::strerror(errno)));
  }
  // The child's end goes to a high descriptor first, so that placing it on
  // 3 and 4 in the child never overwrites itself.
  int child_end = fcntl(sv[1], F_DUPFD_CLOEXEC, 10);
  close(sv[1]);
  int report[2] = {-1, -1};  // the child's word on a failed start
  if (child_end < 0 || pipe2(report, O_CLOEXEC) != 0) {
    int e = errno;
    if (child_end >= 0) close(child_end);
    close(sv[0]);
    drop_profile();
    return Error::New(Format("verbindung anlegen: %s", std::strerror(e)));
  }

  std::vector<std::string> argv_s;
  argv_s.push_back(options.executable);
  argv_s.insert(argv_s.end(), options.args.begin(), options.args.end());
  argv_s.push_back("--remote-debugging-pipe");
  argv_s.push_back("--user-data-dir=" + profile);
  argv_s.push_back("about:blank");
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_s = BrowserEnvironment(options.withheld);
  // The browser's temporary files (its singleton socket among them) and
  // whatever it keeps under HOME live in the profile too, so removing the
  // profile leaves nothing behind.
  env_s.push_back("TMPDIR=" + profile);
  env_s.push_back("HOME=" + profile);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  struct rlimit lim{};
  int max_fd = (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY &&
                lim.rlim_cur < (1u << 20))
                   ? static_cast<int>(lim.rlim_cur)
                   : (1 << 20);
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);

  pid_t pid = fork();
  if (pid == 0) {
    // The child: only async-signal-safe calls until exec.
    StartChild(child_end, null_fd, report[1], max_fd, drop, who, path.c_str(), argv.data(), envp.data());
  }
  int fork_errno = errno;
  if (null_fd >= 0) close(null_fd);
  close(child_end);
  close(report[1]);
  ChildFailure failure{};
  ssize_t got = 0;
  if (pid > 0) {
    // Closed by exec: an empty read means the browser runs.
    while ((got = read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
  }
  close(report[0]);
  if (pid < 0 || got == static_cast<ssize_t>(sizeof failure)) {
    if (pid > 0) {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    close(sv[0]);
    drop_profile();
    int e = pid < 0 ? fork_errno : failure.err;
    // As "nobody", an exec refused for want of rights is the same case as a
    // refused user switch: that user cannot reach the browser (installed in
    // root's home, say), and as we run it may.
    const bool refusedExec = drop && failure.step == 2 && (e == EACCES || e == EPERM);
    if (pid > 0 && (failure.step == 1 || refusedExec)) {
      if (refusedExec) {
        return Error::Typed(UserSwitchFailed{e}, Format("%s ausführen als %u: %s",
                                                        base::Quote(options.executable).c_str(),
                                                        static_cast<unsigned>(who.uid), std::strerror(e)));
      }
      return Error::Typed(UserSwitchFailed{e},
                          Format("%s ausführen: benutzer wechseln: %s",
                                 base::Quote(options.executable).c_str(), std::strerror(e)));
    }
    return Error::New(Format("%s ausführen: %s", base::Quote(options.executable).c_str(), std::strerror(e)));
  }

  std::shared_ptr<Client> c(new Client());
  c->pid_ = pid;
  c->uid_ = who.uid;
  c->fd_ = sv[0];
  c->profile_dir_ = profile;
  c->profile_lock_ = profile_lock;
  c->max_message_ = options.max_message;
  c->reader_ = std::thread([raw = c.get()] { raw->ReadLoop(); });
  *out = std::move(c);
  return Error();
}

Client::~Client() { Stop(); }

void Client::ReadLoop() {
  std::string buf;
  size_t scanned = 0;  // bytes of buf known to hold no NUL
  bool skipping = false;  // inside an oversized message, up to its NUL
  std::vector<char> chunk(1 << 18);
  for (;;) {
    ssize_t n = read(fd_, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view got(chunk.data(), static_cast<size_t>(n));
    if (skipping) {
      size_t nul = got.find('\0');
      if (nul == std::string_view::npos) continue;
      skipping = false;
      got.remove_prefix(nul + 1);
    }
    buf.append(got);
    size_t start = 0;
    for (;;) {
      size_t nul = buf.find('\0', scanned);
      if (nul == std::string::npos) {
        scanned = buf.size();
        break;
      }
      std::string_view msg(buf.data() + start, nul - start);
      if (msg.size() > max_message_) {
        SkipOversized(msg);
      } else {
        Dispatch(msg.data(), msg.size());
      }
      start = nul + 1;
      scanned = start;
    }
    if (start > 0) {
      buf.erase(0, start);
      scanned -= start;
    }
    // A message that has outgrown the bound before its end is dropped now;
    // the rest of it is skipped as it comes.
    if (buf.size() > max_message_) {
      SkipOversized(buf);
      buf.clear();
      scanned = 0;
      skipping = true;
    }
    // One huge reply must not pin its memory for the rest of the run.
    if (buf.empty() && buf.capacity() > (4u << 20)) std::string().swap(buf);
  }
  std::lock_guard<std::mutex> lock(mu_);
  CloseConnection("browser beendet");
}

void Client::SkipOversized(std::string_view start) {
  int64_t id = LeadingId(start);
  if (id < 0) return;  // an event: nobody waits for it
  std::lock_guard<std::mutex> lock(mu_);
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  std::shared_ptr<Pending> p = it->second;
  pending_.erase(it);
  p->err = Error::New(Format("%s: antwort zu groß (mehr als %zu MiB)", p->method.c_str(),
                             max_message_ >> 20));
  p->done = true;
  p->cv.notify_all();
}

void Client::Dispatch(const char* data, size_t len) {
  std::string_view text(data, len);
  // Lone surrogates and invalid UTF-8 read as U+FFFD; deep nesting fails.
  Json msg;
  base::Error parseErr = base::ParseJSON(text, &msg);
  if (parseErr || !msg.is_object()) {
    int64_t id = LeadingId(text);
    if (id < 0) return;
    msg = Json{{"id", id}, {"error", {{"message", "antwort nicht lesbar"}}}};
  }

  auto id_it = msg.find("id");
  if (id_it != msg.end() && id_it->is_number_integer()) {
    int64_t id = id_it->get<int64_t>();
    std::lock_guard<std::mutex> lock(mu_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return;  // timed out, or sent with Notify
    std::shared_ptr<Pending> p = it->second;
    pending_.erase(it);
    auto err_it = msg.find("error");
    if (err_it != msg.end()) {
      std::string why = "unbekannter fehler";
      if (err_it->is_object()) {
        auto m = err_it->find("message");
        if (m != err_it->end() && m->is_string()) why = m->get<std::string>();
        auto d = err_it->find("data");
        if (d != err_it->end() && d->is_string()) why += " (" + d->get<std::string>() + ")";
      }
      p->err = Error::New(p->method + ": " + why);
    } else {
      auto r = msg.find("result");
      p->result = (r != msg.end()) ? std::move(*r) : Json::object();
    }
    p->done = true;
    p->cv.notify_all();
    return;
  }

  auto method_it = msg.find("method");
  if (method_it == msg.end() || !method_it->is_string()) return;
  std::string session;
  auto s = msg.find("sessionId");
  if (s != msg.end() && s->is_string()) session = s->get<std::string>();
  Json params = Json::object();
  auto p = msg.find("params");
  if (p != msg.end() && p->is_object()) params = std::move(*p);
  HandleEvent(session, method_it->get<std::string>(), std::move(params));
}

void Client::HandleEvent(const std::string& session_id, std::string method, Json params) {
  if (session_id.empty()) {
    if (method == "Target.detachedFromTarget") {
      auto s = params.find("sessionId");
      if (s != params.end() && s->is_string()) FailSession(s->get<std::string>(), "tab geschlossen");
    }
    return;
  }
  if (method == "Fetch.requestPaused") {
    std::function<void(const Json&)> serve;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = sessions_.find(session_id);
      if (it != sessions_.end()) serve = it->second->serve;
    }
    if (serve) {
      serve(params);
      return;
    }
  }
  if (method == "Page.javascriptDialogOpening") {
    // Nobody answers a dialog here; leaving it open would freeze the page.
    std::string type = params.value("type", "");
    Notify(session_id, "Page.handleJavaScriptDialog",
           {{"accept", type == "alert" || type == "beforeunload"}});
  } else if (method == "Fetch.requestPaused") {
    OnRequestPaused(session_id, params);
  } else if (method == "Inspector.targetCrashed") {
    FailSession(session_id, "tab abgestürzt");
  }
  std::lock_guard<std::mutex> lock(mu_);
  auto it = sessions_.find(session_id);
  if (it == sessions_.end() || !it->second->recording) return;
  it->second->events.push_back(Event{std::move(method), std::move(params)});
  it->second->cv.notify_all();
}

void Client::FailSession(const std::string& session_id, const std::string& why) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = sessions_.find(session_id);
  if (it != sessions_.end() && !it->second->gone) {
    it->second->gone = Error::New(why);
    it->second->cv.notify_all();
  }
  for (auto p = pending_.begin(); p != pending_.end();) {
    if (p->second->session == session_id) {
      p->second->err = Error::New(p->second->method + ": " + why);
      p->second->done = true;
      p->second->cv.notify_all();
      p = pending_.erase(p);
    } else {
      ++p;
    }
  }
}

void Client::CloseConnection(const std::string& why) {
  if (!closed_.empty()) return;
  closed_ = why;
  for (auto& [id, p] : pending_) {
    p->err = Error::New(p->method + ": " + why);
    p->done = true;
    p->cv.notify_all();
  }
  pending_.clear();
  for (auto& [id, s] : sessions_) s->cv.notify_all();
}

Error Client::Write(const std::string& message, base::Deadline deadline) {
  if (fd_ < 0) return Error::New("senden: verbindung geschlossen");
  size_t off = 0;
  while (off < message.size()) {
    ssize_t n = send(fd_, message.data() + off, message.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(base::Remaining(deadline));
      if (left.count() <= 0) return Error::New("browser nimmt keine befehle an");
      pollfd pfd{fd_, POLLOUT, 0};
      poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
      continue;
    }
    // The browser's end is closed: it has ended, whatever the reader saw yet.
    if (errno == EPIPE || errno == ECONNRESET) return Error::New("browser beendet");
    return Error::New(Format("senden: %s", std::strerror(errno)));
  }
  return Error();
}

void Client::SendText(const std::string& text) {
  Error err;
  {
    std::lock_guard<std::mutex> lock(write_mu_);
    err = Write(text, base::After(kWriteBound));
    // A half-written command leaves the stream unusable: give up the
    // connection, which fails this and every other waiting call.
    if (err && fd_ >= 0) shutdown(fd_, SHUT_RDWR);
  }
  if (err) {
    std::lock_guard<std::mutex> lock(mu_);
    CloseConnection(err.Text());
  }
}

std::shared_ptr<Client::Pending> Client::Send(const std::string& session_id,
                                              const std::string& method, const Json& params) {
  auto p = std::make_shared<Pending>();
  p->method = method;
  p->session = session_id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!closed_.empty()) {
      p->err = Error::New(method + ": " + closed_);
      p->done = true;
      return p;
    }
    if (!session_id.empty()) {
      auto it = sessions_.find(session_id);
      if (it != sessions_.end() && it->second->gone) {
        p->err = Error::New(method + ": " + it->second->gone.Text());
        p->done = true;
        return p;
      }
    }
    p->id = next_id_++;
    pending_[p->id] = p;
  }
  Json msg = {{"id", p->id}, {"method", method}, {"params", params}};
  if (!session_id.empty()) msg["sessionId"] = session_id;
  std::string text = msg.dump(-1, ' ', false, Json::error_handler_t::replace);
  text.push_back('\0');
  SendText(text);
  return p;
}

Error Client::Wait(const std::shared_ptr<Pending>& p, base::Deadline deadline, Json* result) {
  std::unique_lock<std::mutex> lock(mu_);
  p->cv.wait_until(lock, deadline, [&] { return p->done; });
  if (!p->done) {
    pending_.erase(p->id);
    return Error::New(p->method + ": zeitlimit überschritten");
  }
  if (p->err) return p->err;
  if (result) *result = std::move(p->result);
  return Error();
}

Error Client::Call(const std::string& session_id, const std::string& method, const Json& params,
                   base::Deadline deadline, Json* result) {
  return Wait(Send(session_id, method, params), deadline, result);
}

void Client::Notify(const std::string& session_id, const std::string& method, const Json& params) {
  int64_t id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!closed_.empty()) return;
    id = next_id_++;
  }
  Json msg = {{"id", id}, {"method", method}, {"params", params}};
  if (!session_id.empty()) msg["sessionId"] = session_id;
  std::string text = msg.dump(-1, ' ', false, Json::error_handler_t::replace);
  text.push_back('\0');
  SendText(text);
}

void Client::AddSession(const std::string& session_id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto& s = sessions_[session_id];
  if (!s) s = std::make_unique<Session>();
}

void Client::ForgetSession(const std::string& session_id) {
  std::lock_guard<std::mutex> lock(mu_);
  sessions_.erase(session_id);
}

void Client::StartRecording(const std::string& session_id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return;
  it->second->events.clear();
  it->second->recording = true;
}

void Client::StopRecording(const std::string& session_id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return;
  it->second->recording = false;
  it->second->events.clear();
}

void Client::DownloadsAreFiles(const std::string& session_id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = sessions_.find(session_id);
  if (it != sessions_.end()) it->second->downloads_are_files = true;
}

Error Client::NextEvent(const std::string& session_id, base::Deadline deadline, Event* event) {
  std::unique_lock<std::mutex> lock(mu_);
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return Error::New("sitzung unbekannt");
  Session* s = it->second.get();
  // Sessions are only forgotten by their owner, who is the caller here.
  s->cv.wait_until(lock, deadline,
                   [&] { return !s->events.empty() || s->gone || !closed_.empty(); });
  if (!s->events.empty()) {
    *event = std::move(s->events.front());
    s->events.pop_front();
    return Error();
  }
  if (s->gone) return s->gone;
  if (!closed_.empty()) return Error::New(closed_);
  return Error::New("zeitlimit überschritten");
}

void Client::NoteUndisposed(const std::string& context_id, bool again) {
  std::lock_guard<std::mutex> lock(mu_);
  if (again) needs_restart_ = true;
  undisposed_.push_back(context_id);
}

std::vector<std::string> Client::TakeUndisposed() {
  std::lock_guard<std::mutex> lock(mu_);
  return std::exchange(undisposed_, {});
}

bool Client::NeedsRestart() const {
  std::lock_guard<std::mutex> lock(mu_);
  return needs_restart_;
}

bool Client::Closed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return !closed_.empty();
}

void Client::Kill() {
  killed_ = true;
  std::lock_guard<std::mutex> lock(kill_mu_);
  pid_t pid = pid_.load();
  if (pid <= 0) return;
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
}

namespace {

int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0u)); }

int PidfdSignal(int pidfd, int sig) { return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0u)); }

std::function<void(pid_t)> stragglerHook;  // for tests; set while no client stops

// The processes of user uid whose command line names dir as a path of its
// own (the browser's, which all name their profile), each as a pidfd taken
// before its /proc entry was read and checked alive after: the descriptor
// stands for exactly the process that was looked at, never for one that
// got its number later. The caller closes them.
std::vector<std::pair<pid_t, int>> ProcessesNaming(const std::string& dir, uid_t uid) {
  std::vector<std::pair<pid_t, int>> found;
  DIR* d = opendir("/proc");
  if (!d) return found;
  const std::string uid_line = "\nUid:\t" + std::to_string(uid) + "\t";
  while (dirent* e = readdir(d)) {
    std::string_view name(e->d_name);
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::strtol(e->d_name, nullptr, 10));
    if (pid <= 0) continue;
    const int pidfd = PidfdOpen(pid);
    if (pidfd < 0) continue;  // gone already, or no pidfds here: never a signal by number
    const std::string proc = "/proc/" + std::string(name);
    // The real user id, and the profile named on the command line as a path
    // of its own.
    bool names = ReadSmallFile(proc + "/status").find(uid_line) != std::string::npos;
    if (names) {
      const std::string cmd = ReadSmallFile(proc + "/cmdline");
      names = false;
      for (size_t at = cmd.find(dir); at != std::string::npos && !names; at = cmd.find(dir, at + 1)) {
        size_t end = at + dir.size();
        names = end == cmd.size() || cmd[end] == '/' || cmd[end] == '\0';
      }
    }
    // Still the process that was read: its number was not yet free to reuse.
    if (names && PidfdSignal(pidfd, 0) == 0) {
      found.emplace_back(pid, pidfd);
    } else {
      close(pidfd);
    }
  }
  closedir(d);
  return found;
}

}  // namespace

void SetStragglerHookForTesting(std::function<void(pid_t)> hook) { stragglerHook = std::move(hook); }

void Client::KillStragglers() {
  if (profile_dir_.empty()) return;
  for (auto [pid, pidfd] : ProcessesNaming(profile_dir_, uid_)) {
    if (stragglerHook) stragglerHook(pid);
    PidfdSignal(pidfd, SIGKILL);  // ESRCH when it has ended meanwhile: nothing else is hit
    close(pidfd);
  }
}

bool ProfileInUse(const std::string& dir, uid_t uid) {
  std::vector<std::pair<pid_t, int>> found = ProcessesNaming(dir, uid);
  for (auto [pid, pidfd] : found) close(pidfd);
  return !found.empty();
}

namespace {

// Removes the entry name of directory fd and everything below it, following
// no symbolic link.
void RemoveTreeAt(int fd, const char* name, int depth) {
  if (unlinkat(fd, name, 0) == 0 || (errno != EISDIR && errno != EPERM) || depth > 64) return;
  int sub = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub < 0) return;
  if (DIR* d = fdopendir(sub)) {
    while (dirent* e = readdir(d)) {
      std::string_view n = e->d_name;
      if (n != "." && n != "..") RemoveTreeAt(sub, e->d_name, depth + 1);
    }
    closedir(d);
  } else {
    close(sub);
  }
  unlinkat(fd, name, AT_REMOVEDIR);
}

}  // namespace

int RemoveStaleProfiles(std::vector<std::string> roots, std::chrono::seconds minAge) {
  if (roots.empty()) roots.push_back(TempRoot());
  if (roots.size() == 1 && roots[0] == TempRoot() && roots[0] != "/tmp") roots.push_back("/tmp");
  // Ours: made by this user, or, when we are root, by the user our browsers
  // run as (or by root, when they had to run as root).
  std::vector<uid_t> owners = {geteuid()};
  if (geteuid() == 0 || getuid() == 0) owners.push_back(UnprivilegedUser().uid);
  const auto now = std::chrono::system_clock::now();
  int removed = 0;
  for (const std::string& root : roots) {
    int rfd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rfd < 0) continue;
    int scan = fcntl(rfd, F_DUPFD_CLOEXEC, 0);
    DIR* d = scan >= 0 ? fdopendir(scan) : nullptr;
    if (!d) {
      if (scan >= 0) close(scan);
      close(rfd);
      continue;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
      std::string_view n = e->d_name;
      if (n.size() == 21 && n.substr(0, 15) == "velmora-chrome-") names.emplace_back(n);
    }
    closedir(d);
    for (const std::string& name : names) {
      // A real directory (no link), ours, not touched for a while.
      int fd = openat(rfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat st;
      bool stale = fstat(fd, &st) == 0 &&
                   std::find(owners.begin(), owners.end(), st.st_uid) != owners.end() &&
                   now - std::chrono::system_clock::from_time_t(st.st_mtime) >= minAge;
      // Its run has ended (no client holds its lock), and no process of its
      // browser is left: then nothing will use or remove it any more.
      if (stale) stale = flock(fd, LOCK_EX | LOCK_NB) == 0;
      const std::string path = root + "/" + name;
      if (stale) stale = !ProfileInUse(path, st.st_uid);
      if (stale) {
        RemoveTreeAt(rfd, name.c_str(), 0);
        struct stat after;
        if (fstatat(rfd, name.c_str(), &after, AT_SYMLINK_NOFOLLOW) != 0) ++removed;
      }
      close(fd);
    }
    close(rfd);
  }
  return removed;
}

void Client::Reap() {
  const pid_t pid = pid_.load();
  if (pid <= 0) return;
  // True once the browser has ended, without reaping it: while it is an
  // unreaped zombie its pid cannot stand for any other process or group.
  auto ended_within = [pid](std::chrono::steady_clock::duration bound) {
    auto until = base::After(bound);
    for (;;) {
      siginfo_t info{};
      int r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
      if (r != 0 && errno != EINTR) return true;  // not our child any more
      if (r == 0 && info.si_pid == pid) return true;
      if (base::Expired(until)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  if (!killed_) {
    kill(pid, SIGTERM);
    ended_within(kTermGrace);
  }
  // Whatever is left of the tree (the browser itself after the grace, its
  // helper processes) ends now; the browser too, should it have left its
  // process group.
  {
    std::lock_guard<std::mutex> lock(kill_mu_);
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
  }
  ended_within(kKillBound);
  // Helpers that left the process group: Chromium's crash handler starts
  // itself in a session of its own and would outlive the browser.
  KillStragglers();
  std::lock_guard<std::mutex> lock(kill_mu_);
  // A process that is still there after SIGKILL stays an unreaped child of
  // ours; we do not wait for it.
  while (waitpid(pid, nullptr, WNOHANG) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

void Client::Stop() {
  std::lock_guard<std::mutex> stop_lock(stop_mu_);
  if (stopped_) return;
  stopped_ = true;
  Reap();
  {
    // Wakes the reader even when a helper process still holds the peer.
    std::lock_guard<std::mutex> wlock(write_mu_);
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
  }
  if (reader_.joinable()) reader_.join();
  {
    std::unique_lock<std::mutex> lock(mu_);
    CloseConnection("browser beendet");
    // Every call of theirs fails at once now.
    loaders_cv_.wait(lock, [&] { return loaders_ == 0; });
  }
  if (fd_ >= 0) {
    std::lock_guard<std::mutex> wlock(write_mu_);
    close(fd_);
    fd_ = -1;
  }
  // Killed helpers may still be closing files inside the profile for a
  // moment; try again briefly before giving up.
  for (int attempt = 0; attempt < 20 && !profile_dir_.empty(); ++attempt) {
    std::error_code ec;
    std::filesystem::remove_all(profile_dir_, ec);
    if (!ec && !std::filesystem::exists(profile_dir_, ec)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (profile_lock_ >= 0) close(profile_lock_);
  profile_lock_ = -1;
}

}  // namespace velmora::crawler::cdp
