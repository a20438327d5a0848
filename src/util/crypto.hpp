// Hashes, MACs, Base64, hex and random bytes. OpenSSL on Linux; the Windows build puts the
// system's CNG behind the same functions.
#pragma once
#include <string>
#include <string_view>

namespace nuvra::crypto {

std::string sha1(std::string_view data);                             // 20 raw bytes
std::string sha256(std::string_view data);                           // 32 raw bytes
std::string hmacSha1(std::string_view key, std::string_view data);   // 20 raw bytes
std::string randomBytes(size_t n);                                   // from the system's CSPRNG

std::string base64(std::string_view data);
std::string hex(std::string_view data);                              // lower case
bool constantTimeEqual(std::string_view a, std::string_view b);

// Whether `sig` (DER, as `openssl dgst -sha256 -sign` writes it) is a valid ECDSA P-256 signature
// of SHA-256(data) by the public key in `pubPem` (a PEM "PUBLIC KEY" block). Any other kind of
// key, an unreadable key or signature, or an empty key gives false.
bool verifyEcdsaP256Sha256(std::string_view pubPem, std::string_view data, std::string_view sig);

// Building blocks shared by the backends (the CNG one needs raw forms).
std::string base64Decode(std::string_view text);       // skips white space; "" when malformed
std::string p256PublicPoint(std::string_view pubPem);  // 65-byte uncompressed point, or ""
std::string ecdsaDerToRaw(std::string_view der);       // 64 bytes r||s, or ""

}  // namespace nuvra::crypto
