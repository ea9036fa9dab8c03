// Replacing a folder as a unit: what any interruption leaves behind is put
// in order by the next run, SketchUp's own extensions stay, and names that
// Windows takes for one file are written one after the other.
#include <gtest/gtest.h>

#include <set>

#include "archive_kit.h"
#include "core/text.h"
#include "platform/fault.h"
#include "restore/extract.h"
#include "restore/isolation.h"
#include "restore/name_fold.h"
#include "restore/restore.h"

namespace vedo::restore {
namespace {

namespace fs = std::filesystem;
using test::RawEntry;
using test::tree_of;
using test::write_raw_zip;
using test::write_zip;
using vedo::test::TempTree;
using Snapshot = std::map<std::string, std::string>;

// The names directly in `folder`, files and folders alike.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(path_to_utf8(entry.path().filename()));
  }
  return names;
}

Snapshot under(const std::string& prefix, const Snapshot& files) {
  Snapshot out;
  for (const auto& [name, data] : files) out[prefix + name] = data;
  return out;
}

const Snapshot kOld = {{"mine.rb", "mine"}, {"sub/more.rb", "more"}};
const Snapshot kNew = {{"new.rb", "new"}, {"lib/n.rb", "n"}};

TEST(FolderReplacement, EveryInterruptedStateEndsAsOneWholeFolder) {
  enum class Ends { former, fresh, absent };
  const struct {
    std::string name;
    Snapshot files;                  // below the data folder
    std::vector<std::string> empty;  // empty folders below the data folder
    Ends ends;
  } cases[] = {
      {"killed while the new folder was written",
       [] {
         auto f = under("Plugins/", kOld);
         f["Plugins_vyrbak_new/Plugins/new.rb"] = "new";
         return f;
       }(),
       {},
       Ends::former},
      {"killed between the two renames",
       [] {
         auto f = under("Plugins_vyrbak_temp/", kOld);
         for (const auto& [k, v] : under("Plugins_vyrbak_new/Plugins/", kNew)) f[k] = v;
         return f;
       }(),
       {},
       Ends::former},
      {"killed after the swap",
       [] {
         auto f = under("Plugins_vyrbak_temp/", kOld);
         for (const auto& [k, v] : under("Plugins/", kNew)) f[k] = v;
         return f;
       }(),
       {"Plugins_vyrbak_new"},
       Ends::fresh},
      {"killed while the former folder was deleted",
       [] {
         auto f = under("Plugins/", kNew);
         f["Plugins_vyrbak_old/sub/more.rb"] = "more";
         f["Plugins_vyrbak_old-2/x.rb"] = "x";
         return f;
       }(),
       {},
       Ends::fresh},
      {"former folder kept aside beside half a folder (earlier versions)",
       [] {
         auto f = under("Plugins_vyrbak_temp/", kOld);
         f["Plugins/half.rb"] = "half";
         return f;
       }(),
       {},
       Ends::former},
      {"former folder kept aside, a folder made meanwhile, staging unfinished",
       [] {
         auto f = under("Plugins_vyrbak_temp/", kOld);
         f["Plugins/made.rb"] = "made";
         f["Plugins_vyrbak_new/Plugins/new.rb"] = "new";
         return f;
       }(),
       {},
       Ends::former},
      {"no folder before, killed before the swap",
       under("Plugins_vyrbak_new/Plugins/", kNew),
       {},
       Ends::absent},
  };
  enum class Run { recover_only, failing_archive, good_archive };
  for (const auto& c : cases) {
    for (const Run run : {Run::recover_only, Run::failing_archive, Run::good_archive}) {
      SCOPED_TRACE(c.name + " / run " + std::to_string(static_cast<int>(run)));
      TempTree tree;
      const auto data = tree.mkdir("data");
      for (const auto& [name, bytes] : c.files) tree.write("data/" + name, bytes);
      for (const auto& name : c.empty) tree.mkdir("data/" + name);
      const auto archive = tree.path("a.vyr");
      Status done;
      if (run == Run::recover_only) {
        done = recover_folder(data, "Plugins");
      } else if (run == Run::failing_archive) {
        write_raw_zip(archive, {{"Plugins/new.rb", "new"}, {"Plugins/bad.rb", "bad", 0, 7u}});
        done = replace_folder_from_archive(archive, data, "Plugins");
        ASSERT_FALSE(done);
        EXPECT_TRUE(done.error().starts_with("拷贝文件内容失败: ")) << done.error();
      } else {
        write_zip(archive, {{"Plugins/new.rb", "new"}, {"Plugins/lib/n.rb", "n"}});
        done = replace_folder_from_archive(archive, data, "Plugins");
        ASSERT_TRUE(done) << done.error();
      }
      if (run == Run::recover_only) {
        ASSERT_TRUE(done) << done.error();
      }

      Ends ends = run == Run::good_archive ? Ends::fresh : c.ends;
      const Snapshot expected = ends == Ends::former  ? under("Plugins/", kOld)
                                : ends == Ends::fresh ? under("Plugins/", kNew)
                                                      : Snapshot{};
      EXPECT_EQ(tree_of(data), expected);
      EXPECT_EQ(names_in(data), (ends == Ends::absent ? std::set<std::string>{}
                                                      : std::set<std::string>{"Plugins"}));
    }
  }
}

