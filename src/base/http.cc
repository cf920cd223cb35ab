#include "base/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <mutex>

#include "base/text.h"

namespace velmora::base {

namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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

// The idle easy handles of a client. A handle is used by one thread at a time:
// Take() gives it to one caller alone, Give() takes it back. Each handle keeps
// its own connection cache, so a connection is only ever used by the thread
// that holds its handle; handing the handle on hands the connection on.
struct HttpClient::Pool {
  CURLSH* share = nullptr;  // DNS answers and TLS sessions, locked by the callbacks below
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;  // one per kind of shared data
  size_t max_in_flight = 0;                           // 0: no bound

  std::mutex mu;
  std::condition_variable freed;
  std::vector<CURL*> idle;  // guarded by mu; the last one given back is taken first
  size_t count = 0;         // guarded by mu: handles in existence, idle or in use

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Pool*>(user)->locks[static_cast<size_t>(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Pool*>(user)->locks[static_cast<size_t>(data)].unlock();
  }

  // An idle handle (the most recently used, whose connection is the warmest),
  // a new one while the bound allows, else waits for one until deadline.
  // nullptr with *timed_out set when the deadline passed first.
  CURL* Take(Deadline deadline, bool* timed_out) {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
      if (max_in_flight == 0 || count < max_in_flight) {
        ++count;
        lock.unlock();
        CURL* h = curl_easy_init();
        if (!h) {
          lock.lock();
          --count;
          freed.notify_one();
        }
        return h;
      }
      if (freed.wait_until(lock, deadline) == std::cv_status::timeout && idle.empty()) {
        *timed_out = true;
        return nullptr;
      }
    }
  }

  void Give(CURL* h) {
    std::lock_guard<std::mutex> lock(mu);
    idle.push_back(h);
    freed.notify_one();
  }
};

HttpClient::HttpClient(size_t max_body, size_t max_in_flight)
    : pool_(std::make_unique<Pool>()), max_body_(max_body) {
  GlobalInit();
  Pool& p = *pool_;
  p.max_in_flight = max_in_flight;
  p.share = curl_share_init();
  if (p.share) {
    curl_share_setopt(p.share, CURLSHOPT_LOCKFUNC, &Pool::Lock);
    curl_share_setopt(p.share, CURLSHOPT_UNLOCKFUNC, &Pool::Unlock);
    curl_share_setopt(p.share, CURLSHOPT_USERDATA, &p);
    curl_share_setopt(p.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(p.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
}

HttpClient::~HttpClient() {
  // No call may be running any more: every handle is idle.
  for (CURL* h : pool_->idle) curl_easy_cleanup(h);
  if (pool_->share) curl_share_cleanup(pool_->share);
}

namespace {
// The typed record of a transport failure in which the peer reset or
// dropped the connection.
struct ConnectionResetT {};
}  // namespace

bool ConnectionReset(const Error& err) { return As<ConnectionResetT>(err) != nullptr; }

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

  const Error late = Error::Wrap("request senden", Error::New("context deadline exceeded"));
  if (Expired(deadline)) return late;
  bool timed_out = false;
  CURL* h = pool_->Take(deadline, &timed_out);
  if (timed_out) return late;
  if (!h) return Error::Wrap("request bauen", Error::New("curl_easy_init fehlgeschlagen"));
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Remaining(deadline)).count();
  if (left <= 0) {
    pool_->Give(h);
    return late;
  }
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
    if (pool_->share) curl_easy_setopt(h, CURLOPT_SHARE, pool_->share);
    if (req.method == "POST") {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
      std::string msg = errbuf[0] ? errbuf : curl_easy_strerror(rc);
      if (t.too_big) msg = Format("antwort größer als %zu bytes", max_body_);
      if (rc == CURLE_OPERATION_TIMEDOUT) msg = "context deadline exceeded (" + msg + ")";
      // Only a break before the answer's head counts as a reset worth
      // another try: after it, the service had answered (and billed).
      const bool reset = !t.too_big && !t.head_done &&
                         (rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR || rc == CURLE_GOT_NOTHING);
      err = Error::Wrap(t.head_done ? "body lesen" : "request senden",
                        reset ? Error::Typed(ConnectionResetT{}, msg) : Error::New(msg));
    } else {
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &resp->status);
    }
  } else {
    err = Error::Wrap("request bauen", Error::New(curl_easy_strerror(rc)));
  }
  // Back to the pool without what this call set (it points into this call's
  // buffers); the handle's connections, DNS answers and TLS sessions stay.
  curl_easy_reset(h);
  curl_slist_free_all(hdrs);
  pool_->Give(h);
  if (err) {
    resp->body.clear();
    resp->status = 0;
  }
  return err;
}

}  // namespace velmora::base
