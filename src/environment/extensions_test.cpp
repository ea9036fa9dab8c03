/*
 * Runs the catalogue functions against real folders and archives built in a temporary tree that
 * each such test creates for itself. One fixture, kPlugins, is written out as a folder or as
 * "Plugins/" entries, catalogued, and passed to expect_table, which compares the result row by row
 * with kExpected and takes the sizes from fixture_size. A change to the fixture therefore usually
 * needs a matching row in kExpected, at its sorted place. The remaining tests use small inputs of
 * their own for JSON, failures, odd entry names, the read limit and version comparison, while the
 * test of choosing items reuses the fixture folder.
 */
#include "environment/extensions.h"

#include <gtest/gtest.h>

#include "archive_kit.h"
#include "temp_tree.h"

namespace vedo::env {
namespace {

using vedo::test::TempTree;
using Text = std::optional<std::string>;
// Keeps the tables below readable; it converts to an empty Text wherever a field is expected to be
// unknown.
constexpr std::nullopt_t none = std::nullopt;

// A Plugins folder with one of each kind of thing a user's folder holds.
const std::vector<std::pair<std::string, std::string>> kPlugins = {
    // A constant in a module, double quotes with escapes, single quotes with
    // an escape, and a loader folder that is not named after the root file
    // (nor spelled in its letter case).
    {"acme_tools.rb",
     "module Acme\n"
     "  EXT = SketchupExtension.new(\"Acme \\\"Pro\\\" Tools\", 'acmelib/loader')\n"
     "  EXT.creator = 'O\\'Brien'\n"
     "  Sketchup.register_extension(EXT, true)\n"
     "end\n"
     "Acme::EXT.version = \"2.0\\t\"\n"},
    {"AcmeLib/loader.rb", "require 'acmelib/core'\n"},
    {"AcmeLib/core.rb", "module Acme; end\n"},
    // A folder named after acme_tools.rb that its loader does not name.
    {"acme_tools/notes.txt", "left over\n"},
    // A byte-order mark and a Chinese name.
    {"bom.rb", "\xEF\xBB\xBF" "e = SketchupExtension.new('扩展 BOM', 'bom/main')\ne.version = '1.0'\n"},
    // Non-literal name and loader: the root file's base name and folder.
    {"dynamic.rb",
     "NAME = 'Dyn'\next = SketchupExtension.new(NAME, File.join(__dir__, 'dynamic', 'main'))\n"
     "ext.version = VERSION\n"},
    {"dynamic/main.rb", "puts 1\n"},
    {"dynamic/res/icon.png", std::string(300, 'p')},
    // GB18030: 中文工具 by 张三.
    {"gb_ext.rb",
     "ext = SketchupExtension.new(\"\xD6\xD0\xCE\xC4\xB9\xA4\xBE\xDF\", \"gb_ext/main\")\n"
     "ext.creator = \"\xD5\xC5\xC8\xFD\"\n"},
    {"gb_ext/main.rb", "# main\n"},
    // A script with a folder of the same name, and one without.
    {"hello.rb", "UI.menu('Plugins').add_item('Hello') { UI.messagebox('hi') }\n"},
    {"hello/strings.txt", "hi\n"},
    {"tool_b.rb", "puts 'b'\n"},
    // An encrypted root file, loaded as a script with its folder.
    {"locked.rbe", "\x01\x02sealed"},
    {"locked/data.bin", "xx"},
    // A local variable whose fields are set after the registration.
    {"late.rb",
     "ext = SketchupExtension.new('Late Fields', 'late/core')\n"
     "Sketchup.register_extension(ext, true)\n"
     "ext.version = '0.1'\next.version = '0.2'\next.description = 'Set late'\n"
     "ext.copyright = '© 2024'\n"},
    {"late/core.rb", ""},
    // Compiled code.
    {"native_ext.rb", "x = SketchupExtension.new('Native Thing', 'native_ext/main')\n"},
    {"native_ext/main.rb", "require 'native_ext/helper'\n"},
    {"native_ext/lib/helper.so", std::string(1000, 's')},
    {"native_ext/win/helper.DLL", std::string(2000, 'd')},
    // A loader directly in Plugins, named without its suffix.
    {"solo.rb", "e = SketchupExtension.new('Solo', 'solo_main')\n"},
    {"solo_main.rb", "puts 'solo'\n"},
    // Orphans.
    {"readme.txt", "read me\n"},
    {"orphan_folder/data.json", "{}"},
    {"orphan_folder/deep/more.json", "[]"},
    // Built-ins: one registered, one bare folder.
    {"su_sandbox.rb", "ext = SketchupExtension.new('Sandbox Tools', 'su_sandbox/loader')\n"},
    {"su_sandbox/loader.rb", "# sandbox\n"},
    {"su_dynamiccomponents/ruby/dc.rbe", "encrypted"},
};

// The rows of kExpected fill this struct by position, so reordering its fields would shift values
// between columns. File and byte counts have no field here because fixture_size derives them from
// owns.
struct Expected {
  std::string id;
  ItemKind kind;
  std::string name;
  Text version, creator, description, copyright;
  /// The names directly in Plugins the item is made of, root file first.
  std::vector<std::string> owns;
  // Rows that end after owns keep both flags false. A built-in row has to spell out native as well
  // to reach builtin, as su_sandbox.rb does with "false, true".
  bool native = false;
  bool builtin = false;
};

// In the order the catalogue must give them: by name, letter case aside.
const std::vector<Expected> kExpected = {
    {"acme_tools.rb", ItemKind::extension, "Acme \"Pro\" Tools", "2.0\t", "O'Brien", none, none,
     {"acme_tools.rb", "AcmeLib"}},
    {"acme_tools", ItemKind::other, "acme_tools", none, none, none, none, {"acme_tools"}},
    {"dynamic.rb", ItemKind::extension, "dynamic", none, none, none, none, {"dynamic.rb", "dynamic"}},
    {"hello.rb", ItemKind::script, "hello", none, none, none, none, {"hello.rb", "hello"}},
    {"late.rb", ItemKind::extension, "Late Fields", "0.2", none, "Set late", "© 2024",
     {"late.rb", "late"}},
    {"locked.rbe", ItemKind::script, "locked", none, none, none, none, {"locked.rbe", "locked"}},
    {"native_ext.rb", ItemKind::extension, "Native Thing", none, none, none, none,
     {"native_ext.rb", "native_ext"}, true},
    {"orphan_folder", ItemKind::other, "orphan_folder", none, none, none, none, {"orphan_folder"}},
    {"readme.txt", ItemKind::other, "readme.txt", none, none, none, none, {"readme.txt"}},
    {"su_sandbox.rb", ItemKind::extension, "Sandbox Tools", none, none, none, none,
     {"su_sandbox.rb", "su_sandbox"}, false, true},
    {"solo.rb", ItemKind::extension, "Solo", none, none, none, none, {"solo.rb", "solo_main.rb"}},
    {"su_dynamiccomponents", ItemKind::other, "su_dynamiccomponents", none, none, none, none,
     {"su_dynamiccomponents"}, false, true},
    {"tool_b.rb", ItemKind::script, "tool_b", none, none, none, none, {"tool_b.rb"}},
    {"gb_ext.rb", ItemKind::extension, "中文工具", none, "张三", none, none, {"gb_ext.rb", "gb_ext"}},
    {"bom.rb", ItemKind::extension, "扩展 BOM", "1.0", none, none, none, {"bom.rb"}},
};

// Files and bytes of the fixture below the given top-level names.
std::pair<std::uint64_t, std::uint64_t> fixture_size(const std::vector<std::string>& owns) {
  std::uint64_t files = 0, bytes = 0;
  for (const auto& [path, content] : kPlugins) {
    // For a root file find returns npos, so substr yields the whole path; "locked/data.bin" yields
    // "locked".
    const std::string top = path.substr(0, path.find('/'));
    for (const auto& own : owns) {
      // The comma operator keeps both additions under the if. Names are compared by key because a
      // row may spell a folder in another letter case than a path does. For {"locked.rbe",
      // "locked"} this counts two files of 8 and 2 bytes, giving 2 and 10.
      if (item_id_key(top) == item_id_key(own)) ++files, bytes += content.size();
    }
  }
  return {files, bytes};
}

// Order matters as well as content, since row i is compared with item i. It returns void because
// the ASSERT macros leave a function with a plain return; a failed one ends this helper but not
// the test that called it.
void expect_table(const ExtensionCatalogue& got) {
  // Has to stop here on a mismatch: the loop indexes kExpected by positions of got, and a longer
  // result would read past its end.
  ASSERT_EQ(got.size(), kExpected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    const Expected& want = kExpected[i];
    // Adds the item's id to each failure message of this round, as the checks themselves would not
    // tell which row failed.
    SCOPED_TRACE(want.id);
    EXPECT_EQ(got[i].id, want.id);
    EXPECT_EQ(got[i].kind, want.kind);
    EXPECT_EQ(got[i].name, want.name);
    EXPECT_EQ(got[i].version, want.version);
    EXPECT_EQ(got[i].creator, want.creator);
    EXPECT_EQ(got[i].description, want.description);
    EXPECT_EQ(got[i].copyright, want.copyright);
    EXPECT_EQ(got[i].owns, want.owns);
    // Sizes come from the wanted names, not from got[i].owns, so an item that claims the wrong
    // folder can't confirm its own wrong totals.
    const auto [files, bytes] = fixture_size(want.owns);
    EXPECT_EQ(got[i].files, files);
    EXPECT_EQ(got[i].bytes, bytes);
    EXPECT_EQ(got[i].native, want.native);
    EXPECT_EQ(got[i].builtin, want.builtin);
  }
}

// The fixture under "Plugins/" of an archive written by the project's writer,
// between entries of other folders that are not looked at.
std::filesystem::path write_fixture_archive(const TempTree& tree, bool compress) {
  // The script under Templates holds a proper registration, so if entries outside "Plugins/" were
  // read, an extra item "T" would break the size check in expect_table.
  test::Files entries = {{"manifest.json", "{}"}, {"Templates/x.rb", "ext = SketchupExtension.new('T', 't/t')"}};
  for (const auto& [path, content] : kPlugins) entries.push_back({"Plugins/" + path, content});
  entries.push_back({"Styles/s.style", "s"});
  // One name per mode, so both archives can lie in the same tree without one overwriting the
  // other.
  const auto file = tree.path(compress ? "deflate.vyr" : "stored.vyr");
  test::write_zip(file, entries, compress);
  return file;
}

TEST(ExtensionCatalogue, ListsTheItemsOfAPluginsFolder) {
  TempTree tree;
  for (const auto& [path, content] : kPlugins) tree.write("Plugins/" + path, content);
  expect_table(catalogue_folder(tree.path("Plugins")));
}

TEST(ExtensionCatalogue, AnArchiveGivesTheSameItemsAsTheFolder) {
  TempTree tree;
  for (const auto& [path, content] : kPlugins) tree.write("Plugins/" + path, content);
  const ExtensionCatalogue folder = catalogue_folder(tree.path("Plugins"));
  // Both storage modes must give the same items, since root files have to be inflated in one of
  // them before their registration can be read.
  for (const bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "Deflate" : "stored");
    auto archive = catalogue_archive(write_fixture_archive(tree, compress));
    // Ends the test with the reason before the result is dereferenced below.
    ASSERT_TRUE(archive) << archive.error();
    expect_table(*archive);
    // Goes beyond the table by comparing the two sources directly in the form to_json gives. The
    // JSON has no owns, which is why expect_table is still needed for it.
    EXPECT_EQ(to_json(*archive), to_json(folder));
  }
}

TEST(ExtensionCatalogue, JsonLeavesUnknownFieldsOut) {
  // Filled by position in the order ExtensionItem declares its fields: after the four texts come 2
  // files, 30 bytes, native true, builtin false. The two items set opposite flags, so swapped keys
  // would show up.
  ExtensionItem known{"a.rb", ItemKind::extension, "A", "1", "C", "D", "E", 2, 30, true, false, {"a.rb"}};
  ExtensionItem bare{"b", ItemKind::other, "b", none, none, none, none, 0, 0, false, true, {"b"}};
  const Json got = to_json(ExtensionCatalogue{known, bare});
  ASSERT_TRUE(got.is_array());
  ASSERT_EQ(got.size(), 2u);
  // Whole objects are compared, so an additional key such as owns fails the test just as a missing
  // one does.
  EXPECT_EQ(got[0], Json::parse(R"({"id":"a.rb","kind":"extension","name":"A","version":"1",
    "creator":"C","description":"D","copyright":"E","files":2,"bytes":30,"native":true,"builtin":false})"));
  EXPECT_EQ(got[1], Json::parse(R"({"id":"b","kind":"other","name":"b","files":0,"bytes":0,
    "native":false,"builtin":true})"));
}

TEST(ExtensionCatalogue, AMissingFolderHasNoItemsAndABadArchiveFails) {
  TempTree tree;
  // Even the parent "nowhere" is absent here; for a folder that is an empty catalogue, while a
  // missing archive is an error.
  EXPECT_TRUE(catalogue_folder(tree.path("nowhere/Plugins")).empty());
  const auto missing = catalogue_archive(tree.path("missing.vyr"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("无法打开档案: ")) << missing.error();
  // This file exists and can be opened but has no zip structure, so it must give the parse message
  // and not the open one.
  const auto garbage = catalogue_archive(tree.write("garbage.vyr", "not an archive at all"));
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().starts_with("无法解析档案: ")) << garbage.error();
}

TEST(ExtensionCatalogue, HostileEntryNamesBelongToNoItemAndUnreadableRootsAreScripts) {
  using test::HandMadeEntry;
  const std::string reg = "e = SketchupExtension.new('Z', 'z/z')\n";
  const auto entry = [](std::string name, std::string data, std::uint16_t flags = 0) {
    // The checksum and size are taken before data is moved from; read after the move in the braces
    // below, the size could be that of an emptied string.
    const auto crc = test::crc_of(data);
    const auto size = data.size();
    return HandMadeEntry{std::move(name), 0, flags, std::move(data), crc, size, {}, {}, false};
  };
  TempTree tree;
  // The explicit length 15 keeps the name whole: 8 characters of "Plugins/", 3 of "nul", the NUL
  // and 3 of ".rb". Without it the string would end at the NUL. The last argument of "locked.rb"
  // sets flag bit 0, which marks an encrypted entry in the zip format.
  test::put_file(tree.path("h.vyr"),
                 test::build_zip({entry("Plugins/../evil.rb", reg), entry("Plugins/a/../../up.rb", reg),
                                  entry(std::string("Plugins/nul\0.rb", 15), reg),
                                  entry("Plugins\\back\\slash.txt", "x"), entry("Plugins//./dot.rb", "puts 1"),
                                  entry("Plugins/locked.rb", reg, 1), entry("plugins/lower.txt", "not ours")}));
  auto got = catalogue_archive(tree.path("h.vyr"));
  ASSERT_TRUE(got) << got.error();
  std::vector<std::pair<std::string, ItemKind>> items;
  for (const auto& item : *got) items.emplace_back(item.id, item.kind);
  // Backslashes count as separators, so that entry becomes the folder "back"; the empty and "."
  // parts before dot.rb drop out. "plugins/" in lower case is not the expected prefix. locked.rb
  // is a script although its bytes hold a registration, because they can't be read.
  EXPECT_EQ(items, (std::vector<std::pair<std::string, ItemKind>>{
                       {"back", ItemKind::other}, {"dot.rb", ItemKind::script}, {"locked.rb", ItemKind::script}}));
}

TEST(ExtensionCatalogue, ARegistrationPastTheReadLimitIsNotSeen) {
  TempTree tree;
  // The filler takes up all 1,048,576 bytes that are read, so the registration begins one newline
  // past the limit. The '#' characters make it a single Ruby comment.
  const std::string late = std::string(kRootFileLimit, '#') + "\ne = SketchupExtension.new('Far', 'far/far')\n";
  tree.write("Plugins/far.rb", late);
  // The counterpart: this file is also larger than the limit, but its registration comes first and
  // must still be found in the part that is read.
  tree.write("Plugins/near.rb", "e = SketchupExtension.new('Near', 'near/near')\n" + std::string(kRootFileLimit, ' '));
  const auto folder = catalogue_folder(tree.path("Plugins"));
  test::write_zip(tree.path("a.vyr"), {{"Plugins/far.rb", late}, {"Plugins/near.rb", test::read_file(tree.path("Plugins/near.rb"))}}, true);
  auto archive = catalogue_archive(tree.path("a.vyr"));
  ASSERT_TRUE(archive) << archive.error();
  // Pointers let one loop check both catalogues without copying them.
  for (const ExtensionCatalogue* got : std::array<const ExtensionCatalogue*, 2>{&folder, &*archive}) {
    ASSERT_EQ(got->size(), 2u);
    // Without a registration the name falls back to "far", which sorts before "Near" when letter
    // case is ignored.
    EXPECT_EQ((*got)[0].id, "far.rb");
    EXPECT_EQ((*got)[0].kind, ItemKind::script);
    EXPECT_EQ((*got)[1].name, "Near");
    EXPECT_EQ((*got)[1].kind, ItemKind::extension);
  }
}

TEST(ExtensionCatalogue, VersionsCompareByDottedNumbersElseByText) {
  // "1.10" against "1.9" separates numeric from text order: 10 is greater than 9, yet as text
  // "1.10" sorts first. "1..2" has an empty part and "v2" a letter, so neither is a dotted number
  // and unequal texts are merely "different". One unknown side is "different" too.
  const struct {
    Text incoming, present;
    std::string_view expected;
  } cases[] = {
      {"2.0", "1.0", "newer"},      {"1.0", "2.0", "older"},      {"1.10", "1.9", "newer"},
      {"1.2", "1.2.0", "same"},     {"1.2.1", "1.2", "newer"},    {"2024.1.0", "2024.1", "same"},
      {"1.0", "1.0", "same"},       {"1.0 beta", "1.0 beta", "same"}, {"1.0 beta", "1.0", "different"},
      {"1..2", "1.2", "different"}, {"v2", "v1", "different"},    {none, none, "same"},
      {"1.0", none, "different"},   {none, "1.0", "different"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.incoming.value_or("(none)") + " vs " + c.present.value_or("(none)"));
    EXPECT_EQ(compare_versions(c.incoming, c.present), c.expected);
  }
}

TEST(ExtensionCatalogue, ChoosingItemsByIdTakesEachOnceAndRefusesUnknownAndBuiltInIds) {
  TempTree tree;
  for (const auto& [path, content] : kPlugins) tree.write("Plugins/" + path, content);
  const ExtensionCatalogue items = catalogue_folder(tree.path("Plugins"));
  // "HELLO.RB" and "hello.rb" share one key, and hello comes before acme_tools, so this list tests
  // repeats, letter case and order at once.
  const std::vector<std::string> ids = {"HELLO.RB", "acme_tools.rb", "hello.rb", "Orphan_Folder"};
  auto chosen = choose_items(items, ids);
  ASSERT_TRUE(chosen) << chosen.error();
  std::vector<std::string> got;
  for (const auto& item : *chosen) got.push_back(item.id);
  EXPECT_EQ(got, (std::vector<std::string>{"acme_tools.rb", "hello.rb", "orphan_folder"}));
  // Keys and not the names as spelled: the folder "AcmeLib" appears as "acmelib". It is there
  // because acme_tools.rb owns it through its loader path.
  EXPECT_EQ(owned_keys(*chosen),
            (std::set<std::string>{"acme_tools.rb", "acmelib", "hello.rb", "hello", "orphan_folder"}));
  // A valid id ahead of the unknown one doesn't help; the whole choice fails, with no partial
  // result.
  EXPECT_EQ(choose_items(items, std::vector<std::string>{"hello.rb", "nope.rb"}).error(),
            "找不到扩展: nope.rb");
  EXPECT_EQ(choose_items(items, std::vector<std::string>{"su_sandbox.rb"}).error(),
            "SketchUp 内置扩展不能选择: su_sandbox.rb");
  EXPECT_TRUE(choose_items(items, std::vector<std::string>{})->empty());
  const ExtensionCatalogue selectable = selectable_items(items);
  // The fixture has 15 items, two of them built-in, so 13 remain. Together with the loop below,
  // this shows that nothing but the built-ins was dropped.
  EXPECT_EQ(selectable.size(), items.size() - 2);
  for (const auto& item : selectable) EXPECT_FALSE(item.builtin) << item.id;
}

}  // namespace
}  // namespace vedo::env
