/*
 * Computes a file's SHA-256 with the Windows BCrypt library: it opens the algorithm, creates a
 * hash object from it, feeds the file in pieces and finishes the hash. Each BCrypt step needs the
 * one before it, and the first failing status ends the run as an error text.
 */
#include <windows.h>
#include <bcrypt.h>

#include <vector>

#include "platform/file.h"
#include "platform/process.h"
#include "platform/sha256.h"

namespace vedo::platform {
namespace {

std::string status_text(NTSTATUS status) {
  return "SHA-256 (BCrypt) failed: 0x" + [&] {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    // Goes from the top four bits to the lowest, always giving eight digits: 0xC0000022 becomes
    // "c0000022".
    for (int shift = 28; shift >= 0; shift -= 4) {
      hex.push_back(kHex[(static_cast<unsigned long>(status) >> shift) & 0xF]);
    }
    return hex;
  }();
}

// Closes the algorithm provider and the hash object however the digest ends.
struct Provider {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The hash object goes first because it was created from the provider. Null members are skipped,
  // so an early return after either step works.
  ~Provider() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (alg != nullptr) BCryptCloseAlgorithmProvider(alg, 0);
  }
};

}  // namespace

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  auto file = File::open_read(path);
  if (!file) return fail(file.error());
  Provider p;
  NTSTATUS status = BCryptOpenAlgorithmProvider(&p.alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) return fail(status_text(status));
  status = BCryptCreateHash(p.alg, &p.hash, nullptr, 0, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(status)) return fail(status_text(status));

  std::vector<std::byte> buffer(1 << 16);
  std::uint64_t offset = 0;
  for (;;) {
    auto n = file->read_at(offset, buffer);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    status =
        BCryptHashData(p.hash, reinterpret_cast<PUCHAR>(buffer.data()), static_cast<ULONG>(*n), 0);
    if (!BCRYPT_SUCCESS(status)) return fail(status_text(status));
    offset += *n;
  }
  // The size must equal the digest length of SHA-256, or BCryptFinishHash fails.
  unsigned char digest[32];
  status = BCryptFinishHash(p.hash, digest, sizeof digest, 0);
  if (!BCRYPT_SUCCESS(status)) return fail(status_text(status));
  return hex_digits(digest);
}

}  // namespace vedo::platform
