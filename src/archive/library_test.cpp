/*
 * Tests the backup library from single file names up to whole listings: names are proposed and
 * parsed back, folders of good and broken archives are described, the cache answers for unchanged
 * files, and two computers share one folder. Most tests build real files in a temporary tree.
 * Where order or the cache matters they set modification times by hand, because both depend on
 * them. Tests that compare local times fix the time zone first.
 */
#include "archive/library.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <ctime>
#include <map>

#include "archive/backup.h"
#include "archive_kit.h"
#include "core/text.h"
#include "temp_tree.h"

namespace vedo::archive {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using test::EnvOverride;
using test::described_manifest;
using test::TempTree;
using test::write_zip;

class TimeZone {
 public:
  // The initializer list sets the variable before the body runs, so tzset() already finds the new
  // value. Without tzset() the C library's local time need not follow the variable.
  explicit TimeZone(const char* tz) : override_("TZ", tz) { tzset(); }
  ~TimeZone() { tzset(); }

 private:
  EnvOverride override_;
};

// Counts from sys_days, so the result doesn't depend on the time zone in force. Hours and minutes
// are added as durations: an hour of 24 would run over into the next day instead of being refused.
system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi};
}


// A current archive with a manifest and a little payload.
void write_backup(const fs::path& path, std::string_view version, std::string_view description) {
  write_zip(path, {{"manifest.json", described_manifest(version, description)},
                   {"Plugins/tool.rb", test::text_data(3000)}});
}

void set_time(const fs::path& path, system_clock::time_point when) {
  // File times belong to file_clock, whose epoch may differ from system_clock's, so the time has
  // to be converted and not just copied.
  fs::last_write_time(path, file_clock::from_sys(when));
}


TEST(BackupName, ProposesVersionComputerAndLocalMinute) {
  // In a TZ value the sign counts westwards, so CST-8 is eight hours ahead of UTC.
  TimeZone zone("CST-8");
  // Times go in as UTC and come out local: 01:26 becomes 0926, and 16:05 on 31 December becomes
  // 0005 on 1 January 2027, so the date has to be local as well. In "pc:01_a" the underscore is
  // replaced along with the colon, since underscores separate the parts of a name.
  struct Case {
    std::string version, computer;
    system_clock::time_point when;
    std::string expected;
  } cases[] = {
      {"2024", "DESIGN-PC", utc(2026, 3, 14, 1, 26), "SketchUp 2024_DESIGN-PC_20260314-0926.vyr"},
      {"2023", "张三的电脑", utc(2026, 12, 31, 16, 5), "SketchUp 2023_张三的电脑_20270101-0005.vyr"},
      {"2024", "pc:01_a", utc(2026, 1, 2, 3, 4), "SketchUp 2024_pc-01-a_20260102-1104.vyr"},
      {"2024", "", utc(2026, 1, 2, 3, 4), "SketchUp 2024_未知计算机_20260102-1104.vyr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const std::string name = proposed_backup_name(c.version, c.computer, c.when);
    EXPECT_EQ(name, c.expected);
    const auto parts = parse_backup_name(name);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->version, c.version);
    // What comes back is the cleaned name, not the one passed in: "pc-01-a" for "pc:01_a", and the
    // placeholder for an empty one.
    EXPECT_EQ(parts->computer, safe_computer_name(c.computer));
    // 17 is the 13 characters of a stamp such as 20260314-0926 plus the 4 of ".vyr".
    EXPECT_EQ(parts->stamp + ".vyr", name.substr(name.size() - 17));
  }
}

