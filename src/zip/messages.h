// What the archive reader and writer report (zh-CN, apart from the writer's
// one English text that other tools also give). Every text is written here once.
#pragma once

#include <string_view>

namespace vedo::zip {

// Reading.
inline constexpr std::string_view kNoCentralDirectory = "找不到中央目录";
inline constexpr std::string_view kBadCentralDirectory = "中央目录已损坏";
inline constexpr std::string_view kSplitArchive = "不支持分卷档案";
inline constexpr std::string_view kNoSuchEntry = "条目不存在";
inline constexpr std::string_view kEncrypted = "条目已加密，不支持";
inline constexpr std::string_view kUnknownMethod = "不支持的压缩方法:";
inline constexpr std::string_view kBadLocalHeader = "本地文件头与中央目录不一致";
inline constexpr std::string_view kCrcMismatch = "CRC-32 校验失败";
inline constexpr std::string_view kOverlap = "条目数据相互重叠，档案已损坏";
inline constexpr std::string_view kCorruptData = "条目数据已损坏";
/// Followed by the limit and its unit ("4096 MiB 的上限").
inline constexpr std::string_view kTooLarge = "条目过大: 解压后超过 ";

// Writing.
/// The error text when one entry reaches 4 GiB of uncompressed data.
inline constexpr std::string_view kLargeFileError = "Large file option has not been set";
inline constexpr std::string_view kFinishedError = "档案已写完，不能再添加条目";
inline constexpr std::string_view kNoEntryError = "没有打开的条目";

}  // namespace vedo::zip
