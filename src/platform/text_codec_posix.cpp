#include <iconv.h>

#include <cerrno>

#include "platform/text_codec.h"

namespace vedo::platform {

bool gb18030_four_byte_forms() {
  iconv_t cd = iconv_open("UTF-8", "GB18030");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  return true;
}

DecodedText gb18030_to_utf8(std::string_view bytes) {
  DecodedText out;
  iconv_t cd = iconv_open("UTF-8", "GB18030");
  if (cd == reinterpret_cast<iconv_t>(-1)) return out;
  // Every GB18030 sequence of n bytes becomes at most 4 bytes of UTF-8, and
  // n >= 1, so four times the input always holds the output.
  out.utf8.resize(bytes.size() * 4);
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char* dst = out.utf8.data();
  std::size_t dst_left = out.utf8.size();
  // Stops at an illegal or truncated sequence; what came before stays converted.
  while (in_left > 0 && iconv(cd, &in, &in_left, &dst, &dst_left) == static_cast<std::size_t>(-1)) {
    if (errno != EINTR) break;
  }
  iconv_close(cd);
  out.consumed = bytes.size() - in_left;
  out.utf8.resize(out.utf8.size() - dst_left);
  return out;
}

}  // namespace vedo::platform
