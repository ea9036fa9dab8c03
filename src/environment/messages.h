// What the environment functions tell the user when they fail (zh-CN). Every
// text is written here once; other subsystems that fail for the same reason
// reuse it.
#pragma once

#include <string_view>

namespace vedo::env {

inline constexpr std::string_view kNoAppData = "无法获取系统 APPDATA (Roaming) 目录";
inline constexpr std::string_view kNoRoaming = "无法定位 SU Roaming 目录";

inline constexpr std::string_view kKillFailed = "结束 SketchUp 进程失败:";

// Versions that are not there.
inline constexpr std::string_view kVersionNotInstalled = "未找到已安装的 SketchUp ";
inline constexpr std::string_view kNoVersionInstalled =
    "未找到任何已安装的 SketchUp：请先安装 SketchUp 并至少启动一次，再回来操作";

// The per-version lock (each follows the version's name, "SketchUp 2024").
inline constexpr std::string_view kVersionBusy =
    " 正在由另一个恢复写入（另一个窗口或 vyr），请等它完成后再试；未做任何更改";
inline constexpr std::string_view kVersionBusyForBackup =
    " 正在由另一个恢复写入（另一个窗口或 vyr），请等它完成后再备份";
inline constexpr std::string_view kNoToolFolder = "无法定位本工具的用户数据目录 (LOCALAPPDATA)";
inline constexpr std::string_view kLockFailed = "无法锁定 SketchUp 版本:";

// Archives read for their extensions, and the extensions chosen from them.
inline constexpr std::string_view kCannotOpenArchive = "无法打开档案:";
inline constexpr std::string_view kCannotParseArchive = "无法解析档案:";
inline constexpr std::string_view kNoSuchExtension = "找不到扩展:";
inline constexpr std::string_view kBuiltinNotSelectable = "SketchUp 内置扩展不能选择:";

// The scheduled task of the automatic backup.
inline constexpr std::string_view kBadVersionName = "SketchUp 版本名称无效:";
inline constexpr std::string_view kBadTaskProgram = "程序路径无效:";
inline constexpr std::string_view kTaskCommandTooLong = "计划任务的命令行过长（最多 261 个字符）:";
inline constexpr std::string_view kCannotCreateTask = "无法创建计划任务:";
inline constexpr std::string_view kCannotRemoveTask = "无法删除计划任务:";
inline constexpr std::string_view kCannotQueryTask = "无法查询计划任务:";
inline constexpr std::string_view kCannotWriteTimer = "无法写入定时器配置:";
inline constexpr std::string_view kNoUserScheduler =
    "此系统没有可用的计划任务服务（systemctl --user 无法使用），无法自动备份";
inline constexpr std::string_view kNoHomeFolder = "无法找到用户主目录";
/// The timer's description, as the system's task list shows it.
inline constexpr std::string_view kTaskDescription = "澄岚 SketchUp 自动备份";

}  // namespace vedo::env
