#include "core/background.h"

#include <system_error>
#include <utility>

namespace vedo {

Background::~Background() { stop(); }

void Background::start(Work work) {
  std::list<Thread> ended;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    const std::lock_guard lock(mutex_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      auto next = std::next(it);
      if (it->ended->load()) ended.splice(ended.end(), threads_, it);
      it = next;
    }
    // The work is moved into the thread only once it exists: if the thread
    // can't be made, it is still here to run below.
    auto shared = std::make_shared<Work>(std::exchange(work, nullptr));
    try {
      threads_.push_back({std::jthread([shared, flag](std::stop_token stop) {
                            (*shared)(std::move(stop));
                            flag->store(true);
                          }),
                          flag});
    } catch (const std::system_error&) {
      work = std::move(*shared);
    }
  }
  // Finished threads are joined outside the lock: each has only its last
  // instructions left.
  ended.clear();
  if (work) work(std::stop_token());
}

void Background::wait() { join(false); }

void Background::stop() { join(true); }

void Background::join(bool request_stop) {
  std::list<Thread> taken;
  {
    const std::lock_guard lock(mutex_);
    taken.swap(threads_);
  }
  if (request_stop) {
    for (auto& t : taken) t.thread.request_stop();
  }
  // Joined here: a jthread's destructor would ask it to stop first.
  for (auto& t : taken) t.thread.join();
}

}  // namespace vedo