TEST(FolderReplacement, FormerFolderThatCannotGoBackStopsTheReplacement) {
  // The first rename (the folder in the way) or the second (the former folder
  // back) fails: the replacement stops with the isolation message, nothing
  // is deleted, and the next run puts things right.
  for (const std::uint64_t failing : {1u, 2u}) {
    SCOPED_TRACE(failing);
    TempTree tree;
    const auto data = tree.mkdir("data");
    tree.write_all(
        {{"data/Plugins_vyrbak_temp/mine.rb", "mine"}, {"data/Plugins/half.rb", "half"}});
    const Snapshot before = tree_of(data);
    write_zip(tree.path("a.vyr"), {{"Plugins/new.rb", "new"}});
    platform::fault::arm(failing, 0);
    const auto done = replace_folder_from_archive(tree.path("a.vyr"), data, "Plugins");
    platform::fault::disarm();
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with("隔离旧 Plugins 文件夹失败: ")) << done.error();
    EXPECT_EQ(tree_of(data), before);
    ASSERT_TRUE(recover_folder(data, "Plugins"));
    EXPECT_EQ(tree_of(data), (Snapshot{{"Plugins/mine.rb", "mine"}}));
  }
}

// The window answers before the former folder is deleted; a second restore of
// the same folder right after must neither meet a half-deleted tree nor leave
// one, and in the end only the newest folder is left.
TEST(FolderReplacement, FormerFolderDeletedAfterTheAnswerEndsWithOnlyTheNewest) {
  TempTree tree;
  const auto data = tree.mkdir("data");
  Snapshot many = under("data/Plugins/", kOld);
  for (int i = 0; i < 300; ++i)
    many["data/Plugins/deep/d" + std::to_string(i % 7) + "/f" + std::to_string(i)] = "x";
  for (const auto& [name, data] : many) tree.write(name, data);
  tree.write_all({{"data/Styles/s.style", "s"}});
  write_zip(tree.path("a.vyr"), {{"Plugins/new.rb", "new"}, {"Plugins/lib/n.rb", "n"}});
  write_zip(tree.path("b.vyr"), {{"Plugins/b.rb", "b"}, {"Styles/t.style", "t"}});
  delete_former_folders_after_answer(true);
  ASSERT_TRUE(replace_folder_from_archive(tree.path("a.vyr"), data, "Plugins"));
  EXPECT_EQ(tree_of(data / "Plugins"), kNew);
  ASSERT_TRUE(replace_folder_from_archive(tree.path("b.vyr"), data, "Plugins"));
  ASSERT_TRUE(replace_folder_from_archive(tree.path("b.vyr"), data, "Styles"));
  wait_for_former_folder_deletions();
  delete_former_folders_after_answer(false);
  EXPECT_EQ(tree_of(data), (Snapshot{{"Plugins/b.rb", "b"}, {"Styles/t.style", "t"}}));
  EXPECT_EQ(names_in(data), (std::set<std::string>{"Plugins", "Styles"}));
}

