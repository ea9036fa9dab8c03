/*
 * Feeds byte strings to the decoder and compares both halves of its answer: the UTF-8 text and the
 * count of input bytes behind it. A count below the input's length marks where decoding stopped.
 * The table sticks to one- and two-byte text and broken sequences, so it holds even where the
 * converter knows only GBK; whole four-byte forms have their own test.
 */
#include "platform/text_codec.h"

#include <gtest/gtest.h>

namespace vedo::platform {
namespace {

TEST(Gb18030, DecodesWholeTextsAndStopsWhereTheEncodingEnds) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string utf8;
    std::size_t consumed;
  };
  const std::vector<Case> cases = {
      {"empty", "", "", 0},
      {"ASCII", "ext.version = '1.0'", "ext.version = '1.0'", 19},
      {"two-byte Chinese", "\xD6\xD0\xCE\xC4 \xB9\xA4\xBE\xDF", "中文 工具", 9},
      {"a byte no sequence starts with", "\xD6\xD0\xFF\xCE\xC4", "中", 2},
      {"a lone 0x80", "ab\x80", "ab", 2},
      {"a lead byte cut off by the end", "\xD6\xD0\xCE", "中", 2},
      {"a four-byte form cut off", "x\x81\x30\x88", "x", 1},
      {"a four-byte shape with a bad third byte", "x\x81\x30\x20\x31", "x", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const DecodedText got = gb18030_to_utf8(c.bytes);
    EXPECT_EQ(got.utf8, c.utf8);
    EXPECT_EQ(got.consumed, c.consumed);
  }
}

TEST(Gb18030, DecodesFourByteFormsInAndBeyondTheBmp) {
  if (!gb18030_four_byte_forms()) GTEST_SKIP() << "this system's converter knows only GBK";
  const DecodedText got = gb18030_to_utf8("\xA8\xA6\x81\x30\x88\x31\x94\x39\xFC\x36 ok");
  EXPECT_EQ(got.utf8, "\xC3\xA9\xC3\x8D\xF0\x9F\x98\x80 ok");  // é Í 😀
  // Two bytes, two four-byte forms and three ASCII characters: 2 + 4 + 4 + 3 = 13.
  EXPECT_EQ(got.consumed, 13u);
}

}  // namespace
}  // namespace vedo::platform
