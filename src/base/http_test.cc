#include "base/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "testing/local_server.h"
#include "testing/raw_server.h"

namespace velmora::base {
namespace {

using velmora::testing::LocalServer;

TEST(Http, PostSendsHeadersAndBodyAndReturnsAnyStatus) {
  LocalServer srv([](httplib::Server& s) {
    s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 429;
      res.set_header("X-Seen-Auth", req.get_header_value("Authorization"));
      res.set_content("got:" + req.body, "text/plain");
    });
    s.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Seen-Auth", req.get_header_value("Authorization"));
      res.set_content("get:" + req.body, "text/plain");
    });
  });
  HttpClient c;
  HttpResponse r;
  Error err = c.Do({"POST", srv.Url("/echo"), {{"Authorization", "Bearer k"}}, "{\"a\":1}"}, After(std::chrono::seconds(5)), &r);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.body, "got:{\"a\":1}");
  EXPECT_EQ(r.Header("x-seen-auth"), "Bearer k");

  // The next call reuses the connection but nothing of the last call's request.
  err = c.Do({"GET", srv.Url("/echo"), {}, ""}, After(std::chrono::seconds(5)), &r);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "get:");
  EXPECT_EQ(r.Header("x-seen-auth"), "");
  EXPECT_EQ(srv.Accepted(), 1u);
}

TEST(Http, TransportFailuresAreWordedByStage) {
  LocalServer srv([](httplib::Server& s) {
    s.Get("/hang", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      res.set_content("late", "text/plain");
    });
    s.Get("/stall", [](const httplib::Request&, httplib::Response& res) {
      // Head arrives at once, the body never completes before the deadline.
      res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) {
          sink.write("part", 4);
          return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        sink.done();
        return true;
      });
    });
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(4096, 'x'), "text/plain");
    });
  });
  HttpClient c(1024);
  HttpResponse r;
  struct Case {
    std::string url;
    int ms;
    std::string prefix;
  } cases[] = {
      {srv.Url("/hang"), 300, "request senden: context deadline exceeded"},
      {srv.Url("/stall"), 300, "body lesen: context deadline exceeded"},
      {srv.Url("/big"), 5000, "body lesen: antwort größer als 1024 bytes"},
      {"http://127.0.0.1:1/closed", 5000, "request senden: "},
      {"ht tp://kaputt", 5000, "request bauen: "},
  };
  for (const auto& k : cases) {
    auto start = Clock::now();
    Error err = c.Do({"GET", k.url, {}, ""}, After(std::chrono::milliseconds(k.ms)), &r);
    ASSERT_TRUE(err) << k.url;
    EXPECT_EQ(err.Text().rfind(k.prefix, 0), 0u) << err.Text();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(k.ms + 1000)) << k.url;
    EXPECT_EQ(r.body, "");
  }
  Error err = c.Do({"GET", srv.Url("/big"), {}, ""}, Clock::now() - std::chrono::seconds(1), &r);
  EXPECT_EQ(err.Text(), "request senden: context deadline exceeded");
}

using velmora::testing::RawServer;

// Interim answers (100 Continue, 103 Early Hints) are not the answer's head:
// a peer that dies after one failed while sending, one that dies after the
// final head failed while reading the body.
TEST(Http, InterimHeadsAreNotTheAnswer) {
  struct Case {
    const char* name;
    std::string answer;
    bool reset;
    std::string want;  // error prefix, or the body of a good answer
  } cases[] = {
      {"100 then FIN", "HTTP/1.1 100 Continue\r\n\r\n", false, "request senden: "},
      {"100 then RST", "HTTP/1.1 100 Continue\r\n\r\n", true, "request senden: "},
      {"103 then RST", "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n", true, "request senden: "},
      {"final head, RST mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", true, "body lesen: "},
      {"final head, FIN mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", false, "body lesen: "},
      {"100, 103, then 200", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n"
       "HTTP/1.1 200 OK\r\nX-Final: yes\r\nContent-Length: 2\r\n\r\nok", false, "ok"},
  };
  HttpClient c;
  for (const auto& k : cases) {
    RawServer srv(k.answer, k.reset);
    HttpResponse r;
    Error err = c.Do({"POST", srv.Url(), {}, "x"}, After(std::chrono::seconds(5)), &r);
    if (k.want == "ok") {
      ASSERT_FALSE(err) << k.name << ": " << err.Text();
      EXPECT_EQ(r.status, 200) << k.name;
      EXPECT_EQ(r.body, "ok") << k.name;
      EXPECT_EQ(r.Header("x-final"), "yes") << k.name;
      EXPECT_EQ(r.Header("link"), "") << k.name << ": only the final head's headers";
      continue;
    }
    ASSERT_TRUE(err) << k.name;
    EXPECT_EQ(err.Text().rfind(k.want, 0), 0u) << k.name << ": " << err.Text();
    EXPECT_EQ(r.status, 0) << k.name;
    EXPECT_EQ(r.body, "") << k.name;
  }

  // Nor is a proxy's answer to CONNECT: the tunnel opens, then the peer dies
  // before any TLS, let alone a head, came through it.
  RawServer proxy("HTTP/1.1 200 Connection established\r\n\r\n", true);
  const char* names[] = {"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"};
  std::vector<std::pair<std::string, const char*>> saved;
  for (const char* n : names) {
    const char* v = std::getenv(n);
    saved.emplace_back(n, v ? strdup(v) : nullptr);
    unsetenv(n);
  }
  std::string proxyAddr = proxy.Url();
  setenv("https_proxy", proxyAddr.substr(0, proxyAddr.size() - 1).c_str(), 1);
  HttpResponse r;
  Error err = c.Do({"GET", "https://service.invalid/", {}, ""}, After(std::chrono::seconds(5)), &r);
  for (auto& [n, v] : saved) {
    if (v) setenv(n.c_str(), v, 1);
    else unsetenv(n.c_str());
    free(const_cast<char*>(v));
  }
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().rfind("request senden: ", 0), 0u) << err.Text();
}