TEST(FolderReplacement, SketchUpsOwnExtensionsStayAndArchivesBringNone) {
  const Snapshot own = {{"su_sandbox/x.rb", "own x"},
                        {"su_sandbox.rb", "own loader"},
                        {"SU_PCP.RBE", "own upper case"},
                        {"su_dynamiccomponents.rbs", "own rbs"}};
  const struct {
    std::string name;
    Snapshot target;   // the target's Plugins before; empty: no folder
    Snapshot archive;  // entries below Plugins/
    Snapshot expected;
  } cases[] = {
      {"own extensions carried into the new folder",
       [&] {
         auto f = own;
         f["old.rb"] = "old";
         return f;
       }(),
       {{"new.rb", "new"}},
       [&] {
         auto f = own;
         f["new.rb"] = "new";
         return f;
       }()},
      {"the archive's copies of them are dropped",
       own,
       {{"new.rb", "new"},
        {"su_sandbox/x.rb", "archive x"},
        {"su_sandbox/extra.rb", "archive extra"},
        {"su_pcp.rbe", "archive pcp"},
        {"SU_Sandbox.RBE", "archive upper"},
        {"su_sandbox_extra.rb", "kept: not a built-in name"}},
       [&] {
         auto f = own;
         f["new.rb"] = "new";
         f["su_sandbox_extra.rb"] = "kept: not a built-in name";
         return f;
       }()},
      {"a target without them gets none from the archive",
       {{"old.rb", "old"}},
       {{"new.rb", "new"}, {"su_sandbox.rb", "archive loader"}},
       {{"new.rb", "new"}}},
      {"no Plugins folder before", {}, {{"new.rb", "new"}}, {{"new.rb", "new"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    const auto data = tree.mkdir("data");
    for (const auto& [name, bytes] : c.target) tree.write("data/Plugins/" + name, bytes);
    test::Files entries;
    for (const auto& [name, bytes] : c.archive) entries.emplace_back("Plugins/" + name, bytes);
    write_zip(tree.path("a.vyr"), entries);
    const auto done = replace_folder_from_archive(tree.path("a.vyr"), data, "Plugins");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(tree_of(data / "Plugins"), c.expected);
    EXPECT_EQ(names_in(data), (std::set<std::string>{"Plugins"}));
  }
}

TEST(FolderReplacement, OtherFoldersKeepFilesNamedLikeExtensions) {
  TempTree tree;
  const auto data = tree.mkdir("data");
  tree.write("data/Styles/su_sandbox.style", "old");
  write_zip(tree.path("a.vyr"), {{"Styles/su_pcp.style", "new"}});
  ASSERT_TRUE(replace_folder_from_archive(tree.path("a.vyr"), data, "Styles"));
  EXPECT_EQ(tree_of(data / "Styles"), (Snapshot{{"su_pcp.style", "new"}}));
}

TEST(WindowsNames, KeysAreEqualExactlyWhereNtfsTakesOneFile) {
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {"Ä.rb", "ä.rb", true},
      {"plugin.RB", "Plugin.rb", true},
      {"ΣΊΣΥΦΟΣ", "σίσυφος", true},  // final sigma too
      {"Ǆ", "ǆ", true},
      {"ǅ", "ǆ", true},          // title case
      {"Ꙁ.rb", "ꙁ.rb", true},    // Cyrillic Extended-B
      {"Ａ.rb", "ａ.rb", true},  // full width
      {"ß.rb", "SS.rb", false},  // only one-to-one mappings
      {"a.rb", "á.rb", false},
      {"插件.rb", "插件.RB", true},
      {"𐐀.rb", "𐐨.rb", false},  // beyond the BMP: NTFS compares as is
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(windows_name_key(c.a) == windows_name_key(c.b), c.same);
  }
}

TEST(WindowsNames, NamesForOneFileAreWrittenInArchiveOrder) {
  // Enough other files that the extraction would use two threads if it could.
  test::Files entries;
  for (int i = 0; i < 12; ++i) {
    entries.emplace_back("Plugins/f" + std::to_string(i) + ".rb", std::string(20000, 'x'));
  }
  entries.emplace_back("Plugins/Ä.rb", "first");
  entries.emplace_back("Plugins/sub/ü/a.rb", "deep first");
  entries.emplace_back("Plugins/ä.rb", "second");
  entries.emplace_back("Plugins/SUB/Ü/A.rb", "deep second");
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    TempTree tree;
    const auto data = tree.mkdir("data");
    write_zip(tree.path("a.vyr"), entries);
    const auto done = replace_folder_from_archive(tree.path("a.vyr"), data, "Plugins");
    ASSERT_TRUE(done) << done.error();
    const auto files = tree_of(data / "Plugins");
#ifdef _WIN32
    // One file on NTFS: the last one in the archive wins, every time.
    EXPECT_EQ(files.size(), 14u);
    EXPECT_EQ(vedo::test::read_file(data / "Plugins" / utf8_to_path("ä.rb")), "second");
    EXPECT_EQ(vedo::test::read_file(data / "Plugins" / utf8_to_path("sub/ü/a.rb")), "deep second");
#else
    EXPECT_EQ(files.size(), 16u);
    EXPECT_EQ(files.at("Ä.rb"), "first");
    EXPECT_EQ(files.at("ä.rb"), "second");
    EXPECT_EQ(files.at("SUB/Ü/A.rb"), "deep second");
#endif
  }
}

}  // namespace
}  // namespace vedo::restore
