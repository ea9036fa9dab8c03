// Junctions, folder symbolic links and trees nested past 260 characters, as a
// Windows Plugins folder holds them. The runtime library's std::filesystem
// takes a junction for a plain folder, so only our own walk tells them apart.
#include <windows.h>
#include <gtest/gtest.h>
#include <winioctl.h>

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <map>
#include <string>

#include "archive/backup.h"
#include "core/text.h"
#include "environment/inventory.h"
#include "platform/file.h"
#include "platform/tree_walk.h"
#include "restore/extract.h"
#include "restore/restore.h"
#include "restore_kit.h"
#include "temp_tree.h"
#include "vedo/version.h"

namespace vedo {
namespace {

namespace fs = std::filesystem;
using test::FakeProfile;
using test::TempTree;

using test::kNoPackage;

// The mount-point layout of REPARSE_DATA_BUFFER, which only the driver kit's
// headers declare.
struct MountPointBuffer {
  DWORD tag;
  // Counts the bytes after the first three fields, which take 8 bytes themselves.
  WORD data_length;
  WORD reserved;
  // Offsets and lengths are in bytes from the start of path, not in characters.
  WORD substitute_offset;
  WORD substitute_length;
  WORD print_offset;
  WORD print_length;
  // Holds both names, each with a terminating zero. With a target of n characters that is (4 + n +
  // 1) + (n + 1), so n may be at most 509.
  WCHAR path[1024];
};

// What `mklink /J link target` does.
bool make_junction(const fs::path& link, const fs::path& target) {
  // A junction starts as an ordinary empty folder that is then given a reparse point; an existing
  // link path makes this fail.
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  // Backup semantics are required to open a folder at all, and the reparse flag opens the folder
  // itself rather than what it may lead to.
  HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const std::wstring substitute = L"\\??\\" + fs::absolute(target).native();
  const std::wstring print = fs::absolute(target).native();
  MountPointBuffer b{};
  b.tag = IO_REPARSE_TAG_MOUNT_POINT;
  const auto bytes = [](const std::wstring& s) { return static_cast<WORD>(s.size() * 2); };
  b.substitute_offset = 0;
  b.substitute_length = bytes(substitute);
  // The 2 skips the substitute name's terminator. For the target C:\t, the substitute name has 8
  // characters or 16 bytes, so the print name starts at byte 18 and is 8 bytes long; data_length
  // becomes 8 + 18 + 8 + 2 = 36, and 44 bytes are sent.
  b.print_offset = static_cast<WORD>(b.substitute_length + 2);
  b.print_length = bytes(print);
  std::copy(substitute.begin(), substitute.end(), b.path);
  // One character here matches the 2 bytes added to print_offset; the zeroed buffer supplies both
  // terminators.
  std::copy(print.begin(), print.end(), b.path + substitute.size() + 1);
  b.data_length = static_cast<WORD>(8 + b.print_offset + b.print_length + 2);
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, &b, 8 + b.data_length, nullptr, 0,
                                  &returned, nullptr);
  CloseHandle(h);
  return ok != 0;
}

// The unprivileged flag lets Windows in developer mode make the link without elevation. The target
// is made absolute because a relative one would be resolved from the link's own folder.
bool make_folder_symlink(const fs::path& link, const fs::path& target) {
  return CreateSymbolicLinkW(
             link.c_str(), fs::absolute(target).c_str(),
             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
}

// Every regular file below `root` (by our own walk, at any depth) as relative
// "/" path -> bytes.
std::map<std::string, std::string> deep_snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  platform::walk_tree(root, [&](const platform::TreeEntry& e) {
    if (e.kind == platform::EntryKind::file) {
      const fs::path rel = e.folder / fs::path(e.name);
      // A file that cannot be read still gets an entry holding the error, so a failed comparison
      // shows the reason rather than a missing name.
      auto bytes = platform::read_whole_file(root / rel);
      std::string name = path_to_utf8(rel);
      std::replace(name.begin(), name.end(), '\\', '/');
      out[name] = bytes ? *bytes : "<unreadable: " + bytes.error() + ">";
    }
    return true;
  });
  return out;
}

// Names keep the archive's order, which one test compares exactly. EXPECT does not stop the
// function, so a failed open returns an empty list explicitly.
std::vector<std::string> entry_names(const fs::path& archive) {
  std::vector<std::string> names;
  auto reader = restore::open_archive(archive, "open", "parse");
  EXPECT_TRUE(reader) << reader.error();
  if (!reader) return names;
  for (const auto& e : reader->entries()) names.push_back(e.name);
  return names;
}

// Plugins of version 2024 hold own.rb, a junction and a folder symbolic link
// that both lead to a folder outside, which holds 3 MiB.
struct LinkedPlugins {
  // Declared first because the profile is built from it, and so destroyed last, after the
  // environment is restored.
  TempTree tree;
  FakeProfile profile{tree};
  fs::path plugins, outside = tree.path("Elsewhere");
  // Recorded separately, since either kind of link may be possible without the other.
  bool symlink_made = false;
  bool junction_made = false;
  DWORD junction_error = 0;

