// Interrupt plumbing of the front end: SIGINT and SIGTERM are received by one
// dedicated thread with sigwait() and handed to whoever subscribed, through a
// queue with a fixed number of slots.
//
// BlockInterrupts() must run in main() before any other thread exists: it
// blocks both signals in the calling thread, so every thread started later
// inherits the blocked mask and only the receiving thread ever takes them.
// While nobody is subscribed a received signal ends the process just as its
// default action would (a signal ignored when the process started stays
// ignored). A Subscription redirects both signals into its queue for as long
// as it lives.
//
// Child processes inherit the blocked mask across exec; whoever starts one
// that should see these signals must unblock them in the child.
//
// BlockInterrupts() is called once, from main. SignalQueue and Subscription
// may be used from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace velmora::app {

// Blocks SIGINT and SIGTERM in the calling thread and starts the receiving
// thread. Later calls do nothing.
void BlockInterrupts();

// A queue of received signal numbers. Offer() never blocks: a signal that
// arrives while all slots are full is dropped.
class SignalQueue {
 public:
  explicit SignalQueue(size_t slots) : slots_(slots) {}

  // Adds sig unless the queue is full or closed; false when dropped.
  bool Offer(int sig);

  // Waits for the next signal and returns its number; returns 0 once Close()
  // was called.
  int Wait();

  // Wakes every waiter; from now on Wait() returns 0 and Offer() drops.
  void Close();

 private:
  const size_t slots_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<int> queue_;  // guarded by mu_
  bool closed_ = false;    // guarded by mu_
};

// While it lives, SIGINT and SIGTERM received by the process are offered to
// the queue instead of taking their default action. One subscription at a
// time; the queue must outlive it.
class Subscription {
 public:
  explicit Subscription(SignalQueue* queue);
  ~Subscription();
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
};

}  // namespace velmora::app
