// The URL opener on Windows: the shell's association for the scheme decides
// the program; the address is one argument, never a command line.
#include <windows.h>
#include <shellapi.h>

#include "core/text.h"
#include "host/shell.h"

namespace vedo::host {

Status open_url(std::string_view url) {
  if (auto allowed = check_openable_url(url); !allowed) return allowed;
  const std::u16string wide = utf8_to_utf16(url);
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", reinterpret_cast<const wchar_t*>(wide.c_str()), nullptr,
                    nullptr, SW_SHOWNORMAL));
  // ShellExecute reports success as a value above 32.
  if (result <= 32) {
    return fail("failed to open url " + std::string(url) + ": error " + std::to_string(result));
  }
  return {};
}

}  // namespace vedo::host
