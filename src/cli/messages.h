// What `vyr` itself tells the user on its output streams (zh-CN), apart from
// the help texts beside each option. Every text is written here once. Texts
// that name a failed step end in a colon and are joined to the reason with
// failure_text (core/text.h).
#pragma once

#include <string_view>

namespace vedo::cli {

inline constexpr std::string_view kUnknown = "未知";

// The help pages, in place of CLI11's English labels.
inline constexpr std::string_view kUsageLabel = "用法";
inline constexpr std::string_view kOptionsLabel = "选项";
inline constexpr std::string_view kArgumentsLabel = "参数";
inline constexpr std::string_view kSubcommandsLabel = "子命令";
inline constexpr std::string_view kValuePlaceholder = "<值>";
inline constexpr std::string_view kRequiredMark = "（必填）";
inline constexpr std::string_view kHelpFlagText = "显示此帮助并退出";
inline constexpr std::string_view kMainFooter =
    "运行 vyr <子命令> --help 查看该子命令的参数与退出码。";

// Argument errors (exit code 2): the step, the reason, then the usage line.
inline constexpr std::string_view kArgumentError = "参数错误:";
inline constexpr std::string_view kNeedSubcommand = "缺少子命令，可用的子命令: ";
inline constexpr std::string_view kUnknownSubcommand = "未知的子命令:";
inline constexpr std::string_view kAvailable = "可用的子命令: ";
inline constexpr std::string_view kUnexpectedArguments = "无法识别的参数:";
inline constexpr std::string_view kMissingArgument = "缺少参数";
inline constexpr std::string_view kMissingOption = "缺少选项";
inline constexpr std::string_view kMissingValue = "选项缺少取值:";
inline constexpr std::string_view kFlagTakesNoValue = "开关不接受取值:";
inline constexpr std::string_view kBadValue = "取值无效:";
inline constexpr std::string_view kBadArguments = "参数无法识别";
inline constexpr std::string_view kOptionsExclude = "选项不能同时使用:";
inline constexpr std::string_view kWholeNumberFrom = "应为整数，范围 ";
/// Followed by the command, as "运行 vyr backup --help 查看说明".
inline constexpr std::string_view kSeeHelpBefore = "运行 ";
inline constexpr std::string_view kSeeHelpAfter = " --help 查看说明。";
inline constexpr std::string_view kInvokeArgsNotObject = "参数必须是一个 JSON 对象";
inline constexpr std::string_view kUnexpectedError = "意外错误:";

// Each command's step, before the reason it failed.
inline constexpr std::string_view kVersionsFailed = "检测 SketchUp 版本失败:";
inline constexpr std::string_view kInventoryFailed = "统计备份内容失败:";
inline constexpr std::string_view kBackupFailed = "备份失败:";
inline constexpr std::string_view kInfoFailed = "读取档案信息失败:";
inline constexpr std::string_view kVerifyFailed = "检查档案失败:";
inline constexpr std::string_view kPlanFailed = "制定恢复计划失败:";
inline constexpr std::string_view kListExtensionsFailed = "列出扩展失败:";
/// The folder an archive is to be written into is not there.
inline constexpr std::string_view kNoOutputFolder = "保存档案的文件夹不存在:";
inline constexpr std::string_view kOutputFolderIsFile = "保存档案的位置不是文件夹:";

// `vyr info`: who made the archive. The manifest's own creator name is the one
// wording everywhere; a missing version leaves the name alone.
inline constexpr std::string_view kLegacyCreator = "澄岚集";

// `vyr restore`.
inline constexpr std::string_view kCloseSketchUpFirst =
    "SketchUp 正在运行，请先关闭 SketchUp 再恢复环境。";
inline constexpr std::string_view kCheckRunningFailed = "检测 SketchUp 进程失败:";
inline constexpr std::string_view kSafetyBackupFailed =
    "环境备份失败，为保护您的数据，恢复流程已终止。";
inline constexpr std::string_view kSafetyBackupDescription = "执行恢复操作前自动生成的安全备份";
inline constexpr std::string_view kSafetyBackupSaved = "安全备份已保存:";
inline constexpr std::string_view kRestoreFailed = "恢复失败:";

// `vyr library`, `vyr backup --auto` and `vyr schedule`.
inline constexpr std::string_view kLibraryFailed = "列出备份库失败:";
inline constexpr std::string_view kAutoBackupFailed = "自动备份失败:";
inline constexpr std::string_view kRetentionFailed = "清理较早的自动备份失败:";
inline constexpr std::string_view kScheduleOnFailed = "开启自动备份失败:";
inline constexpr std::string_view kScheduleOffFailed = "关闭自动备份失败:";
/// Followed by the archive's path.
inline constexpr std::string_view kBackedUp = "已备份到 ";
inline constexpr std::string_view kUnchanged = "环境自上次自动备份以来没有改变，跳过";
inline constexpr std::string_view kRestoreRunning = "正在恢复此版本，跳过本次自动备份";
inline constexpr std::string_view kNotRemembered = "未能记录本次备份，下次将再次备份:";
/// Followed by the file's name.
inline constexpr std::string_view kRecycled = "已将较早的自动备份移到回收站: ";
inline constexpr std::string_view kDeleted = "已删除较早的自动备份: ";
/// Followed by the file's name and the reason.
inline constexpr std::string_view kNotDeleted = "未删除较早的自动备份 ";
inline constexpr std::string_view kAllVersions = "所有已安装的 SketchUp 版本";

}  // namespace vedo::cli
