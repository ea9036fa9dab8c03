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

}  // namespace vedo::archive
