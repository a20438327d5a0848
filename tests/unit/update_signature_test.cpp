// The release signature check: ECDSA P-256 over SHA-256, the raw forms the CNG backend uses, and
// what a downloaded update must be before it is started.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "features/update.hpp"
#include "util/crypto.hpp"

using namespace nuvra;

namespace {

// Owns a freshly generated key on the named curve and frees it when destroyed.
struct Key {
  EVP_PKEY* pkey;
  explicit Key(const char* curve) : pkey(EVP_EC_gen(curve)) {}
  ~Key() { EVP_PKEY_free(pkey); }

  // Writes the public key as PEM into a memory BIO and copies the bytes out before BIO_free,
  // because data points into the BIO's buffer.
  std::string publicPem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, pkey);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(n));
    BIO_free(bio);
    return pem;
  }

  // Two-call signing: the first call with a null buffer reports the largest possible size, and the
  // second writes a DER signature, which can be shorter, hence the resize.
  std::string sign(std::string_view data) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t len = 0;
    EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, pkey);
    EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    std::string sig(len, '\0');
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(data.data()), data.size());
    sig.resize(len);
    EVP_MD_CTX_free(ctx);
    return sig;
  }
};

// The ELF magic followed by 0x01 filler, so the header check has something to look at at any size.
std::string elf(size_t size) {
  std::string b(size, '\x01');
  b.replace(0, 4, "\x7f" "ELF");
  return b;
}

}  // namespace

TEST(Signature, VerifiesOnlyTheSignedBytesWithThePublishersP256Key) {
  // A P-384 key provides a valid key on the wrong curve.
  Key publisher("P-256"), other("P-256"), big("P-384");
  const std::string data = "Nuvra 1.1 para todo mundo";
  const std::string sig = publisher.sign(data);
  const std::string pem = publisher.publicPem();

  EXPECT_TRUE(crypto::verifyEcdsaP256Sha256(pem, data, sig));
  std::string tampered = data;
  // Flipping one bit of the data must break the signature.
  tampered[0] ^= 1;
  EXPECT_FALSE(crypto::verifyEcdsaP256Sha256(pem, tampered, sig));
  EXPECT_FALSE(crypto::verifyEcdsaP256Sha256(other.publicPem(), data, sig));
  EXPECT_FALSE(crypto::verifyEcdsaP256Sha256(pem, data, other.sign(data)));
  EXPECT_FALSE(crypto::verifyEcdsaP256Sha256(pem, data, ""));
  // A signature missing its last byte no longer parses or verifies.
  EXPECT_FALSE(crypto::verifyEcdsaP256Sha256(pem, data, sig.substr(0, sig.size() - 1)));
  EXPECT_FALSE(crypto::verifyEcdsaP256Sha256("", data, sig));
  // A PEM frame whose body is not a key must be refused rather than crash.
  EXPECT_FALSE(crypto::verifyEcdsaP256Sha256("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", data, sig));
  // A valid key of another curve is refused, even with its own good signature.
  EXPECT_FALSE(crypto::verifyEcdsaP256Sha256(big.publicPem(), data, big.sign(data)));
}

TEST(Signature, RawFormsMatchOpenSSLs) {
  Key k("P-256");
  unsigned char point[65];
  size_t plen = 0;
  // OpenSSL encodes the P-256 public point uncompressed, 0x04 then X and Y, 65 bytes;
  // p256PublicPoint must return the same bytes from the PEM.
  ASSERT_EQ(EVP_PKEY_get_octet_string_param(k.pkey, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &plen), 1);
  EXPECT_EQ(crypto::p256PublicPoint(k.publicPem()), std::string(reinterpret_cast<char*>(point), plen));

  // Many signatures, so short r or s values (a leading zero byte dropped in DER) come up too.
  for (int i = 0; i < 300; ++i) {
    std::string der = k.sign("mensagem " + std::to_string(i));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    ECDSA_SIG* s = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(s, nullptr);
    unsigned char want[64];
    // Left-padding r and s to 32 bytes each gives the fixed 64-byte r||s form, even when DER
    // shortened a value.
    BN_bn2binpad(ECDSA_SIG_get0_r(s), want, 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(s), want + 32, 32);
    ECDSA_SIG_free(s);
    ASSERT_EQ(crypto::ecdsaDerToRaw(der), std::string(reinterpret_cast<char*>(want), 64)) << i;
  }
  std::string good = k.sign("x");
  // Extra bytes after the DER sequence, a truncated signature and an INTEGER whose only byte 0x80
  // has the sign bit set (a negative r) all give "".
  EXPECT_EQ(crypto::ecdsaDerToRaw(good + std::string(1, '\0')), "");       // trailing bytes
  EXPECT_EQ(crypto::ecdsaDerToRaw(good.substr(0, 20)), "");  // cut short
  EXPECT_EQ(crypto::ecdsaDerToRaw(std::string("\x30\x06\x02\x01\x80\x02\x01\x01", 8)), "");  // negative r

  // Lengths 0 to 6 cover every padding case, and the last string checks NUL and high bytes.
  for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)})
    EXPECT_EQ(crypto::base64Decode(crypto::base64(s)), s);
  // A newline inside the text is skipped, but a character outside the alphabet makes the whole
  // decode "".
  EXPECT_EQ(crypto::base64Decode("Zm9v\nYmFy"), "foobar");
  EXPECT_EQ(crypto::base64Decode("Zm9v!"), "");
}

TEST(Signature, UpdateAcceptedOnlyWhenWholeAndSigned) {
  Key publisher("P-256");
  const std::string pem = publisher.publicPem();
  // The exact minimum size passes and one byte less fails, so the limit includes the minimum.
  const std::string good = elf(kMinUpdateBytes);
  const std::string small = elf(kMinUpdateBytes - 1);
  std::string mz = good;
  // Replacing the ELF magic with a PE header is refused even with a valid signature.
  mz.replace(0, 4, "MZ\x90\x00");
  EXPECT_TRUE(updateAcceptable(200, good, publisher.sign(good), pem));
  EXPECT_FALSE(updateAcceptable(404, good, publisher.sign(good), pem));
  EXPECT_FALSE(updateAcceptable(200, small, publisher.sign(small), pem));
  EXPECT_FALSE(updateAcceptable(200, mz, publisher.sign(mz), pem));
  EXPECT_FALSE(updateAcceptable(200, good, publisher.sign(good), ""));
  // A good signature over other bytes is refused.
  EXPECT_FALSE(updateAcceptable(200, good, publisher.sign(small), pem));
}