TEST(SafeComputerName, KeepsOnlyWhatAFileNameCanHold) {
  // Each 张 takes three bytes in UTF-8, so thirty make 90. The limit is 64 bytes, as the row of 100
  // x's shows; 21 characters fill 63, and a 22nd would be cut in the middle.
  std::string thirty_zhang;
  for (int i = 0; i < 30; ++i) thirty_zhang += "张";
  std::string twenty_one_zhang;
  for (int i = 0; i < 21; ++i) twenty_one_zhang += "张";
  // A character a file name can't hold becomes one "-", blanks and dots at the ends are dropped,
  // and a name with nothing left gets the placeholder. The '\0' is appended as a char because the
  // conversion from a literal would stop at it. A lone \xff is not UTF-8 and turns into U+FFFD,
  // the bytes EF BF BD.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"OFFICE-PC", "OFFICE-PC"},
      {"设计部-王工", "设计部-王工"},
      {"a<b>c:d\"e/f\\g|h?i*j", "a-b-c-d-e-f-g-h-i-j"},
      {"PC_01", "PC-01"},
      {std::string("tab\there\nnul") + '\0' + "x", "tab-here-nul-x"},
      {"  .pc.  ", "pc"},
      {"...", "未知计算机"},
      {"", "未知计算机"},
      {std::string(100, 'x'), std::string(64, 'x')},
      {thirty_zhang, twenty_one_zhang},
      {"bad\xff", "bad\xef\xbf\xbd"},
  };
  for (const auto& [raw, expected] : cases) {
    SCOPED_TRACE(raw);
    const std::string safe = safe_computer_name(raw);
    EXPECT_EQ(safe, expected);
    EXPECT_TRUE(is_valid_utf8(safe));
  }
  const std::string own = this_computer_name();
  EXPECT_FALSE(own.empty());
  // Cleaning the computer's own name again changes nothing, so it can go into a file name as it
  // is.
  EXPECT_EQ(safe_computer_name(own), own);
}

TEST(ParseBackupName, AcceptsOnlyTheProposedPattern) {
  // Names without `parts` must be refused. Accepted are either case of the extension, a counter
  // such as -2 or -12, and a computer name with an underscore: in "2024_a_b_…" the version ends at
  // the first one and the stamp starts after the last. Refused are -02 or a bare "-", a malformed
  // stamp, a missing or empty part, a lower-case prefix, and the temporary name of a write in
  // progress.
  struct Case {
    std::string name;
    std::optional<BackupName> parts;
  } cases[] = {
      {"SketchUp 2024_PC_20260314-0926.vyr", BackupName{"2024", "PC", "20260314-0926"}},
      {"SketchUp 2024_PC_20260314-0926.VYR", BackupName{"2024", "PC", "20260314-0926"}},
      {"SketchUp 2024_PC_20260314-0926-2.vyr", BackupName{"2024", "PC", "20260314-0926-2"}},
      {"SketchUp 2024_PC_20260314-0926-12.vyr", BackupName{"2024", "PC", "20260314-0926-12"}},
      {"SketchUp 2024_张三 的电脑_20260314-0926.vyr",
       BackupName{"2024", "张三 的电脑", "20260314-0926"}},
      {"SketchUp 2024_a_b_20260314-0926.vyr", BackupName{"2024", "a_b", "20260314-0926"}},
      {"SketchUp 2024_PC_20260314-0926-02.vyr", std::nullopt},
      {"SketchUp 2024_PC_20260314-0926-.vyr", std::nullopt},
      {"SketchUp 2024_PC_2026031-0926.vyr", std::nullopt},
      {"SketchUp 2024_PC_20260314_0926.vyr", std::nullopt},
      {"SketchUp 2024_PC_2026031a-0926.vyr", std::nullopt},
      {"SketchUp 2024_20260314-0926.vyr", std::nullopt},
      {"SketchUp _PC_20260314-0926.vyr", std::nullopt},
      {"SketchUp 2024__20260314-0926.vyr", std::nullopt},
      {"sketchup 2024_PC_20260314-0926.vyr", std::nullopt},
      {"SketchUp 2024_PC_20260314-0926.zip", std::nullopt},
      {"SketchUp 2024_PC_20260314-0926.vyr.vyrtmp-42", std::nullopt},
      {"我的备份.vyr", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parts = parse_backup_name(c.name);
    ASSERT_EQ(parts.has_value(), c.parts.has_value());
    // Both sides are empty here, as the assertion above made sure, so there are no parts to
    // compare.
    if (!parts) continue;
    EXPECT_EQ(parts->version, c.parts->version);
    EXPECT_EQ(parts->computer, c.parts->computer);
    EXPECT_EQ(parts->stamp, c.parts->stamp);
  }
}

TEST(UnusedBackupPath, NeverReusesANameInTheSameMinute) {
  // With no offset, 09:26 appears in the names just as it is given below.
  TimeZone zone("UTC0");
  TempTree tree;
  const auto when = utc(2026, 3, 14, 9, 26);
  std::vector<std::string> names;
  // Each round creates a file under the name it was offered, so the next round has to move on: no
  // counter, then -2, then -3.
  for (int i = 0; i < 3; ++i) {
    const fs::path path = unused_backup_path(tree.root(), "2024", "PC", when);
    EXPECT_EQ(path.parent_path(), tree.root());
    names.push_back(path_to_utf8(path.filename()));
    tree.write(names.back(), "taken");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"SketchUp 2024_PC_20260314-0926.vyr",
                                             "SketchUp 2024_PC_20260314-0926-2.vyr",
                                             "SketchUp 2024_PC_20260314-0926-3.vyr"}));
}

