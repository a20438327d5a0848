// Windows CNG (bcrypt) backend of the crypto module.
#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <stdexcept>
#include <vector>

#include "util/crypto.hpp"

namespace nuvra::crypto {

namespace {

// Hashes `data` with the algorithm; with a key, as an HMAC.
std::string cngHash(LPCWSTR algorithm, std::string_view data, const std::string_view* key) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  // With a key, the provider opens in HMAC mode and the key goes to BCryptCreateHash.
  if (BCryptOpenAlgorithmProvider(&alg, algorithm, nullptr, key ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0) != 0)
    throw std::runtime_error("hash provider unavailable");
  DWORD objLen = 0, hashLen = 0, got = 0;
  // The object length sizes the hash state buffer that this function owns. The hash length sizes
  // the result: 20 bytes for SHA-1, 32 for SHA-256.
  BCryptGetProperty(alg, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objLen), sizeof objLen, &got, 0);
  BCryptGetProperty(alg, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&hashLen), sizeof hashLen, &got, 0);
  // obj must outlive the hash handle; the handle is destroyed before obj leaves scope.
  std::vector<UCHAR> obj(objLen);
  BCRYPT_HASH_HANDLE hash = nullptr;
  PUCHAR keyBytes = key ? reinterpret_cast<PUCHAR>(const_cast<char*>(key->data())) : nullptr;
  ULONG keyLen = key ? static_cast<ULONG>(key->size()) : 0;
  std::string out(hashLen, '\0');
  bool ok = BCryptCreateHash(alg, &hash, obj.data(), objLen, keyBytes, keyLen, 0) == 0;
  // BCryptHashData takes 32-bit lengths: feed large inputs in pieces.
  for (size_t off = 0; ok && off < data.size(); off += 0x40000000) {
    // Each piece is at most 0x40000000 bytes, which fits a ULONG. A 2.5 GiB input goes as 1, 1 and
    // 0.5 GiB.
    size_t n = std::min<size_t>(data.size() - off, 0x40000000);
    ok = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data() + off)), static_cast<ULONG>(n), 0) == 0;
  }
  // ok carries any earlier failure, so FinishHash is skipped. The handles are still released
  // before the throw.
  ok = ok && BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(out.data()), hashLen, 0) == 0;
  if (hash) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(alg, 0);
  if (!ok) throw std::runtime_error("hash failed");
  return out;
}

}  // namespace

std::string sha1(std::string_view data) { return cngHash(BCRYPT_SHA1_ALGORITHM, data, nullptr); }
std::string sha256(std::string_view data) { return cngHash(BCRYPT_SHA256_ALGORITHM, data, nullptr); }
std::string hmacSha1(std::string_view key, std::string_view data) { return cngHash(BCRYPT_SHA1_ALGORITHM, data, &key); }

std::string randomBytes(size_t n) {
  std::string out(n, '\0');
  // When n is zero, the call is skipped and an empty string is returned.
  if (n && BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(n),
                           BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
    throw std::runtime_error("random source failed");
  return out;
}

}  // namespace nuvra::crypto
#endif
