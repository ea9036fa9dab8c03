// The fake tools' entry point on Windows: arguments come from the wide command
// line (GetCommandLineW), as the real tools read them, and standard output is
// binary so that what a test sets is what the caller reads. The raw command
// line is kept too (<name>.cmdline), for tests of the quoting itself.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/text.h"
#include "platform/process.h"

int fake_main(const std::vector<std::string>& args);

namespace {

void record_command_line() {
  const auto state = vedo::platform::env_utf8("VEDO_FAKE_STATE");
  wchar_t module[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH);
  if (!state || n == 0 || n == MAX_PATH) return;
  std::wstring name = std::filesystem::path(module).stem().native();
  for (auto& c : name) c = static_cast<wchar_t>(towlower(c));
  const std::wstring line = GetCommandLineW();
  std::ofstream out(vedo::utf8_to_path(*state) / (name + L".cmdline"),
                    std::ios::binary | std::ios::app);
  out << vedo::utf16_to_utf8(std::u16string(line.begin(), line.end())) << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  record_command_line();
  return fake_main(vedo::platform::process_arguments(argc, argv));
}