TEST(DefaultLibraryFolder, LiesInTheDocumentsFolder) {
  const auto folder = default_library_folder();
  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_EQ(path_to_utf8(folder->filename()), "澄岚 SketchUp 备份");
  EXPECT_TRUE(folder->is_absolute());
}

// The first bytes of a real archive, as a copy or a sync leaves them.
std::string first_half_of_backup(const TempTree& tree) {
  // Lies outside the folder that gets listed, has no .vyr extension and is removed again, so it
  // can't turn up among the results.
  const fs::path whole = tree.path("whole.bin");
  write_backup(whole, "2024", "完整");
  const std::string bytes = test::read_file(whole);
  fs::remove(whole);
  // A ZIP keeps its central directory at the end. The first half therefore begins like a proper
  // archive but has lost the index needed to open it.
  return bytes.substr(0, bytes.size() / 2);
}

TEST(ListLibrary, DescribesEachArchiveAndMarksWhatCannotBeRestored) {
  TempTree tree;
  const fs::path lib = tree.mkdir("备份库");
  write_backup(lib / "SketchUp 2024_OFFICE_20260314-0926.vyr", "2024", "自动备份");
  write_backup(tree.path("备份库/我的备份.VYR"), "2023", "装新插件之前");
  // The file name says 2022 and the metadata 2021. The expected version below is 2021: the
  // contents win over the name, while the computer, HOME, can only come from the name.
  write_zip(lib / "SketchUp 2022_HOME_20260101-0800.vyr",
            {{"metadata.json", R"({"sketchup_version": "2021", "manager_version": "2.1"})"},
             {"Plugins/a.rb", "x"}});
  // The text is expected as damaged, but the half archive and the empty file as incomplete, the
  // state a copy or sync in progress leaves behind.
  tree.write("备份库/文本.vyr", "这不是压缩包，只是一段文字。");
  tree.write("备份库/同步中.vyr", first_half_of_backup(tree));
  tree.write("备份库/占位.vyr", "");
  // Opens as a ZIP but has neither manifest.json nor metadata.json to describe it, so it counts as
  // damaged.
  write_zip(tree.path("备份库/没有描述.vyr"), {{"Plugins/a.rb", "x"}});
  // Neither listed: another extension, a subfolder, a temporary of a write
  // in progress, and a folder whose name ends in ".vyr".
  write_backup(lib / "other.zip", "2024", "");
  tree.mkdir("备份库/子文件夹");
  write_backup(tree.path("备份库/子文件夹/深处.vyr"), "2024", "");
  // The contents begin with the ZIP signature, so it has to be the name that keeps this file out.
  tree.write("备份库/SketchUp 2024_OFFICE_20260314-0927.vyr.vyrtmp-1234", "PK\x03\x04");
  tree.mkdir("备份库/文件夹.vyr");

  const auto listed = list_library(lib, {});
  ASSERT_TRUE(listed.has_value()) << listed.error();
  // Version and computer have different sources, the contents and the file name. That is why
  // 我的备份.VYR has a version but no computer, and why being automatic goes by the description and
  // not by the name.
  struct Expect {
    ArchiveState state;
    std::optional<std::string> version;
    std::optional<std::string> computer;
    bool automatic;
  };
  const std::map<std::string, Expect> expected = {
      {"SketchUp 2024_OFFICE_20260314-0926.vyr", {ArchiveState::ok, "2024", "OFFICE", true}},
      {"我的备份.VYR", {ArchiveState::ok, "2023", std::nullopt, false}},
      {"SketchUp 2022_HOME_20260101-0800.vyr", {ArchiveState::ok, "2021", "HOME", false}},
      {"文本.vyr", {ArchiveState::damaged, std::nullopt, std::nullopt, false}},
      {"同步中.vyr", {ArchiveState::incomplete, std::nullopt, std::nullopt, false}},
      {"占位.vyr", {ArchiveState::incomplete, std::nullopt, std::nullopt, false}},
      {"没有描述.vyr", {ArchiveState::damaged, std::nullopt, std::nullopt, false}},
  };
  // Names in one folder are unique, so equal counts together with the lookup of each name below
  // mean that nothing is missing and nothing extra is listed.
  ASSERT_EQ(listed->size(), expected.size());
  for (const auto& entry : *listed) {
    SCOPED_TRACE(entry.file_name);
    const auto it = expected.find(entry.file_name);
    ASSERT_NE(it, expected.end());
    EXPECT_EQ(to_string(entry.state), to_string(it->second.state));
    // These three move together: an archive in state ok has info and no error, and one in another
    // state has an error and no info.
    EXPECT_EQ(entry.restorable(), it->second.state == ArchiveState::ok);
    EXPECT_EQ(entry.info.has_value(), entry.restorable());
    EXPECT_EQ(entry.error.empty(), entry.restorable());
    EXPECT_EQ(entry.su_version(), it->second.version);
    EXPECT_EQ(entry.name ? std::optional(entry.name->computer) : std::nullopt, it->second.computer);
    EXPECT_EQ(entry.automatic(), it->second.automatic);
    EXPECT_EQ(entry.size, fs::file_size(entry.path));
    EXPECT_FALSE(entry.recent);
  }
}

