// Archives made by other tools, read by our reader.
#include <map>

#include "archive_kit.h"
#include "temp_tree.h"

namespace vedo::zip {
namespace {

using namespace test;
using vedo::test::TempTree;

// Source files for the foreign archives: text, noise, an empty file, a
// non-ASCII name, and a far repeat that needs Deflate64's larger window.
std::map<std::string, std::string> source_files() {
  // In far.bin the block repeats at a distance of 40,000, beyond the 32,768 of plain Deflate but
  // within 65,536.
  const std::string block = random_data(40'000, 3);
  return {
      {"a.txt", text_data(300'000)},
      {"noise.bin", random_data(100'000)},
      {"empty.txt", ""},
      {"dir/子目录/名字.rb", text_data(2'000, 8)},
      {"far.bin", block + block + block + std::string(200'000, 'z')},
  };
}

// Returns a script that takes the source folder and the output path as arguments. Pipe offers only
// write and flush, so zipfile cannot seek back to fill in sizes and writes data descriptors
// instead. Only files are added, under names relative to the source folder.
std::string python_writer(const std::string& compression, bool unseekable) {
  return "import sys, zipfile, os\n"
         "src, out = sys.argv[1], sys.argv[2]\n"
         "f = open(out, 'wb')\n"
         "class Pipe:\n"
         "  def __init__(self, f): self.f = f\n"
         "  def write(self, b): return self.f.write(b)\n"
         "  def flush(self): self.f.flush()\n"
         "target = Pipe(f) if " +
         std::string(unseekable ? "True" : "False") +
         " else f\n"
         "with zipfile.ZipFile(target, 'w', zipfile." +
         compression +
         ") as z:\n"
         "  for root, dirs, files in os.walk(src):\n"
         "    for n in sorted(files):\n"
         "      p = os.path.join(root, n)\n"
         "      z.write(p, os.path.relpath(p, src))\n"
         "f.close()\n";
}

// One way to make an archive. The method is given for the text file alone, since a tool may pick
// another one for empty or incompressible files.
struct Maker {
  std::string label;
  std::string program;
  std::vector<std::string> args;  // "{src}" and "{out}" are replaced
  std::uint16_t method;           // of the text file
};

std::vector<Maker> makers() {
  // After -c and the script, sh takes the next argument as $0, so the extra "sh" makes {src} $1
  // and {out} $2. Changing into the folder first keeps the entry names relative to it.
  const std::string in_dir = "cd \"$1\" && ";
  return {
      {"zip deflate", "sh", {"-c", in_dir + "zip -qr \"$2\" .", "sh", "{src}", "{out}"}, 8},
      {"zip stored", "sh", {"-c", in_dir + "zip -qr0 \"$2\" .", "sh", "{src}", "{out}"}, 0},
      {"zip to a pipe (data descriptors)",
       "sh",
       {"-c", in_dir + "zip -qr - . | cat > \"$2\"", "sh", "{src}", "{out}"},
       8},
      {"python deflate",
       "python3",
       {"-c", python_writer("ZIP_DEFLATED", false), "{src}", "{out}"},
       8},
      {"python bzip2", "python3", {"-c", python_writer("ZIP_BZIP2", false), "{src}", "{out}"}, 12},
      {"python lzma", "python3", {"-c", python_writer("ZIP_LZMA", false), "{src}", "{out}"}, 14},
      {"python unseekable",
       "python3",
       {"-c", python_writer("ZIP_DEFLATED", true), "{src}", "{out}"},
       8},
      {"7z deflate64",
       "sh",
       {"-c", in_dir + "7z a -tzip -mm=Deflate64 -bso0 -bsp0 \"$2\" .", "sh", "{src}", "{out}"},
       9},
      {"7z bzip2",
       "sh",
       {"-c", in_dir + "7z a -tzip -mm=BZip2 -bso0 -bsp0 \"$2\" .", "sh", "{src}", "{out}"},
       12},
      {"7z lzma",
       "sh",
       {"-c", in_dir + "7z a -tzip -mm=LZMA -bso0 -bsp0 \"$2\" .", "sh", "{src}", "{out}"},
       14},
      {"7z deflate",
       "sh",
       {"-c", in_dir + "7z a -tzip -mm=Deflate -bso0 -bsp0 \"$2\" .", "sh", "{src}", "{out}"},
       8},
  };
}

// Each tool packs the same files, and the reader must give back exactly those names and contents.
TEST(ZipInterop, ReadsArchivesMadeByOtherTools) {
  VEDO_SKIP_WITHOUT("zip", "7z", "python3");
  const auto files = source_files();
  for (const auto& m : makers()) {
    SCOPED_TRACE(m.label);
    // A fresh tree for each maker, so no tool finds an earlier out.zip and adds to it.
    TempTree tree;
    for (const auto& [name, data] : files) tree.write("src/" + name, data);
    // Beside src rather than inside it, or a tool packing "." could take in its own output.
    const auto out = tree.path("out.zip");
    std::vector<std::string> args = m.args;
    for (auto& a : args) {
      if (a == "{src}") a = tree.path("src").string();
      if (a == "{out}") a = out.string();
    }
    auto made = platform::run_captured(m.program, args);
    ASSERT_TRUE(made) << made.error();
    ASSERT_EQ(made->exit_code, 0);
    auto reader = open_archive(out);
    ASSERT_TRUE(reader) << reader.error();
    std::map<std::string, std::string> seen;
    for (std::size_t i = 0; i < reader->entries().size(); ++i) {
      const auto& e = reader->entries()[i];
      // Some tools store folders as entries of their own; counting them would break the size
      // comparison below.
      if (!e.name.empty() && e.name.back() == '/') continue;  // folder entries
      auto data = stream_entry(*reader, i);
      ASSERT_TRUE(data) << e.name << ": " << data.error();
      seen[e.name] = *data;
      if (e.name == "a.txt") {
        EXPECT_EQ(e.method, m.method);
      }
      // The labels matter here: they select the two makers that cannot seek in their output, so
      // renaming one would silently drop this check.
      if (m.label.find("descriptors") != std::string::npos ||
          m.label.find("unseekable") != std::string::npos) {
        EXPECT_TRUE(e.flags & format::kFlagDataDescriptor) << e.name;
      }
    }
    // Together with the lookup of each name below, equal counts mean that no unexpected name was
    // read.
    EXPECT_EQ(seen.size(), files.size());
    for (const auto& [name, data] : files) {
      SCOPED_TRACE(name);
      // Must come before seen[name], which would insert an empty string for a missing name and let
      // empty.txt pass.
      ASSERT_TRUE(seen.count(name));
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing both contents, up to 320,000
      // bytes each.
      EXPECT_TRUE(seen[name] == data);
    }
  }
}

TEST(ZipInterop, SevenZipDeflate64UsesItsExtensions) {
  VEDO_SKIP_WITHOUT("7z");
  TempTree tree;
  // Long runs give length code 285, the far repeat distances past 32 KiB.
  const std::string block = text_data(50'000, 6);
  // The run of 300,000 equal bytes is longer than any single match, which ends at 3 + 65,535 =
  // 65,538 bytes.
  const std::string data = std::string(300'000, 'q') + block + random_data(20'000) + block;
  tree.write("src/x.bin", data);
  const std::vector<std::string> args = {"a",
                                         "-tzip",
                                         "-mm=Deflate64",
                                         "-mx=9",
                                         "-bso0",
                                         "-bsp0",
                                         tree.path("d64.zip").string(),
                                         tree.path("src/x.bin").string()};
  auto made = platform::run_captured("7z", args);
  // The exit code is looked at only if the program could be run at all.
  ASSERT_TRUE(made && made->exit_code == 0);
  auto reader = open_archive(tree.path("d64.zip"));
  ASSERT_TRUE(reader) << reader.error();
  // Stops the test here if the count is wrong, as the checks below index entry 0.
  ASSERT_EQ(reader->entries().size(), 1u);
  EXPECT_EQ(reader->entries()[0].method, 9);
  // The input is 420,000 bytes, so this bound rules out an entry that was merely stored.
  EXPECT_LT(reader->entries()[0].compressed_size, 100'000u);
  auto got = stream_entry(*reader, 0, 65536);
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(*got == data);
}

}  // namespace
}  // namespace vedo::zip
