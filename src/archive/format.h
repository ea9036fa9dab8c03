// The names and fixed values of the backup archive, shared by the writer and
// every reader so that both sides spell them the same way.
#pragma once

#include <array>
#include <string_view>

namespace vedo::archive {

// Entries of a current archive, in the order the writer adds them.
inline constexpr std::string_view kManifestEntry = "manifest.json";
inline constexpr std::string_view kPrivatePrefsEntry = "vyr_private_prefs.json";
inline constexpr std::string_view kSharedPrefsEntry = "vyr_shared_prefs.json";

// Folder prefixes; an entry of a folder is named prefix + kEntrySeparator + relative path.
inline constexpr std::string_view kPluginsFolder = "Plugins";
inline constexpr std::string_view kTemplatesFolder = "Templates";
inline constexpr std::string_view kStylesFolder = "Styles";
inline constexpr char kEntrySeparator = '/';

// SketchUp's own preference files inside a version's data folders.
inline constexpr std::string_view kPrivatePreferencesFile = "PrivatePreferences.json";  // local
inline constexpr std::string_view kSharedPreferencesFile = "SharedPreferences.json";    // roaming

// Manifest members and fixed values.
inline constexpr std::string_view kKeyCreatedAt = "created_at";
inline constexpr std::string_view kKeyCreator = "creator";
inline constexpr std::string_view kKeyCreatorVersion = "creator_version";
inline constexpr std::string_view kKeyDescription = "description";
inline constexpr std::string_view kKeyPayload = "payload";
inline constexpr std::string_view kKeySuVersion = "su_version";
inline constexpr std::string_view kKeyVersion = "version";
inline constexpr std::string_view kKeyDefaultTemplate = "default_template";
inline constexpr std::string_view kKeyEnvCount = "env_count";
inline constexpr std::string_view kKeyHasEnv = "has_env";
inline constexpr std::string_view kKeyHasPlugins = "has_plugins";
inline constexpr std::string_view kKeyHasShortcuts = "has_shortcuts";
inline constexpr std::string_view kKeyPluginsCount = "plugins_count";
inline constexpr std::string_view kKeyShortcutsCount = "shortcuts_count";

inline constexpr std::string_view kManifestFormatVersion = "1.0";
inline constexpr std::string_view kCreatorName = "Tidewell Sync";

// Pointers by which readers take single manifest values.
inline constexpr std::string_view kPointerDefaultTemplate = "/payload/default_template";
inline constexpr std::string_view kPointerHasPlugins = "/payload/has_plugins";
inline constexpr std::string_view kPointerHasShortcuts = "/payload/has_shortcuts";
inline constexpr std::string_view kPointerHasEnv = "/payload/has_env";

// Sections of the preference payloads and of SketchUp's preference files.
inline constexpr std::string_view kThisComputerOnly = "This Computer Only";
inline constexpr std::string_view kExtensions = "Extensions";
inline constexpr std::string_view kWindowsOnly = "Windows Only";
inline constexpr std::string_view kSettings = "Settings";
inline constexpr std::string_view kSharedForAllComputers = "Shared for All Computers";
inline constexpr std::string_view kPreferences = "Preferences";

/// Private sections that never travel: machine-specific paths, window layout.
inline constexpr std::array<std::string_view, 4> kExcludedPrivateSections = {
    "File Locations", "RecentFiles", "MainWindow", "Workspace\\Trays"};
/// A private setting travels when its lower-cased name holds one of these.
inline constexpr std::array<std::string_view, 3> kLanguageKeyFragments = {"lang", "locale",
                                                                          "language"};
/// Members of the private "Preferences" section that name the default template.
inline constexpr std::string_view kDefaultTemplatePrefix = "DefaultTemplate";

// Legacy archives written by the former SketchUp extension (read, never written).
inline constexpr std::string_view kLegacyMetadataEntry = "metadata.json";
inline constexpr std::string_view kLegacyShortcutsEntry = "shortcuts_settings.json";
inline constexpr std::string_view kLegacyPluginsFolder = "Plugins";
inline constexpr std::string_view kLegacyDataFolder = "data";

// Engines as the page knows them.
inline constexpr std::string_view kEngineCurrent = "v2";
inline constexpr std::string_view kEngineLegacy = "v1";

}  // namespace vedo::archive
