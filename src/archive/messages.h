// What making, reading and checking an archive tell the user (zh-CN). Every
// text is written here once. Texts that name a failed step end in a colon and
// are joined to the reason with failure_text (core/text.h).
#pragma once

#include <string_view>

namespace vedo::archive {

/// The answer of a backup that completed.
inline constexpr std::string_view kBackupDone = "备份创建成功！";
inline constexpr std::string_view kNoRoamingDir = "无法找到系统 Roaming 目录";
inline constexpr std::string_view kNoLocalDir = "无法找到系统 Local 目录";
inline constexpr std::string_view kFinishFailed = "写入压缩包失败:";

// Reading an archive's description, and checking its entries.
inline constexpr std::string_view kCannotOpenFile = "无法打开文件:";
inline constexpr std::string_view kNotZip = "不是有效的压缩包格式:";
inline constexpr std::string_view kNoDescription =
    "档案损坏或格式不支持: 未找到 manifest.json 或 metadata.json";
inline constexpr std::string_view kBadJson = "解析 JSON 失败:";
inline constexpr std::string_view kDescriptionNotUtf8 = "描述条目不是有效的 UTF-8 文本";
inline constexpr std::string_view kCannotOpenEntry = "无法打开条目:";
inline constexpr std::string_view kEntryDamaged = "数据损坏:";
inline constexpr std::string_view kCannotMakeLibrary = "无法创建备份库文件夹:";
inline constexpr std::string_view kCannotListLibrary = "无法读取备份库文件夹:";
inline constexpr std::string_view kOnlineOnly = "文件只在云端，尚未下载到本机";
inline constexpr std::string_view kChangedSinceListed = "文件在列出后已改变，未删除";

// The backup library's settings and the scheduled task that backs up on its own.
inline constexpr std::string_view kLibraryFolderNotSet = "未设置备份库文件夹";
/// The default library folder lies in the documents folder, which the system
/// did not give.
inline constexpr std::string_view kNoDocumentsFolder =
    "无法确定备份库文件夹（系统没有给出“文档”文件夹）";
inline constexpr std::string_view kLibraryFolderNotAbsolute = "备份库文件夹须是完整路径:";
inline constexpr std::string_view kBadKeepCount = "保留的自动备份数量应为 1 到 1000 之间的整数:";
inline constexpr std::string_view kVersionTwice = "SketchUp 版本重复:";
inline constexpr std::string_view kCannotSaveSettings = "无法保存设置:";
inline constexpr std::string_view kNoVyrProgram = "找不到命令行程序 vyr:";
inline constexpr std::string_view kScheduledTaskMissing =
    "自动备份已开启，但系统的计划任务中没有它（可能已被删除），再次保存设置即可重新创建";
inline constexpr std::string_view kScheduledTaskLeftOver =
    "自动备份已关闭，但系统的计划任务中仍有它，再次保存设置即可删除";

}  // namespace vedo::archive
