#include "base/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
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
  bool head_done = false;  // a final (non-1xx) status line and headers arrived
  bool too_big = false;
};

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    t->resp->headers.clear();  // a new response head (after 100-continue etc.)
    return size * n;
  }
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    (void)code;
    t->head_done = true;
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

struct HttpClient::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<size_t>(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<size_t>(data)].unlock();
  }
};

HttpClient::HttpClient(size_t max_body) : shared_(std::make_unique<Shared>()), max_body_(max_body) {
  GlobalInit();
  shared_->share = curl_share_init();
  if (shared_->share) {
    curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, &Shared::Lock);
    curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, &Shared::Unlock);
    curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
}

HttpClient::~HttpClient() {
  if (shared_->share) curl_share_cleanup(shared_->share);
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
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // gzip etc., decoded for us
    if (shared_->share) curl_easy_setopt(h, CURLOPT_SHARE, shared_->share);
    // The shared pool keeps only 5 connections by default, in use ones
    // included; with more calls in flight nearly every connection would be
    // closed after its request.
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 256L);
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
