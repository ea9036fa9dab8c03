/*
 * Runs retention over real archives in a temporary folder and compares the file names left behind
 * with those expected. Most tests go through apply_retention, from listing to discarding; the last
 * one calls retention_excess on a listing that includes a recent file, which apply_retention
 * doesn't ask for. `automatic` makes the files that count as candidates, and the other files are
 * each made to miss one condition.
 */
#include "archive/retention.h"

#include <gtest/gtest.h>

#include "archive_kit.h"
#include "core/text.h"
#include "temp_tree.h"

namespace vedo::archive {
namespace {

namespace fs = std::filesystem;
using test::described_manifest;
using test::TempTree;
using test::write_zip;


// Writes an archive whose manifest carries the automatic description, so that only its name, place
// and version decide what retention does with it. `name` may contain a subfolder, which is created
// first. `version` should match the one in the name: a manifest that disagrees makes the file no
// candidate, as a case below relies on.
void automatic(const TempTree& tree, std::string_view name, std::string_view version) {
  fs::create_directories(tree.path(name).parent_path());
  write_zip(tree.path(name),
            {{"manifest.json", described_manifest(version, kAutoBackupDescription)}});
}

// Looks at one level only: a subfolder appears by its own name, without its contents. Names are
// converted to UTF-8 so that the Chinese ones compare alike on every platform.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(path_to_utf8(e.path().filename()));
  return names;
}

// The 2024 files rank 0102-0900-10, 0102-0900-2, 0102-0900, 0101-0900, then 1231-2359 of the year
// before; with keep = 2 the last three go. Both 2023 files stay although they are older than all
// of these, because each version is counted by itself.
TEST(Retention, KeepsTheNewestAutomaticBackupsOfEachVersion) {
  TempTree tree;
  automatic(tree, "SketchUp 2024_OFFICE_20260101-0900.vyr", "2024");
  automatic(tree, "SketchUp 2024_OFFICE_20260102-0900.vyr", "2024");
  automatic(tree, "SketchUp 2024_OFFICE_20260102-0900-2.vyr", "2024");
  automatic(tree, "SketchUp 2024_OFFICE_20260102-0900-10.vyr", "2024");
  automatic(tree, "SketchUp 2024_OFFICE_20251231-2359.vyr", "2024");
  automatic(tree, "SketchUp 2023_OFFICE_20250101-0900.vyr", "2023");
  automatic(tree, "SketchUp 2023_OFFICE_20250102-0900.vyr", "2023");

  const auto done = apply_retention(tree.root(), "OFFICE", 2);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_TRUE(done->kept.empty());
  EXPECT_EQ(done->removed.size(), 3u);
  EXPECT_EQ(names_in(tree.root()), (std::set<std::string>{
                                       "SketchUp 2024_OFFICE_20260102-0900-10.vyr",
                                       "SketchUp 2024_OFFICE_20260102-0900-2.vyr",
                                       "SketchUp 2023_OFFICE_20250101-0900.vyr",
                                       "SketchUp 2023_OFFICE_20250102-0900.vyr",
                                   }));
}

// Each file here misses being a candidate in its own way: description, writing tool, manifest
// version, manifest shape, computer, name pattern, extension, metadata file, readability or
// folder. Their stamps are from 2025, so with keep = 1 a file of this computer wrongly taken as a
// 2024 candidate would rank below the newest one and be removed, which the comparison of names
// would show.
TEST(Retention, NeverDeletesManualForeignOrOtherComputersFiles) {
  TempTree tree;
  // All older than the one automatic backup that stays, and all kept.
  const std::vector<std::pair<std::string, std::string>> untouchable = {
      {"SketchUp 2024_OFFICE_20250101-0000.vyr", described_manifest("2024", "装插件之前")},
      {"SketchUp 2024_OFFICE_20250101-0001.vyr", described_manifest("2024", "")},
      {"SketchUp 2024_OFFICE_20250101-0002.vyr",
       described_manifest("2024", "自动备份", "Other Tool")},
      {"SketchUp 2024_OFFICE_20250101-0003.vyr", described_manifest("2023", "自动备份")},
      {"SketchUp 2024_OFFICE_20250101-0004.vyr", "[\"自动备份\"]"},
      {"SketchUp 2024_HOME_20250101-0005.vyr", described_manifest("2024", "自动备份")},
      {"SketchUp 2024_HOME_20250101-0006.vyr", described_manifest("2024", "自动备份")},
      {"我的自动备份.vyr", described_manifest("2024", "自动备份")},
      {"SketchUp 2024_OFFICE_20250101-0007.zip", described_manifest("2024", "自动备份")},
  };
  for (const auto& [name, text] : untouchable) write_zip(tree.path(name), {{"manifest.json", text}});
  // The right description and version, but in metadata.json instead of manifest.json.
  write_zip(tree.path("SketchUp 2024_OFFICE_20250101-0008.vyr"),
            {{"metadata.json", R"({"description": "自动备份", "sketchup_version": "2024"})"}});
  // Text that is no archive, and an empty file: neither may be discarded, nor may they make the
  // listing of the others fail.
  tree.write("SketchUp 2024_OFFICE_20250101-0009.vyr", "损坏的文件");
  tree.write("SketchUp 2024_OFFICE_20250101-0010.vyr", "");
  automatic(tree, "子文件夹/SketchUp 2024_OFFICE_20250101-0011.vyr", "2024");
  // The only two real candidates. The older one must go, which shows that retention did run and
  // didn't just leave everything alone.
  automatic(tree, "SketchUp 2024_OFFICE_20260101-0900.vyr", "2024");
  automatic(tree, "SketchUp 2024_OFFICE_20260102-0900.vyr", "2024");
  const auto before = names_in(tree.root());

  const auto done = apply_retention(tree.root(), "OFFICE", 1);
  ASSERT_TRUE(done.has_value()) << done.error();
  ASSERT_EQ(done->removed.size(), 1u);
  EXPECT_EQ(path_to_utf8(done->removed[0].filename()), "SketchUp 2024_OFFICE_20260101-0900.vyr");
  auto expected = before;
  expected.erase("SketchUp 2024_OFFICE_20260101-0900.vyr");
  EXPECT_EQ(names_in(tree.root()), expected);
  // names_in(tree.root()) shows only the subfolder's name, so the file inside it needs a check of
  // its own.
  EXPECT_TRUE(fs::exists(tree.path("子文件夹/SketchUp 2024_OFFICE_20250101-0011.vyr")));
}

// A `keep` of 0 is raised to 1, so both rounds must end with the same single file.
TEST(Retention, AlwaysKeepsAtLeastTheNewest) {
  for (const std::size_t keep : {std::size_t{0}, std::size_t{1}}) {
    SCOPED_TRACE(keep);
    TempTree tree;
    automatic(tree, "SketchUp 2024_PC_20260101-0900.vyr", "2024");
    automatic(tree, "SketchUp 2024_PC_20260102-0900.vyr", "2024");
    const auto done = apply_retention(tree.root(), "PC", keep);
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(names_in(tree.root()), std::set<std::string>{"SketchUp 2024_PC_20260102-0900.vyr"});
  }
}

// retention_excess passes the computer name through safe_computer_name before comparing. If it
// compared the raw "PC_01" with the "PC-01" in the file names, nothing would match and both files
// would stay.
TEST(Retention, ComputerNameIsMatchedAsTheNamesAreWritten) {
  TempTree tree;
  automatic(tree, "SketchUp 2024_PC-01_20260101-0900.vyr", "2024");
  automatic(tree, "SketchUp 2024_PC-01_20260102-0900.vyr", "2024");
  // The system says "PC_01"; its backups are named with "PC-01".
  const auto done = apply_retention(tree.root(), "PC_01", 1);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(names_in(tree.root()), std::set<std::string>{"SketchUp 2024_PC-01_20260102-0900.vyr"});
}

// The file in "other" has the same computer and version and an older stamp, so with keep = 1 it
// would be surplus if it were counted. The size check first makes sure that it was listed at all;
// otherwise the empty result would prove nothing.
TEST(Retention, RecentFilesOutsideTheFolderAreNeverCandidates) {
  TempTree tree;
  automatic(tree, "lib/SketchUp 2024_PC_20260102-0900.vyr", "2024");
  automatic(tree, "other/SketchUp 2024_PC_20260101-0900.vyr", "2024");
  const std::vector<fs::path> recent = {tree.path("other/SketchUp 2024_PC_20260101-0900.vyr")};
  const auto listed = list_library(tree.path("lib"), recent);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_TRUE(retention_excess(*listed, "PC", 1).empty());
}

}  // namespace
}  // namespace vedo::archive
