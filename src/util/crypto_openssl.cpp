// OpenSSL backend of the crypto module.
#ifndef _WIN32
#include <openssl/evp.h>
#include <openssl/err.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "util/crypto.hpp"

namespace nuvra::crypto {

namespace {
std::string digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // EVP_Digest sets len to the digest size of md: 20 for SHA-1, 32 for SHA-256.
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  return std::string(reinterpret_cast<char*>(out), len);
}
}  // namespace

std::string sha1(std::string_view data) { return digest(EVP_sha1(), data); }
std::string sha256(std::string_view data) { return digest(EVP_sha256(), data); }

std::string hmacSha1(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The key length is narrowed to int as HMAC requires. len receives 20 for SHA-1.
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string randomBytes(size_t n) {
  std::string out(n, '\0');
  // When n is zero, the call is skipped. Any result other than 1 from RAND_bytes is a failure.
  if (n && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("random source failed");
  return out;
}

bool verifyEcdsaP256Sha256(std::string_view pubPem, std::string_view data, std::string_view sig) {
  // The shape check keeps every backend accepting exactly the same keys: P-256 only.
  if (sig.empty() || p256PublicPoint(pubPem).empty()) return false;
  // A memory BIO reads the PEM text. It is freed right after parsing, since the key is a separate
  // object.
  BIO* bio = BIO_new_mem_buf(pubPem.data(), static_cast<int>(pubPem.size()));
  EVP_PKEY* key = bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  bool ok = false;
  if (key) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // EVP_DigestVerify hashes data with SHA-256 and checks the DER signature in one call.
    if (ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1)
      ok = EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
  }
  // This clears OpenSSL's error queue on this thread, so failed parses or checks leave no stale
  // errors for later calls.
  ERR_clear_error();
  return ok;
}

}  // namespace nuvra::crypto
#endif
