/*
 * Exercises the platform file layer on real files: reads and writes at offsets, opening by name
 * inside a folder, replacing contents as a whole, flushing on a durable run, removing trees and
 * renaming. Each test works in a TempTree of its own, so no test depends on another's files. Three
 * tests also arm the fault injector, which numbers the changes made after fault::arm() and fails a
 * chosen one. They disarm it before going on to work that must not be counted or failed.
 */
#include "platform/file.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "platform/fault.h"
#include "temp_tree.h"

namespace vedo::platform {
namespace {

using test::TempTree;

// The span only views the characters of s and owns nothing. A temporary such as std::to_string(i *
// 7) works as an argument because it lives until the end of the full expression, after write_at
// has returned.
std::span<const std::byte> bytes_of(std::string_view s) { return std::as_bytes(std::span(s)); }

TEST(File, WritesInPlaceAndReadsAtOffsets) {
  TempTree tree;
  const auto p = tree.path("张三 文件.bin");
  {
    auto f = File::create(p);
    ASSERT_TRUE(f) << f.error();
    ASSERT_TRUE(f->write_at(0, bytes_of("hello world")));
    // Overwrites bytes 6 to 10 and nothing else, so the length stays 11 and the first six bytes
    // survive.
    ASSERT_TRUE(f->write_at(6, bytes_of("WORLD")));
    ASSERT_TRUE(f->close());
  }
  auto f = File::open_read(p);
  ASSERT_TRUE(f);
  EXPECT_EQ(*f->size(), 11u);
  // Longer than what is left on purpose: from offset 6 of 11 bytes only 5 remain, and read_at must
  // report 5 as a success, not fail because the 8 bytes were not filled.
  std::string buf(8, '\0');
  auto n = f->read_at(6, std::as_writable_bytes(std::span(buf)));
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 5u);
  EXPECT_EQ(buf.substr(0, 5), "WORLD");
  EXPECT_EQ(*read_whole_file(p), "hello WORLD");
}

TEST(File, ReportsMissingFilesAndFolders) {
  TempTree tree;
  EXPECT_FALSE(File::open_read(tree.path("missing")));
  EXPECT_FALSE(File::create(tree.path("no/such/folder/x")));
  tree.mkdir("dir");
  // A folder must give an error here, not pass for a file with empty contents.
  EXPECT_FALSE(read_whole_file(tree.path("dir")));
}

TEST(OpenFolder, CreatesTruncatesAndReadsFilesByName) {
  TempTree tree;
  const auto folder = tree.mkdir("张三/深 层");
  tree.write("张三/深 层/old.txt", "a much longer former content");
  auto opened = OpenFolder::open(folder);
  ASSERT_TRUE(opened) << opened.error();
  // Moved, as the extraction keeps one per thread.
  OpenFolder held = std::move(*opened);
  // old.txt already holds a longer text, so reading back exactly "new" proves that create_file
  // truncates. The entry "empty" gets no write at all, so creating and closing alone must leave a
  // file of length zero.
  for (const auto& [name, text] : {std::pair<std::string, std::string>{"old.txt", "new"},
                                   {"文件.rb", "fresh"},
                                   {"empty", ""}}) {
    SCOPED_TRACE(name);
    auto f = held.create_file(utf8_to_path(name));
    ASSERT_TRUE(f) << f.error();
    if (!text.empty()) {
      ASSERT_TRUE(f->write_at(0, bytes_of(text)));
    }
    ASSERT_TRUE(f->close());
    EXPECT_EQ(test::read_file(folder / utf8_to_path(name)), text);
    // Read back by name too, whole in one call.
    auto r = held.open_file(utf8_to_path(name));
    ASSERT_TRUE(r) << r.error();
    // Larger than each of the texts, so the count read is the length of the text itself: 3, 5 and
    // 0.
    std::string buf(64, '\0');
    auto n = r->read_at(0, std::as_writable_bytes(std::span(buf)));
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(buf.substr(0, *n), text);
  }
  auto missing = held.open_file("missing");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
  EXPECT_FALSE(OpenFolder::open(tree.path("missing")));
  EXPECT_FALSE(OpenFolder::open(tree.write("plain", "x")));
  // A name taken by a folder can't become a file.
  tree.mkdir("张三/深 层/sub");
  EXPECT_FALSE(held.create_file("sub"));
}

TEST(ReplaceFileContents, ReplacesWholeAndKeepsOldContentOnFailure) {
  TempTree tree;
  const auto p = tree.write("prefs.json", "old content that is long");
  ASSERT_TRUE(replace_file_contents(p, bytes_of("new")));
  EXPECT_EQ(test::read_file(p), "new");
  // A target inside a missing folder cannot be written; nothing is left behind.
  EXPECT_FALSE(replace_file_contents(tree.path("missing/prefs.json"), bytes_of("x")));
  // A target that is a folder cannot be replaced; the folder stays.
  tree.mkdir("dir");
  EXPECT_FALSE(replace_file_contents(tree.path("dir"), bytes_of("x")));
  EXPECT_TRUE(std::filesystem::is_directory(tree.path("dir")));
  // The one entry is prefs.json; the empty folder does not count. A temporary left by either
  // failed call would make it two.
  EXPECT_EQ(test::snapshot(tree.root()).size(), 1u);
}

TEST(ReplaceFileContents, DeletesOnlyItsOwnTemporariesLeftByAnEarlierKill) {
  TempTree tree;
  const auto p = tree.write("prefs.json", "old");
  // The first two names are the target's own name followed by the temporary suffix, and both must
  // go, the empty one too. The others differ in one part each, the target's name or the suffix,
  // and must stay.
  tree.write_all({{"prefs.json.vyrtmp-123", "half"},
                  {"prefs.json.vyrtmp-9", ""},
                  {"other.json.vyrtmp-1", "someone else's"},
                  {"prefs.json.bak", "kept"}});
  ASSERT_TRUE(replace_file_contents(p, bytes_of("new")));
  EXPECT_EQ(test::snapshot(tree.root()),
            (std::map<std::string, std::string>{{"other.json.vyrtmp-1", "someone else's"},
                                                {"prefs.json", "new"},
                                                {"prefs.json.bak", "kept"}}));
}

TEST(ReplaceFileContents, EachFailingChangeLeavesTheOldOrTheNewContent) {
  std::uint64_t points = 0;
  // Fails the first change, then the second and so on, each time in a new tree. Changes 1 to 4
  // fail in turn; at n = 5 there is no fifth change to fail, so the replacement succeeds and the
  // loop ends. The bound of 100 only stops the loop should a fault be hit every time.
  for (std::uint64_t n = 1; n < 100; ++n) {
    SCOPED_TRACE(n);
    TempTree tree;
    const auto p = tree.write("prefs.json", "old");
    fault::arm(n, 0);
    const auto done = replace_file_contents(p, bytes_of("new"));
    fault::disarm();
    if (!fault::failed()) {
      EXPECT_TRUE(done);
      EXPECT_EQ(test::read_file(p), "new");
      break;
    }
    ++points;
    ASSERT_FALSE(done);
    // The snapshot covers the whole tree, so this checks two things: the old content is intact and
    // the temporary is gone.
    EXPECT_EQ(test::snapshot(tree.root()),
              (std::map<std::string, std::string>{{"prefs.json", "old"}}));
  }
  // Create, write, flush and rename.
  EXPECT_EQ(points, 4u);
}

TEST(FaultInjection, CountsChangesOnlyWhileArmedAndFailsTheChosenOne) {
  TempTree tree;
  // Creating the file is change 1 and passes, the write is change 2 and fails, the flush is change
  // 3 and passes again. Closing is not counted, which gives the 3 expected below. The error text
  // must name the number of the failed change.
  fault::arm(2, 0);
  auto f = File::create(tree.path("a"));
  ASSERT_TRUE(f);
  const auto written = f->write_at(0, bytes_of("x"));
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("2"), std::string::npos) << written.error();
  EXPECT_TRUE(f->flush());
  EXPECT_TRUE(f->close());
  EXPECT_EQ(fault::count(), 3u);
  EXPECT_TRUE(fault::failed());
  fault::disarm();
  // Made after disarm(), so it must neither fail nor move the count on from 3.
  EXPECT_TRUE(rename_path(tree.path("a"), tree.path("b")));
  EXPECT_EQ(fault::count(), 3u);
}

