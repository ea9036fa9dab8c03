// Where the WebView2 runtime is, and its entry point, found without the SDK's
// loader DLL (which no package of ours ships).
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "host/webview2_com.h"

namespace vedo::host {

struct WebView2Runtime {
  /// ...\EBWebView\x64\EmbeddedBrowserWebView.dll
  std::filesystem::path dll;
  /// 0 Evergreen (installed for the machine or the user), 1 fixed version.
  int kind = 0;
};

/// The runtime's client key; its value "EBWebView" names the Evergreen folder.
inline constexpr wchar_t kWebView2ClientStateKey[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

/// In the order the SDK's loader honours: a fixed-version folder named by
/// WEBVIEW2_BROWSER_EXECUTABLE_FOLDER (`env_folder`), then a WebView2Runtime
/// folder beside the program, then the Evergreen runtime of the registry
/// (machine first, then user). Fails when none holds the runtime's DLL.
Result<WebView2Runtime> find_webview2_runtime(
    const std::optional<std::filesystem::path>& env_folder,
    const std::filesystem::path& program_folder);

/// Loads the runtime's DLL and returns its environment entry point. The DLL
/// stays loaded for the life of the process.
Result<wv2::CreateWebViewEnvironmentWithOptionsInternalFn> load_webview2_runtime(
    const WebView2Runtime& runtime);

}  // namespace vedo::host
