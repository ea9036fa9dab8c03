/*
 * Writes each byte as two hex digits, high half first, keeping leading zeros: 0x0A gives "0a".
 */
#include "platform/sha256.h"

namespace vedo::platform {

std::string hex_digits(std::span<const unsigned char> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const unsigned char b : bytes) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 0xF]);
  }
  return hex;
}

}  // namespace vedo::platform
