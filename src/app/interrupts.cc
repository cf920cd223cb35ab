#include "app/interrupts.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <thread>

namespace velmora::app {

namespace {

// Guards `subscriber`, so that a signal is either offered to a living
// subscription or takes its default action, never half of each.
std::mutex subscriber_mu;
SignalQueue* subscriber = nullptr;  // guarded by subscriber_mu

// SIGINT and SIGTERM as ignored when the process started (a program started
// with & from a non-interactive shell ignores SIGINT). Written once before
// the receiving thread starts, read only by it.
bool ignored_at_start[NSIG] = {};

sigset_t InterruptSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Lets sig take its default action on this thread, which ends the process.
void DefaultAction(int sig) {
  struct sigaction sa = {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(sig);
  // Still here: the signal was not fatal after all; keep receiving.
  pthread_sigmask(SIG_BLOCK, &one, nullptr);
}

void Receive() {
  const sigset_t set = InterruptSet();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    std::unique_lock lock(subscriber_mu);
    if (subscriber != nullptr) {
      subscriber->Offer(sig);
      continue;
    }
    lock.unlock();
    // Nobody listens: the signal does what it did before we took it over.
    if (!ignored_at_start[sig]) DefaultAction(sig);
  }
}

}  // namespace

void BlockInterrupts() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int sig : {SIGINT, SIGTERM}) {
      struct sigaction now = {};
      ignored_at_start[sig] = sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
    }
    const sigset_t set = InterruptSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(Receive).detach();
  });
}

bool SignalQueue::Offer(int sig) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || queue_.size() >= slots_) return false;
    queue_.push_back(sig);
  }
  cv_.notify_one();
  return true;
}

int SignalQueue::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
  if (closed_) return 0;
  int sig = queue_.front();
  queue_.pop_front();
  return sig;
}

void SignalQueue::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    queue_.clear();
  }
  cv_.notify_all();
}

Subscription::Subscription(SignalQueue* queue) {
  std::lock_guard lock(subscriber_mu);
  subscriber = queue;
}

Subscription::~Subscription() {
  std::lock_guard lock(subscriber_mu);
  subscriber = nullptr;
}

}  // namespace velmora::app
