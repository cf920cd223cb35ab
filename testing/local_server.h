// A real HTTP server on 127.0.0.1 for tests and benchmarks (cpp-httplib).
// The port is bound in the constructor, so requests made right after it are
// queued by the kernel even before the serving thread runs. The destructor
// stops and joins the server thread. Accepted() counts the TCP connections
// the server has accepted so far (each accepted socket is handed to the task
// queue exactly once; the queue is wrapped to count them).
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace velmora::testing {

class LocalServer {
 public:
  explicit LocalServer(const std::function<void(httplib::Server&)>& setup) {
    setup(srv_);
    auto inner = srv_.new_task_queue;
    srv_.new_task_queue = [this, inner] { return new CountingQueue(inner(), &accepted_); };
    port_ = srv_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
      std::fprintf(stderr, "LocalServer: no free port on 127.0.0.1\n");
      std::abort();
    }
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    // stop() is a no-op until the server runs: wait, so that a server that is
    // destroyed at once still shuts down instead of hanging in join().
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LocalServer() {
    srv_.stop();
    thread_.join();
  }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  int Port() const { return port_; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string Url(const std::string& path) const { return Base() + path; }
  httplib::Server& Server() { return srv_; }
  size_t Accepted() const { return accepted_.load(); }

 private:
  class CountingQueue : public httplib::TaskQueue {
   public:
    CountingQueue(httplib::TaskQueue* inner, std::atomic<size_t>* n) : inner_(inner), n_(n) {}
    void enqueue(std::function<void()> fn) override {
      ++*n_;
      inner_->enqueue(std::move(fn));
    }
    void shutdown() override { inner_->shutdown(); }
    void on_idle() override { inner_->on_idle(); }

   private:
    std::unique_ptr<httplib::TaskQueue> inner_;
    std::atomic<size_t>* n_;
  };

  std::atomic<size_t> accepted_{0};
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace velmora::testing
