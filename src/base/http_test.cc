#include "base/http.h"

#include <gtest/gtest.h>
#include "testing/local_server.h"

#include <atomic>
#include <thread>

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
  });
  HttpClient c;
  HttpResponse r;
  Error err = c.Do({"POST", srv.Url("/echo"), {{"Authorization", "Bearer k"}}, "{\"a\":1}"}, After(std::chrono::seconds(5)), &r);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.body, "got:{\"a\":1}");
  EXPECT_EQ(r.Header("x-seen-auth"), "Bearer k");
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

TEST(Http, SharedClientServesManyThreads) {
  std::atomic<int> hits{0};
  LocalServer srv([&](httplib::Server& s) {
    s.Get("/n", [&](const httplib::Request& req, httplib::Response& res) {
      ++hits;
      res.set_content(req.get_param_value("i"), "text/plain");
    });
  });
  HttpClient c;
  std::atomic<int> good{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        HttpResponse r;
        std::string want = std::to_string(t * 100 + i);
        if (!c.Do({"GET", srv.Url("/n?i=" + want), {}, ""}, After(std::chrono::seconds(10)), &r) && r.body == want) ++good;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(good.load(), 160);
  EXPECT_EQ(hits.load(), 160);
}

}  // namespace
}  // namespace velmora::base
