// The context thread on Linux: std::thread can't choose its stack size,
// hence plain pthreads.
#include <pthread.h>

#include <memory>

#include "host/shell.h"

namespace vedo::host {

bool run_on_big_stack(std::size_t stack_bytes, std::function<void()> work) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  auto job = std::make_unique<std::function<void()>>(std::move(work));
  pthread_t thread;
  // pthread_create runs only once the stack size is accepted, so work never runs on a default
  // stack.
  const bool started = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                       pthread_create(
                           &thread, &attr,
                           [](void* data) -> void* {
                             (*static_cast<std::function<void()>*>(data))();
                             return nullptr;
                           },
                           job.get()) == 0;
  // The attributes matter only during creation; destroying them doesn't affect the running thread.
  pthread_attr_destroy(&attr);
  if (!started) return false;
  // Waiting here keeps job and the caller's locals alive until work has ended.
  return pthread_join(thread, nullptr) == 0;
}

}  // namespace vedo::host
