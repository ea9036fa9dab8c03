#include "host/webview2_runtime_win32.h"

#include <system_error>

#include "core/text.h"

namespace vedo::host {
namespace {

std::filesystem::path dll_under(const std::filesystem::path& folder) {
  return folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
}

bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::optional<std::filesystem::path> registry_folder(HKEY root) {
  wchar_t buffer[MAX_PATH * 2];
  DWORD bytes = sizeof(buffer);
  // The updater writes its keys in the 32-bit view, whatever the system.
  const LONG status = RegGetValueW(root, kWebView2ClientStateKey, L"EBWebView",
                                   RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY, nullptr, buffer, &bytes);
  if (status != ERROR_SUCCESS || buffer[0] == L'\0') return std::nullopt;
  return std::filesystem::path(buffer);
}

std::string system_message(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string message;
  if (length > 0 && text != nullptr) {
    message.assign(reinterpret_cast<const char16_t*>(text), length);
    while (!message.empty() && (message.back() == u'\n' || message.back() == u'\r' ||
                                message.back() == u' ' || message.back() == u'.')) {
      message.pop_back();
    }
  }
  if (text != nullptr) LocalFree(text);
  return message.empty() ? "error " + std::to_string(code) : utf16_to_utf8(message);
}

}  // namespace

Result<WebView2Runtime> find_webview2_runtime(
    const std::optional<std::filesystem::path>& env_folder,
    const std::filesystem::path& program_folder) {
  if (env_folder && !env_folder->empty()) {
    // Named on purpose: a wrong folder is an error, not a reason to look elsewhere.
    const auto dll = dll_under(*env_folder);
    if (!is_file(dll)) {
      return fail("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER holds no WebView2 runtime: " +
                  path_to_utf8(dll) + " is missing");
    }
    return WebView2Runtime{dll, 1};
  }
  if (const auto dll = dll_under(program_folder / L"WebView2Runtime"); is_file(dll)) {
    return WebView2Runtime{dll, 1};
  }
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    if (const auto folder = registry_folder(root)) {
      if (const auto dll = dll_under(*folder); is_file(dll)) return WebView2Runtime{dll, 0};
    }
  }
  return fail("the Microsoft Edge WebView2 runtime is not installed");
}

Result<wv2::CreateWebViewEnvironmentWithOptionsInternalFn> load_webview2_runtime(
    const WebView2Runtime& runtime) {
  // Its own dependencies are looked up beside it, not beside this program.
  HMODULE module =
      LoadLibraryExW(runtime.dll.c_str(), nullptr,
                     LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module == nullptr) {
    return fail("the WebView2 runtime " + path_to_utf8(runtime.dll) +
                " could not be loaded: " + system_message(GetLastError()));
  }
  auto* entry = reinterpret_cast<wv2::CreateWebViewEnvironmentWithOptionsInternalFn>(
      reinterpret_cast<void*>(GetProcAddress(module, wv2::kCreateEnvironmentExport)));
  if (entry == nullptr) {
    return fail("the WebView2 runtime " + path_to_utf8(runtime.dll) + " has no entry point " +
                wv2::kCreateEnvironmentExport);
  }
  return entry;
}

}  // namespace vedo::host
