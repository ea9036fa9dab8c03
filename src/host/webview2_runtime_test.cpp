/*
 * Checks how a WebView2 runtime is found, judged recent enough and loaded. The search tests build
 * small folder trees with dummy DLL files and plant a registry value, then compare the path and
 * kind that come back. The version test runs a table of texts against the minimum, and the load
 * test uses a real DLL that lacks the entry point. Error texts are checked for the words that tell
 * one failure from another.
 */
#include <gtest/gtest.h>

#include "host/webview2_runtime_win32.h"
#include "temp_tree.h"

namespace vedo::host {
namespace {

using test::TempTree;

// The Evergreen folder of the current user, as the updater would write it;
// removed again when the test ends.
class UserRuntimeKey {
 public:
  // Writes to the 32-bit registry view, the one the search reads; without that flag a 64-bit
  // process would write elsewhere.
  explicit UserRuntimeKey(const std::filesystem::path& folder) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, kWebView2ClientStateKey, 0, nullptr, 0,
                    KEY_WRITE | KEY_WOW64_32KEY, nullptr, &key, nullptr);
    const std::wstring value = folder.wstring();
    // The size is in bytes and includes the terminator: a path of 10 characters takes (10 + 1) * 2
    // = 22.
    RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  ~UserRuntimeKey() {
    // Needs the same view flag as the constructor to reach the same key.
    RegDeleteKeyExW(HKEY_CURRENT_USER, kWebView2ClientStateKey, KEY_WOW64_32KEY, 0);
  }
};

const std::string kDll = "EBWebView/x64/EmbeddedBrowserWebView.dll";

TEST(WebView2Runtime, FoundInTheOrderOfTheSdkLoader) {
  TempTree tree;
  // One letter is enough as content, because the search looks for a regular file and doesn't open
  // it.
  tree.write("fixed/" + kDll, "x");
  tree.write("program/WebView2Runtime/" + kDll, "x");
  tree.write("evergreen/" + kDll, "x");
  tree.write("empty/readme.txt", "x");
  UserRuntimeKey key(tree.path("evergreen"));

  struct Case {
    const char* name;
    std::optional<std::filesystem::path> env;
    std::filesystem::path program;
    std::filesystem::path dll;
    int kind;
  };
  // Each step takes away the place that won before, while the later ones stay filled, so a wrong
  // order shows up as a different path.
  const std::vector<Case> cases = {
      {"variable first", tree.path("fixed"), tree.path("program"), tree.path("fixed/" + kDll), 1},
      {"a relative variable from the program's folder", std::filesystem::path("WebView2Runtime"),
       tree.path("program"), tree.path("program/WebView2Runtime/" + kDll), 1},
      {"then beside the program", std::nullopt, tree.path("program"),
       tree.path("program/WebView2Runtime/" + kDll), 1},
      {"then the registry", std::nullopt, tree.path("empty"), tree.path("evergreen/" + kDll), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = find_webview2_runtime(c.env, c.program);
    // Stops here on failure, since the next lines dereference the result.
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(found->dll, c.dll);
    EXPECT_EQ(found->kind, c.kind);
  }
}

TEST(WebView2Runtime, MissingRuntimeIsAnError) {
  TempTree tree;
  tree.write("empty/readme.txt", "x");
  auto none = find_webview2_runtime(std::nullopt, tree.path("empty"));
  ASSERT_FALSE(none.has_value());
  EXPECT_NE(none.error().find("not installed"), std::string::npos) << none.error();

  // A folder named by the variable that holds no runtime is not passed over.
  tree.write("evergreen/" + kDll, "x");
  // A usable runtime is now registered, so the failure below shows that the search stopped at the
  // variable.
  UserRuntimeKey key(tree.path("evergreen"));
  auto wrong = find_webview2_runtime(tree.path("empty"), tree.path("empty"));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_NE(wrong.error().find("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"), std::string::npos);
}

TEST(WebView2Runtime, AnOlderRuntimeThanOurInterfacesNeedIsRefused) {
  struct Case {
    const char* version;
    bool enough;
  };
  // The texts differ from the minimum at different positions. "120" must beat "92" as a number
  // although it sorts lower as text, and "92.0.902" fails because its absent fourth number counts
  // as 0.
  const std::vector<Case> cases = {
      {"92.0.902.49", true},   {"92.0.902.50", true},     {"120.0.2210.91", true},
      {"93.0.100.0", true},    {"92.0.902.48", false},    {"91.0.864.71", false},
      {"86.0.616.0", false},   {"92.0.902", false},       {"120.0.2210.91 beta", true},
      {"", false},             {"unknown", false},        {"9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(webview2_version_at_least(c.version, kMinimumWebView2Version), c.enough);
  }
}

TEST(WebView2Runtime, ADllWithoutTheEntryPointIsRefused) {
  // Any system DLL stands in for a runtime that isn't one.
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  // This DLL loads, so the failure comes from the export lookup and its message must name the
  // entry point.
  auto entry = load_webview2_runtime({std::filesystem::path(system) / L"version.dll", 0});
  ASSERT_FALSE(entry.has_value());
  EXPECT_NE(entry.error().find("CreateWebViewEnvironmentWithOptionsInternal"), std::string::npos);
}

}  // namespace
}  // namespace vedo::host
