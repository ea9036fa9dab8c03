/*
 * Builds small trees in temporary folders and checks how they are walked, created and deleted.
 * Walks are copied into plain records first, so the tests compare relative paths with forward
 * slashes on every system. Siblings come in whatever order the file system lists them, so
 * expectations are sorted, keyed by path or limited to relative order. The deletion tests look at
 * what is left on disk as well as the returned status, and one of them arms the shared fault
 * state, which it disarms before any further deletion.
 */
#include "platform/tree_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include "core/text.h"
#include "platform/fault.h"
#include "temp_tree.h"

namespace vedo::platform {
namespace {

namespace fs = std::filesystem;
using test::TempTree;

// An owned copy of a TreeEntry. The entry itself holds a reference and a view that may end with
// the visit: on POSIX the name points into the buffer of readdir, which the next read may
// overwrite.
struct Seen {
  std::string path;  // relative, "/" separated
  EntryKind kind;
  std::uint64_t size;
};

// Records an entry before answering whether to enter it, so a folder in `not_entered` still
// appears in the result, only without its contents. The match is on the whole relative path:
// "skip" refuses root/skip but not a folder such as root/keep/skip.
std::vector<Seen> walk(const fs::path& root, const std::vector<std::string>& not_entered = {}) {
  std::vector<Seen> seen;
  walk_tree(root, [&](const TreeEntry& e) {
    std::string rel = path_to_utf8(e.folder / fs::path(e.name));
    std::replace(rel.begin(), rel.end(), '\\', '/');
    seen.push_back({rel, e.kind, e.size});
    return std::find(not_entered.begin(), not_entered.end(), rel) == not_entered.end();
  });
  return seen;
}

std::vector<std::string> paths(const std::vector<Seen>& seen) {
  std::vector<std::string> out;
  for (const auto& s : seen) out.push_back(s.path);
  return out;
}

TEST(WalkTree, ListsEachFolderRightBeforeItsContents) {
  TempTree tree;
  tree.write_all({{"root/a/x", "1"},
                  {"root/a/b/y", "22"},
                  {"root/a/b/c/z", "333"},
                  {"root/d", "4444"},
                  {"root/空 文件夹/g h", ""}});
  tree.mkdir("root/empty");
  const auto seen = walk(tree.path("root"));
  const auto order = paths(seen);
  // Five files and five folders (a, a/b, a/b/c, the one with a space, empty); the root is not
  // reported.
  ASSERT_EQ(order.size(), 10u);
  for (std::size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(order[i]);
    const auto slash = order[i].rfind('/');
    if (slash == std::string::npos) continue;
    // The parent came earlier, and everything between it and this entry lies
    // inside the parent too: folders' contents are never interleaved.
    const std::string parent = order[i].substr(0, slash);
    const auto at = std::find(order.begin(), order.end(), parent);
    // Must be an ASSERT: if the parent is missing, `at` is the end iterator and the loop below
    // would start past it.
    ASSERT_LT(at - order.begin(), static_cast<std::ptrdiff_t>(i));
    for (auto it = at + 1; it != order.begin() + i; ++it) {
      EXPECT_TRUE(it->starts_with(parent + "/")) << *it;
    }
  }
  std::map<std::string, std::pair<EntryKind, std::uint64_t>> by_path;
  for (const auto& s : seen) by_path[s.path] = {s.kind, s.size};
  EXPECT_EQ(by_path["a/b/c/z"], std::make_pair(EntryKind::file, std::uint64_t{3}));
  EXPECT_EQ(by_path["空 文件夹/g h"], std::make_pair(EntryKind::file, std::uint64_t{0}));
  EXPECT_EQ(by_path["empty"].first, EntryKind::folder);
  EXPECT_EQ(by_path["a/b"].first, EntryKind::folder);
}

TEST(WalkTree, EntersNoFolderTheVisitorRefuses) {
  TempTree tree;
  tree.write_all({{"root/keep/a", "1"}, {"root/skip/b", "2"}, {"root/skip/c/d", "3"}});
  // "skip" itself is expected, while skip/b and everything in skip/c are not. Sorting removes the
  // dependence on listing order.
  auto p = paths(walk(tree.path("root"), {"skip"}));
  std::sort(p.begin(), p.end());
  EXPECT_EQ(p, (std::vector<std::string>{"keep", "keep/a", "skip"}));
}

TEST(WalkTree, ReportsLinksAsLinksAndNeverEntersThem) {
  TempTree tree;
  tree.write_all({{"real/a", "1"}, {"outside/big", std::string(100, 'x')}});
  // Creating links can need a privilege on Windows, so the first attempt takes an error code and
  // skips the test instead of failing it. The later links use the throwing overloads.
  std::error_code ec;
  fs::create_directory_symlink(tree.path("outside"), tree.path("real/dir_link"), ec);
  if (ec) GTEST_SKIP() << "no symbolic links: " << ec.message();
  fs::create_symlink(tree.path("outside/big"), tree.path("real/file_link"));
  fs::create_symlink(tree.path("nowhere"), tree.path("real/dangling"));
  fs::create_directory_symlink(tree.path("real"), tree.path("root_link"));
  // Both roots must give the same entries: a link given as the root is followed, while dir_link
  // inside it is reported and not entered, so outside/big never shows up.
  for (const char* root : {"real", "root_link"}) {
    SCOPED_TRACE(root);
    std::map<std::string, EntryKind> kinds;
    for (const auto& s : walk(tree.path(root))) kinds[s.path] = s.kind;
    EXPECT_EQ(kinds, (std::map<std::string, EntryKind>{{"a", EntryKind::file},
                                                       {"dangling", EntryKind::link},
                                                       {"dir_link", EntryKind::link},
                                                       {"file_link", EntryKind::link}}));
  }
  // Unlike the walk, leads_to_file follows links: file_link counts as a file, dir_link ends at a
  // folder, and a dangling link has nothing to open.
  struct Case {
    const char* path;
    bool file;
  } cases[] = {{"real/a", true},         {"real/file_link", true}, {"real/dir_link", false},
               {"real/dangling", false}, {"real", false},          {"missing", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(leads_to_file(tree.path(c.path)), c.file);
  }
}

TEST(RemoveTree, DeletesLinksButNotWhatTheyLeadTo) {
  TempTree tree;
  tree.write_all({{"doomed/a/b/c", "1"}, {"doomed/d", "2"}, {"keep/precious", "3"}});
  std::error_code ec;
  fs::create_directory_symlink(tree.path("keep"), tree.path("doomed/a/to_keep"), ec);
  if (ec) GTEST_SKIP() << "no symbolic links: " << ec.message();
  fs::create_symlink(tree.path("keep/precious"), tree.path("doomed/file_link"));
  ASSERT_TRUE(remove_tree(tree.path("doomed")));
  // symlink_status doesn't follow links, so even a dangling link left at this path would be
  // noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree.path("doomed"))));
  EXPECT_EQ(test::read_file(tree.path("keep/precious")), "3");
}

TEST(RemoveTree, DeletesReadOnlyEntriesAndToleratesAMissingRoot) {
  TempTree tree;
  tree.write_all({{"doomed/ro/file", "1"}, {"doomed/plain", "2"}});
  fs::permissions(tree.path("doomed/ro/file"), fs::perms::owner_read | fs::perms::group_read);
  // On POSIX it is the folder's missing write right that blocks deleting the file inside; the
  // file's own mode doesn't matter. On Windows the file's read-only attribute is what blocks it.
  fs::permissions(tree.path("doomed/ro"), fs::perms::owner_read | fs::perms::owner_exec);
  ASSERT_TRUE(remove_tree(tree.path("doomed")));
  EXPECT_FALSE(fs::exists(tree.path("doomed")));
  // The root is already gone, which counts as success, so a deletion can be repeated.
  EXPECT_TRUE(remove_tree(tree.path("doomed")));
  tree.write("single", "x");
  EXPECT_TRUE(remove_tree(tree.path("single")));
  EXPECT_FALSE(fs::exists(tree.path("single")));
}

// A tree wide enough that both deleting threads get folders of their own.
void write_wide_tree(TempTree& tree, const std::string& top) {
  std::vector<std::pair<std::string, std::string>> files;
  // Each f folder holds `own` and a `sub` with three files: 4 files and 2 folders, times 7 gives
  // 28 files and 14 folders. The count of removals tested further down depends on these numbers.
  for (int f = 0; f < 7; ++f) {
    for (int i = 0; i < 3; ++i) {
      files.push_back({top + "/f" + std::to_string(f) + "/sub/file " + std::to_string(i), "x"});
    }
    files.push_back({top + "/f" + std::to_string(f) + "/own", "y"});
  }
  tree.write_all(files);
}

// Counts links and other entries too, and gives 0 for a missing root, since a walk that can't list
// its root visits nothing.
std::size_t files_below(const fs::path& root) {
  std::size_t n = 0;
  walk_tree(root, [&](const TreeEntry& e) {
    if (e.kind != EntryKind::folder) ++n;
    return true;
  });
  return n;
}

// A deletion asked to stop ends between two entries, fails, and leaves what it
// had not reached: the restore's journal then has the next start finish it.
TEST(RemoveTree, AskedToStopFailsAndLeavesTheRest) {
  TempTree tree;
  tree.write_all({{"doomed/a/1", "1"}, {"doomed/b/2", "2"}, {"doomed/3", "3"}});
  std::stop_source stop;
  // Asked before the call, so the outcome doesn't depend on timing: every removal is refused and
  // even the first file stays.
  stop.request_stop();
  EXPECT_FALSE(remove_tree(tree.path("doomed"), stop.get_token()));
  EXPECT_TRUE(fs::exists(tree.path("doomed/3")));
  EXPECT_TRUE(fs::exists(tree.path("doomed")));
  // Not asked, the same call deletes it all.
  EXPECT_TRUE(remove_tree(tree.path("doomed"), std::stop_source().get_token()));
  EXPECT_FALSE(fs::exists(tree.path("doomed")));
}

TEST(RemoveTree, DeletesFoldersWhateverRightsTheOwnerLacks) {
#ifdef _WIN32
  GTEST_SKIP() << "folder rights are POSIX modes";
#else
  using fs::perms;
  struct Case {
    const char* folder;  // below "doomed"
    perms rights;
  } cases[] = {
      {"f3", perms::owner_read | perms::owner_exec},   // no write: files stay
      {"f4", perms::owner_read | perms::owner_write},  // no search: subfolder unreachable
      {"f5", perms::owner_write | perms::owner_exec},  // no read: can't be listed
      {"f6/sub", perms::none},
      {"", perms::owner_read | perms::owner_exec},  // the root itself
  };
  // A new tree for each case, with the rights taken away only after it is filled. The root case
  // reaches a separate retry: "doomed" has no files of its own, so the refusal comes when its
  // emptied subfolders are removed, and the parent's rights are then widened.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("doomed/") + c.folder);
    TempTree tree;
    write_wide_tree(tree, "doomed");
    fs::permissions(tree.path("doomed/f3/own"), perms::owner_read);
    fs::permissions(tree.path(std::string("doomed/") + c.folder), c.rights);
    const auto removed = remove_tree(tree.path("doomed"));
    EXPECT_TRUE(removed) << removed.error();
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree.path("doomed"))));
  }
