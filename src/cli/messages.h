// What `vyr` itself tells the user on its output streams (zh-CN), apart from
// the help texts beside each option. Every text is written here once.
#pragma once

#include <string_view>

namespace vedo::cli {

inline constexpr std::string_view kUnknown = "未知";

// `vyr restore`.
inline constexpr std::string_view kCloseSketchUpFirst =
    "SketchUp 正在运行，请先关闭 SketchUp 再恢复环境。";
inline constexpr std::string_view kCheckRunningFailed = "检测 SketchUp 进程失败:";
inline constexpr std::string_view kSafetyBackupFailed =
    "环境备份失败，为保护您的数据，恢复流程已终止。";
inline constexpr std::string_view kSafetyBackupDescription = "执行恢复操作前自动生成的安全备份";
inline constexpr std::string_view kSafetyBackupSaved = "安全备份已保存:";
inline constexpr std::string_view kRestoreFailed = "恢复失败:";

}  // namespace vedo::cli
