// The fake tools' entry point on Windows: arguments come from the wide command
// line (GetCommandLineW), as the real tools read them, and standard output is
// binary so that what a test sets is what the caller reads.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/process.h"

int fake_main(const std::vector<std::string>& args);

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  return fake_main(vedo::platform::process_arguments(argc, argv));
}