// Many files handed over from two threads at once: each comes out whole and
// closed (so that it can be deleted, which Windows refuses for an open file),
// a flush that fails is reported by finish(), and a run given up closes every
// file it took.
TEST(Durability, ClosesEveryFileAndReportsAFailedFlushAtTheEnd) {
  // Well above the 64 files that may wait in the Windows queue, so the writers can also meet a
  // full queue and have to wait for room.
  constexpr int kFiles = 300;
  const auto write_files = [](const std::filesystem::path& folder, std::vector<File>& files) {
    for (int i = 0; i < kFiles; ++i) {
      auto f = File::create(folder / std::to_string(i));
      ASSERT_TRUE(f) << f.error();
      ASSERT_TRUE(f->write_at(0, bytes_of(std::to_string(i * 7))));
      files.push_back(std::move(*f));
    }
  };
  // The other thread hands over the even indexes and this one the odd, so no element of the vector
  // is touched by both. The join comes before the vector is used or destroyed again.
  const auto hand_over = [](const Durability& run, std::vector<File>& files) {
    std::thread other([&] {
      for (std::size_t i = 0; i < files.size(); i += 2) EXPECT_TRUE(run.file_written(std::move(files[i])));
    });
    for (std::size_t i = 1; i < files.size(); i += 2) EXPECT_TRUE(run.file_written(std::move(files[i])));
    other.join();
  };
  struct Case {
    const char* name;
    bool fail_first_flush;
    bool give_up;
  } cases[] = {{"flushed", false, false}, {"a flush fails", true, false}, {"given up", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    const std::filesystem::path folder = tree.path("run");
    std::filesystem::create_directories(folder);
    std::vector<File> files;
    write_files(folder, files);
    // An ASSERT inside the lambda leaves only the lambda, so the test has to stop itself here.
    if (HasFatalFailure()) return;
    {
      auto run = Durability::start(folder);
      ASSERT_TRUE(run) << run.error();
      // The next change is the first flush, whichever system this is.
      if (c.fail_first_flush) fault::arm(1, 0);
      hand_over(*run, files);
      if (c.give_up) {
        run->cancel();
      } else {
        const Status finished = run->finish();
        EXPECT_EQ(finished.has_value(), !c.fail_first_flush)
            << (finished ? std::string() : finished.error());
      }
      fault::disarm();
    }
    // All three cases expect full contents: a failed flush or a cancelled run says nothing against
    // data already written, which stays readable.
    for (int i = 0; i < kFiles; ++i) {
      const auto text = read_whole_file(folder / std::to_string(i));
      ASSERT_TRUE(text) << text.error();
      EXPECT_EQ(*text, std::to_string(i * 7));
    }
    std::error_code ec;
    // remove_all counts the folder as well as its files, hence 301. A file still open on Windows
    // could make this fall short.
    EXPECT_EQ(std::filesystem::remove_all(folder, ec), static_cast<std::uintmax_t>(kFiles + 1))
        << ec.message();
  }
}

TEST(RemoveTree, RemovesReadOnlyContentButNeverFollowsLinks) {
  TempTree tree;
  tree.write("keep/outside.txt", "outside");
  tree.write("gone/sub/ro.txt", "ro");
  tree.write("gone/a.txt", "a");
  // Windows normally refuses to delete a read-only file, so remove_tree has to cope with one.
  std::filesystem::permissions(tree.path("gone/sub/ro.txt"), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  std::error_code ec;
  // Passing ec keeps a system that refuses to create the link from throwing; the rest of the test
  // still runs without it.
  std::filesystem::create_directory_symlink(tree.path("keep"), tree.path("gone/link"), ec);
  ASSERT_TRUE(remove_tree(tree.path("gone")));
  EXPECT_FALSE(std::filesystem::exists(tree.path("gone")));
  EXPECT_EQ(test::snapshot(tree.root()),
            (std::map<std::string, std::string>{{"keep/outside.txt", "outside"}}));
  // A path that does not exist counts as removed.
  EXPECT_TRUE(remove_tree(tree.path("never there")));
}

TEST(RenamePath, NeverReplacesWhatStandsAtTheNewName) {
  TempTree tree;
  tree.write("a/file.txt", "a");
  tree.mkdir("empty");
  // The target is an empty folder because a plain POSIX rename would silently replace one with
  // another folder.
  EXPECT_FALSE(rename_path(tree.path("a"), tree.path("empty")));
  EXPECT_EQ(test::read_file(tree.path("a/file.txt")), "a");
  EXPECT_TRUE(rename_path(tree.path("a"), tree.path("b")));
  EXPECT_EQ(test::read_file(tree.path("b/file.txt")), "a");
}

}  // namespace
}  // namespace vedo::platform
