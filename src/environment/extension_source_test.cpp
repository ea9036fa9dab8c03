/*
 * Checks how a root Ruby file's bytes become text and how the registration is read from that text.
 * Two table tests pin exact results, one for read_extension_source and one for decode_ruby_source.
 * A third test chains the two functions over damaged input and asks only that whatever texts come
 * out are well formed. No test needs a file on disk, since the input is built in memory.
 */
#include "environment/extension_source.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/text.h"

namespace vedo::env {
namespace {

using Text = std::optional<std::string>;
constexpr std::nullopt_t none = std::nullopt;

struct SourceCase {
  const char* what;
  std::string source;
  bool registers;
  Text name, loader, version, creator, description, copyright;
};

// A literal counts only when nothing after it changes the value, so 'a' + 'b' gives no description
// although it starts with a string. A later assignment that is no literal erases an earlier one:
// creator = 'old' followed by creator = CREATOR ends as none.
TEST(ExtensionSource, ReadsOnlyStringLiteralsOfTheRegistration) {
  // The sources are escaped twice. A "\\n" here reaches the lexer as a backslash and an n, which
  // double-quoted Ruby turns into a line feed and single-quoted Ruby leaves as two characters;
  // that is why the creator 'a\\nb' is expected back with its backslash.
  const std::vector<SourceCase> cases = {
      {"double quotes, local variable",
       "require 'sketchup.rb'\n"
       "ext = SketchupExtension.new(\"Round Corner\", \"round_corner/main\")\n"
       "ext.version = \"3.1.2\"\next.creator = \"Fredo\"\n"
       "ext.description = \"Rounds edges\"\next.copyright = \"2024\"\n"
       "Sketchup.register_extension(ext, true)\n",
       true, "Round Corner", "round_corner/main", "3.1.2", "Fredo", "Rounds edges", "2024"},
      {"single quotes with their two escapes, a constant in a module",
       "module Acme\n  EXT = ::SketchupExtension.new('Bob\\'s \\\\ Tools', 'acme/loader.rb')\n"
       "  EXT.version = '1.0'\n  EXT.creator = 'a\\nb'\n  Sketchup.register_extension(EXT, true)\nend\n",
       true, "Bob's \\ Tools", "acme/loader.rb", "1.0", "a\\nb", none, none},
      {"double-quote escapes, a unicode escape and .freeze",
       "e = SketchupExtension.new \"Tab\\there \\\"q\\\" \\u00e9\\u{4e2d}\", 'x/y'\n"
       "e.description = \"line1\\nline2\".freeze\n",
       true, "Tab\there \"q\" \xC3\xA9\xE4\xB8\xAD", "x/y", none, none, "line1\nline2", none},
      {"names, loaders and fields that are no literals",
       "NAME = 'x'\nPLUGIN_ROOT = 'p'\n"
       "ext = SketchupExtension.new(NAME, File.join(PLUGIN_ROOT, 'main'))\n"
       "ext.version = VERSION\next.creator = \"Ann #{team}\"\n"
       "ext.description = 'a' + 'b'\next.copyright = %q(2020)\n",
       true, none, none, none, none, none, none},
      {"fields set after register_extension, last assignment counts",
       "ext = SketchupExtension.new('Late', 'late/core')\n"
       "Sketchup.register_extension(ext, true)\n"
       "ext.version = '0.9'\next.version = '1.0'\next.creator = 'old'\next.creator = CREATOR\n",
       true, "Late", "late/core", "1.0", none, none, none},
      {"only the registered object's fields are read",
       "other.version = '9'\n@ext = SketchupExtension.new('Mine', 'mine/m')\n"
       "@ext.version = '2'\nfoo.ext.creator = 'not mine'\n",
       true, "Mine", "mine/m", "2", none, none, none},
      {"comments, block comments, strings and heredocs hide look-alikes",
       "# ext = SketchupExtension.new('Commented', 'c/c')\n"
       "=begin\next = SketchupExtension.new('Block', 'b/b')\n=end\n"
       "HELP = <<~TEXT\n  ext = SketchupExtension.new('Heredoc', 'h/h')\nTEXT\n"
       "s = \"SketchupExtension.new('InString', 'i/i')\"\n"
       "r = /SketchupExtension.new('Regexp', 'r')/\n"
       "ext = SketchupExtension.new('Real', 'real/main') # trailing comment\n"
       "ext.version = '5' # \"quoted\" comment\n",
       true, "Real", "real/main", "5", none, none, none},
      {"arguments over several lines",
       "ext = SketchupExtension.new(\n  'Multi',\n  'multi/loader'\n)\next.creator = 'C'\n",
       true, "Multi", "multi/loader", none, "C", none, none},
      {"a script that registers nothing",
       "UI.menu('Plugins').add_item('Hello') { puts 'hi' }\nx = 3 / 2\n", false, none, none, none, none,
       none, none},
      {"nothing after the end marker is read",
       "puts 1\n__END__\next = SketchupExtension.new('After', 'a/a')\n", false, none, none, none, none,
       none, none},
      {"an unclosed string is no literal",
       "ext = SketchupExtension.new('Open, 'o/o')\n", true, none, none, none, none, none, none},
      {"control characters are taken out of the texts",
       "ext = SketchupExtension.new(\"A\\x01B\\e\", 'a/b')\next.creator = \"x\\0y\"\n", true, "AB",
       "a/b", none, "xy", none, none},
  };
  // The checks are EXPECT rather than ASSERT, so one wrong field hides neither the other fields
  // nor the later rows; the trace names the row that failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ExtensionSource got = read_extension_source(c.source);
    EXPECT_EQ(got.registers, c.registers);
    EXPECT_EQ(got.name, c.name);
    EXPECT_EQ(got.loader, c.loader);
    EXPECT_EQ(got.version, c.version);
    EXPECT_EQ(got.creator, c.creator);
    EXPECT_EQ(got.description, c.description);
    EXPECT_EQ(got.copyright, c.copyright);
  }
}

TEST(ExtensionSource, DecodesUtf8WithOrWithoutBomAndGb18030) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
  };
  // In the first "neither" row UTF-8 holds for 10 bytes, up to the \xFF, and that prefix is the
  // result. In the second, UTF-8 stops after 5 bytes at \xD6\xD0 while GB18030 reads on to the
  // \xFF. Once a byte-order mark is seen GB18030 is not tried, so there the \xFF becomes U+FFFD.
  const std::vector<Case> cases = {
      {"UTF-8", "n = '\xE4\xB8\xAD\xE6\x96\x87'", "n = '中文'"},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBFn = '\xE4\xB8\xAD'", "n = '中'"},
      {"GB18030", "n = '\xD6\xD0\xCE\xC4\xB9\xA4\xBE\xDF'", "n = '中文工具'"},
      {"neither: the longer reading, up to where it stops (UTF-8 here)",
       "n = '\xE4\xB8\xAD' \xFF rest", "n = '\xE4\xB8\xAD' "},
      {"neither: the longer reading (GB18030 here)", "n = '\xD6\xD0\xCE\xC4' \xFF rest",
       "n = '中文' "},
      {"a byte-order mark before broken UTF-8", "\xEF\xBB\xBFn\xFF", "n\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode_ruby_source(c.bytes), c.text);
  }
}

}  // namespace
}  // namespace vedo::env

