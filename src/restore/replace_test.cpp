// Replacing a folder as a unit: what any interruption leaves behind is put
// in order by the next run, SketchUp's own extensions stay, and names that
// Windows takes for one file are written one after the other.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <fstream>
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

// Only a journal proves what a folder beside the data folder is. One that no
// journal claims may hold the user's only copy of a folder (the former tool
// left such folders): it is never put back, deleted or merged into, and the
// replacement that needs its name stops, naming it.
TEST(FolderReplacement, LeftoversNoJournalClaimsAreNeverTouched) {
  const struct {
    std::string name;
    Snapshot files;        // below the data folder
    std::string in_the_way;  // empty: the replacement goes ahead
  } cases[] = {
      {"former folder kept aside, no staging folder",
       [] {
         auto f = under("Plugins/", kOld);
         f["Plugins_vyrbak_temp/installed_yesterday.rb"] = "y";
         return f;
       }(),
       "Plugins_vyrbak_temp"},
      {"former folder kept aside beside half a folder",
       [] {
         auto f = under("Plugins_vyrbak_temp/", kOld);
         f["Plugins/half.rb"] = "half";
         return f;
       }(),
       "Plugins_vyrbak_temp"},
      {"a staging folder",
       [] {
         auto f = under("Plugins/", kOld);
         f["Plugins_vyrbak_new/Plugins/new.rb"] = "new";
         return f;
       }(),
       "Plugins_vyrbak_new"},
      {"outgoing folders of an earlier build are not in the way",
       [] {
         auto f = under("Plugins/", kOld);
         f["Plugins_vyrbak_old/sub/more.rb"] = "more";
         return f;
       }(),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    const auto data = tree.mkdir("data");
    for (const auto& [name, bytes] : c.files) tree.write("data/" + name, bytes);
    write_zip(tree.path("a.vyr"), {{"Plugins/new.rb", "new"}, {"Plugins/lib/n.rb", "n"}});
    const Snapshot before = tree_of(data);

    recover_interrupted_restores();
    EXPECT_EQ(tree_of(data), before);

    const auto done = replace_folder_from_archive(tree.path("a.vyr"), data, "Plugins");
    Snapshot expected = before;
    if (c.in_the_way.empty()) {
      ASSERT_TRUE(done) << done.error();
      for (auto it = expected.begin(); it != expected.end();) {
        it = it->first.starts_with("Plugins/") ? expected.erase(it) : std::next(it);
      }
      for (const auto& [k, v] : under("Plugins/", kNew)) expected[k] = v;
    } else {
      ASSERT_FALSE(done);
      const std::string leftover = path_to_utf8(data / utf8_to_path(c.in_the_way));
      EXPECT_TRUE(done.error().starts_with("发现不属于任何进行中恢复的残留文件夹: " + leftover + "。"))
          << done.error();
      EXPECT_TRUE(done.error().ends_with("；未做任何更改")) << done.error();
    }
    EXPECT_EQ(tree_of(data), expected);
  }
}

// Two restores of one version never run at once, in one process or two; the
// second is refused at once and changes nothing.
TEST(FolderReplacement, ASecondRestoreOfTheVersionIsRefusedWhileOneRuns) {
  TempTree tree;
  const auto data = tree.mkdir("SketchUp/SketchUp 2024/SketchUp");
  for (const auto& [name, bytes] : under("Plugins/", kOld)) {
    tree.write("SketchUp/SketchUp 2024/SketchUp/" + name, bytes);
  }
  write_zip(tree.path("a.vyr"), {{"Plugins/new.rb", "new"}, {"Plugins/lib/n.rb", "n"}});
  std::optional<Status> second;
  const auto done = replace_folder(data, "Plugins", [&](const fs::path& staging,
                                                     const platform::Durability&) -> Status {
    // Half-way through the first: the second meets its lock.
    second = replace_folder_from_archive(tree.path("a.vyr"), data, "Plugins");
    recover_interrupted_restores();  // a second start: the running restore is not its business
    fs::create_directories(staging / "Plugins");
    std::ofstream(staging / "Plugins" / "first.rb") << "first";
    return {};
  });
  ASSERT_TRUE(done) << done.error();
  ASSERT_TRUE(second.has_value());
  ASSERT_FALSE(*second);
  EXPECT_EQ(second->error(),
            "SketchUp 2024 正在由另一个恢复写入（另一个窗口或 vyr），请等它完成后再试；未做任何更改");
  EXPECT_EQ(tree_of(data), (Snapshot{{"Plugins/first.rb", "first"}}));
  // Released with the first: the next one goes ahead.
  ASSERT_TRUE(replace_folder_from_archive(tree.path("a.vyr"), data, "Plugins"));
  EXPECT_EQ(tree_of(data), under("Plugins/", kNew));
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
      {"ΣΊΣΥΦΟΣ", "σίσυφοσ", true},
      {"Σ", "ς", false},         // final sigma does not fold
      {"Ǆ", "ǆ", true},
      {"ǅ", "ǆ", false},         // nor does a title-case digraph
      {"I", "ı", false},         // nor a dotless i
      {"Ꙁ.rb", "ꙁ.rb", true},    // Cyrillic Extended-B
      {"Ａ.rb", "ａ.rb", true},  // full width
      {"ß.rb", "SS.rb", false},  // only one-to-one mappings
      {"a.rb", "á.rb", false},
      {"插件.rb", "插件.RB", true},
      {"𐐀.rb", "𐐨.rb", false},  // beyond the BMP: NTFS compares as is
      {"ᾀ.rb", "ᾈ.rb", true},    // Greek with iota subscript folds to title case
      {"ᾳ", "ᾼ", true},
      {"ῳ", "ῼ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(windows_name_key(c.a) == windows_name_key(c.b), c.same);
  }
}

#ifdef _WIN32
// The system's own folding, the one NTFS names are compared by, agrees with
// the table everywhere in the Basic Multilingual Plane.
TEST(WindowsNames, TableAgreesWithTheSystemsUpperCase) {
  using Upcase = wchar_t(__stdcall*)(wchar_t);
  const auto upcase = reinterpret_cast<Upcase>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlUpcaseUnicodeChar")));
  ASSERT_NE(upcase, nullptr);
  std::vector<unsigned> differ;
  for (char32_t c = 0x80; c <= 0xFFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (windows_upper(c) != static_cast<char32_t>(upcase(static_cast<wchar_t>(c)))) {
      differ.push_back(static_cast<unsigned>(c));
    }
  }
  EXPECT_EQ(differ, std::vector<unsigned>{});
}
#endif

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