#endif
}

TEST(RemoveTree, ReportsAFailedEntryAndDeletesEverythingElse) {
  TempTree tree;
  write_wide_tree(tree, "doomed");
  std::uint64_t points = 0;
  // Fails the first removal, then the second, and so on, until a run ends without reaching the
  // armed one. With 43 removals, n = 44 is the run that succeeds and leaves the loop. The tree is
  // rebuilt each time because the previous round deleted it.
  for (std::uint64_t n = 1;; ++n) {
    SCOPED_TRACE("removal " + std::to_string(n) + " fails");
    write_wide_tree(tree, "doomed");
    fault::arm(n, 0);
    const auto removed = remove_tree(tree.path("doomed"));
    fault::disarm();
    if (!fault::failed()) {
      EXPECT_TRUE(removed) << removed.error();
      break;
    }
    ++points;
    EXPECT_FALSE(removed);
    // The entry that failed stays, with the folders above it; nothing else.
    EXPECT_TRUE(fs::exists(tree.path("doomed")));
    // One file is left if the failed removal was a file's, none if it was a folder's. Two threads
    // share the work, so which entry comes nth can differ between runs.
    EXPECT_LE(files_below(tree.path("doomed")), 1u);
    ASSERT_TRUE(remove_tree(tree.path("doomed")));
    EXPECT_FALSE(fs::exists(tree.path("doomed")));
  }
  // 28 files, 14 folders and the root.
  EXPECT_EQ(points, 43u);
}