TEST(ListLibrary, NewestFirstWithRecentFilesListedOnce) {
  TempTree tree;
  const fs::path lib = tree.mkdir("lib");
  write_backup(lib / "a.vyr", "2024", "a");
  write_backup(lib / "b.vyr", "2024", "b");
  write_backup(tree.mkdir("elsewhere") / "c.vyr", "2023", "c");
  write_backup(tree.path("elsewhere") / "d.zip", "2022", "d");
  // Set after the writing, which would change the times again. By time the order is b, c, a, d,
  // unlike the order of creation or of the names, so neither could pass for the right sorting.
  set_time(lib / "a.vyr", utc(2026, 1, 1, 0, 0));
  set_time(lib / "b.vyr", utc(2026, 3, 1, 0, 0));
  set_time(tree.path("elsewhere/c.vyr"), utc(2026, 2, 1, 0, 0));
  set_time(tree.path("elsewhere/d.zip"), utc(2025, 2, 1, 0, 0));

  // a.vyr has to appear once and without the recent mark, because the folder already lists it. The
  // path with ".." is spelled differently but means c.vyr, so comparing the text of paths would
  // list it twice. The missing file and the empty path are dropped without an error.
  const std::vector<fs::path> recent = {
      lib / "a.vyr",                         // already in the folder
      tree.path("elsewhere/c.vyr"),          // listed as recent
      tree.path("elsewhere/../elsewhere/c.vyr"),  // the same file again
      tree.path("elsewhere/d.zip"),          // any name the user opened
      tree.path("elsewhere/gone.vyr"),       // no longer there
      fs::path(),
  };
  const auto listed = list_library(lib, recent);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  std::vector<std::string> names;
  for (const auto& e : *listed) names.push_back(e.file_name + (e.recent ? " (recent)" : ""));
  EXPECT_EQ(names, (std::vector<std::string>{"b.vyr", "c.vyr (recent)", "a.vyr",
                                             "d.zip (recent)"}));
}

