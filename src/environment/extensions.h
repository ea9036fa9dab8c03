// The items of a Plugins folder as a user knows them: extensions by the name
// they register, loose scripts, and whatever else lies there, read from the
// folder itself or from an archive's "Plugins/" entries without extracting.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace vedo::zip {
class Reader;
}

namespace vedo::env {

/// An extension is a root ".rb" file that registers one with SketchUp; a
/// script is any other root file SketchUp loads (".rb", ".rbs", ".rbe"); other
/// is a file or folder directly in Plugins that neither owns.
enum class ItemKind { extension, script, other };

/// "extension", "script" or "other".
std::string_view kind_name(ItemKind kind);

/// Whether a file of this name directly in Plugins is one SketchUp loads at
/// start-up: a name ending in ".rb", ".rbs" or ".rbe" (any letter case) before
/// which something stands.
bool is_loader_name(std::string_view name);

struct ExtensionItem {
  /// The root file's name ("foo.rb"), or for an other item its name directly
  /// in Plugins. Unique in a catalogue, letter case aside.
  std::string id;
  ItemKind kind = ItemKind::other;
  /// The registered name; else the root file's name without ".rb"; for an
  /// other item its id.
  std::string name;
  std::optional<std::string> version;
  std::optional<std::string> creator;
  std::optional<std::string> description;
  std::optional<std::string> copyright;
  /// Regular files the item is made of, and their bytes.
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  /// It holds compiled code (.so, .dll, .bundle, .pyd), built for one Ruby.
  bool native = false;
  /// SketchUp installs it itself: never selectable.
  bool builtin = false;
  /// The names directly in Plugins that make up the item, its root file first.
  std::vector<std::string> owns;
};

using ExtensionCatalogue = std::vector<ExtensionItem>;

/// The most read of one root file: registrations sit at the top of files of
/// a few kilobytes; the rest of a larger file is not looked at.
inline constexpr std::size_t kRootFileLimit = std::size_t{1} << 20;
/// The most read of all root files of one archive together, so that a hostile
/// archive of many small entries that inflate hugely costs a bounded time.
/// Root files past it are listed as scripts.
inline constexpr std::uint64_t kRootFilesBudget = std::uint64_t{64} << 20;

/// The items of the Plugins folder `plugins`, sorted by name (letter case
/// aside). A missing or unreadable folder has no items; entries that can't be
/// read are passed over. Links to folders are not entered; a link to a file
/// counts as that file.
ExtensionCatalogue catalogue_folder(const std::filesystem::path& plugins);

/// The items of the "Plugins/" entries of the archive `archive` (a current or
/// a legacy one), reading only its central directory and the root ".rb"
/// entries. Entries whose names climb out of their folder ("..") or hold a
/// NUL belong to no item.
/// Failure: "无法打开档案: " or "无法解析档案: " and the reason.
Result<ExtensionCatalogue> catalogue_archive(const std::filesystem::path& archive);

/// The same for an archive already open in `reader`.
ExtensionCatalogue catalogue_archive(const zip::Reader& reader);

/// The items of `items` that `ids` name (ids compared by item_id_key; each
/// item once, in catalogue order). Fails on the first id that names no item,
/// "找不到扩展: <id>", or a built-in one, "SketchUp 内置扩展不能选择: <id>".
Result<ExtensionCatalogue> choose_items(const ExtensionCatalogue& items,
                                        std::span<const std::string> ids);

/// The items of `items` that are not built-in.
ExtensionCatalogue selectable_items(const ExtensionCatalogue& items);

/// The item_id_key of every name directly in Plugins that `items` own.
std::set<std::string> owned_keys(const ExtensionCatalogue& items);

/// How the version `incoming` compares with `present`: "same" (the same
/// text, or equal dotted numbers such as "1.2" and "1.2.0"; both unknown
/// count as the same), "newer" / "older" (both dotted decimal numbers,
/// compared part by part), else "different".
std::string_view compare_versions(const std::optional<std::string>& incoming,
                                  const std::optional<std::string>& present);

/// The form item ids are compared in: two ids that name the same file on
/// Windows give the same key.
std::string item_id_key(std::string_view id);

/// One object per item: id, kind, name, files, bytes, native, builtin, and
/// version, creator, description and copyright only when they are known.
Json to_json(const ExtensionItem& item);
Json to_json(const ExtensionCatalogue& items);

}  // namespace vedo::env
