#include <windows.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "core/text.h"
#include "platform/text_codec.h"

namespace vedo::platform {
namespace {

constexpr UINT kGb18030 = 54936;
constexpr UINT kGbk = 936;

// Every Windows knows GB18030; a system that doesn't (wine 8) still knows
// its one- and two-byte part as GBK, which is what Chinese files mostly hold:
// there, decoding stops at the first four-byte form.
UINT code_page() {
  static const UINT page = IsValidCodePage(kGb18030) ? kGb18030 : kGbk;
  return page;
}

bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// Where each whole GB18030 sequence of `bytes` ends, by the shape of the
// encoding (1, 2 or 4 bytes), up to the first byte that starts none.
std::vector<std::size_t> sequence_ends(std::string_view bytes) {
  std::vector<std::size_t> ends;
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = at(i);
    std::size_t n = 0;
    if (c < 0x80) {
      n = 1;
    } else if (in(c, 0x81, 0xFE) && i + 1 < bytes.size()) {
      const unsigned char d = at(i + 1);
      if (in(d, 0x40, 0x7E) || in(d, 0x80, 0xFE)) {
        n = 2;
      } else if (in(d, 0x30, 0x39) && i + 3 < bytes.size() && in(at(i + 2), 0x81, 0xFE) &&
                 in(at(i + 3), 0x30, 0x39)) {
        n = 4;
      }
    }
    if (n == 0) break;
    i += n;
    ends.push_back(i);
  }
  return ends;
}

// The UTF-16 text of `bytes`, or nothing when the system refuses any of it
// (an unassigned four-byte sequence).
std::optional<std::u16string> convert(std::string_view bytes) {
  if (bytes.empty()) return std::u16string();
  const int length = static_cast<int>(bytes.size());
  const int units = MultiByteToWideChar(code_page(), MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
  if (units <= 0) return std::nullopt;
  std::u16string wide(static_cast<std::size_t>(units), u'\0');
  if (MultiByteToWideChar(code_page(), MB_ERR_INVALID_CHARS, bytes.data(), length,
                          reinterpret_cast<wchar_t*>(wide.data()), units) != units) {
    return std::nullopt;
  }
  return wide;
}

}  // namespace

bool gb18030_four_byte_forms() { return code_page() == kGb18030; }

DecodedText gb18030_to_utf8(std::string_view bytes) {
  DecodedText out;
  // The conversion call takes a whole text or nothing; the longest prefix it
  // takes is found among the sequence ends (a handful of calls even for a
  // large file, and only when something in it is refused).
  // The system call counts in int: a longer input is decoded as far as that goes.
  bytes = bytes.substr(0, std::min<std::size_t>(bytes.size(), 0x7FFFFFFF));
  const std::vector<std::size_t> ends = sequence_ends(bytes);
  if (ends.empty()) return out;
  if (auto all = convert(bytes.substr(0, ends.back()))) {
    out.utf8 = utf16_to_utf8(*all);
    out.consumed = ends.back();
    return out;
  }
  std::size_t lo = 0, hi = ends.size() - 1;  // ends[lo - 1] converts; ends[hi] doesn't
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (convert(bytes.substr(0, ends[mid]))) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == 0) return out;
  out.consumed = ends[lo - 1];
  out.utf8 = utf16_to_utf8(*convert(bytes.substr(0, out.consumed)));
  return out;
}

}  // namespace vedo::platform
