// Work that runs on threads beside the code that starts it. Every thread is
// joined before the object that started it goes, so no thread outlives what
// it uses, and a thread that ended is joined at the next start (a window that
// starts thousands of tasks keeps no handles of the finished ones).
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace vedo {

class Background {
 public:
  using Work = std::move_only_function<void(std::stop_token)>;

  Background() = default;
  /// Asks every thread to stop and waits for them.
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  /// Runs `work` on a thread of its own, with a token that says when it is
  /// asked to stop. Where no thread can be started, runs it on the caller's
  /// thread (its token is then never stopped), so that the work is done anyway.
  void start(Work work);
  /// Waits until every thread started so far has ended.
  void wait();
  /// Asks every thread to stop, then waits for them.
  void stop();

 private:
  struct Thread {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  // Takes the threads out under the lock and joins them outside it, so that
  // work that itself starts work can't deadlock on the lock.
  void join(bool request_stop);

  std::mutex mutex_;
  std::list<Thread> threads_;
};

}  // namespace vedo
