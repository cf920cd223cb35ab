#include "crawler/cdp/client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

}  // namespace

Error Client::Launch(const LaunchOptions& options, std::shared_ptr<Client>* out) {
  out->reset();
  std::string tmpl = TempRoot() + "/velmora-chrome-XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    return Error::New(Format("profilverzeichnis anlegen: %s", std::strerror(errno)));
  }
  std::string profile = tmpl;
  auto drop_profile = [&] {
    std::error_code ec;
    std::filesystem::remove_all(profile, ec);
  };

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    drop_profile();
    return Error::New(Format("verbindung anlegen: %s", std::strerror(errno)));
  }
  // The child's end goes to a high descriptor first, so that placing it on
  // 3 and 4 in the child never overwrites itself.
  int child_end = fcntl(sv[1], F_DUPFD_CLOEXEC, 10);
  close(sv[1]);
  if (child_end < 0) {
    close(sv[0]);
    drop_profile();
    return Error::New(Format("verbindung anlegen: %s", std::strerror(errno)));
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

  // The browser's temporary files (its singleton socket among them) live in
  // the profile too, so removing the profile leaves nothing behind.
  std::vector<std::string> env_s;
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "TMPDIR=", 7) != 0) env_s.emplace_back(*e);
  }
  env_s.push_back("TMPDIR=" + profile);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, child_end, 3);
  posix_spawn_file_actions_adddup2(&fa, child_end, 4);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // Nothing else of ours reaches the browser: a descriptor some other part
  // of the program opened without close-on-exec must not live on in it.
  posix_spawn_file_actions_addclosefrom_np(&fa, 5);

  // Its own process group (a terminal's Ctrl-C is ours to handle, and Stop
  // can end the whole tree), no blocked signals, default dispositions.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM}) {
    sigaddset(&defaults, s);
  }
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, options.executable.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(child_end);
  if (rc != 0) {
    close(sv[0]);
    drop_profile();
    return Error::New(
        Format("%s ausführen: %s", base::Quote(options.executable).c_str(), std::strerror(rc)));
  }

  std::shared_ptr<Client> c(new Client());
  c->pid_ = pid;
  c->fd_ = sv[0];
  c->profile_dir_ = profile;
  c->reader_ = std::thread([raw = c.get()] { raw->ReadLoop(); });
  *out = std::move(c);
  return Error();
}

Client::~Client() { Stop(); }

void Client::ReadLoop() {
  std::string buf;
  size_t scanned = 0;  // bytes of buf known to hold no NUL
  std::vector<char> chunk(1 << 18);
  for (;;) {
    ssize_t n = read(fd_, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buf.append(chunk.data(), static_cast<size_t>(n));
    size_t start = 0;
    for (;;) {
      size_t nul = buf.find('\0', scanned);
      if (nul == std::string::npos) {
        scanned = buf.size();
        break;
      }
      Dispatch(buf.data() + start, nul - start);
      start = nul + 1;
      scanned = start;
    }
    if (start > 0) {
      buf.erase(0, start);
      scanned -= start;
    }
    // One huge reply must not pin its memory for the rest of the run.
    if (buf.empty() && buf.capacity() > (4u << 20)) std::string().swap(buf);
  }
  std::lock_guard<std::mutex> lock(mu_);
  CloseConnection("browser beendet");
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
  if (method == "Page.javascriptDialogOpening") {
    // Nobody answers a dialog here; leaving it open would freeze the page.
    std::string type = params.value("type", "");
    Notify(session_id, "Page.handleJavaScriptDialog",
           {{"accept", type == "alert" || type == "beforeunload"}});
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

bool Client::Closed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return !closed_.empty();
}

void Client::Reap() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Wait for the browser to finish on its own, without reaping yet: while
  // it is an unreaped zombie its pid cannot stand for any other group.
  auto until = base::After(kTermGrace);
  for (;;) {
    siginfo_t info{};
    int r = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r != 0 && errno != EINTR) break;  // not our child any more
    if (r == 0 && info.si_pid == pid_) break;
    if (base::Expired(until)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Whatever is left of the tree (the browser itself after the grace, its
  // helper processes) ends now.
  kill(-pid_, SIGKILL);
  int status;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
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
    std::lock_guard<std::mutex> lock(mu_);
    CloseConnection("browser beendet");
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
}

}  // namespace velmora::crawler::cdp
