/*
 * Computes a file's SHA-256 with OpenSSL by feeding it to one digest context in pieces, so memory
 * use does not grow with the file.
 */
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <vector>

#include "platform/file.h"
#include "platform/sha256.h"

namespace vedo::platform {

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  auto file = File::open_read(path);
  if (!file) return fail(file.error());
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return fail("SHA-256 unavailable");
  }
  std::vector<std::byte> buffer(1 << 16);
  std::uint64_t offset = 0;
  for (;;) {
    // A read of 0 bytes marks the end; an empty file gets there at once and yields the digest of
    // no data.
    auto n = file->read_at(offset, buffer);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buffer.data(), *n) != 1) return fail("SHA-256 failed");
    offset += *n;
  }
  // Sized for the largest digest OpenSSL has; `length` becomes 32 for SHA-256, giving 64 digits.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) return fail("SHA-256 failed");
  return hex_digits(std::span(digest.data(), length));
}

}  // namespace vedo::platform