// A server for many clients at once: enough threads for every connection
// (each holds one while it is kept alive) and no cap on requests per
// connection, so every connection it accepts is one the client opened anew.
void ManyConnections(httplib::Server& s, int threads) {
  s.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  s.set_keep_alive_max_count(100000);
  s.set_keep_alive_timeout(30);
  s.set_tcp_nodelay(true);  // no 40 ms wait between an answer's head and body
}

TEST(Http, SharedClientServesManyThreads) {
  constexpr int kThreads = 16, kCalls = 20;
  std::atomic<int> hits{0};
  LocalServer srv([&](httplib::Server& s) {
    ManyConnections(s, kThreads + 4);
    s.Get("/n", [&](const httplib::Request& req, httplib::Response& res) {
      ++hits;
      res.set_content(req.get_param_value("i"), "text/plain");
    });
  });
  HttpClient c;

  // One call after the other: one connection for all of them.
  for (int i = 0; i < kCalls; ++i) {
    HttpResponse r;
    Error err = c.Do({"GET", srv.Url("/n?i=" + std::to_string(i)), {}, ""}, After(std::chrono::seconds(10)), &r);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(r.body, std::to_string(i));
  }
  EXPECT_EQ(srv.Accepted(), 1u) << "a sequence of calls reuses its connection";

  // Many threads at once: every answer reaches its own caller, and no more
  // connections are opened than calls are in flight at a time.
  std::atomic<int> good{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        HttpResponse r;
        std::string want = std::to_string(t * 100 + i);
        if (!c.Do({"GET", srv.Url("/n?i=" + want), {}, ""}, After(std::chrono::seconds(20)), &r) && r.body == want) ++good;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(good.load(), kThreads * kCalls);
  EXPECT_EQ(hits.load(), kCalls + kThreads * kCalls);
  EXPECT_LE(srv.Accepted(), static_cast<size_t>(kThreads)) << "connections are reused across threads";
}

// A call that cannot get a free handle before its deadline ends at the
// deadline; a transfer that hangs does not hold up the client's other calls.
TEST(Http, DeadlinesHoldWhileWaitingForAFreeHandle) {
  std::atomic<int> started{0};
  LocalServer srv([&](httplib::Server& s) {
    ManyConnections(s, 16);
    s.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
      ++started;
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      res.set_content("slow", "text/plain");
    });
    s.Get("/fast", [](const httplib::Request&, httplib::Response& res) { res.set_content("fast", "text/plain"); });
  });

  {  // One call at a time: the second one waits for the handle and runs out of time.
    HttpClient one(1u << 20, 1);
    Error slowErr;
    HttpResponse slow;
    std::thread t([&] { slowErr = one.Do({"GET", srv.Url("/slow"), {}, ""}, After(std::chrono::seconds(10)), &slow); });
    while (started.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto start = Clock::now();
    HttpResponse r;
    Error err = one.Do({"GET", srv.Url("/fast"), {}, ""}, After(std::chrono::milliseconds(200)), &r);
    auto took = Clock::now() - start;
    EXPECT_EQ(err.Text(), "request senden: context deadline exceeded");
    EXPECT_GE(took, std::chrono::milliseconds(200));
    EXPECT_LT(took, std::chrono::milliseconds(600));
    t.join();
    ASSERT_FALSE(slowErr) << slowErr.Text();
    EXPECT_EQ(slow.body, "slow");
    // The handle is free again, and its connection is reused.
    err = one.Do({"GET", srv.Url("/fast"), {}, ""}, After(std::chrono::seconds(5)), &r);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(r.body, "fast");
    EXPECT_EQ(srv.Accepted(), 1u);
  }

  // Without a bound: calls running out of time at the same moment leave the
  // client free for the others.
  HttpClient c;
  std::vector<std::thread> ts;
  std::atomic<int> timedOut{0};
  for (int i = 0; i < 6; ++i)
    ts.emplace_back([&] {
      HttpResponse r;
      Error err = c.Do({"GET", srv.Url("/slow"), {}, ""}, After(std::chrono::milliseconds(300)), &r);
      if (err.Text().rfind("request senden: context deadline exceeded", 0) == 0) ++timedOut;
    });
  // Once the server holds all six (seven with the first part's), so that no
  // fast connection waits in the server's short listen queue.
  while (started.load() < 7) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (int i = 0; i < 10; ++i) {
    auto start = Clock::now();
    HttpResponse r;
    Error err = c.Do({"GET", srv.Url("/fast"), {}, ""}, After(std::chrono::seconds(5)), &r);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(r.body, "fast");
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(250)) << "a fast call waited for slow ones";
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(timedOut.load(), 6);
}

}  // namespace
}  // namespace velmora::base
