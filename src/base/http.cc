#include "base/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/text.h"

namespace velmora::base {

namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl ends a transfer at its own timeout (set from the deadline) with a
// more telling message; the driver ends whatever is still running this long
// after the deadline, e.g. a transfer still waiting for a connection, which
// libcurl's timeout does not cover.
constexpr auto kDriverGrace = std::chrono::milliseconds(20);
// The driver looks at the clock at least this often.
constexpr auto kMaxPoll = std::chrono::milliseconds(1000);

struct Transfer {
  HttpResponse* resp = nullptr;
  size_t max_body = 0;
  bool interim = false;    // the last status line was a 1xx one
  bool head_done = false;  // a final (non-1xx) status line and headers arrived
  bool too_big = false;
};

// The status code of a status line ("HTTP/1.1 100 Continue", "HTTP/2 200 "),
// 0 when there is none.
int StatusOf(std::string_view line) {
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return 0;
  int code = 0, digits = 0;
  for (size_t i = sp + 1; i < line.size() && digits < 3 && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
    code = code * 10 + (line[i] - '0');
    ++digits;
  }
  return digits == 3 ? code : 0;
}

// Runs on the client's driver thread while the caller waits.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    t->resp->headers.clear();  // a new response head (after 100-continue etc.)
    int code = StatusOf(line);
    t->interim = code >= 100 && code < 200;
    return size * n;
  }
  if (line == "\r\n" || line == "\n") {
    // The end of an interim head (100 Continue, 103 Early Hints) is not yet
    // the answer: a transfer that dies after it never got its head.
    if (!t->interim) t->head_done = true;
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string value(TrimSpace(line.substr(colon + 1)));
    t->resp->headers.emplace_back(std::move(name), std::move(value));
  }
  return size * n;
}

// Runs on the client's driver thread while the caller waits.
size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t->resp->body.size() + len > t->max_body) {
    t->too_big = true;
    return 0;  // makes libcurl abort with CURLE_WRITE_ERROR
  }
  t->resp->body.append(data, len);
  return len;
}

}  // namespace

std::string HttpResponse::Header(const std::string& lower_name) const {
  for (const auto& [k, v] : headers)
    if (k == lower_name) return v;
  return "";
}

// One call handed to the driver. It lives on the caller's stack; the caller
// waits until done is set, so the driver may use it until then.
struct Call {
  CURL* easy = nullptr;
  Deadline deadline;
  CURLcode rc = CURLE_OK;
  bool expired = false;  // the driver ended it at its deadline
  bool stopped = false;  // the client was destroyed first
  bool done = false;     // guarded by Engine::mu
  std::condition_variable cv;
};

struct HttpClient::Engine {
  CURLM* multi = nullptr;  // used only by the driver thread (curl_multi_wakeup excepted)
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;  // one per kind of shared data

  std::mutex mu;
  std::vector<Call*> incoming;  // guarded by mu: handed over, not yet added
  bool stopping = false;        // guarded by mu
  std::thread driver;

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Engine*>(user)->locks[static_cast<size_t>(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Engine*>(user)->locks[static_cast<size_t>(data)].unlock();
  }

  void Finish(Call* c) {
    std::lock_guard<std::mutex> lock(mu);
    c->done = true;
    c->cv.notify_one();  // under the lock: the caller may destroy c right after
  }

  // Hands c to the driver and waits until it has ended.
  void Run(Call* c) {
    std::unique_lock<std::mutex> lock(mu);
    if (stopping) {
      c->stopped = true;
      return;
    }
    incoming.push_back(c);
    lock.unlock();
    curl_multi_wakeup(multi);
    lock.lock();
    c->cv.wait(lock, [c] { return c->done; });
  }

  // The driver thread: adds handed-over transfers, moves all of them along,
  // ends finished and overdue ones.
  void Drive() {
    std::vector<Call*> running;
    auto end = [&](size_t i) {
      Call* c = running[i];
      curl_multi_remove_handle(multi, c->easy);
      running[i] = running.back();
      running.pop_back();
      Finish(c);
    };
    for (;;) {
      std::vector<Call*> fresh;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (stopping) break;
        fresh.swap(incoming);
      }
      for (Call* c : fresh) {
        if (curl_multi_add_handle(multi, c->easy) != CURLM_OK) {
          c->rc = CURLE_OUT_OF_MEMORY;
          Finish(c);
          continue;
        }
        running.push_back(c);
      }
      int still = 0;
      curl_multi_perform(multi, &still);
      int queued = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &queued)) {
        if (m->msg != CURLMSG_DONE) continue;
        CURL* easy = m->easy_handle;
        CURLcode result = m->data.result;  // m is gone once the handle is removed
        for (size_t i = 0; i < running.size(); ++i)
          if (running[i]->easy == easy) {
            running[i]->rc = result;
            end(i);
            break;
          }
      }
      auto now = Clock::now();
      auto wake = now + kMaxPoll;
      for (size_t i = 0; i < running.size();) {
        auto due = running[i]->deadline + kDriverGrace;
        if (due <= now) {
          running[i]->expired = true;
          end(i);
          continue;
        }
        wake = std::min(wake, due);
        ++i;
      }
      long wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1;
      long curl_ms = -1;
      curl_multi_timeout(multi, &curl_ms);
      if (curl_ms >= 0) wait_ms = std::min(wait_ms, curl_ms);
      if (wait_ms > 0) curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait_ms), nullptr);
    }
    // The client is going away: nobody should be waiting, but end what is
    // left all the same rather than leave a caller hanging.
    while (!running.empty()) {
      running.back()->stopped = true;
      end(running.size() - 1);
    }
    std::vector<Call*> left;
    {
      std::lock_guard<std::mutex> lock(mu);
      left.swap(incoming);
    }
    for (Call* c : left) {
      c->stopped = true;
      Finish(c);
    }
  }
};