  LinkedPlugins() {
    profile.install("2023");
    profile.install("2024");
    plugins = profile.roaming("2024") / "Plugins";
    tree.write("Roaming/SketchUp/SketchUp 2024/SketchUp/Plugins/own.rb", "own");
    // Large enough to show in a size given in megabytes: a walk that followed one link would add
    // about 3, both links about 6.
    tree.write("Elsewhere/big.bin", std::string(3 << 20, 'x'));
    tree.write("Elsewhere/inner.rb", "inner");
    // Gives version 2023 content without links, to be archived and restored over the linked
    // folder.
    tree.write("Roaming/SketchUp/SketchUp 2023/SketchUp/Plugins/new.rb", "new");
    junction_made = make_junction(plugins / "junction", outside);
    junction_error = GetLastError();
    symlink_made = make_folder_symlink(plugins / "folder link", outside);
    // A link that was made does lead there: a walk following it finds the files.
    if (junction_made) EXPECT_TRUE(fs::exists(plugins / "junction" / "inner.rb"));
  }

  std::map<std::string, std::string> outside_files() const { return deep_snapshot(outside); }
};

// Wine 8 answers FSCTL_SET_REPARSE_POINT with ERROR_NOT_SUPPORTED and has no
// folder symbolic links; there is then nothing to test.
#define SKIP_WITHOUT_LINKS(s)                                        \
  if (!(s).junction_made && !(s).symlink_made)                       \
  GTEST_SKIP() << "neither a junction (error " << (s).junction_error \
               << ") nor a folder symbolic link can be made here"

TEST(WindowsLinks, NeitherTheInventoryNorTheBackupEntersAJunctionOrAFolderLink) {
  LinkedPlugins s;
  // The skip returns from the function it stands in, so it must be used in the test body itself.
  // One working link is enough to go on.
  SKIP_WITHOUT_LINKS(s);
  auto stats = env::calculate_env_size("2024", true, false, false);
  ASSERT_TRUE(stats) << stats.error();
  // The 3 bytes of own.rb are about 0.000003 MB, which the exact zero expects to be rounded away.
  EXPECT_EQ(stats->total_mb, 0.0);

  archive::BackupRequest request;
  request.su_version = "2024";
  request.plugins = true;
  request.output = s.tree.path("linked.vyr");
  request.creator_version = std::string(vedo::kVersion);
  auto made = archive::create_backup(request);
  ASSERT_TRUE(made) << made.error();
  // The whole list is compared, so an entry for a link itself fails the test just as one for
  // big.bin would.
  EXPECT_EQ(
      entry_names(request.output),
      (std::vector<std::string>{"manifest.json", "vyr_private_prefs.json", "Plugins/own.rb"}));
  std::cout << "junction made: " << s.junction_made << " (error " << s.junction_error
            << "), folder symbolic link made: " << s.symlink_made << "\n";
}

TEST(WindowsLinks, DeletingTheIsolationFolderLeavesWhatItsLinksLeadTo) {
  LinkedPlugins s;
  SKIP_WITHOUT_LINKS(s);
  const auto before = s.outside_files();
  // Makes sure the outside files were seen, so that the last comparison cannot pass on two empty
  // maps.
  ASSERT_EQ(before.size(), 2u);
  archive::BackupRequest request;
  request.su_version = "2023";
  request.plugins = true;
  request.output = s.tree.path("new.vyr");
  request.creator_version = std::string(vedo::kVersion);
  ASSERT_TRUE(archive::create_backup(request));

  // The linked Plugins folder is set aside under the isolation name, replaced from the archive and
  // then deleted; a deletion that followed its links would empty the outside folder.
  auto done = restore::execute_restore(request.output, "2024", true, false, false, kNoPackage);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(deep_snapshot(s.plugins), (std::map<std::string, std::string>{{"new.rb", "new"}}));
  EXPECT_FALSE(fs::exists(s.profile.roaming("2024") / "Plugins_vyrbak_temp"));
  EXPECT_EQ(s.outside_files(), before);
}

TEST(WindowsLongPaths, APluginsTreeNestedPast400CharactersIsBackedUpAndRestoredWhole) {
  TempTree tree;
  FakeProfile profile(tree);
  profile.install("2023");
  profile.install("2024");
  const std::string plugins = "Roaming/SketchUp/SketchUp 2024/SketchUp/Plugins/";
  std::string deep = plugins + "深 扩展";
  std::string content = "0123456789";
  int written = 0;
  for (int i = 0; i < 45; ++i) {
    deep += "/层级 " + std::to_string(i);
    // A file at every level, of growing size, so that each one is told apart.
    tree.write(deep + "/文件 " + std::to_string(i) + ".rb", content + std::to_string(i));
    // Adds at most 37 characters: the content grows from 10 to 20, 40 and 77, then by 37 a level,
    // and the level number is appended to each file.
    content += content.substr(0, 37);
    ++written;
  }
  tree.write(plugins + "top.rb", "top");
  ++written;
  const fs::path bottom = tree.path(deep);
  // size() counts UTF-8 bytes, three for each Chinese character. The levels alone give 10 × 9 + 35
  // × 10 = 440 bytes, which are 260 UTF-16 characters.
  ASSERT_GT(path_to_utf8(bottom).size(), 400u);
  const auto before = deep_snapshot(profile.roaming("2024") / "Plugins");
  // Expects 45 level files and top.rb, 46 in all. Without this check, a walk that stopped early
  // both times could make the later comparison pass.
  ASSERT_EQ(before.size(), static_cast<std::size_t>(written));

  archive::BackupRequest request;
  request.su_version = "2024";
  request.plugins = true;
  request.compress = true;
  request.output = tree.path("deep.vyr");
  request.creator_version = std::string(vedo::kVersion);
  auto made = archive::create_backup(request);
  ASSERT_TRUE(made) << made.error();
  const auto names = entry_names(request.output);
  // Only Plugins entries are counted, because the archive also holds its manifest and preferences.
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [](const std::string& n) { return n.starts_with("Plugins/"); }),
            static_cast<std::ptrdiff_t>(before.size()));

  // Content already in the target version must be gone afterwards; if old.rb survived, the two
  // snapshots would differ.
  tree.write("Roaming/SketchUp/SketchUp 2023/SketchUp/Plugins/old.rb", "old");
  auto done = restore::execute_restore(request.output, "2023", true, false, false, kNoPackage);
  ASSERT_TRUE(done) << done.error();
  const auto after = deep_snapshot(profile.roaming("2023") / "Plugins");
  EXPECT_EQ(after, before);
  std::cout << "deep Plugins tree (" << path_to_utf8(bottom).size()
            << " characters): " << before.size() << " files before backup, " << after.size()
            << " after restore\n";

  // Deleting the tree at that depth, as a committed isolation folder is.
  ASSERT_TRUE(platform::remove_tree(profile.roaming("2023") / "Plugins"));
  // The top folder's own path is short, so the plain existence check suffices here.
  EXPECT_FALSE(fs::exists(profile.roaming("2023") / "Plugins"));
}

}  // namespace
}  // namespace vedo
