// What the environment functions tell the user when they fail (zh-CN). Every
// text is written here once; other subsystems that fail for the same reason
// reuse it.
#pragma once

#include <string_view>

namespace vedo::env {

inline constexpr std::string_view kNoAppData = "无法获取系统 APPDATA (Roaming) 目录";
inline constexpr std::string_view kNoRoaming = "无法定位 SU Roaming 目录";

}  // namespace vedo::env