TEST(ListLibrary, AMissingFolderListsOnlyRecentFiles) {
  TempTree tree;
  write_backup(tree.path("x.vyr"), "2024", "x");
  const std::vector<fs::path> recent = {tree.path("x.vyr")};
  // The folder is never made, yet the call succeeds: a library folder that doesn't exist counts as
  // an empty one.
  const auto listed = list_library(tree.path("没有这个文件夹"), recent);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_TRUE(listed->front().recent);
  EXPECT_TRUE(listed->front().restorable());
}

TEST(ListLibrary, GivesThePageOneObjectPerArchive) {
  TimeZone zone("CST-8");
  TempTree tree;
  const fs::path lib = tree.mkdir("lib");
  write_backup(lib / "SketchUp 2024_OFFICE_20260314-0926.vyr", "2024", "自动备份");
  tree.write("lib/坏.vyr", "garbage");
  // The extra 53 seconds show that "modified" comes from the file and not from the name, which
  // goes down to the minute only.
  set_time(lib / "SketchUp 2024_OFFICE_20260314-0926.vyr", utc(2026, 3, 14, 1, 26) + seconds{53});
  set_time(tree.path("lib/坏.vyr"), utc(2026, 3, 1, 0, 0));

  const auto listed = list_library(lib, {});
  ASSERT_TRUE(listed.has_value()) << listed.error();
  const Json page = library_to_json(lib, *listed);
  EXPECT_EQ(page["folder"], path_to_utf8(lib));
  ASSERT_EQ(page["archives"].size(), 2u);
  // Newest first: the file of 14 March comes before the broken one of 1 March.
  const Json& good = page["archives"][0];
  EXPECT_EQ(good["path"], path_to_utf8(lib / "SketchUp 2024_OFFICE_20260314-0926.vyr"));
  EXPECT_EQ(good["file_name"], "SketchUp 2024_OFFICE_20260314-0926.vyr");
  EXPECT_EQ(good["size"], fs::file_size(lib / "SketchUp 2024_OFFICE_20260314-0926.vyr"));
  EXPECT_EQ(good["modified"], "2026-03-14T09:26:53+08:00");
  // The same instant as the text above, counted from 1970 in UTC: 01:26:53 on 14 March 2026, in
  // milliseconds.
  EXPECT_EQ(good["modified_ms"], 1773451613000LL);
  EXPECT_EQ(good["state"], "ok");
  EXPECT_EQ(good["restorable"], true);
  EXPECT_TRUE(good["error"].is_null());
  EXPECT_EQ(good["info"]["engine"], "v2");
  EXPECT_EQ(good["info"]["data"]["description"], "自动备份");
  EXPECT_EQ(good["su_version"], "2024");
  EXPECT_EQ(good["computer"], "OFFICE");
  EXPECT_EQ(good["automatic"], true);
  EXPECT_EQ(good["recent"], false);

  // What can't be known about a broken archive is given as null, where the good one has a value.
  const Json& bad = page["archives"][1];
  EXPECT_EQ(bad["state"], "damaged");
  EXPECT_EQ(bad["restorable"], false);
  EXPECT_TRUE(bad["error"].get<std::string>().starts_with("不是有效的压缩包格式: "));
  EXPECT_TRUE(bad["info"].is_null());
  EXPECT_TRUE(bad["su_version"].is_null());
  EXPECT_TRUE(bad["computer"].is_null());
  EXPECT_EQ(bad["automatic"], false);
}