namespace vedo::env {
namespace {

// A missing text counts as clean. The cast to unsigned char matters: where char is signed, the
// bytes of a multi-byte character would be negative and pass for control characters.
bool clean(const std::optional<std::string>& text) {
  if (!text) return true;
  if (!is_valid_utf8(*text)) return false;
  return std::none_of(text->begin(), text->end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t' && c != '\n') || u == 0x7F;
  });
}

// Every cut of a file (as a damaged or hostile root file may be) and every
// byte of it flipped still reads, and whatever text comes out is clean.
TEST(ExtensionSource, DamagedFilesReadWithoutFailingAndGiveCleanTexts) {
  // Packs the lexer's harder forms into one file: interpolation, a percent literal, a heredoc, a
  // regular expression and a character literal that each hold a quote, a quoted symbol and a block
  // comment. The \xD6\xD0 is not UTF-8, so the whole file also goes through the GB18030 path.
  const std::string good =
      "# \xD6\xD0 comment\nmodule M\n  E = SketchupExtension.new(\"N\\u00e9 #{x}\", 'm/l')\n"
      "  E.version = %q(1)\n  E.creator = <<~T\n    body 'x'\n  T\n  E.description = \"d\\x01\\\"\"\n"
      "  r = /a\"b/; s = ?'; t = :\"sym\"\n=begin\nx\n=end\n  E.copyright = '\\'c\\''\nend\n";
  std::size_t registered = 0;
  // The bound is inclusive, so both the empty text and the uncut file are read.
  for (std::size_t cut = 0; cut <= good.size(); ++cut) {
    // -1 leaves the cut as it is. The other values put a stray continuation byte, a double quote,
    // a single quote or a line feed in the middle, which breaks the encoding or moves where
    // strings and lines end.
    for (const int flip : {-1, 0x80, 0x22, 0x27, 0x0A}) {
      std::string bytes = good.substr(0, cut);
      if (flip >= 0 && cut > 0) bytes[cut / 2] = static_cast<char>(flip);
      SCOPED_TRACE(testing::Message() << "cut " << cut << " flip " << flip);
      const ExtensionSource got = read_extension_source(decode_ruby_source(bytes));
      // Adds 0 or 1. Without this count the test could pass with nothing read at all, because
      // missing texts are clean.
      registered += got.registers;
      EXPECT_TRUE(clean(got.name) && clean(got.loader) && clean(got.version) && clean(got.creator) &&
                  clean(got.description) && clean(got.copyright));
    }
  }
  // The whole file registers, so many of its cuts do too.
  EXPECT_GT(registered, good.size());
}

}  // namespace
}  // namespace vedo::env
