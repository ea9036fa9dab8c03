/*
 * Finds a WebView2 runtime DLL, compares version texts and fetches the function that creates an
 * environment. The search goes from the named folder to the program's own folder to the registry,
 * and yields a path with its kind. That path then goes to the loader, which returns the entry
 * point. Failures travel back as texts in the Result.
 */
#include "host/webview2_runtime_win32.h"

#include <system_error>
#include <vector>

#include "core/text.h"

namespace vedo::host {
namespace {

// The runtime keeps one folder per architecture; a process loads its own.
#if defined(__aarch64__) || defined(_M_ARM64)
constexpr wchar_t kArchitecture[] = L"arm64";
#else
// Chosen by the build target, not by the machine, because a process can't load a DLL of another
// architecture.
constexpr wchar_t kArchitecture[] = L"x64";
#endif

// Builds the path without looking at the disk; callers check it with is_file.
std::filesystem::path dll_under(const std::filesystem::path& folder) {
  return folder / L"EBWebView" / kArchitecture / L"EmbeddedBrowserWebView.dll";
}

// The dot-separated numbers at the start of `text`.
std::vector<unsigned long> version_parts(std::string_view text) {
  // Reading stops at the first character that fits neither a number nor a dot after one:
  // "120.0.2210.91 beta" gives 120, 0, 2210, 91, and "unknown" gives an empty list.
  std::vector<unsigned long> parts;
  std::size_t i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    unsigned long value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + static_cast<unsigned long>(text[i] - '0');
      if (value > 1000000000UL) return {};
      ++i;
    }
    parts.push_back(value);
    if (i < text.size() && text[i] == '.') ++i;
    else break;
  }
  return parts;
}

bool is_file(const std::filesystem::path& path) {
  // With an error code, an unreachable or forbidden path counts as no file instead of throwing.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::optional<std::filesystem::path> registry_folder(HKEY root) {
  wchar_t buffer[MAX_PATH * 2];
  // In bytes, as RegGetValueW expects, not in characters. A longer value makes the call fail and
  // is treated as absent.
  DWORD bytes = sizeof(buffer);
  // The updater writes its keys in the 32-bit view, whatever the system.
  const LONG status = RegGetValueW(root, kWebView2ClientStateKey, L"EBWebView",
                                   RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY, nullptr, buffer, &bytes);
  // An empty value would otherwise turn into a relative path and be looked up in the working
  // directory.
  if (status != ERROR_SUCCESS || buffer[0] == L'\0') return std::nullopt;
  return std::filesystem::path(buffer);
}

std::string system_message(DWORD code) {
  // With ALLOCATE_BUFFER the function stores a pointer here, hence the cast of its address; the
  // memory is released with LocalFree below.
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string message;
  if (length > 0 && text != nullptr) {
    message.assign(reinterpret_cast<const char16_t*>(text), length);
    // System messages end in a full stop and a line break, which would spoil the sentence they are
    // put into: "Access is denied.\r\n" becomes "Access is denied".
    while (!message.empty() && (message.back() == u'\n' || message.back() == u'\r' ||
                                message.back() == u' ' || message.back() == u'.')) {
      message.pop_back();
    }
  }
  if (text != nullptr) LocalFree(text);
  // A code without a system text still gives something to search for, such as "error 126".
  return message.empty() ? "error " + std::to_string(code) : utf16_to_utf8(message);
}

}  // namespace

bool webview2_version_at_least(std::string_view version, std::string_view minimum) {
  const auto have = version_parts(version);
  const auto need = version_parts(minimum);
  // Without this, a text with no number would count as all zeros and pass a minimum of zeros.
  if (have.empty()) return false;
  for (std::size_t i = 0; i < need.size(); ++i) {
    // Missing numbers count as 0, and numbers beyond the length of the minimum are ignored.
    const unsigned long part = i < have.size() ? have[i] : 0;
    if (part != need[i]) return part > need[i];
  }
  return true;
}

Result<WebView2Runtime> find_webview2_runtime(
    const std::optional<std::filesystem::path>& env_folder,
    const std::filesystem::path& program_folder) {
  // A variable set to nothing is treated like one that isn't set.
  if (env_folder && !env_folder->empty()) {
    const std::filesystem::path folder =
        env_folder->is_relative() ? program_folder / *env_folder : *env_folder;
    // Named on purpose: a wrong folder is an error, not a reason to look elsewhere.
    const auto dll = dll_under(folder);
    if (!is_file(dll)) {
      return fail("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER holds no WebView2 runtime: " +
                  path_to_utf8(dll) + " is missing");
    }
    return WebView2Runtime{dll, 1};
  }
  if (const auto dll = dll_under(program_folder / L"WebView2Runtime"); is_file(dll)) {
    return WebView2Runtime{dll, 1};
  }
  // A registered folder without the DLL doesn't end the search, so a stale machine entry still
  // leaves the user's entry to be tried.
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    if (const auto folder = registry_folder(root)) {
      if (const auto dll = dll_under(*folder); is_file(dll)) return WebView2Runtime{dll, 0};
    }
  }
  return fail("the Microsoft Edge WebView2 runtime is not installed");
}

// Uses the path and ignores the kind. The path should be absolute, which searching beside the DLL
// for its dependencies requires.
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
  // The module handle is never freed, which keeps this pointer valid after the function returns.
  return entry;
}

}  // namespace vedo::host
