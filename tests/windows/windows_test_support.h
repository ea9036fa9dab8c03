// Small helpers of the Windows-only tests.
#pragma once

#include <windows.h>

#include <filesystem>

namespace vedo::test {

/// True inside wine, which differs from Windows in a few documented ways.
inline bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

/// A file held open the way another program (SketchUp) may hold it: reading,
/// with the given sharing; closed at the end of the scope.
class HeldOpen {
 public:
  HeldOpen(const std::filesystem::path& file, DWORD share)
      : h_(CreateFileW(file.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~HeldOpen() {
    if (ok()) CloseHandle(h_);
  }
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

}  // namespace vedo::test
