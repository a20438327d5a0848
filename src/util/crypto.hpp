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

}  // namespace nuvra::crypto
