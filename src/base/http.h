// A thin HTTP client over libcurl: one request, whole body, under a deadline.
//
// Each package keeps one HttpClient for its whole life (chatClient,
// searchClient); Do() may be called from any number of threads at once.
// The client keeps a pool of idle libcurl easy handles; a call takes one for
// itself alone and gives it back when done. A connection lives in the cache
// of one handle, so no connection cache is ever used by two threads at once,
// and the next call that takes the handle reuses its connection. DNS answers
// and TLS sessions are shared by all handles through a share handle with
// locks (libcurl supports that across threads; sharing connections it does
// not).
//
// Failures come back already worded as our services' shared conventions say:
//   "request bauen: ..."   the request could not be built (bad URL, ...)
//   "request senden: ..."  connecting, sending or waiting for the answer's
//                          head failed, the deadline included
//   "body lesen: ..."      the head arrived but the body did not come whole
// Any HTTP status is a successful exchange; judging it is the caller's job.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/deadline.h"
#include "base/error.h"

namespace velmora::base {

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent for POST
};

struct HttpResponse {
  long status = 0;
  // Header names lower-cased, in arrival order (only the last response's
  // headers when the server sent interim 1xx answers).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the first header with this (lower-case) name, or "".
  std::string Header(const std::string& lower_name) const;
};

// True when err (anywhere in its chain) says the peer reset or dropped the
// connection before the answer's head came: worth one more try for requests
// that may be repeated. A break after the head ("body lesen: ...") is not
// one: the service had already answered.
bool ConnectionReset(const Error& err);

class HttpClient {
 public:
  // Bodies larger than max_body bytes are refused with "body lesen: ..." so a
  // broken peer cannot make us eat all memory. 16 MiB is far above any real
  // service answer (a long report is well under one MiB) and keeps the
  // decoding of the worst answer near half a second. At most max_in_flight calls
  // run at once (0: no bound); further calls wait for a free handle, the
  // time spent waiting counting against their deadline.
  explicit HttpClient(size_t max_body = 16u << 20, size_t max_in_flight = 0);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends req and reads the whole answer into *resp before deadline.
  Error Do(const HttpRequest& req, Deadline deadline, HttpResponse* resp);

 private:
  struct Pool;
  std::unique_ptr<Pool> pool_;
  size_t max_body_;
};

}  // namespace velmora::base
