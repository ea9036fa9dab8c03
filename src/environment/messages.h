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

}  // namespace vedo::env
