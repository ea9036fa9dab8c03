// vedozerud: the window program. Builds the application context on a thread
// with a generous stack, then hands it to the window, which runs the event
// loop until the window closes.
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "commands/lifetime.h"
#include "commands/progress.h"
#include "host/shell.h"
#include "host/single_instance.h"
#include "platform/process.h"

namespace {
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
}  // namespace

int main(int argc, char** argv) {
  // Taken before the toolkit strips its own options: the page sees the
  // command line as it was given.
  std::vector<std::string> cli_args = vedo::platform::process_arguments(argc, argv);
  // One window per user, decided before anything else: a second start must
  // not run the recovery below under the feet of the first window's restore.
  std::shared_ptr<vedo::host::InstanceClaim> instance;
  if (auto claim = vedo::host::claim_single_instance(vedo::host::AppConfig{}.identifier, cli_args)) {
    if (!(*claim)->first()) return 0;  // the first window has the request
    instance = std::move(*claim);
  } else {
    // Better a second window than none at all.
    std::fprintf(stderr, "vedozerud: cannot check for a running window: %s\n",
                 claim.error().c_str());
  }
  std::optional<vedo::Result<vedo::host::AppContext>> context;
  const bool ran = vedo::host::run_on_big_stack(kContextStackBytes, [&] {
    // Interrupted restores are settled first; the window outlives its
    // restores, so each answers before deleting the former folders.
    vedo::commands::begin_long_running_process();
    context = vedo::host::build_app_context(std::move(cli_args));
  });
  if (!ran || !context) {
    std::fprintf(stderr, "vedozerud: unable to create thread with 8MiB stack\n");
    return 101;
  }
  if (!*context) {
    std::fprintf(stderr, "vedozerud: the application context failed during creation: %s\n",
                 context->error().c_str());
    return 101;
  }
  // Backups and restores report every file from their worker thread; the page
  // gets a few updates a second and always the last one.
  (*context)->commands.progress = vedo::commands::throttled(
      vedo::commands::kProgressInterval,
      [](std::string_view task, const vedo::commands::Progress& progress) {
        vedo::host::emit_page_event(vedo::commands::kProgressEvent,
                                    vedo::commands::progress_json(task, progress));
      });
  // A page that (re)loads while a backup or restore runs learns of its end
  // here; the answer to the call went to the page that started it.
  (*context)->commands.running->on_ended([](const vedo::Json& snapshot) {
    vedo::host::emit_page_event(vedo::host::kTaskEndedEvent, snapshot);
  });
  (*context)->instance = std::move(instance);
  const int status = vedo::host::run_window(argc, argv, std::move(**context));
  // The window has waited for its tasks; a deletion of former folders still
  // running stops here and is left to the next start. The toolkits' own
  // threads are still about: end without running static destructors.
  vedo::commands::end_long_running_process();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
