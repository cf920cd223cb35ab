// Client: our own connection to one Chromium process over the DevTools
// Protocol.
//
// Launch() starts the browser as a child process (no shell) with
// --remote-debugging-pipe: the browser reads NUL-terminated JSON commands on
// its fd 3 and writes NUL-terminated replies and events on its fd 4. Both fds
// are one Unix socket of ours, so writes never raise SIGPIPE in this process.
// The browser gets a fresh profile directory of its own (mkdtemp), which is
// also its TMPDIR and HOME; Stop() ends whatever of the browser still runs
// (helpers that left its process group included) and removes it. It gets a
// small environment, not ours: PATH, LANG, LANGUAGE and LC_* when set, HOME,
// TMPDIR, and never a name the caller withholds. When this process runs as
// root and the options ask for it, the browser runs as the unprivileged
// user "nobody" instead, its profile owned by it.
//
// One reader thread per client reads the socket and routes every message:
//   - a reply (it has an "id") wakes the one caller waiting for that id;
//   - an event goes to the event queue of its session (by "sessionId") while
//     that session records events; browser-level events are looked at only
//     to notice sessions that went away;
//   - JavaScript dialogs (alert, confirm, prompt, beforeunload) are dismissed
//     at once, so a page cannot block its tab with one;
//   - requests paused by the Fetch domain (the kinds a tab asked to refuse,
//     and documents at their response) are answered at once by
//     OnRequestPaused (intercept.h says how).
// A single message longer than the options' bound is skipped unread: the
// call it answers fails with "<method>: antwort zu groß (...)", and the
// reader goes on with the next message.
// When the socket closes (the browser died or was stopped), every waiting
// call fails at once with the same error, and every later call fails at once.
// When a session is detached or its page crashes, the calls of that session
// fail at once and later calls on it fail at once too.
//
// Thread safety: all methods may be called from any thread at any time;
// Stop() may be called any number of times, from several threads at once
// (later callers wait until the first has finished). The destructor stops.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/deadline.h"
#include "base/error.h"
#include "crawler/cdp/intercept.h"

namespace velmora::crawler::cdp {

struct LaunchOptions {
  std::string executable;          // the browser binary (or its launcher)
  std::vector<std::string> args;   // switches in order; the client appends
                                   // --remote-debugging-pipe, --user-data-dir
                                   // and "about:blank" after them
  std::vector<std::string> withheld;  // environment names never passed on
  bool unprivileged = false;       // as root: run the browser as "nobody"
  size_t max_message = 64u << 20;  // longest message read from the browser
};

// The user an unprivileged browser runs as: "nobody", or 65534 when the
// system has no such user.
struct RunAs {
  uid_t uid;
  gid_t gid;
};
RunAs UnprivilegedUser();

// The record of a launch that failed because the browser could not be made
// to run as the unprivileged user (no right to switch users or to hand over
// the profile): the caller may launch it as we run instead.
struct UserSwitchFailed {
  int err;  // errno of the failed switch
};

// Removes the profile directories (velmora-chrome-*, in the folders roots,
// by default TMPDIR and /tmp) that runs killed before their cleanup left
// behind: only real directories
// (no link), owned by us or, when we are root, by the user our browsers run
// as, unchanged for minAge, whose client is gone (each client holds a lock
// on its profile) and which no process still names (a crash handler that
// outlived its browser keeps its profile until a later run). Nothing inside
// is followed through a link. Returns how many were removed.
int RemoveStaleProfiles(std::vector<std::string> roots = {},
                        std::chrono::seconds minAge = std::chrono::seconds(60));

// Whether a process of user uid names dir on its command line.
bool ProfileInUse(const std::string& dir, uid_t uid);

// Called by Stop for every leftover process it is about to kill, after the
// process was identified; tests use it to see that a number freed and
// reused in between hits nobody else.
void SetStragglerHookForTesting(std::function<void(pid_t)> hook);

// An event of one session, as the browser sent it.
struct Event {
  std::string method;
  Json params;
};

class Client {
 public:
  // Starts the browser. On failure (the executable cannot be run, no
  // temporary directory, no switch to the unprivileged user: that failure
  // carries a UserSwitchFailed) nothing is left behind and *out stays empty. A
  // browser that starts but dies at once shows up as the failure of the
  // first call.
  static base::Error Launch(const LaunchOptions& options, std::shared_ptr<Client>* out);

  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // A command on its way; Wait() for its reply.
  class Pending;

  // Sends method with params, to the browser itself (session_id empty) or to
  // an attached session. Failures to send show up in Wait().
  std::shared_ptr<Pending> Send(const std::string& session_id, const std::string& method,
                                const Json& params = Json::object());

  // Waits until the reply of p arrives or deadline passes. On success
  // *result (when given) holds the reply's "result" object. Failures:
  //   "<method>: zeitlimit überschritten"    the deadline passed first
  //   "<method>: browser beendet"            the connection closed
  //   "<method>: tab geschlossen"/"tab abgestürzt"  the session went away
  //   "<method>: <browser's message>"        the browser answered an error
  base::Error Wait(const std::shared_ptr<Pending>& p, base::Deadline deadline,
                   Json* result = nullptr);

  // Send and Wait in one.
  base::Error Call(const std::string& session_id, const std::string& method, const Json& params,
                   base::Deadline deadline, Json* result = nullptr);

