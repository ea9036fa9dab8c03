// A restore or a backup run with a kill point armed, for the fault tests: the
// process ends right before its Nth file-system change, as a power cut or a
// kill would end it. With "pause:N" it stops right before its Nth change
// instead, writes the file "paused" into the folder VEDO_FAULT_PAUSE_DIR
// names, and goes on once a file "go" appears there.
//   vedo_fault_child KILL_AT|pause:N restore ARCHIVE VERSION
//   vedo_fault_child KILL_AT|pause:N restore-keeping ARCHIVE VERSION ID
//     (only the archive's item ID, the target's other extensions kept)
//   vedo_fault_child KILL_AT|pause:N backup VERSION OUTPUT
// Prints the number of changes made when it ran to the end.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "archive/backup.h"
#include "core/text.h"
#include "platform/fault.h"
#include "platform/process.h"
#include "restore/restore.h"

namespace {

std::filesystem::path pause_folder() {
  return vedo::utf8_to_path(vedo::platform::env_utf8("VEDO_FAULT_PAUSE_DIR").value_or("."));
}

void pause_here() {
  const auto folder = pause_folder();
  std::ofstream(folder / "paused") << "paused";
  std::error_code ec;
  while (!std::filesystem::exists(folder / "go", ec)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vedo;
  const auto args = platform::process_arguments(argc, argv);
  const bool keeping = args.size() == 6 && args[2] == "restore-keeping";
  if (args.size() != 5 && !keeping) {
    std::fputs(
        "usage: vedo_fault_child KILL_AT|pause:N restore ARCHIVE VERSION | restore-keeping "
        "ARCHIVE VERSION ID | backup VERSION OUTPUT\n",
        stderr);
    return 2;
  }
  if (args[1].starts_with("pause:")) {
    platform::fault::arm_pause(std::stoull(args[1].substr(6)), pause_here);
  } else {
    platform::fault::arm(0, std::stoull(args[1]));
  }
  Result<std::string> done;
  if (keeping) {
    restore::ExtensionChoice choice;
    choice.ids = std::vector<std::string>{args[5]};
    choice.keep_others = true;
    done = restore::execute_restore(utf8_to_path(args[3]), args[4], true, true, true,
                                    restore::configured_legacy_package(), {}, choice);
  } else if (args[2] == "restore") {
    done = restore::execute_restore(utf8_to_path(args[3]), args[4], true, true, true,
                                    restore::configured_legacy_package());
  } else {
    archive::BackupRequest request;
    request.su_version = args[3];
    request.plugins = request.shortcuts = request.env = true;
    request.description = "fault test";
    request.output = utf8_to_path(args[4]);
    request.creator_version = "0";
    request.compress = true;
    done = archive::create_backup(request);
  }
  const auto changes = platform::fault::count();
  platform::fault::disarm();
  std::printf("%llu\n", static_cast<unsigned long long>(changes));
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
  }
  return 0;
}
