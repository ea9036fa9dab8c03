// vedozerud: the window program. Builds the application context on a thread
// with a generous stack, then hands it to the window, which runs the event
// loop until the window closes.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "host/shell.h"
#include "platform/process.h"

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

struct ContextJob {
  std::vector<std::string> cli_args;
  std::optional<vedo::Result<vedo::host::AppContext>> result;
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  job->result = vedo::host::build_app_context(std::move(job->cli_args));
  return nullptr;
}

// std::thread can't choose its stack size, hence plain pthreads here.
bool run_with_big_stack(ContextJob& job) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  const bool started = pthread_attr_setstacksize(&attr, kContextStackBytes) == 0 &&
                       pthread_create(&thread, &attr, build_context, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return false;
  return pthread_join(thread, nullptr) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Taken before the toolkit strips its own options: the page sees the
  // command line as it was given.
  ContextJob job{vedo::platform::process_arguments(argc, argv), std::nullopt};
  if (!run_with_big_stack(job) || !job.result) {
    std::fprintf(stderr, "vedozerud: unable to create thread with 8MiB stack\n");
    return 101;
  }
  if (!*job.result) {
    std::fprintf(stderr, "vedozerud: the application context failed during creation: %s\n",
                 job.result->error().c_str());
    return 101;
  }
  const int status = vedo::host::run_window(argc, argv, std::move(**job.result));
  // A backup or restore may still be running on a detached thread; end the
  // process here without running static destructors under its feet.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