// A file rewritten with the same size and modification time is answered from
// the cache: proof that the cache, not the archive, was read.
TEST(LibraryCache, AnswersUntilTheSizeOrTimeChanges) {
  TempTree tree;
  const fs::path lib = tree.mkdir("lib");
  const fs::path cache = tree.path("state/library-cache.json");
  const fs::path archive = lib / "a.vyr";
  const auto when = utc(2026, 3, 14, 1, 0);
  write_backup(archive, "2024", "第一版");
  set_time(archive, when);

  // Lists the folder anew on each call and gives the description of its one archive. "(none)"
  // stands for any other outcome, so a failed listing shows up as a wrong text and doesn't end in
  // a bad access.
  const auto description = [&] {
    const auto listed = list_library_cached(lib, {}, cache);
    EXPECT_TRUE(listed.has_value());
    if (!listed || listed->size() != 1 || !listed->front().info) return std::string("(none)");
    return listed->front().info->data["description"].get<std::string>();
  };
  EXPECT_EQ(description(), "第一版");
  // Nothing has made the "state" folder, so the first listing had to create it along with the
  // cache.
  ASSERT_TRUE(fs::exists(cache));

  write_backup(archive, "2024", "第二版");  // same length in UTF-8
  set_time(archive, when);
  EXPECT_EQ(description(), "第一版");

  // Only the time moves; the contents are still the second version. That alone has to get the
  // archive read again.
  set_time(archive, when + minutes{1});
  EXPECT_EQ(description(), "第二版");

  write_backup(archive, "2024", "第三版，更长一些");
  // The reverse: the time stays as it was and only the size differs.
  set_time(archive, when + minutes{1});
  EXPECT_EQ(description(), "第三版，更长一些");
}

TEST(LibraryCache, NeverRemembersAFileThatCouldNotBeRead) {
  TempTree tree;
  const fs::path lib = tree.mkdir("lib");
  const fs::path cache = tree.path("state/library-cache.json");
  const fs::path archive = lib / "a.vyr";
  const auto when = utc(2026, 3, 14, 1, 0);
  write_backup(archive, "2024", "完整");
  const std::string whole = test::read_file(archive);
  // A sync client that reserves the whole size first and fills it in later.
  tree.write("lib/a.vyr", std::string(whole.size(), '\0'));
  set_time(archive, when);
  auto listed = list_library_cached(lib, {}, cache);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_FALSE(listed->front().restorable());

  // Size and time are now exactly those of the failed read. Had the failure been remembered, the
  // cache would go on giving it and the finished archive would never become restorable.
  tree.write("lib/a.vyr", whole);
  set_time(archive, when);
  listed = list_library_cached(lib, {}, cache);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_TRUE(listed->front().restorable());
}

TEST(LibraryCache, AFileThatIsNotACacheIsIgnoredAndReplaced) {
  TempTree tree;
  const fs::path lib = tree.mkdir("lib");
  write_backup(lib / "a.vyr", "2024", "一");
  const fs::path cache = tree.path("state/library-cache.json");
  // In turn: no JSON, a root that is no object, another format number, and the right format with
  // an entry that is no object. None of them may make the listing fail.
  for (const std::string text : {"not json", "[]", R"({"format": 999, "archives": {}})",
                                 R"({"format": 1, "archives": {"x": 5}})"}) {
    SCOPED_TRACE(text);
    tree.write("state/library-cache.json", text);
    const auto listed = list_library_cached(lib, {}, cache);
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_TRUE(listed->front().restorable());
    const auto saved = parse_json_strict(test::read_file(cache));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ((*saved)["format"], 1);
    // A single entry, the archive listed. In the last case this also shows that the stray "x" was
    // not carried over.
    EXPECT_EQ((*saved)["archives"].size(), 1u);
  }
}

TEST(LibraryCache, ForgetsArchivesThatAreGone) {
  TempTree tree;
  const fs::path lib = tree.mkdir("lib");
  const fs::path cache = tree.path("library-cache.json");
  write_backup(lib / "a.vyr", "2024", "一");
  write_backup(lib / "b.vyr", "2024", "二");
  ASSERT_TRUE(list_library_cached(lib, {}, cache).has_value());
  // The second listing still succeeds and writes the cache from what it found, so entries of
  // deleted archives don't pile up.
  fs::remove(lib / "a.vyr");
  ASSERT_TRUE(list_library_cached(lib, {}, cache).has_value());
  const auto saved = parse_json_strict(test::read_file(cache));
  ASSERT_TRUE(saved.has_value());
  ASSERT_EQ((*saved)["archives"].size(), 1u);
  // Entries are keyed by the archive's full path, not by its file name.
  EXPECT_TRUE((*saved)["archives"].contains(path_to_utf8(lib / "b.vyr")));
}

