// The window's own texts (zh-CN), for both back ends. Steps end in the colon;
// failure_text adds the space and the reason.
#pragma once

#include <string>
#include <string_view>

namespace vedo::host {

inline constexpr std::string_view kBusyClosing = "备份或恢复正在进行，完成后才能关闭窗口。";

// File dialogs' buttons (the GTK back end; Windows' dialogs bring their own).
inline constexpr std::string_view kDialogCancel = "取消";
inline constexpr std::string_view kDialogSave = "保存";
inline constexpr std::string_view kDialogOpen = "打开";
inline constexpr std::string_view kDialogChooseFolder = "选择文件夹";

// WebView2 (the Windows back end).
inline constexpr std::string_view kPageTimeout =
    "界面在 45 秒内没有加载完成。\n\n选择“是”继续等待，选择“否”关闭程序。"
    "若每次都如此，请重新安装 Microsoft Edge WebView2 运行时。";
inline constexpr std::string_view kBrowserGoneWhileBusy =
    "WebView2 浏览器进程已退出，界面无法恢复。\n\n备份或恢复仍在后台进行，完成后程序会自动关闭，"
    "请勿关机或断电。";
inline constexpr std::string_view kOfferRuntimeDownload =
    "是否现在打开微软的 WebView2 运行时下载地址？安装完成后请重新打开本程序。";
inline constexpr std::string_view kRuntimeMissing =
    "本程序需要 Microsoft Edge WebView2 运行时，但此电脑上没有找到。";
inline constexpr std::string_view kCreateEnvironmentFailed = "创建 WebView2 环境失败:";
inline constexpr std::string_view kCreateControllerFailed = "创建 WebView2 控件失败:";
inline constexpr std::string_view kLoadRuntimeFailed = "加载 WebView2 运行时失败:";

/// The runtime found is older than the one the window needs.
inline std::string runtime_too_old(std::string_view found, std::string_view needed) {
  return "此电脑上的 Microsoft Edge WebView2 运行时版本过旧（" + std::string(found) +
         "），本程序至少需要 " + std::string(needed) + "。";
}

}  // namespace vedo::host
