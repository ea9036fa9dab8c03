// What a restore and its dry run tell the user (zh-CN). Every text is written
// here once. Texts that name a failed step end in a colon and are joined to the
// reason with failure_text (core/text.h).
#pragma once

#include <string_view>

#include "environment/messages.h"

namespace vedo::restore {

using env::kNoRoaming;

// Outcomes.
inline constexpr std::string_view kRestoreDone = "环境部署完毕";
inline constexpr std::string_view kLegacyDone = "旧版环境升级并部署完毕！";

// Folders and archives.
inline constexpr std::string_view kNoLocal = "无法定位 SU Local 目录";
inline constexpr std::string_view kCannotOpenArchive = "无法打开档案:";
inline constexpr std::string_view kCannotParseArchive = "无法解析档案:";
inline constexpr std::string_view kCannotReadEntry = "无法读取档案条目:";
inline constexpr std::string_view kUnsafeEntryName = "档案条目名称不安全:";

// Writing a folder's files: from the archive beside the data folder, or into a
// new folder that replaces the old one whole.
inline constexpr std::string_view kOpenArchiveFailed = "打开档案失败:";
inline constexpr std::string_view kParseArchiveFailed = "解析档案失败:";
inline constexpr std::string_view kExtractFileFailed = "解压文件失败:";
inline constexpr std::string_view kWriteFileFailed = "写入文件失败:";
inline constexpr std::string_view kCopyContentFailed = "拷贝文件内容失败:";
inline constexpr std::string_view kCarryBuiltinFailed = "保留 SketchUp 内置扩展失败:";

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
inline constexpr std::string_view kLegacyPlan =
    "旧版档案将以兼容模式恢复（需要联网下载扩展包），此处不列出文件变化";

}  // namespace vedo::restore