#ifdef _WIN32
TEST(ListLibrary, APlaceholderOfACloudDriveIsNotDownloadedToReadIt) {
  TempTree tree;
  const fs::path lib = tree.mkdir("OneDrive");
  const fs::path cache = tree.path("library-cache.json");
  write_backup(lib / "known.vyr", "2024", "读过的");
  // Puts known.vyr in the cache while it can still be read. new.vyr is written only afterwards, so
  // the cache can't know it.
  ASSERT_TRUE(list_library_cached(lib, {}, cache).has_value());
  write_backup(lib / "new.vyr", "2024", "没读过的");
  for (const char* name : {"known.vyr", "new.vyr"}) {
    const std::wstring path = (lib / name).wstring();
    // Added to the attributes already there. Size and modification time stay the same, so the
    // cached entry for known.vyr still fits.
    SetFileAttributesW(path.c_str(), GetFileAttributesW(path.c_str()) | FILE_ATTRIBUTE_OFFLINE);
    if ((GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_OFFLINE) == 0)
      GTEST_SKIP() << "this file system keeps no offline attribute";
  }
  const auto listed = list_library_cached(lib, {}, cache);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  std::map<std::string, std::string> states;
  for (const auto& e : *listed) states[e.file_name] = std::string(to_string(e.state));
  // known.vyr is answered from the cache and stays ok. For new.vyr there is no entry, and opening
  // it would make the cloud drive fetch it, so it is only reported as online_only.
  EXPECT_EQ(states, (std::map<std::string, std::string>{{"known.vyr", "ok"},
                                                        {"new.vyr", "online_only"}}));
}
#endif

// Two computers whose libraries point at one synced folder.
TEST(SharedLibrary, TwoComputersSeeEachOthersBackupsUnderDistinctNames) {
  TempTree tree;
  const fs::path shared = tree.mkdir("OneDrive/澄岚 SketchUp 备份");
  // One time for both, so their names can differ only in the computer, and that alone has to keep
  // them apart.
  const auto when = system_clock::now();
  std::vector<fs::path> written;
  for (const std::string computer : {"OFFICE-PC", "HOME-PC"}) {
    SCOPED_TRACE(computer);
    // Each round has its own home and profile, which end with it, as two computers would; only the
    // shared folder outlives both.
    TempTree home;
    test::FakeProfile profile(home);
    profile.install("2024", R"({"Shared for All Computers": {"Preferences": {"x": 1}}})");
    home.write("Roaming/SketchUp/SketchUp 2024/SketchUp/Plugins/" + computer + ".rb", computer);
    // The description used here is what makes both archives count as automatic when they are
    // listed below.
    BackupRequest request{.su_version = "2024", .plugins = true, .shortcuts = true, .env = true,
                          .description = std::string(kAutoBackupDescription),
                          .output = unused_backup_path(shared, "2024", computer, when),
                          .creator_version = "test", .compress = true};
    const auto done = create_backup(request);
    ASSERT_TRUE(done.has_value()) << done.error();
    written.push_back(request.output);
  }
  ASSERT_NE(written[0], written[1]);

  const auto listed = list_library(shared, {});
  ASSERT_TRUE(listed.has_value()) << listed.error();
  // Keyed by computer, so two backups read as coming from the same one would fall together and
  // fail the count below.
  std::map<std::string, std::string> computers;
  for (const auto& e : *listed) {
    ASSERT_TRUE(e.restorable()) << e.file_name << ": " << e.error;
    EXPECT_TRUE(e.automatic()) << e.file_name;
    // Reads `name` without testing it: these files were named by unused_backup_path, whose names
    // fit the pattern that fills it.
    computers[e.name->computer] = e.file_name;
  }
  EXPECT_EQ(computers.size(), 2u);
  EXPECT_TRUE(computers.contains("OFFICE-PC"));
  EXPECT_TRUE(computers.contains("HOME-PC"));
}

}  // namespace
}  // namespace vedo::archive
