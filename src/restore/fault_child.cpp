// A restore or a backup run with a kill point armed, for the fault tests: the
// process ends right before its Nth file-system change, as a power cut or a
// kill would end it.
//   vedo_fault_child KILL_AT restore ARCHIVE VERSION
//   vedo_fault_child KILL_AT backup VERSION OUTPUT
// Prints the number of changes made when it ran to the end.
#include <cstdio>
#include <string>

#include "archive/backup.h"
#include "core/text.h"
#include "platform/fault.h"
#include "platform/process.h"
#include "restore/restore.h"

int main(int argc, char** argv) {
  using namespace vedo;
  const auto args = platform::process_arguments(argc, argv);
  if (args.size() != 5) {
    std::fputs("usage: vedo_fault_child KILL_AT restore ARCHIVE VERSION | backup VERSION OUTPUT\n",
               stderr);
    return 2;
  }
  platform::fault::arm(0, std::stoull(args[1]));
  Result<std::string> done;
  if (args[2] == "restore") {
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