TEST(CreateFolders, CreatesEveryMissingParentAndFailsOnAFileInTheWay) {
  TempTree tree;
  ASSERT_TRUE(create_folders(tree.path("a/b/文件夹 c")));
  EXPECT_TRUE(fs::is_directory(tree.path("a/b/文件夹 c")));
  EXPECT_TRUE(create_folders(tree.path("a/b")));
  tree.write("file", "x");
  EXPECT_FALSE(create_folders(tree.path("file/below")));
  // A file at the very end of the path fails too: something exists there, but it isn't a folder.
  EXPECT_FALSE(create_folders(tree.path("file")));
}

TEST(CreateFolders, ReachesPastTheOldPathLimit) {
  TempTree tree;
  std::string rel = "deep";
  // "deep" is 4 characters, ten levels add 8 each and fifty add 9 each: 4 + 80 + 450 = 534, well
  // past the classic 260 of Windows even before the temporary folder's own path.
  for (int i = 0; i < 60; ++i) rel += "/level " + std::to_string(i);
  const fs::path deep = tree.path(rel);
  ASSERT_GT(path_to_utf8(deep).size(), 400u);
  ASSERT_TRUE(create_folders(deep));
  bool bottom_seen = false;
  walk_tree(tree.path("deep"), [&](const TreeEntry& e) {
    // Compared in the native encoding, as the name is wide on Windows. Seeing the last level
    // proves that the walk entered all those above it.
    if (e.name == fs::path("level 59").native()) bottom_seen = true;
    return true;
  });
  EXPECT_TRUE(bottom_seen);
  ASSERT_TRUE(remove_tree(tree.path("deep")));
  EXPECT_FALSE(fs::exists(tree.path("deep")));
}

}  // namespace
}  // namespace vedo::platform
