// Text in the legacy encoding that Chinese Windows writes (GB18030), turned
// into the program's UTF-8 by the system's own converter.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vedo::platform {

struct DecodedText {
  /// The decoded part of the input as UTF-8.
  std::string utf8;
  /// How many bytes of the input it came from: the whole input when all of it
  /// is GB18030.
  std::size_t consumed = 0;
};

/// Whether the system's converter knows the four-byte forms of GB18030 (every
/// Windows and glibc do; wine 8 knows only the one- and two-byte part, GBK,
/// and there decoding stops at the first four-byte form).
bool gb18030_four_byte_forms();

/// Decodes `bytes` as GB18030 up to the first sequence that is not GB18030 or
/// is cut off by the end of the input. Nothing fails: a converter that is
/// missing decodes nothing.
DecodedText gb18030_to_utf8(std::string_view bytes);

}  // namespace vedo::platform