  // Sends and forgets: the reply is dropped when it comes.
  void Notify(const std::string& session_id, const std::string& method,
              const Json& params = Json::object());

  // Sessions. Register a session right after attaching to its target;
  // Forget it when done (Stop forgets all). While recording, the events of
  // the session are queued for NextEvent; StartRecording clears the queue.
  void AddSession(const std::string& session_id);
  void ForgetSession(const std::string& session_id);
  void StartRecording(const std::string& session_id);
  void StopRecording(const std::string& session_id);
  // From now on every document of this session but an HTML page becomes
  // the empty page of a file (PdfDocumentAnswer): for loading again an
  // address whose untyped or text answer the browser took for a download.
  void DownloadsAreFiles(const std::string& session_id);
  // From now on every Fetch.requestPaused of this session goes to serve, on
  // the reader thread, instead of being answered here: for a tab whose every
  // request the caller answers itself (a local document served from
  // memory). serve must not block; it answers through Notify.
  void ServeSession(const std::string& session_id, std::function<void(const Json& params)> serve);
  // From now on the scripts and style sheets of another site than the
  // page's that the parser may wait for (see HoldsForPage) are loaded for
  // the page through the browser and handed to it by the client, and fail
  // as timed out when they have not answered within bound, so that the
  // parser goes on. page_url is the address the main frame (target_id)
  // loads; its documents' responses move the page's site along (redirects).
  void LoadThirdPartiesWithin(const std::string& session_id, const std::string& target_id,
                              const std::string& page_url, std::chrono::milliseconds bound);

  // The next recorded event of the session, waiting until deadline. Fails
  // at once when the session or the connection has gone away ("tab
  // geschlossen", "tab abgestürzt", "browser beendet"), and with
  // "zeitlimit überschritten" at the deadline.
  base::Error NextEvent(const std::string& session_id, base::Deadline deadline, Event* event);

  // Ends the browser (SIGTERM, SIGKILL to its whole process group and to
  // itself after a grace of a few seconds), reaps it, stops the reader
  // thread and removes the profile directory. Never waits without bound: a
  // process that outlives SIGKILL by seconds is left unreaped. Safe to call
  // twice and from several threads.
  void Stop();

  // Ends the browser at once (SIGKILL to its process group and to itself)
  // and returns without waiting; every waiting call then fails. Stop() still
  // reaps and cleans up, now without a grace. Any thread, any time.
  void Kill();

  // True once the connection has closed (browser gone or stopped).
  bool Closed() const;

  // Browser contexts whose disposal ran out of time, for another try.
  // again: this was the other try already, and the browser should be
  // restarted once its loads under way are done.
  void NoteUndisposed(const std::string& context_id, bool again);
  std::vector<std::string> TakeUndisposed();
  bool NeedsRestart() const;

  pid_t Pid() const { return pid_.load(); }
  const std::string& ProfileDir() const { return profile_dir_; }

 private:
  struct Session {
    bool recording = false;
    bool downloads_are_files = false;  // see DownloadsAreFiles
    std::function<void(const Json&)> serve;  // see ServeSession
    // See LoadThirdPartiesWithin; bound 0: off.
    std::chrono::milliseconds third_party_bound{0};
    std::string main_frame;
    std::string page_site;
    std::deque<Event> events;
    base::Error gone;  // set once the session is detached or crashed
    std::condition_variable cv;
  };

  Client() = default;
  void ReadLoop();
  void Dispatch(const char* data, size_t len);
  void HandleEvent(const std::string& session_id, std::string method, Json params);
  // Answers a request the session's Fetch domain paused (intercept.cc).
  void OnRequestPaused(const std::string& session_id, const Json& params);
  // Loads a held request's resource through the browser and fulfils or
  // fails it (intercept.cc); runs on a thread of its own.
  void LoadForPage(std::string session_id, Json request_id, std::string frame_id, std::string url,
                   std::chrono::milliseconds bound);
  void FailSession(const std::string& session_id, const std::string& why);
  void CloseConnection(const std::string& why);  // mu_ held
  base::Error Write(const std::string& message, base::Deadline deadline);  // write_mu_ held
  void SendText(const std::string& text);
  void Reap();
  void KillStragglers();
  void SkipOversized(std::string_view start);

  std::atomic<pid_t> pid_{-1};  // -1 once reaped (or given up on)
  std::mutex kill_mu_;           // a signal never goes to a pid already reaped
  std::atomic<bool> killed_{false};
  size_t max_message_ = 64u << 20;
  int fd_ = -1;  // our end of the socket; closed and reset under write_mu_
  std::string profile_dir_;
  int profile_lock_ = -1;  // the profile directory, flock()ed while the client lives
  uid_t uid_ = 0;  // the user the browser runs as
  std::thread reader_;

  std::mutex write_mu_;  // one message on the socket at a time

  mutable std::mutex mu_;  // guards everything below
  int64_t next_id_ = 1;
  std::map<int64_t, std::shared_ptr<Pending>> pending_;
  std::map<std::string, std::unique_ptr<Session>> sessions_;
  std::string closed_;  // why the connection closed; empty while open
  std::vector<std::string> undisposed_;
  bool needs_restart_ = false;
  int loaders_ = 0;  // LoadForPage threads running; Stop waits for none
  std::condition_variable loaders_cv_;

  std::mutex stop_mu_;  // serialises Stop()
  bool stopped_ = false;  // guarded by stop_mu_
};

}  // namespace velmora::crawler::cdp
