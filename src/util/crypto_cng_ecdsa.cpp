// CNG (bcrypt) backend of the update signature check on Windows: the PEM key and the DER
// signature are turned into the raw forms CNG takes, then checked against SHA-256 of the data.
#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>

#include <cstring>

#include "util/crypto.hpp"

namespace nuvra::crypto {

bool verifyEcdsaP256Sha256(std::string_view pubPem, std::string_view data, std::string_view sig) {
  std::string point = p256PublicPoint(pubPem);
  std::string raw = ecdsaDerToRaw(sig);
  if (point.empty() || raw.empty()) return false;
  std::string blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64, '\0');
  BCRYPT_ECCKEY_BLOB head{};
  head.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
  head.cbKey = 32;
  std::memcpy(blob.data(), &head, sizeof head);
  std::memcpy(blob.data() + sizeof head, point.data() + 1, 64);  // X then Y, after the 0x04

  std::string digest = sha256(data);
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_KEY_HANDLE key = nullptr;
  bool ok = false;
  if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) >= 0) {
    if (BCryptImportKeyPair(alg, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key, reinterpret_cast<PUCHAR>(blob.data()),
                            static_cast<ULONG>(blob.size()), 0) >= 0) {
      ok = BCryptVerifySignature(key, nullptr, reinterpret_cast<PUCHAR>(digest.data()),
                                 static_cast<ULONG>(digest.size()), reinterpret_cast<PUCHAR>(raw.data()),
                                 static_cast<ULONG>(raw.size()), 0) >= 0;
      BCryptDestroyKey(key);
    }
    BCryptCloseAlgorithmProvider(alg, 0);
  }
  return ok;
}

}  // namespace nuvra::crypto
#endif