HttpClient::HttpClient(size_t max_body, size_t max_connections)
    : engine_(std::make_unique<Engine>()), max_body_(max_body) {
  GlobalInit();
  Engine& e = *engine_;
  e.share = curl_share_init();
  if (e.share) {
    curl_share_setopt(e.share, CURLSHOPT_LOCKFUNC, &Engine::Lock);
    curl_share_setopt(e.share, CURLSHOPT_UNLOCKFUNC, &Engine::Unlock);
    curl_share_setopt(e.share, CURLSHOPT_USERDATA, &e);
    curl_share_setopt(e.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(e.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  e.multi = curl_multi_init();
  if (e.multi) {
    // Idle connections kept for reuse; libcurl's default follows the number
    // of transfers and would close most of them when the load drops.
    curl_multi_setopt(e.multi, CURLMOPT_MAXCONNECTS, 256L);
    if (max_connections > 0)
      curl_multi_setopt(e.multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(max_connections));
    e.driver = std::thread([&e] { e.Drive(); });
  }
}

HttpClient::~HttpClient() {
  Engine& e = *engine_;
  if (e.driver.joinable()) {
    {
      std::lock_guard<std::mutex> lock(e.mu);
      e.stopping = true;
    }
    curl_multi_wakeup(e.multi);
    e.driver.join();
  }
  if (e.multi) curl_multi_cleanup(e.multi);
  if (e.share) curl_share_cleanup(e.share);
}

Error HttpClient::Do(const HttpRequest& req, Deadline deadline, HttpResponse* resp) {
  *resp = HttpResponse{};
  if (req.method != "GET" && req.method != "POST")
    return Error::Wrap("request bauen", Error::New("unbekannte methode " + Quote(req.method)));
  if (req.url.empty()) return Error::Wrap("request bauen", Error::New("leere url"));

  if (CURLU* u = curl_url()) {
    CURLUcode uc = curl_url_set(u, CURLUPART_URL, req.url.c_str(), 0);
    curl_url_cleanup(u);
    if (uc != CURLUE_OK)
      return Error::Wrap("request bauen", Error::New("ungültige url " + Quote(req.url) + ": " + curl_url_strerror(uc)));
  }

  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Remaining(deadline)).count();
  if (left <= 0) return Error::Wrap("request senden", Error::New("context deadline exceeded"));
  if (!engine_->multi) return Error::Wrap("request bauen", Error::New("curl_multi_init fehlgeschlagen"));

  CURL* h = curl_easy_init();
  if (!h) return Error::Wrap("request bauen", Error::New("curl_easy_init fehlgeschlagen"));
  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer t;
  t.resp = resp;
  t.max_body = max_body_;

  curl_slist* hdrs = nullptr;
  for (const auto& [k, v] : req.headers) hdrs = curl_slist_append(hdrs, (k + ": " + v).c_str());
  // No "Expect: 100-continue" round trip for large bodies.
  hdrs = curl_slist_append(hdrs, "Expect:");

  Error err;
  CURLcode rc = curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  if (rc == CURLE_OK) {
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, hdrs);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(left));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    // A proxy's answer to CONNECT is not the server's head.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // gzip etc., decoded for us
    if (engine_->share) curl_easy_setopt(h, CURLOPT_SHARE, engine_->share);
    if (req.method == "POST") {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    Call call;
    call.easy = h;
    call.deadline = deadline;
    engine_->Run(&call);
    rc = call.rc;
    if (call.stopped) {
      err = Error::Wrap("request senden", Error::New("http-client beendet"));
    } else if (call.expired || rc != CURLE_OK) {
      std::string msg = errbuf[0] ? errbuf : curl_easy_strerror(rc);
      if (t.too_big) msg = Format("antwort größer als %zu bytes", max_body_);
      if (call.expired) msg = "context deadline exceeded";
      else if (rc == CURLE_OPERATION_TIMEDOUT) msg = "context deadline exceeded (" + msg + ")";
      err = Error::Wrap(t.head_done ? "body lesen" : "request senden", Error::New(msg));
    } else {
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &resp->status);
    }
  } else {
    err = Error::Wrap("request bauen", Error::New(curl_easy_strerror(rc)));
  }
  curl_slist_free_all(hdrs);
  curl_easy_cleanup(h);
  if (err) {
    resp->body.clear();
    resp->status = 0;
  }
  return err;
}

}  // namespace velmora::base
