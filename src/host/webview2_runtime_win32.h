// Where the WebView2 runtime is, and its entry point, found without the SDK's
// loader DLL (which no package of ours ships).
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "host/webview2_com.h"

namespace vedo::host {

struct WebView2Runtime {
  /// ...\EBWebView\x64\EmbeddedBrowserWebView.dll
  std::filesystem::path dll;
  /// 0 Evergreen (installed for the machine or the user), 1 fixed version.
  int kind = 0;
};

/// Microsoft's Evergreen bootstrapper: the one address the program and the
/// installer offer when the runtime is missing or too old.
inline constexpr char kWebView2RuntimeDownload[] =
    "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

/// The oldest runtime that knows every interface the window asks for
/// (ICoreWebView2Settings5: pinch zoom off).
inline constexpr char kMinimumWebView2Version[] = "92.0.902.49";

/// True when `version` ("120.0.2210.91", maybe followed by a channel name)
/// is `minimum` or later; a text without a version number is not.
bool webview2_version_at_least(std::string_view version, std::string_view minimum);

/// The runtime's client key; its value "EBWebView" names the Evergreen folder.
inline constexpr wchar_t kWebView2ClientStateKey[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

/// Where a fixed-version runtime is looked for: a folder named by
/// WEBVIEW2_BROWSER_EXECUTABLE_FOLDER (`env_folder`; a relative one is taken
/// from the program's folder, as the runtime's loader does), else a
/// WebView2Runtime folder beside the program (our own convention for a
/// portable copy, not the runtime's), else the Evergreen runtime the
/// registry names (machine first, then user). Inside a runtime folder the
/// DLL sits under the process's architecture (x64, or arm64 for an arm64
/// build). Fails when none holds the runtime's DLL.
Result<WebView2Runtime> find_webview2_runtime(
    const std::optional<std::filesystem::path>& env_folder,
    const std::filesystem::path& program_folder);

/// Loads the runtime's DLL and returns its environment entry point. The DLL
/// stays loaded for the life of the process.
Result<wv2::CreateWebViewEnvironmentWithOptionsInternalFn> load_webview2_runtime(
    const WebView2Runtime& runtime);

}  // namespace vedo::host
