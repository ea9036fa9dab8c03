// What a restore and its dry run tell the user (zh-CN). Every text is written
// here once. Texts that name a failed step end in a colon and are joined to the
// reason with failure_text (core/text.h).
#pragma once

#include <string_view>

#include "environment/messages.h"

namespace vedo::restore {

using env::kCannotOpenArchive;
using env::kCannotParseArchive;
using env::kNoRoaming;

// Outcomes.
inline constexpr std::string_view kRestoreDone = "环境部署完毕";
inline constexpr std::string_view kLegacyDone = "旧版环境升级并部署完毕！";

// Folders and archives.
inline constexpr std::string_view kNoLocal = "无法定位 SU Local 目录";
inline constexpr std::string_view kCannotReadEntry = "无法读取档案条目:";
inline constexpr std::string_view kUnsafeEntryName = "档案条目名称不安全:";
inline constexpr std::string_view kEntryTooLarge = "条目过大:";
inline constexpr std::string_view kManifestMissing = "档案中没有此条目，不是有效的备份档案";
inline constexpr std::string_view kPreferencesTooLarge =
    "合并后的文件将远大于原文件和档案所存的设置，已拒绝写入";
// printf format: the bytes needed and those free, in MB.
inline constexpr std::string_view kNoSpaceFormat =
    "目标磁盘空间不足: 恢复需要 %.1f MB，可用 %.1f MB";

// Writing a folder's files: from the archive beside the data folder, or into a
// new folder that replaces the old one whole.
inline constexpr std::string_view kOpenArchiveFailed = "打开档案失败:";
inline constexpr std::string_view kParseArchiveFailed = "解析档案失败:";
inline constexpr std::string_view kExtractFileFailed = "解压文件失败:";
inline constexpr std::string_view kWriteFileFailed = "写入文件失败:";
inline constexpr std::string_view kCopyContentFailed = "拷贝文件内容失败:";
inline constexpr std::string_view kCarryBuiltinFailed = "保留 SketchUp 内置扩展失败:";
inline constexpr std::string_view kCarryExtensionFailed = "保留目标中已有的扩展失败:";

// Choosing extensions.
inline constexpr std::string_view kLegacyChoice =
    "旧版档案只能整体恢复插件，不能按扩展选择，也不能保留已有扩展";

// How far a failed restore got (appended to its message).
inline constexpr std::string_view kNothingChanged = "；未做任何更改";
inline constexpr std::string_view kRolledBack = "；已回滚，未做任何更改";
inline constexpr std::string_view kRollbackIncomplete =
    "；回滚未能完成（下次启动本工具或再次恢复此版本时会自动完成）: ";

// The staged replacement and its journal.
inline constexpr std::string_view kStagingFailed = "准备新文件夹失败:";
inline constexpr std::string_view kJournalFailed = "写入恢复日志失败:";
inline constexpr std::string_view kJournalUnreadable = "无法读取上次恢复的日志:";
inline constexpr std::string_view kRollbackFailed = "回滚失败:";
inline constexpr std::string_view kCleanUpFailed = "删除上次恢复留下的旧文件夹失败:";
// A folder at a name the restore needs that no journal claims: the message
// names it, then what to do.
inline constexpr std::string_view kLeftoverFound = "发现不属于任何进行中恢复的残留文件夹: ";
inline constexpr std::string_view kLeftoverAdvice =
    "。它可能是旧版工具或一次中断的恢复留下的，里面可能有您的文件。请打开并检查它，把需要的文件移回 ";
inline constexpr std::string_view kLeftoverAdviceEnd =
    " 后，删除或改名这个残留文件夹，再重新恢复";

// Preference files.
inline constexpr std::string_view kReadPrivateFailed = "读取 Private 失败:";
inline constexpr std::string_view kParsePrivateFailed = "解析 Private 失败:";
inline constexpr std::string_view kReadSharedFailed = "读取 Shared 失败:";
inline constexpr std::string_view kParseSharedFailed = "解析 Shared 失败:";
inline constexpr std::string_view kWritePrivateFailed = "写入 PrivatePreferences 失败:";
inline constexpr std::string_view kWriteSharedFailed = "写入 SharedPreferences 失败:";
inline constexpr std::string_view kPrefsNotUtf8 = "内容不是有效的 UTF-8 文本";

// The legacy archive and the extension package it needs.
inline constexpr std::string_view kDownloadFailed =
    "联网下载最新版 Tidewell Manager 失败，请检查网络连接 (下载超时)。";
inline constexpr std::string_view kDigestMismatch =
    "Tidewell Manager 安装包校验失败 (SHA-256 不符)，已删除下载的文件，未做任何更改。";
inline constexpr std::string_view kDigestFailed = "Tidewell Manager 安装包校验失败:";
inline constexpr std::string_view kCannotOpenPackage = "无法打开安装包:";
inline constexpr std::string_view kParsePackageFailed = "解析安装包失败:";
inline constexpr std::string_view kCreateFileFailed = "创建文件失败:";
inline constexpr std::string_view kWriteContentFailed = "写入内容失败:";
inline constexpr std::string_view kReadSettingsFailed = "读取配置失败:";
inline constexpr std::string_view kParseSettingsFailed = "解析旧版配置失败:";

// The dry run's warnings.
inline constexpr std::string_view kUnreadablePrefs = "目标的偏好设置文件无法读取，恢复将会失败:";
inline constexpr std::string_view kSketchUpRunning = "SketchUp 正在运行，恢复前请先关闭 SketchUp";
inline constexpr std::string_view kCannotCheckRunning = "无法检测 SketchUp 是否正在运行:";
inline constexpr std::string_view kWillFail = "恢复将会失败:";
// "扩展「<name>」: 档案中的版本 <a> 比目标中已有的 <b> 旧，恢复后将以旧版本替换".
inline constexpr std::string_view kExtensionLabelBefore = "扩展「";
inline constexpr std::string_view kExtensionLabelAfter = "」";
inline constexpr std::string_view kOlderExtensionBefore = ": 档案中的版本 ";
inline constexpr std::string_view kOlderExtensionMiddle = " 比目标中已有的 ";
inline constexpr std::string_view kOlderExtensionAfter = " 旧，恢复后将以旧版本替换";
// "扩展「<name>」含有原生代码，为 SketchUp <a>（Ruby <x>）编译，在 SketchUp <b>（Ruby <y>）中可能无法加载".
inline constexpr std::string_view kNativeBefore = "含有原生代码，为 SketchUp ";
inline constexpr std::string_view kNativeMiddle = "编译，在 SketchUp ";
inline constexpr std::string_view kNativeAfter = "中可能无法加载";
inline constexpr std::string_view kLegacyPlan =
    "旧版档案将以兼容模式恢复（需要联网下载扩展包），此处不列出文件变化";

}  // namespace vedo::restore
