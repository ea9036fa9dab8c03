#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>
#include <system_error>

#include "core/text.h"
#include "platform/process.h"
#include "platform/user_folders.h"

namespace vedo::platform {
namespace {

constexpr std::string_view kStateFolderName = "VedoZerud";

std::string error_text(DWORD code) {
  return system_error_text(std::error_code(static_cast<int>(code), std::system_category()));
}

std::string from_wide(const wchar_t* wide, std::size_t size) {
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(wide), size));
}

Result<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  if (FAILED(hr)) {
    CoTaskMemFree(raw);
    return fail(error_text(static_cast<DWORD>(hr)));
  }
  std::filesystem::path folder(raw);
  CoTaskMemFree(raw);
  return folder;
}

Result<std::string> computer_name_of(COMPUTER_NAME_FORMAT format) {
  DWORD size = 0;
  GetComputerNameExW(format, nullptr, &size);
  if (size == 0) return fail(error_text(GetLastError()));
  std::wstring buffer(size, L'\0');
  if (!GetComputerNameExW(format, buffer.data(), &size)) return fail(error_text(GetLastError()));
  return from_wide(buffer.data(), size);
}

}  // namespace

Result<std::string> computer_name() {
  // The DNS host name keeps the letter case the user typed and is not cut at
  // 15 characters; a machine without one still has its NetBIOS name.
  auto name = computer_name_of(ComputerNameDnsHostname);
  if (name && !name->empty()) return name;
  return computer_name_of(ComputerNameNetBIOS);
}

Result<std::filesystem::path> documents_folder() { return known_folder(FOLDERID_Documents); }

Result<std::filesystem::path> user_state_folder() {
  // LOCALAPPDATA, as the SketchUp folders are found, so that one variable
  // moves every per-user folder the tool touches.
  if (auto local = env_utf8("LOCALAPPDATA"); local && !local->empty())
    return utf8_to_path(*local) / kStateFolderName;
  auto folder = known_folder(FOLDERID_LocalAppData);
  if (!folder) return fail(folder.error());
  return *folder / kStateFolderName;
}

Result<std::filesystem::path> program_beside_this_one(std::string_view name) {
  // The path may be longer than MAX_PATH: grow until it fits.
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (length == 0) return fail(error_text(GetLastError()));
    if (length < self.size()) {
      self.resize(length);
      break;
    }
    self.resize(self.size() * 2);
  }
  std::filesystem::path program = std::filesystem::path(self).parent_path() / utf8_to_path(name);
  program += L".exe";
  return program;
}

}  // namespace vedo::platform
