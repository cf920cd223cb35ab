// A server on 127.0.0.1 for answers cpp-httplib cannot give: interim 1xx
// heads, a break before the head, a reset mid-body. Its n-th connection gets
// answers[n] (the last one for all later) as raw bytes once the request has
// been read, then the connection is closed: with a reset (RST) when the
// answer says so, else with a normal FIN. One thread accepts and answers;
// Connections may be read from any thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {

class RawServer {
 public:
  struct Answer {
    std::string bytes;
    bool reset = false;
  };
  explicit RawServer(std::vector<Answer> answers) : answers_(std::move(answers)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (answers_.empty() || fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      std::abort();
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  RawServer(std::string bytes, bool reset) : RawServer(std::vector<Answer>{{std::move(bytes), reset}}) {}
  ~RawServer() {
    ::shutdown(fd_, SHUT_RDWR);  // wakes accept()
    thread_.join();
    ::close(fd_);
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string Url() const { return Base() + "/"; }
  int Connections() const { return served_.load(); }

 private:
  void Serve() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      const Answer& a = answers_[std::min(static_cast<size_t>(served_++), answers_.size() - 1)];
      // The request's head, then as many body bytes as it announced; a
      // client that asks to be told to go on (Expect: 100-continue) sends
      // its body only after the answer's first head, so there the head is all.
      std::string req;
      char buf[65536];
      size_t want = std::string::npos;
      while (want == std::string::npos || req.size() < want) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
        size_t end = req.find("\r\n\r\n");
        if (want == std::string::npos && end != std::string::npos) {
          const std::string head = req.substr(0, end);
          size_t cl = head.find("Content-Length: ");
          const bool waits = head.find("Expect: 100-continue") != std::string::npos;
          want = end + 4 + (cl != std::string::npos && !waits ? std::stoul(head.substr(cl + 16)) : 0);
        }
      }
      (void)!::send(c, a.bytes.data(), a.bytes.size(), MSG_NOSIGNAL);
      if (a.reset) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the client reads what was sent
        linger l{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      }
      ::close(c);
    }
  }

  std::vector<Answer> answers_;
  std::atomic<int> served_{0};
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace velmora::testing
